// The VST 2.4 build's entry point: JUCE's, with one host habit handled before JUCE's dispatcher
// sees it. The build renames JUCE's VSTPluginMain to juceVstPluginMain in this target, so the
// name is free again here. (JUCE's alias "main", which only hosts without VSTPluginMain use,
// still leads to JUCE's entry directly.)
#undef VSTPluginMain

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

// In the namespace that JUCE's wrapper reads them into, so that the entry function that both
// name has the same types in both (the link-time optimiser checks).
namespace Vst2
{
#include <pluginterfaces/vst2.x/aeffectx.h>
}

extern "C" Vst2::AEffect* juceVstPluginMain (Vst2::audioMasterCallback audioMaster);

namespace
{
// JUCE's dispatcher, one static function for every instance.
std::atomic<Vst2::AEffectDispatcherProc> juceDispatcher{ nullptr };

/** What JUCE's wrapper applies only when it is switched on: whether it is on, and the rate it
    was given. */
struct Switching
{
    bool on = false;
    float sampleRate = 0.0f;
};

std::mutex switchingMutex;
std::map<Vst2::AEffect*, Switching> switching;

/** Some hosts (Audacity) set the sample rate while the plug-in is on and then process; JUCE's
    wrapper stores such a rate but prepares the processor with it only at the next switch-on.
    A new rate while on therefore switches the plug-in off and on again around it, on the
    host's calling thread, as a host that follows VST 2.4 would have done: the audio thread
    never prepares or allocates for it. */
Vst2::VstIntPtr dispatch (Vst2::AEffect* effect, int opcode, int index, Vst2::VstIntPtr value, void* const ptr, float opt)
{
    const auto forward = juceDispatcher.load();
    if (opcode == Vst2::effSetSampleRate)
    {
        // A rate that is no rate would reach the filters' coefficients: the last one stays.
        if (!(std::isfinite (opt) && opt > 0.0f))
            return 0;

        bool reswitch = false;
        {
            const std::scoped_lock lock (switchingMutex);
            auto& state = switching[effect];
            reswitch = state.on && state.sampleRate != opt;
            state.sampleRate = opt;
        }
        if (reswitch)
            forward (effect, Vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
        const auto result = forward (effect, opcode, index, value, ptr, opt);
        if (reswitch)
            forward (effect, Vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
        return result;
    }

    if (opcode == Vst2::effMainsChanged)
    {
        const std::scoped_lock lock (switchingMutex);
        switching[effect].on = value != 0;
    }
    else if (opcode == Vst2::effClose)
    {
        const std::scoped_lock lock (switchingMutex);
        switching.erase (effect);
    }

    return forward (effect, opcode, index, value, ptr, opt);
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) Vst2::AEffect* VSTPluginMain (Vst2::audioMasterCallback audioMaster);

extern "C" __attribute__ ((visibility ("default"))) Vst2::AEffect* VSTPluginMain (Vst2::audioMasterCallback audioMaster)
{
    auto* effect = juceVstPluginMain (audioMaster);
    if (effect != nullptr)
    {
        juceDispatcher.store (effect->dispatcher);
        effect->dispatcher = dispatch;
    }
    return effect;
}

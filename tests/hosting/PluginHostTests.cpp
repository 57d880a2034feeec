#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst2.x/aeffectx.h>

#include "../source/support/ExpectedJuceAssertions.h"
#include "../support/ParameterIds.h"
#include "../support/PresetRendering.h"
#include "FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <dlfcn.h>
#include <limits>
#include <optional>

namespace
{
struct FormatCase
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    juce::String identifier;
    juce::String searchPath; // scanned first; JUCE's LV2 host only knows plug-ins it has scanned
    bool clampsInfinity; // the format's client or JUCE's host turns an infinite value into 0 or 1
};

// GoogleTest prints a case with this operator; it must stay in the same namespace as the type to
// be found.
std::ostream& operator<< (std::ostream& stream, const FormatCase& c)
{
    return stream << c.name;
}

const std::vector<FormatCase>& formatCases()
{
    static const std::vector<FormatCase> cases{
        // The bundle folder, two levels above its binary.
        { "VST3", []
          { return std::make_unique<juce::VST3PluginFormat>(); },
          juce::File (VELMORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName(),
          {},
          true },
        { "VST", []
          { return std::make_unique<juce::VSTPluginFormat>(); },
          VELMORA_VST_PATH,
          {},
          false },
        { "LV2", []
          { return std::make_unique<juce::LV2PluginFormat>(); },
          VELMORA_LV2_URI,
          juce::File (VELMORA_LV2_DIR).getParentDirectory().getFullPathName(),
          true },
    };
    return cases;
}

// The plug-in's parameter names (its IDs), in host order.
juce::StringArray expectedNames()
{
    juce::StringArray names{ "Mid-Side", "Smoothing-Time", "Topology", "Oversampling", "Linear-Phase-Oversampling" };

    for (auto base : { "Input-Gain", "Output-Gain", "Wet", "Attack", "Release", "Attack-Delay", "Release-Delay", "Metric" })
        names.addArray (juce::StringArray{ juce::String (base) + "_is_linked", juce::String (base) + "_ch0", juce::String (base) + "_ch1" });

    names.add ("Stereo-Link");

    for (int n = 1; n <= 8; ++n)
    {
        const auto k = "_k" + juce::String (n);
        names.addArray (juce::StringArray{ "enabled" + k, "linked" + k });

        for (auto channel : { "_ch0", "_ch1" })
            for (auto field : { "X", "Y", "Tangent", "Smoothness" })
                names.add (field + k + channel);
    }

    // The side chain's, appended after the first 110, which keep their indices.
    names.addArray (testsupport::ids::sidechainIds());
    return names;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    ADD_FAILURE() << "no parameter " << name;
    static juce::AudioParameterFloat dummy ({ "dummy", 1 }, "dummy", 0.0f, 1.0f, 0.0f);
    return &dummy;
}

void runOneBlock (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (48000.0, 64);
    // Processing happens in place, so the buffer needs room for the larger of the input and output
    // channel counts.
    juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 64);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();
    // Gives messages posted during the block 20 ms to be delivered before the caller reads or
    // saves anything.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

class HostedPlugin : public ::testing::TestWithParam<FormatCase>
{
protected:
    // Must outlive the instances made from it; the tests hold those in local variables, which go
    // before the fixture does.
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;

    void SetUp() override
    {
        format = GetParam().makeFormat();

        if (GetParam().searchPath.isNotEmpty())
            format->searchPathsForPlugins (juce::FileSearchPath (GetParam().searchPath), true, false);

        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, GetParam().identifier);
        // A fatal failure here makes GoogleTest skip the test body, so load() never runs with an
        // empty description.
        ASSERT_EQ (types.size(), 1) << "no plug-in found at " << GetParam().identifier;
        // Copied, because the array deletes its entries when this method returns.
        description = *types[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, 48000.0, 512, error);
        // A fatal assertion cannot be used in a function that returns a value, so a null instance
        // can be returned and callers must check for it before use.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessor::BusesLayout stereoLayout (bool withSidechain)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        if (withSidechain)
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        return layout;
    }
};
} // namespace

TEST_P (HostedPlugin, IsNamedVelmoraAndExposesItsParameters)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Velmora");
    EXPECT_EQ (instance->getName(), "Velmora");

    const auto& parameters = instance->getParameters();
    const auto numExpected = expectedNames().size();
    ASSERT_EQ (expectedNames().size() - testsupport::ids::sidechainIds().size(), testsupport::ids::numParametersBeforeSidechain);
    ASSERT_GE (parameters.size(), numExpected);
    ASSERT_LE (parameters.size(), numExpected + 1) << "only the format's own bypass may be added";

    juce::StringArray names;
    for (auto* parameter : parameters)
        names.add (parameter->getName (100));

    if (GetParam().searchPath.isNotEmpty())
    {
        // LV2 parameters are identified by URI and have no index: JUCE's host lists them in URI
        // order. The order that the plug-in declares is checked in its manifest test.
        names.removeString ("Bypass");
        names.sort (false);
        auto expected = expectedNames();
        expected.sort (false);
        EXPECT_EQ (names, expected);
        return;
    }

    for (int i = 0; i < numExpected; ++i)
        EXPECT_EQ (names[i], expectedNames()[i]) << "index " << i;
}

TEST_P (HostedPlugin, OffersStereoWithAndWithoutSidechain)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // Either answer will do: the format accepts plain stereo, or the instance already has a second
    // input bus for the side chain.
    EXPECT_TRUE (instance->checkBusesLayoutSupported (stereoLayout (false)) || instance->getBusCount (true) == 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumInputChannels() % 2, 0);
    EXPECT_GE (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    if (instance->getBusCount (true) == 2)
    {
        EXPECT_TRUE (instance->setBusesLayout (stereoLayout (true)));
        EXPECT_EQ (instance->getTotalNumInputChannels(), 4);
    }
}

TEST_P (HostedPlugin, ProcessesABlockWithTheIdentityCurve)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // Has to come before the channel counts are read below, since enabling a bus can raise them.
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);

    const auto numChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (numChannels, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        // Only the first two channels get a signal; further inputs stay silent. The phase runs on
        // across blocks, and channel 1 is one radian ahead, so swapped channels would not pass.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (channel, i, 0.5f * std::sin (0.05f * (float) (block * 512 + i) + (float) channel));

        juce::AudioBuffer<float> input;
        input.makeCopyOf (buffer);
        instance->processBlock (buffer, midi);

        // Default parameters: identity curve, unity gains, fully wet.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
                // Compares equal sample positions, so a delay in the output would fail as well as
                // a change of level.
                ASSERT_NEAR (buffer.getSample (channel, i), input.getSample (channel, i), 1.0e-4f) << "block " << block << " sample " << i;
            }
    }

    instance->releaseResources();
}

// The presets reach hosts as each format offers them, and the plug-in's own program list stays
// as it was: VST 2.4 sees one program without a name, VST3 none (JUCE's wrapper lists programs
// only when there are several); JUCE's LV2 host lists the bundle's presets (pset:Preset) as its
// programs, each by its name.
TEST_P (HostedPlugin, ProgramsAreOneUnnamedProgramOrInLv2TheBundlesPresets)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    juce::StringArray names;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        names.add (instance->getProgramName (i));

    const juce::String formatName (GetParam().name);
    juce::StringArray expected;
    if (formatName == "VST")
        expected.add ("");
    if (formatName == "LV2")
    {
        expected.clear();
        for (const auto& preset : getFactoryPresets())
            expected.add (preset.name);
        names.sort (false);
        expected.sort (false);
    }
    EXPECT_EQ (names, expected);
}

TEST_P (HostedPlugin, StateRoundTripsThroughTheHost)
{
    // Values that lie exactly on their parameters' steps: 100 ms, 25 %, unlinked.
    const std::vector<std::pair<juce::String, float>> changes{ { "Smoothing-Time", 0.2f }, { "Stereo-Link", 0.25f }, { "Attack_is_linked", 0.0f } };

    auto first = load();
    ASSERT_NE (first, nullptr);

    // These are normalised values from 0 to 1. A change proves something only if it differs from
    // the default, which the second instance would show without any restored state.
    for (const auto& [name, value] : changes)
        findParameter (*first, name)->setValueNotifyingHost (value);

    // Some formats hand parameter changes to the plug-in while processing.
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());

    runOneBlock (*second);

    for (const auto& [name, value] : changes)
        EXPECT_NEAR (findParameter (*second, name)->getValue(), value, 1.0e-6f) << name;
}

namespace
{
/** An instance driven by a host that automates it and plays a signal through it. */
struct AutomatedInstance
{
    explicit AutomatedInstance (std::unique_ptr<juce::AudioPluginInstance> loaded)
        : instance (std::move (loaded))
    {
        // Away from the defaults, so that a parameter reset to its default shows as a change.
        findParameter (*instance, "Attack_ch0")->setValueNotifyingHost (0.25f);
        findParameter (*instance, "Topology")->setValueNotifyingHost (0.5f);
        findParameter (*instance, "Mid-Side")->setValueNotifyingHost (1.0f);
        findParameter (*instance, "Tangent_k4_ch0")->setValueNotifyingHost (0.75f);
        instance->prepareToPlay (48000.0, 256);
    }

    ~AutomatedInstance() { instance->releaseResources(); }

    ::testing::AssertionResult processAndCheck (const juce::String& what)
    {
        const auto numChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (numChannels, 256);
        juce::MidiBuffer midi;

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, 0.7f * std::sin (0.02f * (float) (block * 256 + i) + (float) channel));

        instance->processBlock (buffer, midi);
        ++block;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite (buffer.getSample (channel, i)))
                    return ::testing::AssertionFailure() << what << ": channel " << channel << " sample " << i << " is " << buffer.getSample (channel, i);

        return ::testing::AssertionSuccess();
    }

    /** The value to every parameter, one at a time with a block after each, then to all at
        once followed by four blocks. The format's own bypass is the wrapper's, not ours. */
    ::testing::AssertionResult automate (float value)
    {
        for (auto* parameter : instance->getParameters())
        {
            if (parameter->getName (100) == "Bypass")
                continue;

            parameter->setValue (value);

            if (auto result = processAndCheck (parameter->getName (100)); !result)
                return result;
        }

        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) != "Bypass")
                parameter->setValue (value);

        for (int i = 0; i < 4; ++i)
            if (auto result = processAndCheck ("all at once"); !result)
                return result;

        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] juce::MemoryBlock state() const
    {
        juce::MemoryBlock chunk;
        instance->getStateInformation (chunk);
        return chunk;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    int block = 0;
};
} // namespace

// A host may send anything through automation. NaN through each format's entry point leaves
// the plug-in's parameters as they were (its saved state, byte for byte) and its output
// finite. Infinity does the same through VST 2.4; the VST3 client and JUCE's LV2 host clamp it
// to the end of the range before the plug-in sees it, so there it acts as that end does.
TEST_P (HostedPlugin, ValuesThatAreNotFiniteLeaveEveryParameterAsItWasAndTheOutputFinite)
{
    // JUCE's LV2 host converts the normalised value to a plain one itself, and asserts on NaN.
    const testsupport::ExpectJuceAssertionsIn hostSide ("juce_NormalisableRange.h");
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), infinity, -infinity })
    {
        SCOPED_TRACE (value);
        AutomatedInstance automated (load());
        ASSERT_TRUE (automated.processAndCheck ("before"));
        const auto before = automated.state();
        ASSERT_GT (before.getSize(), 0u);

        ASSERT_TRUE (automated.automate (value));

        if (std::isnan (value) || !GetParam().clampsInfinity)
        {
            EXPECT_EQ (automated.state(), before);
        }
        else
        {
            AutomatedInstance clamped (load());
            ASSERT_TRUE (clamped.automate (value > 0.0f ? 1.0f : 0.0f));
            EXPECT_EQ (automated.state(), clamped.state());
        }

        // The control: the same automation with a number does reach the plug-in.
        ASSERT_TRUE (automated.automate (0.5f));
        EXPECT_NE (automated.state(), before);
    }
}

// Finite numbers beyond the normalised range, huge or tiny, are clamped on the way, as they
// always were: the output stays finite.
TEST_P (HostedPlugin, FiniteValuesOutOfRangeHugeOrTinyKeepTheOutputFinite)
{
    const testsupport::ExpectJuceAssertionsIn hostSide ("juce_NormalisableRange.h");

    for (const auto value : { 1.0e30f, -1.0e30f, 2.0f, -1.0f, 1.0e-40f, -1.0e-40f, std::numeric_limits<float>::max() })
    {
        SCOPED_TRACE (value);
        AutomatedInstance automated (load());
        EXPECT_TRUE (automated.automate (value));
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (formatCases()), [] (const auto& paramInfo)
                          { return std::string (paramInfo.param.name); });

// What a VST 2.4 host reads through the raw interface: stereo pin pairs and speaker
// arrangements with eight inline entries.
TEST (Vst2Interface, PinsArePairedStereoAndSpeakerArrangementsAreSafeToRead)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, VELMORA_VST_PATH);
    ASSERT_EQ (types.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    struct EffectFinder : juce::ExtensionsVisitor
    {
        // Called only if the instance is a VST one; otherwise the pointer stays null and the
        // assertion below ends the test. The effect belongs to the instance and is valid only as
        // long as that lives.
        void visitVSTClient (const VSTClient& client) override { effect = static_cast<AEffect*> (client.getAEffectPtr()); }
        AEffect* effect = nullptr;
    };

    EffectFinder finder;
    instance->getExtensions (finder);
    auto* effect = finder.effect;
    ASSERT_NE (effect, nullptr);
    EXPECT_GE (effect->numInputs, 2);
    EXPECT_EQ (effect->numOutputs, 2);

    // Host and plug-in exchange these structures as raw memory, so a header with another layout
    // has to stop the build.
    static_assert (sizeof (VstSpeakerArrangement) == 2 * sizeof (VstInt32) + 8 * sizeof (VstSpeakerProperties));
    static_assert (kVstPinIsActive == 1 && kVstPinIsStereo == 2 && kVstPinUseSpeaker == 4);
    static_assert (sizeof (VstPinProperties) == 128);

    for (const auto& [opcode, count] : { std::pair{ effGetInputProperties, effect->numInputs }, std::pair{ effGetOutputProperties, effect->numOutputs } })
    {
        for (int pin = 0; pin < count; ++pin)
        {
            // Zeroed anew for each pin, so flags left by the previous one cannot satisfy the
            // checks. With four inputs, pins 0 and 2 must carry the stereo flag.
            VstPinProperties properties{};
            ASSERT_EQ (effect->dispatcher (effect, opcode, pin, 0, &properties, 0.0f), 1);
            EXPECT_NE (properties.flags & kVstPinIsActive, 0) << "pin " << pin;
            // Pins come in stereo pairs: the first pin of each pair carries the flag.
            if (pin % 2 == 0)
            {
                EXPECT_NE (properties.flags & kVstPinIsStereo, 0) << "pin " << pin;
            }
        }
    }

    char name[256]{};
    effect->dispatcher (effect, effGetEffectName, 0, 0, name, 0.0f);
    EXPECT_STREQ (name, "Velmora");

    // A host offering stereo arrangements: the plug-in has a side chain, so it may refuse, but
    // it must read the eight-entry layout without touching memory beyond it.
    VstSpeakerArrangement stereo{};
    stereo.type = kSpeakerArrStereo;
    stereo.numChannels = 2;
    stereo.speakers[0].type = kSpeakerL;
    stereo.speakers[1].type = kSpeakerR;
    VstSpeakerArrangement input = stereo;
    // The input arrangement travels as an integer and the output one as the pointer argument. The
    // result is ignored because a refusal is allowed.
    effect->dispatcher (effect, effSetSpeakerArrangement, 0, (VstIntPtr) &input, &stereo, 0.0f);

    VstSpeakerArrangement* inputArrangement = nullptr;
    VstSpeakerArrangement* outputArrangement = nullptr;
    // Here the plug-in fills in two pointers to structures that it owns, so nothing is freed. A
    // result of 0 means that it does not answer the call, and the checks are skipped.
    if (effect->dispatcher (effect, effGetSpeakerArrangement, 0, (VstIntPtr) &inputArrangement, &outputArrangement, 0.0f) != 0)
    {
        ASSERT_NE (inputArrangement, nullptr);
        ASSERT_NE (outputArrangement, nullptr);
        EXPECT_EQ (outputArrangement->numChannels, 2);
    }
}

namespace
{
/** The VST 2.4 build opened through its entry point by a host of a few lines: it answers the
    version query and nothing else, and feeds blocks through processReplacing. */
class RawVst2
{
public:
    RawVst2()
    {
        library = dlopen (VELMORA_VST_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto* entry = reinterpret_cast<AEffect* (*) (audioMasterCallback)> (dlsym (library, "VSTPluginMain"));
        if (entry != nullptr)
            effect = entry (hostCallback);
        if (effect != nullptr)
            dispatch (effOpen);
    }

    ~RawVst2()
    {
        if (effect != nullptr)
        {
            dispatch (effMainsChanged, 0);
            dispatch (effClose);
        }
        if (library != nullptr)
            dlclose (library);
    }

    VstIntPtr dispatch (int opcode, VstIntPtr value = 0, float opt = 0.0f, void* ptr = nullptr)
    {
        return effect->dispatcher (effect, opcode, 0, value, ptr, opt);
    }

    /** Sets a parameter by host index to the normalised value of `plain` in [minimum, maximum]
        (the plug-in's ranges used here are linear) and returns the value it then displays. */
    float setLinear (int index, float plain, float minimum, float maximum)
    {
        effect->setParameter (effect, index, (plain - minimum) / (maximum - minimum));
        char text[256]{};
        effect->dispatcher (effect, effGetParamDisplay, index, 0, text, 0.0f);
        return juce::String (text).getFloatValue();
    }

    /** Processes `input` (two channels) in blocks of `blockSize`, the side chain silent. */
    std::array<std::vector<float>, 2> process (const std::array<std::vector<float>, 2>& input, int blockSize)
    {
        const auto length = input[0].size();
        std::array<std::vector<float>, 2> output{ std::vector<float> (length), std::vector<float> (length) };
        std::vector<float> silence ((size_t) blockSize);
        for (size_t start = 0; start < length; start += (size_t) blockSize)
        {
            const auto count = std::min ((size_t) blockSize, length - start);
            float* inputs[] = { const_cast<float*> (input[0].data() + start), const_cast<float*> (input[1].data() + start), silence.data(), silence.data() };
            float* outputs[] = { output[0].data() + start, output[1].data() + start };
            effect->processReplacing (effect, inputs, outputs, (int) count);
        }
        return output;
    }

    void* library = nullptr;
    AEffect* effect = nullptr;

private:
    static VstIntPtr hostCallback (AEffect*, int opcode, int, VstIntPtr, void*, float)
    {
        return opcode == audioMasterVersion ? 2400 : 0;
    }
};

struct RateChange
{
    float rate;
};

void PrintTo (const RateChange& change, std::ostream* stream)
{
    *stream << change.rate << " Hz";
}

class Vst2SampleRate : public ::testing::TestWithParam<RateChange>
{
protected:
    static constexpr int hostBlockSize = 8192;

    /** One second of tone bursts at -6 dBFS, 50 ms on and 50 ms off, at `rate`. */
    static std::array<std::vector<float>, 2> bursts (float rate)
    {
        const auto length = (size_t) rate;
        std::array<std::vector<float>, 2> signal{ std::vector<float> (length), std::vector<float> (length) };
        for (size_t i = 0; i < length; ++i)
        {
            const auto on = (i / (size_t) (rate / 20)) % 2 == 0;
            const auto t = (double) i / rate;
            signal[0][i] = on ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * t) : 0.0f;
            signal[1][i] = on ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 470.0 * t) : 0.0f;
        }
        return signal;
    }

    /** A 2:1 hard knee above -40 dB, every other knot off; the envelope keeps its defaults. */
    static void compress (RawVst2& plugin)
    {
        // Host indices of the knot parameters: 30 + 10 (knot - 1) is enabled_kN, then linked,
        // X, Y, Tangent, Smoothness of channel 0.
        for (int knot = 1; knot <= 8; ++knot)
            plugin.effect->setParameter (plugin.effect, 30 + 10 * (knot - 1), knot <= 2 ? 1.0f : 0.0f);
        struct Setting
        {
            int index;
            float plain, minimum, maximum;
        };
        for (const auto& setting : { Setting{ 32, -40.0f, -96.0f, 6.0f }, Setting{ 33, -40.0f, -96.0f, 6.0f }, Setting{ 34, 1.0f, -20.0f, 20.0f }, Setting{ 35, 0.0f, 0.0f, 1.0f }, Setting{ 42, 0.0f, -96.0f, 6.0f }, Setting{ 43, -20.0f, -96.0f, 6.0f }, Setting{ 44, 0.5f, -20.0f, 20.0f }, Setting{ 45, 0.0f, 0.0f, 1.0f } })
            ASSERT_NEAR (plugin.setLinear (setting.index, setting.plain, setting.minimum, setting.maximum), setting.plain, 0.01f) << "parameter " << setting.index;
    }

    /** The output when the host sets `firstRate`, the block size, switches the plug-in on, and
        only then, if given, sets `rateWhileOn`. */
    static std::array<std::vector<float>, 2> render (float firstRate, std::optional<float> rateWhileOn, const std::array<std::vector<float>, 2>& input)
    {
        RawVst2 plugin;
        if (plugin.effect == nullptr)
        {
            ADD_FAILURE() << "the VST 2.4 build did not open";
            return {};
        }
        compress (plugin);
        plugin.dispatch (effSetSampleRate, 0, firstRate);
        plugin.dispatch (effSetBlockSize, hostBlockSize);
        plugin.dispatch (effMainsChanged, 1);
        if (rateWhileOn.has_value())
            plugin.dispatch (effSetSampleRate, 0, *rateWhileOn);
        return plugin.process (input, hostBlockSize);
    }

    static float largestDifference (const std::array<std::vector<float>, 2>& a, const std::array<std::vector<float>, 2>& b)
    {
        float worst = 0.0f;
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < a[channel].size(); ++i)
            {
                // A non-finite sample would slip through std::max.
                const auto difference = std::abs (a[channel][i] - b[channel][i]);
                if (!std::isfinite (difference))
                    return std::numeric_limits<float>::infinity();
                worst = std::max (worst, difference);
            }
        return worst;
    }
};
} // namespace

// Audacity sets 44.1 kHz, the block size, switches the plug-in on and only then sets the
// track's rate. The plug-in must process at that rate from the first block: bit for bit as
// when the rate came before the switch-on, and unlike a run at 44.1 kHz on the same samples
// (which shows that the compressing curve makes the rate audible).
TEST_P (Vst2SampleRate, ARateSetWhileOnTakesEffectBeforeTheNextBlock)
{
    const auto rate = GetParam().rate;
    const auto input = bursts (rate);

    const auto rateBeforeOn = render (rate, {}, input);
    const auto rateWhileOn = render (44100.0f, rate, input);
    const auto at44100 = render (44100.0f, {}, input);
    ASSERT_EQ (rateBeforeOn[0].size(), input[0].size());
    ASSERT_EQ (rateWhileOn[0].size(), input[0].size());
    ASSERT_EQ (at44100[0].size(), input[0].size());

    EXPECT_GT (largestDifference (rateBeforeOn, at44100), 1.0e-3f);
    EXPECT_EQ (largestDifference (rateWhileOn, rateBeforeOn), 0.0f);
}

// A rate that is no rate, sent while on, leaves the plug-in at the rate it has: the output is
// bit for bit the same as without it, and finite.
TEST_P (Vst2SampleRate, ARateThatIsNoRateLeavesTheRateAsItIs)
{
    const auto rate = GetParam().rate;
    const auto input = bursts (rate);
    const auto reference = render (rate, {}, input);

    for (const auto badRate : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, -rate })
    {
        SCOPED_TRACE (badRate);
        const auto output = render (rate, badRate, input);
        ASSERT_EQ (output[0].size(), input[0].size());
        EXPECT_EQ (largestDifference (output, reference), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Audacity, Vst2SampleRate, ::testing::Values (RateChange{ 48000.0f }, RateChange{ 96000.0f }), [] (const auto& paramInfo)
                          { return "From44100To" + std::to_string ((int) paramInfo.param.rate); });

// Every factory preset has its .vstpreset file, which JUCE's VST3 host loads into the built
// plug-in (the SDK's preset file reader, checking the class ID) as hosts that list preset files do; each sounds unlike the defaults and stays finite.
TEST (Vst3Presets, everyFactoryPresetFileLoadsThroughTheHostAndChangesTheSound)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (VELMORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName());
    ASSERT_EQ (types.size(), 1);
    const auto load = [&]
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    };

    const juce::File folder (VELMORA_VST3_PRESET_DIR);
    juce::StringArray files, expected;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        files.add (file.getFileNameWithoutExtension());
    for (const auto& preset : getFactoryPresets())
        expected.add (preset.name);
    files.sort (false);
    expected.sort (false);
    EXPECT_EQ (files, expected);

    const auto input = testsupport::presetTestSignal();
    auto neutral = load();
    ASSERT_NE (neutral, nullptr);
    const auto reference = testsupport::renderThrough (*neutral, input);

    for (const auto& preset : getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (folder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (data));

        auto instance = load();
        ASSERT_NE (instance, nullptr);
        // What VST3PluginFormat::setStateFromVSTPresetFile does, through the instance's extensions.
        struct PresetLoader : juce::ExtensionsVisitor
        {
            explicit PresetLoader (const juce::MemoryBlock& presetData)
                : data (presetData)
            {
            }
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
            const juce::MemoryBlock& data;
            bool loaded = false;
        } loader (data);
        instance->getExtensions (loader);
        ASSERT_TRUE (loader.loaded);
        // An engine rebuilt by the restore is built on the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        const auto rendered = testsupport::renderThrough (*instance, input);
        const auto difference = testsupport::largestDifference (rendered, reference);
        EXPECT_TRUE (std::isfinite (difference));
        EXPECT_GT (difference, testsupport::audibleDifference);
    }
}

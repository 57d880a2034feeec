#include "PluginProcessor.h"

#include "FiniteParameters.h"

#include <cmath>

namespace
{
const juce::String channel0Suffix = "_ch0";
const juce::String channel1Suffix = "_ch1";
const juce::String linkedSuffix = "_is_linked";

juce::ParameterID makeId (const juce::String& id)
{
    return { id, 1 };
}

juce::AudioParameterFloat* addFloat (ParameterList& layout,
                                     const juce::String& id,
                                     float min,
                                     float max,
                                     float step,
                                     float defaultValue)
{
    auto parameter = std::make_unique<FiniteFloatParameter> (makeId (id), id, juce::NormalisableRange<float>{ min, max, step, 1.0f }, defaultValue);
    auto* raw = parameter.get();
    layout.add (std::move (parameter));
    return raw;
}

juce::AudioParameterChoice* addChoice (ParameterList& layout,
                                       const juce::String& id,
                                       const juce::StringArray& choices,
                                       int defaultIndex)
{
    auto parameter = std::make_unique<FiniteChoiceParameter> (makeId (id), id, choices, defaultIndex);
    auto* raw = parameter.get();
    layout.add (std::move (parameter));
    return raw;
}

void addSwitch (ParameterList& layout,
                WrappedBoolParameter& wrapper,
                const juce::String& id,
                bool defaultValue)
{
    layout.add (wrapper.createParameter (id, defaultValue, false));
}

// Adds the link switch, then channel 0's and channel 1's parameter, in host order.
void addLinkableFloat (ParameterList& layout,
                       LinkableParameter<juce::AudioParameterFloat>& linkable,
                       const juce::String& id,
                       float min,
                       float max,
                       float step,
                       float defaultValue)
{
    addSwitch (layout, linkable.linked, id + linkedSuffix, true);
    linkable.channelParameters[0] = addFloat (layout, id + channel0Suffix, min, max, step, defaultValue);
    linkable.channelParameters[1] = addFloat (layout, id + channel1Suffix, min, max, step, defaultValue);
}

void addLinkableChoice (ParameterList& layout,
                        LinkableParameter<juce::AudioParameterChoice>& linkable,
                        const juce::String& id,
                        const juce::StringArray& choices,
                        int defaultIndex)
{
    addSwitch (layout, linkable.linked, id + linkedSuffix, true);
    linkable.channelParameters[0] = addChoice (layout, id + channel0Suffix, choices, defaultIndex);
    linkable.channelParameters[1] = addChoice (layout, id + channel1Suffix, choices, defaultIndex);
}
// 10 Hz to 20 kHz, even in octaves.
juce::NormalisableRange<float> frequencyRange()
{
    constexpr float low = 10.0f, high = 20000.0f;
    return { low, high, [] (float, float, float proportion)
             { return low * std::pow (high / low, proportion); },
             [] (float, float, float value)
             { return std::log (value / low) / std::log (high / low); },
             [] (float, float, float value)
             { return juce::jlimit (low, high, std::round (value * 100.0f) * 0.01f); } };
}

void addLinkableFrequency (ParameterList& layout,
                           LinkableParameter<juce::AudioParameterFloat>& linkable,
                           const juce::String& id,
                           float defaultValue)
{
    addSwitch (layout, linkable.linked, id + linkedSuffix, true);
    for (size_t c = 0; c < 2; ++c)
    {
        auto parameter = std::make_unique<FiniteFloatParameter> (makeId (id + (c == 0 ? channel0Suffix : channel1Suffix)), id + (c == 0 ? channel0Suffix : channel1Suffix), frequencyRange(), defaultValue);
        linkable.channelParameters[c] = parameter.get();
        layout.add (std::move (parameter));
    }
}
} // namespace

VelmoraParameters::VelmoraParameters (VelmoraAudioProcessor& processor)
{
    ParameterList layout;

    // The order of creation is the host's parameter order; it must never change.
    {
        auto parameter = std::make_unique<FiniteBoolParameter> (makeId ("Mid-Side"), "Mid-Side", false);
        midSide = parameter.get();
        layout.add (std::move (parameter));
    }

    smoothingTime = addFloat (layout, "Smoothing-Time", 0.0f, 500.0f, 1.0f, 50.0f);
    topology = addChoice (layout, "Topology", { "Forward", "Feedback", "SideChain" }, 0);
    oversampling.order = addChoice (layout, "Oversampling", { "1x", "2x", "4x", "8x", "16x", "32x" }, 0);
    addSwitch (layout, oversampling.linearPhase, "Linear-Phase-Oversampling", false);

    addLinkableFloat (layout, inputGain, "Input-Gain", -48.0f, 48.0f, 0.01f, 0.0f);
    addLinkableFloat (layout, outputGain, "Output-Gain", -48.0f, 48.0f, 0.01f, 0.0f);
    addLinkableFloat (layout, wet, "Wet", 0.0f, 100.0f, 1.0f, 100.0f);
    addLinkableFloat (layout, gammaEnv.attack, "Attack", 0.1f, 2000.0f, 0.01f, 20.0f);
    addLinkableFloat (layout, gammaEnv.release, "Release", 1.0f, 2000.0f, 0.01f, 200.0f);
    addLinkableFloat (layout, gammaEnv.attackDelay, "Attack-Delay", 0.0f, 25.0f, 0.01f, 0.0f);
    addLinkableFloat (layout, gammaEnv.releaseDelay, "Release-Delay", 0.0f, 25.0f, 0.01f, 0.0f);
    addLinkableChoice (layout, gammaEnv.metric, "Metric", { "Peak", "RMS" }, 0);

    stereoLink = addFloat (layout, "Stereo-Link", 0.0f, 100.0f, 1.0f, 50.0f);

    const juce::NormalisableRange<float> levelRange{ -96.0f, 6.0f, 0.01f, 1.0f };
    const juce::NormalisableRange<float> tangentRange{ -20.0f, 20.0f, 0.01f, 1.0f };

    spline = std::make_unique<SplineParameters> (
        "",
        layout,
        numKnots,
        levelRange,
        levelRange,
        tangentRange,
        [] (int knot)
        { return knot >= 3 && knot <= 6; },
        std::vector<SplineParameters::KnotData> (fixedKnots.begin(), fixedKnots.end()));

    // Appended after the curve: every parameter before keeps its host index.
    const juce::StringArray slopes{ "Off", "12 dB/oct", "24 dB/oct", "36 dB/oct" };
    addLinkableChoice (layout, sidechain.highPassSlope, "Sidechain-HP-Slope", slopes, 0);
    addLinkableFrequency (layout, sidechain.highPassFrequency, "Sidechain-HP-Cutoff", 10.0f);
    addLinkableChoice (layout, sidechain.lowPassSlope, "Sidechain-LP-Slope", slopes, 0);
    addLinkableFrequency (layout, sidechain.lowPassFrequency, "Sidechain-LP-Cutoff", 20000.0f);
    addSwitch (layout, sidechain.listen, "Sidechain-Listen", false);
    sidechain.lookahead = addFloat (layout, "Lookahead", 0.0f, 20.0f, 0.01f, 0.0f);

    // The tree's own timer copies parameter values into the tree on the message thread, so the
    // message thread would call into the tree while a host thread is still making it, or
    // deleting it: LV2 hosts make and delete the plug-in on their own thread without locking the
    // message thread. Saving copies the values itself (copyState), and nothing else reads them
    // from the tree, so the timer, which the tree starts as it is made, is stopped before any
    // parameter is added, and the message thread never calls into the tree. The timer is a
    // private base of the tree, reachable only through this cast.
    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (processor, nullptr);
    ((juce::Timer*) apvts.get())->stopTimer();

    for (auto& parameter : layout.items)
        apvts->createAndAddParameter (std::move (parameter));

    apvts->state = juce::ValueTree (juce::Identifier ("VELMORA-PARAMETERS"));
}

VelmoraParameters::~VelmoraParameters()
{
    apvts.reset();
    spline.reset();
}

#pragma once

#include "PluginProcessor.h"

/** Setting the plug-in up for the whole-plug-in benchmarks. */
namespace benchsupport
{

/** Sets a parameter by its plain value, as host automation does. */
inline void set (VelmoraAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.apvts->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Stereo in and out, with the side-chain input in stereo or disabled. */
inline void setStereoLayout (VelmoraAudioProcessor& processor, bool sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
}

/** Knots 1 and 2 enabled as a knee at -30 dB and 2:1 above it, so that the gain computer works
    on a music-like signal. */
inline void setKnee (VelmoraAudioProcessor& processor)
{
    set (processor, "enabled_k1", 1.0f);
    set (processor, "X_k1_ch0", -30.0f);
    set (processor, "Y_k1_ch0", -30.0f);
    set (processor, "enabled_k2", 1.0f);
    set (processor, "X_k2_ch0", 0.0f);
    set (processor, "Y_k2_ch0", -15.0f);
    set (processor, "Tangent_k2_ch0", 0.5f);
}

} // namespace benchsupport

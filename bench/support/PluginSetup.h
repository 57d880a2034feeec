#pragma once

#include "PluginProcessor.h"

#include "CompressingCurves.h"
#include "PlainValues.h"

/** Setting the plug-in up for the whole-plug-in benchmarks. */
namespace benchsupport
{

/** Stereo in and out, with the side-chain input in stereo or disabled. */
inline void setStereoLayout (VelmoraAudioProcessor& processor, bool sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
}

} // namespace benchsupport

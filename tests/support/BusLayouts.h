#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{

/** What a host asks the plug-in for: stereo in and out, with the side-chain input in stereo or
    disabled. */
inline juce::AudioProcessor::BusesLayout stereoLayout (bool sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}

} // namespace testsupport

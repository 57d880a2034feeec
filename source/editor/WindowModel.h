#pragma once

#include "CompareSlots.h"
#include "CurrentPreset.h"
#include "PluginParameters.h"
#include "StateHistory.h"
#include "shared/MeterSource.h"

#include <atomic>
#include <functional>

class SimpleLookAndFeel;

/**
    All the window sees of its processor: the parameter tree, the typed parameters, the window's
    saved scale, the meters, the drawing style and the history's settings. Only the main editor's constructor makes one
    from the processor; every panel works from these.
*/
struct WindowModel
{
    juce::AudioProcessorValueTreeState& tree;
    VelmoraParameters& parameters;
    /** The window's size as a factor of its logical size, saved with the processor's state. */
    std::atomic<float>& scale;
    MeterSource& meters;
    SimpleLookAndFeel& lookAndFeel;
    /** Whether the level history is shown, and its length in seconds, saved with the state. */
    std::atomic<bool>& historyShown;
    std::atomic<int>& historySeconds;
    /** The host's sample rate, which the history's time axis counts in. */
    std::function<double()> sampleRate;
    /** The A and B settings and the undo history, which outlive the window. */
    CompareSlots& compareSlots;
    StateHistory& stateHistory;
    /** The current preset; applyPreset is the processor's, saveState its whole saved state. */
    CurrentPreset& preset;
    std::function<void (juce::XmlElement const&, juce::String const&)> applyPreset;
    std::function<juce::MemoryBlock()> saveState;
};

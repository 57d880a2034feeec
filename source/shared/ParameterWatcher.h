#pragma once

#include "MessageThreadHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/**
    Watches one parameter of a tree and runs a callback on the message thread after it changes,
    whichever thread changed it: at once on the message thread, otherwise through a
    MessageThreadHandOver, a burst delivered once. The callback reads the parameter afresh
    (getValue()); the value a change came with may be stale by the time it runs.

    Watches nothing for an empty ID or one the tree does not hold. Made, rebound and destroyed on
    the message thread; it stops listening before it goes.
*/
class ParameterWatcher : private juce::AudioProcessorValueTreeState::Listener
{
public:
    ParameterWatcher (juce::AudioProcessorValueTreeState& valueTreeState, std::function<void()> onChange);
    ~ParameterWatcher() override;

    /** Watches another parameter instead, dropping a change of the old one still on its way. */
    void watch (juce::String const& parameterID);

    /** The watched parameter's normalised value, or 0 when it watches none. */
    [[nodiscard]] float getValue() const;

    [[nodiscard]] juce::String const& getParameterID() const noexcept { return parameterID; }

private:
    void parameterChanged (juce::String const& changedID, float newValue) override;

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::String parameterID;
    MessageThreadHandOver handOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterWatcher)
};

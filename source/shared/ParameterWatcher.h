#pragma once

#include "MessageThreadHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/**
    Watches one parameter of a tree and runs a callback on the message thread after it changes,
    whichever thread changed it: at once on the message thread, otherwise through a
    MessageThreadHandOver, a burst delivered once. The callback reads the parameter afresh
    (getValue()); the value a change came with may be stale by the time it runs.

    Watches nothing for an empty ID or one the tree does not hold. Made and rebound on one thread
    (the message thread, where a window's widgets live); stopped and destroyed on any thread, also
    while the message thread delivers to it: it stops listening before it goes, and waits for a
    delivery in progress.
*/
class ParameterWatcher : private juce::AudioProcessorValueTreeState::Listener
{
public:
    ParameterWatcher (juce::AudioProcessorValueTreeState& valueTreeState, std::function<void()> onChange);
    ~ParameterWatcher() override;

    /** Watches another parameter instead, dropping a change of the old one still on its way. */
    void watch (juce::String const& parameterID);

    /** Runs the callback as a change would: at once on the message thread, otherwise deferred. */
    void refresh();

    /** Stops listening and ends deliveries for good, waiting for one in progress; any thread. An
        owner whose callback reaches a derived object calls it in the derived destructor. */
    void stop();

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

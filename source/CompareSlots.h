#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <optional>
#include <vector>

/** Every host parameter's normalised value, in host order. */
using ParameterValues = std::vector<float>;

/** The processor's parameter values now. */
[[nodiscard]] ParameterValues captureParameterValues (juce::AudioProcessor& processor);

/** Sets every parameter whose value differs from `values` (those beyond its end are left), inside
    gestures that all overlap, so that the host, and the undo history, see one edit. Message
    thread. */
void applyParameterValues (juce::AudioProcessor& processor, ParameterValues const& values);

/**
    Two sets of settings to compare, A and B. The current parameter values are always the active
    slot's; only the other slot is stored here. A slot never used holds what the active one
    holds, so the first switch to it changes nothing.

    Saved with the state as a child of the parameter tree, only once a slot has been stored, so
    that a session that never compared saves as it always did. Switching sets only the parameters
    that differ, so a switch between settings of the same oversampling keeps the engine.

    switchTo() and copy() run on the message thread; the state is read and replaced on any
    thread (the host's state calls) under a lock of its own.
*/
class CompareSlots
{
public:
    static constexpr int numSlots = 2;
    /** The saved tree's child element, and its elements. */
    static constexpr const char* elementName = "COMPARE-SLOTS";
    static constexpr const char* slotElementName = "SLOT";
    static constexpr const char* activeAttribute = "active";
    /** A slot's entry holds the parameter's normalised value, which reads back exactly as it was
        written, so that a slot survives any number of saves unchanged. */
    static constexpr const char* normalisedAttribute = "normalised";

    /** The active slot and the other slot's values, if it was ever stored. */
    struct State
    {
        int active = 0;
        std::optional<ParameterValues> stored;

        bool operator== (State const& other) const { return active == other.active && stored == other.stored; }
        bool operator!= (State const& other) const { return !(*this == other); }
    };

    explicit CompareSlots (juce::AudioProcessor& processor);

    [[nodiscard]] State getState() const;
    /** Replaces the state; the parameters are left as they are. */
    void setState (State newState);

    [[nodiscard]] int getActive() const;
    [[nodiscard]] bool isUsed() const;

    /** Makes `slot` the active one: the current values go into the slot left, the slot's
        values become the current ones. Does nothing for the active slot or one out of range. */
    void switchTo (int slot);

    /** Copies one slot's settings over the other's: into the stored slot, or into the current
        values when the target is active. Does nothing when the two are the same. */
    void copy (int from, int to);

    /** The element to add to a saved tree, or none while no slot was ever stored. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> createXml() const;

    /** Reads the element from a saved chunk's root: none gives the unused state, a readable one
        its state, and anything else (more than one element or slot, an active slot other than 0
        or 1, more entries than parameters, an entry of another kind, of an unknown or repeated
        ID, or with a value that is not a finite number) nothing. Values are clamped into 0 to
        1; a parameter the slot does not name takes its default, as a restored tree's missing
        parameters do. */
    [[nodiscard]] std::optional<State> readFrom (juce::XmlElement const& root) const;

private:
    juce::AudioProcessor& processor;
    mutable std::mutex mutex;
    State state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompareSlots)
};

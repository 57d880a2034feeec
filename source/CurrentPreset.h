#pragma once

#include "shared/MessageThreadHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>

/**
    The name of the preset last applied and whether a parameter has changed since, saved with
    the session as two properties of the state's root ("Preset-Name", "Preset-Modified"),
    written only when there is a name, so that a session without one saves as before.

    Any change of a parameter that reaches the parameters' listeners (the window's edits, a
    host's setValueNotifyingHost) marks the preset modified, except those made inside
    whileReplacing(). It listens to each parameter, whose listener list is locked, rather than
    to the processor, whose list JUCE reads unlocked from whatever thread reports latency. Windows hear of every change as listeners, on the message thread.
*/
class CurrentPreset : private juce::AudioProcessorParameter::Listener
{
public:
    explicit CurrentPreset (juce::AudioProcessor& processor);
    ~CurrentPreset() override;

    /** Any thread. Empty when no preset has been applied. */
    [[nodiscard]] juce::String getName() const;
    /** Any thread. */
    [[nodiscard]] bool isModified() const noexcept { return modified.load(); }

    /** Names the current preset, unmodified; a name that isValidPresetName refuses clears it.
        Message thread. */
    void set (const juce::String& name);

    /** Runs `replace`, whose parameter changes do not mark the preset modified. */
    void whileReplacing (const std::function<void()>& replace);

    /** Writes the two root properties, or removes them when there is no name. */
    void writeTo (juce::ValueTree& state) const;
    /** Reads them from a saved state; a missing or refused name leaves none. */
    void readFrom (const juce::XmlElement& state);

    /** Told on the message thread after the name or the modified state changes. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void currentPresetChanged() = 0;
    };

    /** Message thread. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    static constexpr const char* nameProperty = "Preset-Name";
    static constexpr const char* modifiedProperty = "Preset-Modified";

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void update (const juce::String& newName, bool newModified);

    juce::AudioProcessor& processor;
    mutable std::mutex nameMutex;
    juce::String name;
    std::atomic<bool> modified{ false };
    std::atomic<int> replacing{ 0 };
    juce::ListenerList<Listener> listeners;
    MessageThreadHandOver changed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurrentPreset)
};

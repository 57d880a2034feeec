#pragma once

#include "CompareSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

/**
    Undo and redo of the changes made in the window. A step is everything between the first
    change gesture the window opens and the moment its last open one closes: one drag, one typed
    number, one menu choice, several parameters that one click sets together. Changes without a
    gesture (the host's automation, its own parameter changes, a restored state) and gestures
    on other threads are never recorded, and a step keeps only the parameters its gestures
    touched, so undoing it leaves what the host changed meanwhile. A ScopedChange records a
    whole change of the settings (an A/B switch, a loaded preset) as one step.

    Undo and redo set only the parameters that the step changed, each inside a gesture the
    history does not record itself, and bring back the compare slots' state. A new step clears
    what could be redone; beyond maxSteps the oldest go. Not saved with the state.

    Message thread, apart from clear(), which any thread may call (a host restoring a state).
*/
class StateHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr size_t maxSteps = 250;

    /** All that a step restores. */
    struct Snapshot
    {
        ParameterValues values;
        CompareSlots::State compare;
    };

    StateHistory (juce::AudioProcessor& processor, CompareSlots& compareSlots);
    ~StateHistory() override;

    /** Records the settings before and after a change that the caller makes while the object
        lives, as one step named `name`; the window's gestures in between belong to it. Does
        nothing when the settings come out as they went in. Message thread. */
    class ScopedChange
    {
    public:
        ScopedChange (StateHistory& history, juce::String name);
        ~ScopedChange();

    private:
        StateHistory& history;
        juce::String name;
        Snapshot before;

        JUCE_DECLARE_NON_COPYABLE (ScopedChange)
    };

    /** Records a change of the whole settings as one step, as ScopedChange does. */
    void recordStateChange (Snapshot before, Snapshot after, juce::String const& name);

    [[nodiscard]] Snapshot capture() const;

    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] bool canRedo() const;
    /** The names of the steps that undo() and redo() would take back or make again. */
    [[nodiscard]] juce::String getUndoName() const;
    [[nodiscard]] juce::String getRedoName() const;
    [[nodiscard]] size_t getNumUndoSteps() const;
    [[nodiscard]] size_t getNumRedoSteps() const;

    /** Takes back the latest step, or makes the latest undone one again; false with none. */
    bool undo();
    bool redo();

    /** Forgets every step; any thread. A gesture open now is not recorded either. Inside a
        ScopedChange on the message thread it does nothing: a state restored there (a preset the
        window loads) is that change's step. */
    void clear();

    /** Runs on the message thread after the steps changed. */
    std::function<void()> onChange;

private:
    struct Step
    {
        juce::String name;
        Snapshot before;
        Snapshot after;
    };

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void push (Step step);
    bool move (std::deque<Step>& from, std::deque<Step>& to, bool backwards);
    void changed();

    juce::AudioProcessor& processor;
    CompareSlots& compareSlots;

    mutable std::mutex mutex;
    std::deque<Step> undoSteps;
    std::deque<Step> redoSteps;

    // The window's gestures open now, per parameter, and the settings when the first opened;
    // message thread only.
    std::map<int, int> openGestures;
    std::map<int, bool> touched;
    std::optional<Snapshot> gestureStart;
    juce::String gestureName;
    // Set while the history itself or a scoped change sets parameters.
    int scopedChanges = 0;
    bool applying = false;
    std::atomic<unsigned> generation{ 0 };
    unsigned gestureGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateHistory)
};

/*
 * Turns change gestures into undo steps by comparing snapshots taken before and after them.
 * Gestures reach parameterGestureChanged, and larger changes reach recordStateChange through
 * ScopedChange; both end in push. undo() and redo() share move(), which carries a step from one
 * list to the other and applies one of its two snapshots. The mutex guards the two lists, while
 * the generation counter tells a gesture or a move in progress that clear() ran in between.
 */
#include "StateHistory.h"

#include "shared/MessageThreadHandOver.h"

StateHistory::StateHistory (juce::AudioProcessor& processorToUse, CompareSlots& compareSlotsToUse)
    : processor (processorToUse)
    , compareSlots (compareSlotsToUse)
{
    // The destructor takes the same listeners off again, so the processor must outlive this
    // object.
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

StateHistory::~StateHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

StateHistory::Snapshot StateHistory::capture() const
{
    return { captureParameterValues (processor), compareSlots.getState() };
}

void StateHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Only the window's gestures count; the history's own and a scoped change's do not.
    if (applying || scopedChanges > 0 || !isMessageThread())
        return;

    if (gestureIsStarting)
    {
        // The first gesture to open fixes the starting snapshot and the step's name; gestures that
        // overlap it only join the step.
        if (openGestures.empty())
        {
            gestureStart = capture();
            gestureGeneration = generation.load();
            touched.clear();
            gestureName = processor.getParameters()[parameterIndex]->getName (64);
        }

        // Counted, because a parameter may begin a second gesture before its first has ended.
        ++openGestures[parameterIndex];
        touched[parameterIndex] = true;
        return;
    }

    // An end without its beginning (opened while the history applied a step, say).
    const auto open = openGestures.find (parameterIndex);
    if (open == openGestures.end())
        return;

    if (--open->second == 0)
        openGestures.erase (open);

    if (!openGestures.empty() || !gestureStart)
        return;

    // Moved out and reset before the generation check, so a gesture abandoned because of clear()
    // leaves no snapshot behind.
    auto before = std::move (*gestureStart);
    gestureStart.reset();

    if (gestureGeneration != generation.load())
        return;

    // Only what the gestures touched: what the host changed meanwhile is the host's.
    auto after = before;
    const auto now = captureParameterValues (processor);
    for (const auto& entry : touched)
        if ((size_t) entry.first < now.size() && (size_t) entry.first < after.values.size())
            after.values[(size_t) entry.first] = now[(size_t) entry.first];

    if (after.values != before.values)
        push ({ gestureName, std::move (before), std::move (after) });
}

StateHistory::ScopedChange::ScopedChange (StateHistory& historyToUse, juce::String nameToUse)
    : history (historyToUse)
    , name (std::move (nameToUse))
    , before (history.capture())
{
    ++history.scopedChanges;
}

StateHistory::ScopedChange::~ScopedChange()
{
    // Lowered before recording, so that move() no longer refuses on this scope's account when
    // onChange runs.
    --history.scopedChanges;
    history.recordStateChange (std::move (before), history.capture(), name);
}

void StateHistory::recordStateChange (Snapshot before, Snapshot after, juce::String const& name)
{
    if (before.values == after.values && before.compare == after.compare)
        return;

    push ({ name, std::move (before), std::move (after) });
}

void StateHistory::push (Step step)
{
    {
        // The lock ends before changed(): a callback that asks canUndo() takes the same mutex,
        // which is not recursive, and would deadlock.
        const std::lock_guard<std::mutex> lock (mutex);
        undoSteps.push_back (std::move (step));
        redoSteps.clear();

        // The oldest step is at the front, so the 251st push drops the first one.
        while (undoSteps.size() > maxSteps)
            undoSteps.pop_front();
    }

    changed();
}

bool StateHistory::canUndo() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return !undoSteps.empty();
}

bool StateHistory::canRedo() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return !redoSteps.empty();
}

juce::String StateHistory::getUndoName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return undoSteps.empty() ? juce::String() : undoSteps.back().name;
}

juce::String StateHistory::getRedoName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return redoSteps.empty() ? juce::String() : redoSteps.back().name;
}

size_t StateHistory::getNumUndoSteps() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return undoSteps.size();
}

size_t StateHistory::getNumRedoSteps() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return redoSteps.size();
}

bool StateHistory::undo()
{
    return move (undoSteps, redoSteps, true);
}

bool StateHistory::redo()
{
    return move (redoSteps, undoSteps, false);
}

bool StateHistory::move (std::deque<Step>& from, std::deque<Step>& to, bool backwards)
{
    // A step is never applied in the middle of the window's own gesture.
    if (!openGestures.empty() || scopedChanges > 0)
        return false;

    std::optional<Step> step;
    unsigned stepGeneration = 0;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Read under the lock that also covers the removal, so a later clear() shows up as a
        // different number.
        stepGeneration = generation.load();

        if (from.empty())
            return false;

        step = std::move (from.back());
        from.pop_back();
    }

    const auto& target = backwards ? step->before : step->after;
    const auto& other = backwards ? step->after : step->before;

    // Only the parameters that the step changed: the others may have moved since, by the host.
    auto values = captureParameterValues (processor);
    // Equal values in both snapshots mean that the step left the parameter alone, so its current
    // value stays. Undoing a step from 0.3 to 0.7 writes 0.3 to that parameter, even if it has
    // moved to 0.8 since.
    for (size_t i = 0; i < values.size() && i < target.values.size() && i < other.values.size(); ++i)
        if (target.values[i] != other.values[i])
            values[i] = target.values[i];

    {
        // Makes parameterGestureChanged ignore the gestures sent while the values are applied;
        // otherwise an undo would be recorded as a new step and empty the redo list.
        const juce::ScopedValueSetter<bool> setting (applying, true);
        applyParameterValues (processor, values);
        compareSlots.setState (target.compare);
    }

    {
        // Unless the history was cleared meanwhile.
        const std::lock_guard<std::mutex> lock (mutex);
        if (stepGeneration == generation.load())
            to.push_back (std::move (*step));
    }

    changed();
    // True even when clear() dropped the step meanwhile, since the settings were applied.
    return true;
}

void StateHistory::clear()
{
    // A state that the window loads itself (a preset) is its step, not the host's restore.
    if (scopedChanges > 0 && isMessageThread())
        return;

    {
        // The lists and the generation change under one lock, so move() cannot put an old step
        // back into a cleared history.
        const std::lock_guard<std::mutex> lock (mutex);
        undoSteps.clear();
        redoSteps.clear();
        ++generation;
    }

    if (isMessageThread())
        changed();
}

void StateHistory::changed()
{
    if (onChange)
        onChange();
}

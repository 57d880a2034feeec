/*
 * Drives the undo history through a real processor, with parameter changes made the way a window
 * makes them and the way a host makes them. A change inside a begin/end gesture pair becomes a
 * step, while a bare value change does not, unless a scoped change is open around it. Undo and
 * redo are then checked by reading plain values back from the parameters. The test framework
 * builds a new fixture for each test, so a test starts with default values and an empty history,
 * and the step counts are absolute.
 */
#include "PluginProcessor.h"

#include "ParameterIds.h"
#include "PlainValues.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace ids = testsupport::ids;

namespace
{
// The window's edits, as its attachments make them: inside a change gesture.
class StateHistoryTest : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (juce::String const& id) { return testsupport::parameterOf (*processor.parameters.apvts, id); }

    float get (juce::String const& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    /** A text entry or a menu choice: one complete gesture. */
    void edit (juce::String const& id, float plainValue)
    {
        auto& p = parameter (id);
        p.beginChangeGesture();
        // The value must change between begin and end: the step is what differs across the
        // gesture, so setting the value already held records nothing.
        testsupport::setPlain (p, plainValue);
        p.endChangeGesture();
    }

    /** The host's automation: no gesture. */
    void automate (juce::String const& id, float plainValue) { testsupport::setPlain (parameter (id), plainValue); }

    VelmoraAudioProcessor processor;
    // Bound to a member of the processor, so it must stay declared after it.
    StateHistory& history = processor.stateHistory;
};
} // namespace

TEST_F (StateHistoryTest, aDragIsOneStepThatUndoTakesBackAndRedoMakesAgain)
{
    auto& x = parameter (ids::knot (ids::x, 4, 0));
    auto& y = parameter (ids::knot (ids::y, 4, 0));
    // Read before either gesture opens, because undo must bring back exactly these floats.
    const auto x0 = get (ids::knot (ids::x, 4, 0));
    const auto y0 = get (ids::knot (ids::y, 4, 0));

    // A knot's drag: both coordinates inside overlapping gestures, many values on the way.
    x.beginChangeGesture();
    y.beginChangeGesture();
    for (int i = 1; i <= 20; ++i)
    {
        testsupport::setPlain (x, x0 + (float) i);
        testsupport::setPlain (y, y0 - (float) i);
    }
    x.endChangeGesture();
    // Y's gesture is still open here. Closing a step per parameter would split the drag in two,
    // and one undo would move only one coordinate.
    EXPECT_EQ (history.getNumUndoSteps(), 0u) << "a step ends with the last open gesture";
    y.endChangeGesture();

    // Read back rather than computed as x0 + 20, so the redo check holds whatever the range does
    // to the number.
    const auto xEnd = get (ids::knot (ids::x, 4, 0));
    const auto yEnd = get (ids::knot (ids::y, 4, 0));
    EXPECT_NE (xEnd, x0);
    EXPECT_EQ (history.getNumUndoSteps(), 1u);
    EXPECT_TRUE (history.undo());
    EXPECT_EQ (get (ids::knot (ids::x, 4, 0)), x0);
    EXPECT_EQ (get (ids::knot (ids::y, 4, 0)), y0);
    EXPECT_FALSE (history.canUndo());
    EXPECT_TRUE (history.redo());
    EXPECT_EQ (get (ids::knot (ids::x, 4, 0)), xEnd);
    EXPECT_EQ (get (ids::knot (ids::y, 4, 0)), yEnd);
    EXPECT_FALSE (history.canRedo());
    EXPECT_FALSE (history.redo());
}

TEST_F (StateHistoryTest, theHostsChangesAreNeverRecordedNorUndone)
{
    edit (ids::stereoLink, 30.0f);
    automate (ids::smoothingTime, 200.0f);
    edit (ids::stereoLink, 60.0f);
    automate (ids::stereoLink, 70.0f);
    automate (ids::channel (ids::wet, 0), 80.0f);

    // A host change in the middle of a window gesture belongs to the host.
    auto& attack = parameter (ids::channel (ids::attack, 0));
    attack.beginChangeGesture();
    testsupport::setPlain (attack, 5.0f);
    automate (ids::channel (ids::release, 0), 900.0f);
    attack.endChangeGesture();

    // The three are the link from 50 to 30, the link from 30 to 60 and the attack from 20 to 5.
    // The four automated values add none.
    EXPECT_EQ (history.getNumUndoSteps(), 3u);
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::channel (ids::attack, 0)), 20.0f);
    EXPECT_EQ (get (ids::channel (ids::release, 0)), 900.0f);
    // The window's step from 30 to 60 goes back to 30, whatever the host set after it.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::stereoLink), 30.0f);
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    EXPECT_FALSE (history.canUndo());
    EXPECT_EQ (get (ids::smoothingTime), 200.0f);
    EXPECT_EQ (get (ids::channel (ids::wet, 0)), 80.0f);
}

TEST_F (StateHistoryTest, gesturesFromOtherThreadsAndChangesThatChangeNothingAreNoSteps)
{
    testsupport::runOnOtherThread ([this]
                                   { edit (ids::stereoLink, 20.0f); });
    EXPECT_FALSE (history.canUndo());

    // The other thread's gesture did set the value, it just left no step. This edit therefore
    // starts and ends at 20.
    edit (ids::stereoLink, 20.0f);
    EXPECT_FALSE (history.canUndo()) << "the value was already 20";
}

TEST_F (StateHistoryTest, keepsWellOverAHundredStepsInOrder)
{
    constexpr int numEdits = 150;
    std::vector<float> values;
    for (int i = 0; i < numEdits; ++i)
    {
        values.push_back (get (ids::stereoLink));
        // Gives 0, 37, 74, 10 and so on. Neighbours differ by 37 or 64 and the first differs from
        // the default 50, so no edit is dropped as unchanged.
        edit (ids::stereoLink, (float) ((i * 37) % 101));
    }
    const auto last = get (ids::stereoLink);

    EXPECT_EQ (history.getNumUndoSteps(), (size_t) numEdits);
    for (int i = numEdits - 1; i >= 0; --i)
    {
        ASSERT_TRUE (history.undo());
        // values[i] was taken just before edit i, so it is what undoing that edit must restore.
        EXPECT_EQ (get (ids::stereoLink), values[(size_t) i]) << "step " << i;
    }
    EXPECT_FALSE (history.canUndo());

    for (int i = 0; i < numEdits; ++i)
        ASSERT_TRUE (history.redo());
    EXPECT_EQ (get (ids::stereoLink), last);
}

TEST_F (StateHistoryTest, theOldestStepsGoBeyondTheLimit)
{
    const auto numEdits = StateHistory::maxSteps + 10;
    for (size_t i = 0; i < numEdits; ++i)
        edit (ids::stereoLink, (float) (i % 2 == 0 ? 10 : 90));

    EXPECT_EQ (history.getNumUndoSteps(), StateHistory::maxSteps);
    while (history.undo())
    {
    }
    // The ten oldest are gone: their first value, the default 50, is not reached.
    EXPECT_EQ (get (ids::stereoLink), 90.0f);
}

TEST_F (StateHistoryTest, aNewEditClearsWhatCouldBeRedone)
{
    edit (ids::stereoLink, 30.0f);
    edit (ids::stereoLink, 60.0f);
    ASSERT_TRUE (history.undo());
    ASSERT_TRUE (history.canRedo());

    automate (ids::smoothingTime, 10.0f);
    EXPECT_TRUE (history.canRedo()) << "the host's change is no edit";

    // A different parameter from the undone one: an edit anywhere discards the redo steps.
    edit (ids::channel (ids::inputGain, 0), 3.0f);
    EXPECT_FALSE (history.canRedo());
    EXPECT_FALSE (history.redo());
    EXPECT_EQ (get (ids::stereoLink), 30.0f);
}

TEST_F (StateHistoryTest, aSwitchAndACopyAreStepsThatBringTheSlotsBack)
{
    auto& slots = processor.compareSlots;
    const auto switchTo = [&] (int slot)
    {
        // Needs a name to live until the lambda returns; the step is taken over its lifetime,
        // which has to span the switch.
        const StateHistory::ScopedChange change (history, "switch");
        slots.switchTo (slot);
    };

    edit (ids::stereoLink, 30.0f);
    switchTo (1);
    edit (ids::stereoLink, 80.0f);
    {
        const StateHistory::ScopedChange change (history, "copy");
        slots.copy (0, 1);
    }
    // Slot 1 is active, so copying slot 0 into it also replaces the live value 80.
    EXPECT_EQ (get (ids::stereoLink), 30.0f);
    switchTo (0);
    EXPECT_EQ (history.getNumUndoSteps(), 5u);
    EXPECT_EQ (history.getUndoName(), "switch");

    // Back through the switch to A, the copy, the edit in B, the switch to B.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (slots.getActive(), 1);
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::stereoLink), 80.0f);
    ASSERT_TRUE (history.undo());
    // Undoes the first switch, which leaves only the edit to 30 of the five steps.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (slots.getActive(), 0);
    EXPECT_FALSE (slots.isUsed());
    EXPECT_EQ (get (ids::stereoLink), 30.0f);

    ASSERT_TRUE (history.redo());
    ASSERT_TRUE (history.redo());
    EXPECT_EQ (slots.getActive(), 1);
    EXPECT_EQ (get (ids::stereoLink), 80.0f);
    // Called without a scoped change, only to look at what slot 0 holds.
    slots.switchTo (0);
    EXPECT_EQ (get (ids::stereoLink), 30.0f) << "A came back with the undone switch";
}

TEST_F (StateHistoryTest, aScopedChangeIsOneStepWithTheGesturesInsideIt)
{
    {
        const StateHistory::ScopedChange change (history, "Load preset");
        edit (ids::stereoLink, 10.0f);
        edit (ids::channel (ids::outputGain, 0), -3.0f);
        // Has no gesture, yet the scope takes it in, so the undo below returns it to 50 as well.
        automate (ids::smoothingTime, 5.0f);
    }
    {
        const StateHistory::ScopedChange unchanged (history, "nothing");
    }

    EXPECT_EQ (history.getNumUndoSteps(), 1u);
    EXPECT_EQ (history.getUndoName(), "Load preset");
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    EXPECT_EQ (get (ids::channel (ids::outputGain, 0)), 0.0f);
    EXPECT_EQ (get (ids::smoothingTime), 50.0f);
}

TEST_F (StateHistoryTest, isNotSavedAndARestoredStateClearsIt)
{
    edit (ids::stereoLink, 30.0f);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    VelmoraAudioProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (other.stateHistory.canUndo());

    // The saved state equals the current values, so the history must be cleared by the restore
    // itself and not by a difference in values.
    testsupport::runOnOtherThread ([&]
                                   { processor.setStateInformation (saved.getData(), (int) saved.getSize()); });
    EXPECT_FALSE (history.canUndo());
}

// A preset that the window loads through the state: one step, and the steps before it stay.
TEST_F (StateHistoryTest, aStateLoadedInsideAScopedChangeIsItsStep)
{
    VelmoraAudioProcessor preset;
    testsupport::setPlain (*preset.parameters.apvts, ids::channel (ids::outputGain, 0), -9.0f);
    juce::MemoryBlock chunk;
    preset.getStateInformation (chunk);

    edit (ids::stereoLink, 30.0f);
    {
        const StateHistory::ScopedChange change (history, "Load preset");
        // Outside a scope a restore clears the history. Here it must keep the earlier edit and add
        // one step, hence two.
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    EXPECT_EQ (history.getNumUndoSteps(), 2u);
    EXPECT_EQ (get (ids::channel (ids::outputGain, 0)), -9.0f);
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (get (ids::channel (ids::outputGain, 0)), 0.0f);
    // The preset holds the default link of 50, so the load overwrote the 30 and its undo has to
    // restore both parameters.
    EXPECT_EQ (get (ids::stereoLink), 30.0f);
}

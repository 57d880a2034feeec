/*
 * Drives a real editor window over a real processor and checks how edits become undo steps.
 * Simulated drags, typed numbers, clicks and key presses go in through the window's widgets; the
 * results are read back from the processor's parameters and its stateHistory. Because that history
 * belongs to the processor, closing and reopening the window leaves the steps in place. Parameters
 * change at once, whereas some widgets follow through the message queue, so tests pump messages
 * before they read those. A listener in the host's role counts gesture begins and ends, which must
 * match even when the window closes in the middle of a drag.
 */
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/Mouse.h"
#include "support/NumberBox.h"

#include "../source/support/MessageThread.h"
#include "ParameterIds.h"
#include "PlainValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace ids = testsupport::ids;

namespace
{
/** What a host sees of the change gestures, per parameter index. */
class GestureRecorder : public juce::AudioProcessorListener
{
public:
    explicit GestureRecorder (juce::AudioProcessor& processorToWatch)
        : processor (processorToWatch)
    {
        // Counting starts here, so a test creates its recorder just before the edits it wants to
        // count.
        processor.addListener (this);
    }
    ~GestureRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, ChangeDetails const&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    /** True when every gesture that began has ended. */
    [[nodiscard]] bool allEnded() const { return begins == ends; }

    // Reading a count with operator[] inserts a zero for an index not yet seen, and a zero held by
    // one map alone makes allEnded() false.
    std::map<int, int> begins;
    std::map<int, int> ends;

private:
    // Must outlive the recorder, whose destructor unregisters from it.
    juce::AudioProcessor& processor;
};

class CompareBarTest : public ::testing::Test
{
protected:
    // The override is static and so applies beyond this fixture's own editor; the destructor has
    // to take it back for later tests.
    CompareBarTest() { VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 4000, 4000)); }
    ~CompareBarTest() override
    {
        // The editor goes first, while the override it was opened under is still in force.
        editor.reset();
        VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::nullopt);
    }

    void openEditor()
    {
        // createEditor() runs before reset() deletes the previous editor, so a test that reopens
        // the window clears the pointer itself first. A failed cast stores null, which the
        // assertion reports.
        editor.reset (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    CompareBar& bar() { return editor->getCompareBar(); }

    juce::RangedAudioParameter& parameter (juce::String const& id) { return testsupport::parameterOf (*processor.parameters.apvts, id); }
    // Converts the normalised 0 to 1 value to plain units, so a test can compare with 40.0f for a
    // typed "40".
    float get (juce::String const& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }
    int indexOf (juce::String const& id) { return parameter (id).getParameterIndex(); }

    /** The rotary slider of the right-hand column with this suffix. */
    juce::Slider& globalSlider (juce::String const& suffix)
    {
        // Looks at direct children only and returns the first match, so a suffix has to be unique
        // among them to name one slider.
        for (auto* child : editor->getContent().getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getTextValueSuffix() == suffix)
                return *slider;
        throw std::runtime_error ("no slider with suffix " + suffix.toStdString());
    }

    juce::Slider& stereoLinkSlider() { return globalSlider ("%"); }

    // Calls the handler directly, without needing keyboard focus, and expects true, meaning that
    // the editor consumed the key.
    void press (juce::KeyPress const& key) { EXPECT_TRUE (editor->keyPressed (key)) << key.getTextDescription(); }

    // Declared before the editor so that it is destroyed after it.
    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
};

// commandModifier is Ctrl on Windows and Linux and Cmd on macOS.
const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress ctrlShiftZ ('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress ctrlY ('y', juce::ModifierKeys::commandModifier, 0);
} // namespace

// A knot's drag, a typed number and a menu choice are three steps; Undo takes them back one by
// one, the widgets follow, and the host sees every gesture end.
TEST_F (CompareBarTest, eachDragTypedNumberAndMenuChoiceIsOneStepThatUndoAndRedoStepThrough)
{
    openEditor();
    GestureRecorder host (processor);
    auto& graph = editor->getSplineEditor();
    // Parameter ids count knots from 1 and the graph counts from 0, so knot 4 here is the graph's
    // knot 3 below.
    const auto x = ids::knot (ids::x, 4, 0);
    const auto x0 = get (x);
    const auto from = graph.getKnotCoord (3, 0);
    testsupport::drag (graph, from, from + juce::Point<float> (40.0f, -30.0f));
    // Read back rather than calculated, because redo must later restore exactly this value.
    const auto xDragged = get (x);
    ASSERT_NE (xDragged, x0);

    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "40"));
    ASSERT_EQ (get (ids::stereoLink), 40.0f);

    // The topology menu, the right-hand column's only one of three items.
    juce::ComboBox* topologyBox = nullptr;
    for (auto* child : editor->getContent().getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() == 3)
            topologyBox = box;
    ASSERT_NE (topologyBox, nullptr);
    // The synchronous notification runs the box's listeners before returning, so the parameter can
    // be checked on the next line.
    topologyBox->setSelectedItemIndex (1, juce::sendNotificationSync);
    ASSERT_EQ (get (ids::topology), 1.0f);

    auto& history = processor.stateHistory;
    EXPECT_EQ (history.getNumUndoSteps(), 3u);
    EXPECT_TRUE (host.allEnded());
    // The whole drag is one gesture, however many mouse events it took.
    EXPECT_EQ (host.begins[indexOf (x)], 1);

    // With no pointer near the graph the bar would stay hidden, so it is pinned open before its
    // buttons are clicked.
    bar().setAlwaysShown (true);
    ASSERT_TRUE (bar().undoButton.isEnabled());
    EXPECT_FALSE (bar().redoButton.isEnabled());
    // Steps come back newest first: the topology from 1 to 0, then the link from 40 to 50, then
    // the knot to x0.
    testsupport::click (bar().undoButton, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::topology), 0.0f);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return topologyBox->getSelectedItemIndex() == 0; }));
    testsupport::click (bar().undoButton, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return stereoLinkSlider().getValue() == 50.0; }));
    press (ctrlZ);
    EXPECT_EQ (get (x), x0);
    EXPECT_FALSE (bar().undoButton.isEnabled());
    EXPECT_TRUE (bar().redoButton.isEnabled());

    press (ctrlShiftZ);
    EXPECT_EQ (get (x), xDragged);
    press (ctrlY);
    EXPECT_EQ (get (ids::stereoLink), 40.0f);
    testsupport::click (bar().redoButton, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::topology), 1.0f);
    EXPECT_FALSE (bar().redoButton.isEnabled());

    // The history's own changes reach the host inside gestures, every one of them ended.
    EXPECT_TRUE (host.allEnded());
    // One gesture each for the drag, its undo and its redo.
    EXPECT_EQ (host.begins[indexOf (x)], 3);
    // Other keys are the window's as before.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', {}, 'z')));
}

TEST_F (CompareBarTest, aKnotSwitchedOnByDoubleClickIsOneStep)
{
    openEditor();
    auto& graph = editor->getSplineEditor();
    const auto enabled = ids::knotEnabled (1);
    ASSERT_EQ (get (enabled), 0.0f);

    const auto at = graph.getKnotCoord (0, 0);
    // No mouseDown precedes the call, so the single step counted below comes from the double click
    // alone.
    graph.mouseDoubleClick (testsupport::mouseEvent (graph, at, at, false, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2));
    ASSERT_EQ (get (enabled), 1.0f);
    EXPECT_EQ (processor.stateHistory.getNumUndoSteps(), 1u);

    press (ctrlZ);
    EXPECT_EQ (get (enabled), 0.0f);
}

TEST_F (CompareBarTest, aNewEditInTheWindowClearsRedo)
{
    openEditor();
    bar().setAlwaysShown (true);
    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "40"));
    press (ctrlZ);
    ASSERT_TRUE (bar().redoButton.isEnabled());

    // An edit to a different parameter must also drop the undone step. The link stays at 50, which
    // shows that the dropped 40 was not applied on the way.
    ASSERT_TRUE (testsupport::typeInto (globalSlider ("ms"), "120"));
    EXPECT_FALSE (bar().redoButton.isEnabled());
    EXPECT_FALSE (processor.stateHistory.canRedo());
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    EXPECT_EQ (get (ids::smoothingTime), 120.0f);
}

TEST_F (CompareBarTest, theHistoryOutlivesTheWindowAndTheHostsChangesStayOutOfIt)
{
    openEditor();
    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "40"));
    // The host automates between the window's edits.
    testsupport::setPlain (parameter (ids::smoothingTime), 200.0f);
    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "70"));
    // The link has now gone 50, 40, 70 by typing and 75 by the host. The first undo must give 40,
    // the value before the second typed edit, and the next one 50, while the host's 200 for the
    // smoothing time survives both.
    testsupport::setPlain (parameter (ids::stereoLink), 75.0f);
    editor.reset();

    openEditor();
    EXPECT_TRUE (bar().undoButton.isEnabled());
    press (ctrlZ);
    EXPECT_EQ (get (ids::stereoLink), 40.0f);
    press (ctrlZ);
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    EXPECT_FALSE (processor.stateHistory.canUndo());
    EXPECT_EQ (get (ids::smoothingTime), 200.0f);
}

// The seven steps are: switch to B, type 20, switch to A, copy B to A, type 90, copy A to B,
// switch to B. Slot A keeps its 50 while B is edited, and takes 20 only through the copy.
TEST_F (CompareBarTest, theSlotButtonsSwitchAndCopyAsStepsAndShowTheActiveSlot)
{
    openEditor();
    bar().setAlwaysShown (true);
    auto& a = bar().slotButtons[0];
    auto& b = bar().slotButtons[1];
    EXPECT_TRUE (a.getToggleState());

    testsupport::click (b, { 5.0f, 5.0f });
    EXPECT_TRUE (b.getToggleState());
    EXPECT_FALSE (a.getToggleState());
    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "20"));
    testsupport::click (a, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::stereoLink), 50.0f);
    testsupport::click (bar().copyBToA, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::stereoLink), 20.0f);
    // The copy reaches the slider through the message queue; the next number is typed once the
    // slider shows 20.
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return stereoLinkSlider().getValue() == 20.0; }));
    ASSERT_TRUE (testsupport::typeInto (stereoLinkSlider(), "90"));
    testsupport::click (bar().copyAToB, { 5.0f, 5.0f });
    testsupport::click (b, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::stereoLink), 90.0f);

    // Switch to B, copy A to B, the typed 90, copy B to A, switch to A, ...
    EXPECT_EQ (processor.stateHistory.getNumUndoSteps(), 7u);
    testsupport::click (bar().undoButton, { 5.0f, 5.0f });
    EXPECT_TRUE (a.getToggleState());
    // The second undo takes back the copy into B, which does not show while A is active; the third
    // takes back the typed 90 and leaves A at 20.
    testsupport::click (bar().undoButton, { 5.0f, 5.0f });
    testsupport::click (bar().undoButton, { 5.0f, 5.0f });
    EXPECT_EQ (get (ids::stereoLink), 20.0f);
}

TEST_F (CompareBarTest, showsOnlyWhileAskedAndNeverOverTheOpenSidechainPanel)
{
    openEditor();
    EXPECT_FALSE (bar().isVisible()) << "the pointer is nowhere near the graph";
    bar().setAlwaysShown (true);
    EXPECT_TRUE (bar().isVisible());
    EXPECT_EQ (bar().getParentComponent(), &editor->getContent());
    EXPECT_TRUE (editor->getSplineEditor().getBounds().contains (bar().getBounds()));

    editor->getSidechainPanel().setOpen (true);
    // Applies the visibility rule at once. The open panel wins even though setAlwaysShown (true)
    // is still in force.
    bar().updateControls();
    EXPECT_FALSE (bar().isVisible());
}

namespace
{
// A way to start a drag and leave it unfinished. beginDrag returns the id of the parameter being
// dragged, so the test can look up its gesture counts.
struct OpenDragCase
{
    const char* name;
    std::function<juce::String (VelmoraAudioProcessorEditor&)> beginDrag;
};

// Sends no mouseUp, which leaves the gesture open for the caller.
void pressAndMove (juce::Component& component, juce::Point<float> from, juce::Point<float> to)
{
    const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
    component.mouseDown (testsupport::mouseEvent (component, from, from, false, pressed));
    component.mouseDrag (testsupport::mouseEvent (component, to, from, true, pressed));
}

// Does the work of the fixture's globalSlider() for the table below, whose lambdas have no fixture
// to call.
juce::Slider& sliderWithSuffix (juce::Component& content, juce::String const& suffix)
{
    for (auto* child : content.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getTextValueSuffix() == suffix)
            return *slider;
    throw std::runtime_error ("no slider");
}

const std::vector<OpenDragCase> openDragCases{
    { "rotary slider", [] (VelmoraAudioProcessorEditor& e)
      {
          auto& slider = sliderWithSuffix (e.getContent(), "%");
          const auto centre = slider.getLocalBounds().getCentre().toFloat();
          pressAndMove (slider, centre, centre - juce::Point<float> (0.0f, 20.0f));
          return ids::stereoLink;
      } },
    { "knot panel slider", [] (VelmoraAudioProcessorEditor& e)
      {
          auto& slider = *e.getKnotEditor().getColumn (0)->getControl (0);
          const auto centre = slider.getLocalBounds().getCentre().toFloat();
          pressAndMove (slider, centre, centre - juce::Point<float> (0.0f, 20.0f));
          // The panel counts its current knot from 0, hence the 1 added for the id.
          return ids::knot (ids::x, e.getKnotEditor().getCurrentKnot() + 1, 0);
      } },
    { "knot in the graph", [] (VelmoraAudioProcessorEditor& e)
      {
          auto& graph = e.getSplineEditor();
          const auto from = graph.getKnotCoord (4, 0);
          pressAndMove (graph, from, from + juce::Point<float> (10.0f, 10.0f));
          return ids::knot (ids::x, 5, 0);
      } },
};
} // namespace

// The window closing mid-drag must not leave the host waiting for the end of a gesture.
TEST_F (CompareBarTest, aDragInProgressWhenTheWindowClosesEndsItsGestures)
{
    for (auto const& c : openDragCases)
    {
        SCOPED_TRACE (c.name);
        openEditor();
        GestureRecorder host (processor);
        const auto id = c.beginDrag (*editor);
        // Without a gesture known to be open, the checks after the close would prove nothing.
        ASSERT_EQ (host.begins[indexOf (id)], 1) << "the drag did not begin";
        ASSERT_EQ (host.ends[indexOf (id)], 0);

        // The mouse button was never released, so the end of the gesture can only come from the
        // editor's destruction.
        editor.reset();
        EXPECT_EQ (host.ends[indexOf (id)], 1);
        EXPECT_TRUE (host.allEnded());
    }
}

// One click on the side chain's Link sets four switches: one step, and one edit for the host.
TEST_F (CompareBarTest, theSidechainLinkClickIsOneStep)
{
    openEditor();
    auto& panel = editor->getSidechainPanel();
    panel.setOpen (true);
    ASSERT_TRUE (panel.allLinked());
    testsupport::click (panel.linkButton, { 5.0f, 5.0f });
    // The click takes effect through the message queue, so the steps are counted only once the
    // panel reports the change.
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return !panel.allLinked(); }));

    EXPECT_EQ (processor.stateHistory.getNumUndoSteps(), 1u);
    // A single undo must bring back all four switches, as allLinked() is true only with the whole
    // set restored.
    press (ctrlZ);
    EXPECT_TRUE (panel.allLinked());
}

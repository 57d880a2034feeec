/*
 * Tests the wrapper that owns a JUCE widget together with its parameter binding, through
 * construction, rebinding, moving and destruction. A recording attachment replaces the JUCE one
 * and logs into static state, which the tests compare with the expected order of events and the
 * owner's child list. The last test uses the slider and combo box forms and reads their initial
 * state from the processor's parameters.
 */
#include "editor/Attached.h"
#include "editor/AttachedComboBox.h"
#include "editor/AttachedSlider.h"
#include "support/ColumnTestProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** Stands in for a JUCE attachment and records the order of events. */
struct RecordingAttachment
{
    RecordingAttachment (juce::AudioProcessorValueTreeState&, juce::String const& id, juce::Slider&)
    {
        events.push_back ("attach " + id.toStdString());
        // Counts up before comparing, so a binding made while the previous one still lives raises
        // maxAlive to 2.
        maxAlive = juce::jmax (maxAlive, ++alive);
    }
    ~RecordingAttachment()
    {
        --alive;
        events.push_back ("detach");
    }

    // Static because the wrapper creates the attachments itself and the tests never hold one. The
    // count must be back at 0 once the wrappers are gone.
    static inline int alive = 0;
    static inline int maxAlive = 0;
    static inline std::vector<std::string> events;
};

using RecordedSlider = Attached<juce::Slider, RecordingAttachment>;

class AttachedTest : public ::testing::Test
{
protected:
    AttachedTest()
    {
        RecordingAttachment::events.clear();
        RecordingAttachment::maxAlive = 0;
    }

    // Both members outlive the wrappers, which are locals of the test bodies and refer to them.
    ColumnTestProcessor processor;
    juce::Component owner;
};
} // namespace

TEST_F (AttachedTest, setUpRunsBeforeTheFirstBindingAndTheOldBindingGoesBeforeTheNext)
{
    {
        // The callback logs into the same list as the attachments, so its place before the first
        // binding can be checked.
        RecordedSlider slider (owner, processor.apvts, "Level_ch0", [] (juce::Slider&)
                               { RecordingAttachment::events.push_back ("set up"); });
        EXPECT_EQ (slider->getParentComponent(), &owner);
        EXPECT_TRUE (slider->isVisible());

        slider.attach ("Level_ch1");
        slider.attach ("Level_ch0");
        EXPECT_EQ (RecordingAttachment::maxAlive, 1);
    }

    // Each rebinding gives a detach followed by an attach, even when it returns to an earlier id;
    // the last detach comes from the end of the scope above.
    const std::vector<std::string> expected{ "set up", "attach Level_ch0", "detach", "attach Level_ch1", "detach", "attach Level_ch0", "detach" };
    EXPECT_EQ (RecordingAttachment::events, expected);
    EXPECT_EQ (RecordingAttachment::alive, 0);
    EXPECT_EQ (owner.getNumChildComponents(), 0);
}

TEST_F (AttachedTest, anEmptyIdMakesNoBinding)
{
    RecordedSlider slider (owner, processor.apvts, {});
    EXPECT_FALSE (slider.isAttached());
    EXPECT_TRUE (RecordingAttachment::events.empty());
}

TEST_F (AttachedTest, movingHandsOverTheWidgetAndAssigningOverOneTakesTheOldWidgetOut)
{
    RecordedSlider first (owner, processor.apvts, "Level_ch0");
    auto* widget = first.get();

    RecordedSlider moved (std::move (first));
    EXPECT_EQ (first.get(), nullptr);
    EXPECT_FALSE (first.isAttached());
    EXPECT_EQ (moved.get(), widget);
    EXPECT_TRUE (moved.isAttached());
    EXPECT_EQ (owner.getNumChildComponents(), 1);

    // The temporary is built while the old widget still exists, so the two widgets cannot share an
    // address and the comparison below is meaningful.
    moved = RecordedSlider (owner, processor.apvts, "Level_ch1");
    EXPECT_EQ (owner.getNumChildComponents(), 1);
    EXPECT_NE (moved.get(), widget);
    EXPECT_EQ (owner.getIndexOfChildComponent (moved.get()), 0);
    // The old binding has gone with its widget, which leaves only the one for Level_ch1.
    EXPECT_EQ (RecordingAttachment::alive, 1);
}

TEST_F (AttachedTest, theNamedFormsSetTheStyleAndNumberTheItemsFromOne)
{
    // Set before the slider exists, so the slider has to take over the current value when it is
    // bound.
    processor.setPlain ("Level_ch0", 7.5f);
    AttachedSlider slider (owner, processor.apvts, "Level_ch0", juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_DOUBLE_EQ (slider->getValue(), 7.5);

    processor.setPlain ("Metric_ch0", 1.0f);
    AttachedComboBox box (owner, processor.apvts, "Metric_ch0", { "Peak", "RMS" });
    // JUCE uses id 0 for "nothing selected", so items count from 1 and the metric value 1 selects
    // id 2.
    EXPECT_EQ (box->getItemId (0), 1);
    EXPECT_EQ (box->getItemId (1), 2);
    EXPECT_EQ (box->getSelectedId(), 2);

    // Without a binding the first item is selected.
    AttachedComboBox unbound (owner, processor.apvts, {}, { "Forward", "Feedback" });
    EXPECT_EQ (unbound->getSelectedId(), 1);
    AttachedComboBox empty (owner, processor.apvts, {}, {});
    // With no items there is no first one to select, and the id stays 0.
    EXPECT_EQ (empty->getSelectedId(), 0);
}

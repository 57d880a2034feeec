/*
 * Checks a column of two controls whose second control follows a link parameter: linked, both are
 * bound to channel 0's parameter; unlinked, the second is bound to channel 1's. The fixture gives
 * the two channels different values, so the number a slider shows tells which parameter it is
 * bound to. Tests change a parameter and read the widgets, or move a widget and read the
 * parameters. A change made on the message thread is expected in the widgets at once, one from
 * another thread after the message loop has run. Layout and painting are checked by bounds and by
 * single pixels.
 */
#include "editor/LinkableComboBox.h"
#include "editor/LinkableControl.h"
#include "support/ColumnTestProcessor.h"
#include "support/Mouse.h"
#include "support/Snapshot.h"

#include "../source/support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using testsupport::pixelAt;
using testsupport::pumpMessagesUntil;
using testsupport::runOnOtherThread;

using SliderColumn = LinkableControl<AttachedSlider>;

/** Counts what a host would see of the gestures, per parameter index. */
class GestureCounter : public juce::AudioProcessorListener
{
public:
    // Registers on construction and removes itself on destruction, so a counter has to go before
    // the processor it watches. A local in a test body does, as the processor is a fixture member.
    explicit GestureCounter (juce::AudioProcessor& processorToWatch)
        : processor (processorToWatch)
    {
        processor.addListener (this);
    }
    ~GestureCounter() override { processor.removeListener (this); }

    // This callback and the next are pure virtual in the listener interface and must be defined,
    // though the counter needs neither.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // The map's operator[] starts a new index at 0, so an index has an entry here once a gesture
    // has begun on it, and none before.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    std::map<int, int> begins, ends;

private:
    juce::AudioProcessor& processor;
};

// Columns attach to the processor's parameters, so they must be destroyed first. They are locals
// of the test bodies, which end before the fixture and its processor.
class LinkableControlTest : public ::testing::Test
{
protected:
    LinkableControlTest()
    {
        // The link parameter is left at its default. The two levels have to differ: with equal
        // values a slider bound to the wrong channel would look right.
        processor.setPlain ("Level_ch0", -6.0f);
        processor.setPlain ("Level_ch1", 12.0f);
    }

    // Passing an empty channel1ID gives a column without a parameter for channel 1.
    std::unique_ptr<SliderColumn> makeColumn (bool withLinkButton = true, juce::String const& channel1ID = "Level_ch1")
    {
        return std::make_unique<SliderColumn> (processor.apvts, "Level", "Level_is_linked", "Level_ch0", channel1ID, withLinkButton);
    }

    // Reads the widget itself, not the parameter, so a slider that missed a change is noticed.
    static double shown (SliderColumn& column, int index) { return column.getControl (index)->getValue(); }

    ColumnTestProcessor processor;
};
} // namespace

// Channel 1's parameter holds 12, so -6 in the second slider can come from channel 0 alone.
TEST_F (LinkableControlTest, aColumnBuiltWhileLinkedShowsChannelZeroInBothSliders)
{
    auto column = makeColumn();
    EXPECT_DOUBLE_EQ (shown (*column, 0), -6.0);
    EXPECT_DOUBLE_EQ (shown (*column, 1), -6.0);
    EXPECT_EQ (column->getLabel().getText(), "Level");
    EXPECT_TRUE (column->getLinkButton() != nullptr && (*column->getLinkButton())->getToggleState());
}

TEST_F (LinkableControlTest, unlinkingShowsChannelOnesUntouchedValueAndLinkingAgainChannelZeros)
{
    auto column = makeColumn();
    // This runs on the message thread, so the slider has to follow before the call returns; no
    // messages are dispatched before the checks.
    processor.setPlain ("Level_is_linked", 0.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 0), -6.0);
    EXPECT_DOUBLE_EQ (shown (*column, 1), 12.0);

    processor.setPlain ("Level_is_linked", 1.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 1), -6.0);
    // Linking changes what the slider is bound to, not the parameter it leaves: if rebinding wrote
    // the slider's new -6 back, channel 1's 12 would be lost.
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch1"), 12.0f);
}

TEST_F (LinkableControlTest, theLinkSwitchUnlinksTheColumnThroughItsParameter)
{
    auto column = makeColumn();
    auto& button = **column->getLinkButton();
    // With a size of 26 by 30, the click at (13, 15) lands in the middle of the button.
    button.setBounds (0, 0, 26, 30);
    testsupport::click (button, { 13.0f, 15.0f });

    EXPECT_FLOAT_EQ (processor.getPlain ("Level_is_linked"), 0.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 1), 12.0);
}

TEST_F (LinkableControlTest, draggingTheLowerSliderWhileLinkedChangesChannelZeroOnly)
{
    auto column = makeColumn();
    // Created after the column, so that nothing done while the column is built can enter the
    // counts.
    GestureCounter host (processor);
    auto& lower = *column->getControl (1);

    // The rotary part is right of the text box; dragging up turns it up.
    testsupport::drag (lower, { 60.0f, 20.0f }, { 60.0f, 0.0f });

    // How far a drag turns the slider depends on its sensitivity, so the direction is checked and
    // not an amount.
    EXPECT_GT (processor.getPlain ("Level_ch0"), -6.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 0), processor.getPlain ("Level_ch0"));
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch1"), 12.0f);
    // One drag has to reach the host as one begin and one matching end, on the parameter the
    // slider is bound to.
    EXPECT_EQ (host.begins[processor.indexOf ("Level_ch0")], 1);
    EXPECT_EQ (host.ends[processor.indexOf ("Level_ch0")], 1);
    // Uses count() because operator[] would insert the entry whose absence is being checked.
    EXPECT_EQ (host.begins.count (processor.indexOf ("Level_ch1")), 0u);
}

TEST_F (LinkableControlTest, aLinkValueOfExactlyOneHalfCountsAsLinked)
{
    auto column = makeColumn();

    struct Case
    {
        float link;
        double lower;
    };
    // The expected value flips from one case to the next (12, -6, 12, -6), so a column that
    // ignored a change would fail on that case. 0.5 and 0.49 lie on either side of the limit.
    for (const auto& c : { Case{ 0.0f, 12.0 }, Case{ 0.5f, -6.0 }, Case{ 0.49f, 12.0 }, Case{ 1.0f, -6.0 } })
    {
        SCOPED_TRACE (c.link);
        processor.setPlain ("Level_is_linked", c.link);
        EXPECT_DOUBLE_EQ (shown (*column, 1), c.lower);
    }

    // A new column reads the link value while it is being built, not through a change, so the
    // limit is checked on that path too.
    processor.setPlain ("Level_is_linked", 0.5f);
    auto builtAtOneHalf = makeColumn();
    EXPECT_DOUBLE_EQ (shown (*builtAtOneHalf, 1), -6.0);
}

TEST_F (LinkableControlTest, anEmptyChannelIdLeavesTheLowerSliderBoundAsItWas)
{
    // With an empty ID there is nothing to bind the second slider to on unlinking, so it stays on
    // channel 0: it shows -6, and the 3 set below goes to Level_ch0.
    auto column = makeColumn (true, {});
    processor.setPlain ("Level_is_linked", 0.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 1), -6.0);

    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameters can be read on the next line.
    column->getControl (1)->setValue (3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch0"), 3.0f);
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch1"), 12.0f);
}

TEST_F (LinkableControlTest, rowsAreEqualWithAndWithoutALinkSwitch)
{
    struct Case
    {
        bool withLink;
        int height;
        int rows;
    };
    // Four rows with the link switch, three without: 4 * 30 = 120 and 3 * 30 = 90.
    for (const auto& c : { Case{ true, 120, 4 }, Case{ false, 90, 3 } })
    {
        SCOPED_TRACE (c.withLink);
        auto column = makeColumn (c.withLink);
        EXPECT_EQ (column->getWidth(), 90);
        EXPECT_EQ (column->getHeight(), c.height);
        EXPECT_FALSE (column->isOpaque());
        // Called directly because JUCE calls resized() by itself only when the size changes.
        column->resized();

        // Rows of 30 pixels; widgets inset by the margin of 8.
        EXPECT_EQ (column->getLabel().getBounds(), juce::Rectangle<int> (8, 0, 74, 30));
        EXPECT_EQ (column->getControl (0)->getBounds(), juce::Rectangle<int> (8, 30, 74, 30));
        EXPECT_EQ (column->getControl (1)->getBounds(), juce::Rectangle<int> (8, 60, 74, 30));
        // The switch is 26 wide and centred in the column's 90: (90 - 26) / 2 = 32. It takes the
        // fourth row, from y 90. The other widgets are 90 - 2 * 8 = 74 wide.
        if (c.withLink)
            EXPECT_EQ ((*column->getLinkButton())->getBounds(), juce::Rectangle<int> (32, 90, 26, 30));
        else
            EXPECT_EQ (column->getLinkButton(), nullptr);

        // Outline and row lines in white; nothing between the lines at the left edge.
        testsupport::SnapshotOnFailure kept;
        const auto& image = kept.capture (*column);
        // A row's line is its last pixel line: y 29, 59, 89 and, with the switch, 119. At x 4 the
        // margin of 8 keeps widgets out of the way.
        for (int row = 1; row <= c.rows; ++row)
            EXPECT_EQ (pixelAt (image, 4, row * 30 - 1), juce::Colours::white) << "row " << row;
        EXPECT_EQ (pixelAt (image, 0, 15), juce::Colours::white);
        EXPECT_EQ (pixelAt (image, 89, 15), juce::Colours::white);
        EXPECT_EQ (pixelAt (image, 4, 15), juce::Colours::transparentBlack);

        // Without row lines the background shows at y 29, while the bottom line stays white
        // because it belongs to the outline.
        column->tableSettings.drawRowLines = false;
        column->tableSettings.backgroundColour = juce::Colours::darkblue;
        const auto& plain = kept.capture (*column);
        EXPECT_EQ (pixelAt (plain, 4, 29), juce::Colours::darkblue);
        EXPECT_EQ (pixelAt (plain, 4, c.height - 1), juce::Colours::white);
    }
}

TEST_F (LinkableControlTest, theMetricColumnOffersPeakAndRmsInBothBoxes)
{
    // Channel 1 gets the other choice, so the second box has to change when the link goes off.
    // Item IDs are one more than the parameter's value: 0 is ID 1 and 1 is ID 2.
    processor.setPlain ("Metric_ch1", 1.0f);
    LinkableComboBox column (processor.apvts, "Metric", "Metric_is_linked", "Metric_ch0", "Metric_ch1", { "Peak", "RMS" });

    // The link switch, the caption and the two new boxes: the boxes of the base are gone.
    EXPECT_EQ (column.getNumChildComponents(), 4);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        auto& box = *column.getControl (i);
        EXPECT_EQ (box.getParentComponent(), &column);
        ASSERT_EQ (box.getNumItems(), 2);
        EXPECT_EQ (box.getItemText (0), "Peak");
        EXPECT_EQ (box.getItemId (0), 1);
        EXPECT_EQ (box.getItemText (1), "RMS");
        EXPECT_EQ (box.getItemId (1), 2);
        // Linked: both show channel 0, which is Peak.
        EXPECT_EQ (box.getSelectedId(), 1);
    }

    processor.setPlain ("Metric_is_linked", 0.0f);
    EXPECT_EQ (column.getControl (1)->getSelectedId(), 2);

    // Four rows in 128 pixels are 32 each, so the first box's row starts at y 32. A box of 24 is
    // centred in it at 32 + (32 - 24) / 2 = 36, and its width is 96 - 2 * 8 = 80.
    column.setSize (96, 128);
    column.resized();
    // Boxes are 8 pixels lower than their rows of 32.
    EXPECT_EQ (column.getControl (0)->getBounds(), juce::Rectangle<int> (8, 36, 80, 24));
}

// The link is off before the column exists, so no later change can correct the binding: the
// constructor has to choose channel 1 itself.
TEST_F (LinkableControlTest, aMetricColumnBuiltUnlinkedBindsTheLowerBoxToChannelOne)
{
    processor.setPlain ("Metric_is_linked", 0.0f);
    processor.setPlain ("Metric_ch1", 1.0f);
    LinkableComboBox column (processor.apvts, "Metric", "Metric_is_linked", "Metric_ch0", "Metric_ch1", { "Peak", "RMS" });
    EXPECT_EQ (column.getControl (0)->getSelectedId(), 1);
    EXPECT_EQ (column.getControl (1)->getSelectedId(), 2);
}

TEST_F (LinkableControlTest, snapshotOfAColumnAsTheWindowShowsIt)
{
    auto column = makeColumn();
    column->tableSettings.backgroundColour = juce::Colour (0x99000000);
    column->tableSettings.lineColour = juce::Colour (0xff7f7f7f);
    column->setSize (108, 128);
    column->getControl (0)->setTextValueSuffix ("dB");
    column->getControl (1)->setTextValueSuffix ("dB");

    const auto image = testsupport::snapshot (*column);
    EXPECT_TRUE (testsupport::writeSnapshot (image, "LinkableControl.linked").existsAsFile());
    // The caption is drawn in the look and feel's white.
    bool whiteText = false;
    // The caption's row is 128 / 4 = 32 high, and x runs between the margins of 8. The line colour
    // has a brightness of about 0.5, so a line cannot pass for text at the limit of 0.9.
    for (int y = 0; y < 32; ++y)
        for (int x = 8; x < 100; ++x)
            whiteText = whiteText || pixelAt (image, x, y).getBrightness() > 0.9f;
    EXPECT_TRUE (whiteText);
}

//==============================================================================
// Changes from other threads: the host's automation or audio thread, a state restore.

TEST_F (LinkableControlTest, HandOverALinkChangeFromAnotherThreadReachesTheLowerSliderOnTheMessageThread)
{
    auto column = makeColumn();

    // The test body occupies the message thread, so a change queued here waits until the test
    // pumps messages. That is why the slider still shows -6 just below.
    runOnOtherThread ([this]
                      { processor.setPlain ("Level_is_linked", 0.0f); });
    // Nothing is touched off the message thread.
    EXPECT_DOUBLE_EQ (shown (*column, 1), -6.0);
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return shown (*column, 1) == 12.0; }));
}

TEST_F (LinkableControlTest, HandOverTheLatestLinkValueWinsOverTheOneTheCallbackCarried)
{
    auto column = makeColumn();

    // Off, then on again, before the message thread runs: the column ends linked.
    runOnOtherThread ([this]
                      {
        processor.setPlain ("Level_is_linked", 0.0f);
        processor.setPlain ("Level_is_linked", 1.0f); });
    // Runs for a fixed time because there is no condition to wait for: the slider shows -6 before
    // the messages are handled and has to show it afterwards.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_DOUBLE_EQ (shown (*column, 1), -6.0);

    // Moving the lower slider proves that it is bound to channel 0, not only showing its value.
    column->getControl (1)->setValue (1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch0"), 1.0f);
    EXPECT_FLOAT_EQ (processor.getPlain ("Level_ch1"), 12.0f);
}

TEST_F (LinkableControlTest, HandOverAColumnDestroyedWithAChangeQueuedIsNeverTouched)
{
    // i % 2 alternates between 0 and 1, so the rounds cover a column built linked and one built
    // unlinked. The last round leaves 1, so the column built after the loop starts linked.
    for (int i = 0; i < 20; ++i)
    {
        auto column = makeColumn();
        runOnOtherThread ([this, i]
                          { processor.setPlain ("Level_is_linked", (float) (i % 2)); });
        // Destroyed before the message loop runs, while the change may still be queued.
        column.reset();
        // The queued message finds no column; AddressSanitizer reports any touch.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    auto column = makeColumn();
    processor.setPlain ("Level_is_linked", 0.0f);
    EXPECT_DOUBLE_EQ (shown (*column, 1), 12.0);
}

TEST_F (LinkableControlTest, HandOverColumnsFollowABurstOfChangesFromAnotherThread)
{
    // Listeners are added and removed only while no other thread changes the parameter: JUCE's
    // listener lists allow no more.
    std::vector<std::unique_ptr<SliderColumn>> columns;
    for (int i = 0; i < 8; ++i)
        columns.push_back (makeColumn());

    std::atomic<bool> done{ false };
    std::thread automation ([&]
                            {
        // The loop ends on i = 1999, which sets 1. The extra write of 0 after it makes unlinked
        // the final state that the columns have to reach.
        for (int i = 0; i < 2000; ++i)
            processor.setPlain ("Level_is_linked", (float) (i % 2));
        processor.setPlain ("Level_is_linked", 0.0f);
        done = true; });

    // Dispatching in slices of 1 ms lets columns be rebound while the other thread is still
    // writing.
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    // Joined before the columns can go: the thread uses locals of this test, and destroying a
    // thread that is still joinable ends the program.
    automation.join();

    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    {
        for (auto& column : columns)
            if (shown (*column, 1) != 12.0)
                return false;
        return true; }));
}

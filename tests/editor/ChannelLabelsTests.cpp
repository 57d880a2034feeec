/*
 * Tests the caption column that names the two channels and, if asked for, the link row. The
 * captions follow the mid-side parameter, the labels share their rows with the controls beside
 * them, and a change made on another thread shows up only once messages are dispatched. The tests
 * set the parameter through the fixture's processor and read both captions as one string.
 */
#include "editor/ChannelLabels.h"
#include "support/ColumnTestProcessor.h"
#include "support/Snapshot.h"

#include "../source/support/MessageThread.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using testsupport::pixelAt;

class ChannelLabelsTest : public ::testing::Test
{
protected:
    // Joining both texts lets one comparison catch a pair of which only one caption changed.
    static juce::String captions (ChannelLabels& labels) { return labels.getLabel (0).getText() + "/" + labels.getLabel (1).getText(); }

    ColumnTestProcessor processor;
};
} // namespace

TEST_F (ChannelLabelsTest, captionsFollowMidSide)
{
    ChannelLabels labels (processor.apvts, "Mid-Side", true);
    EXPECT_EQ (captions (labels), "Left/Right");
    ASSERT_NE (labels.getLinkLabel(), nullptr);
    EXPECT_EQ (labels.getLinkLabel()->getText(), "Link");

    processor.setPlain ("Mid-Side", 1.0f);
    EXPECT_EQ (captions (labels), "Mid/Side");

    processor.setPlain ("Mid-Side", 0.0f);
    EXPECT_EQ (captions (labels), "Left/Right");

    // Set before the next labels are built, so they must read the current value instead of waiting
    // for a change.
    processor.setPlain ("Mid-Side", 1.0f);
    ChannelLabels builtInMidSide (processor.apvts, "Mid-Side", false);
    EXPECT_EQ (captions (builtInMidSide), "Mid/Side");
    EXPECT_EQ (builtInMidSide.getLinkLabel(), nullptr);
}

TEST_F (ChannelLabelsTest, captionsLineUpWithTheControlRowsBesideThem)
{
    ChannelLabels labels (processor.apvts, "Mid-Side", true);
    labels.setSize (40, 128);

    // Rows of (128 - 9) / 4 = 29.75 pixels, 3 apart; the top row stays empty.
    EXPECT_EQ (labels.getLabel (0).getBounds(), juce::Rectangle<int> (0, 32, 40, 29));
    // Rows start 29.75 + 3 = 32.75 apart, so this one starts at 65.5 and the link row at 98.25;
    // positions and heights are cut to whole pixels.
    EXPECT_EQ (labels.getLabel (1).getBounds(), juce::Rectangle<int> (0, 65, 40, 29));
    EXPECT_EQ (labels.getLinkLabel()->getBounds(), juce::Rectangle<int> (0, 98, 40, 29));

    ChannelLabels withoutLink (processor.apvts, "Mid-Side", false);
    withoutLink.setSize (40, 96);
    // (96 - 6) / 3 = 30.
    EXPECT_EQ (withoutLink.getLabel (0).getBounds(), juce::Rectangle<int> (0, 33, 40, 30));
    EXPECT_EQ (withoutLink.getLabel (1).getBounds(), juce::Rectangle<int> (0, 66, 40, 30));

    // Row lines at the bottom of every fourth of the height, as in the columns beside it.
    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (labels);
    // A fourth of the height is 32 pixels, and its last pixel row is 31, then 63 and so on.
    for (int y : { 31, 63, 95, 127 })
        EXPECT_EQ (pixelAt (image, 20, y), juce::Colours::white) << y;
}

TEST_F (ChannelLabelsTest, HandOverMidSideFromAnotherThreadChangesTheCaptionsOnTheMessageThread)
{
    ChannelLabels labels (processor.apvts, "Mid-Side", true);

    testsupport::runOnOtherThread ([this]
                                   { processor.setPlain ("Mid-Side", 1.0f); });
    // No message has been dispatched yet, so the old captions must still be there.
    EXPECT_EQ (captions (labels), "Left/Right");
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return captions (labels) == "Mid/Side"; }));

    // A change queued for labels that are gone goes nowhere.
    auto gone = std::make_unique<ChannelLabels> (processor.apvts, "Mid-Side", true);
    testsupport::runOnOtherThread ([this]
                                   { processor.setPlain ("Mid-Side", 0.0f); });
    // Destroyed while its change is still waiting. The surviving labels receive the same change,
    // so their new captions show that dispatching went on past that point.
    gone.reset();
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return captions (labels) == "Left/Right"; }));
}

/*
 * Checks a two-channel gain meter by painting it and inspecting both the pixels and the recorded
 * text. The tests store levels in atomics that the meter reads through pointers; painting makes it
 * take them in, draw bars and values, and hold each channel's lowest and highest level. Heights
 * follow a square-root scale around a centre line, with negative gains below and positive ones
 * above. Held extremes last until a click, a reset or a resize, so tests that try several levels
 * on one meter reset it between them. The last test puts a meter on screen, where it must follow
 * its sources unaided.
 */
#include "editor/GainVuMeter.h"

#include "../source/support/MessageThread.h"
#include "support/GlyphRecorder.h"
#include "support/Mouse.h"
#include "support/OnScreen.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace
{
using testsupport::pixelAt;

/** A meter of the window's width and 128 pixels high: columns of 71 / 3 pixels, centre at 64. */
class GainVuMeterTest : public ::testing::Test
{
protected:
    GainVuMeterTest() { meter.setSize (71, 128); }

    // Only stores the levels; off screen the meter does not notice them until it is next painted.
    void show (float left, float right)
    {
        levels[0] = left;
        levels[1] = right;
    }

    // The object behind the returned image is replaced by the next call, so use a reference only
    // until then.
    juce::Image const& paint (juce::String const& name = {})
    {
        kept = std::make_unique<testsupport::SnapshotOnFailure> (name);
        return kept->capture (meter);
    }

    /** Glyph runs of `text` whose baseline lies inside the channel's column and the rows. */
    int textsIn (std::vector<testsupport::DrawnGlyph> const& glyphs, juce::String const& text, int channel, float top, float bottom) const
    {
        int count = 0;
        for (auto position : testsupport::findText (glyphs, text))
        {
            // Channel 0 has the left third, 0 to 23.7, and channel 1 the right third, from 47.3.
            // The middle third holds the scale's labels and is never counted.
            const auto left = channel == 0 ? 0.0f : 2.0f * column;
            if (position.x >= left && position.x < left + column && position.y > top && position.y <= bottom)
                ++count;
        }
        return count;
    }

    // An exact match with opaque black, so the faintest tint counts as drawn.
    static bool isBlack (juce::Colour c) { return c == juce::Colours::black; }

    // Declared before the meter, which keeps pointers to them.
    std::atomic<float> levels[2]{ { 0.0f }, { 0.0f } };
    GainVuMeter meter{ { &levels[0], &levels[1] }, 36.0f };
    std::unique_ptr<testsupport::SnapshotOnFailure> kept;
    const float column = 71.0f / 3.0f;
    // About the middle of each bar column: 23.7 / 2 is 11.8, and 47.3 + 11.8 is 59.2.
    const int probeX[2] = { 12, 59 };
};
} // namespace

TEST_F (GainVuMeterTest, startsSmallWithNothingHeld)
{
    // A separate meter, because the fixture has already resized its own.
    GainVuMeter fresh ({ &levels[0], &levels[1] }, 36.0f);
    EXPECT_EQ (fresh.getWidth(), 16);
    EXPECT_EQ (fresh.getHeight(), 128);
    EXPECT_EQ (fresh.getMinValue (0), 0.0f);
    EXPECT_EQ (fresh.getMaxValue (1), 0.0f);
}

TEST_F (GainVuMeterTest, levelZeroDrawsNoBarsNoTextAndBothMarksOnTheCentreLine)
{
    show (0.0f, 0.0f);
    const auto& image = paint();
    const auto glyphs = testsupport::recordGlyphs (meter);

    for (int k = 0; k < 2; ++k)
    {
        SCOPED_TRACE (k);
        // The centre line is 1 pixel wide at y = 64, so it covers half of rows 63 and 64.
        for (int y = 1; y < 127; ++y)
        {
            if (y != 63 && y != 64)
            {
                EXPECT_TRUE (isBlack (pixelAt (image, probeX[k], y))) << "row " << y;
            }
        }
        EXPECT_FALSE (isBlack (pixelAt (image, probeX[k], 64)));

        // The scale's labels are the only text expected, and they start between x = 23.7 and 47.3.
        for (auto& glyph : glyphs)
            EXPECT_FALSE (glyph.position.x < column || glyph.position.x >= 2.0f * column) << "a text in a bar column";
    }
}

TEST_F (GainVuMeterTest, minusTwelveDrawsItsBarTextAndAHoldMarkThatStaysUntilAClick)
{
    show (-12.0f, 0.0f);
    const auto& image = paint ("-12");

    // sqrt (12 / 36) of the half height of 64: the bar ends at y = 100.95, the mark is there.
    const auto end = 64.0f * (1.0f + std::sqrt (12.0f / 36.0f));
    EXPECT_FALSE (isBlack (pixelAt (image, 12, 66)));
    // Row 99 lies inside the bar and row 102 just past the mark. Row 60, above the centre, and the
    // right channel must stay black.
    EXPECT_FALSE (isBlack (pixelAt (image, 12, (int) end - 1)));
    EXPECT_TRUE (isBlack (pixelAt (image, 12, (int) end + 2)));
    EXPECT_TRUE (isBlack (pixelAt (image, 12, 60)));
    EXPECT_TRUE (isBlack (pixelAt (image, 59, 70)));
    EXPECT_FLOAT_EQ (meter.getMinValue (0), -12.0f);

    auto glyphs = testsupport::recordGlyphs (meter);
    // The value 2 pixels below the centre, in black; the mark's label 4 below the mark.
    EXPECT_EQ (textsIn (glyphs, "-12.0", 0, 66.0f, 86.0f), 1);
    // The same text is expected twice, as the bar's value near the centre and as the held mark's
    // label. The two ranges, 66 to 86 and about 105 to 125, do not overlap, so each is counted
    // separately.
    EXPECT_EQ (textsIn (glyphs, "-12.0", 0, end + 4.0f, end + 24.0f), 1);

    // Back at 0, the mark and its label stay.
    show (0.0f, 0.0f);
    const auto& held = paint ("held");
    // Row 80 was inside the bar and is black again, while the mark at row 100 is still drawn.
    EXPECT_TRUE (isBlack (pixelAt (held, 12, 80)));
    EXPECT_FALSE (isBlack (pixelAt (held, 12, (int) end)));
    glyphs = testsupport::recordGlyphs (meter);
    EXPECT_EQ (textsIn (glyphs, "-12.0", 0, 66.0f, 86.0f), 0);
    EXPECT_EQ (textsIn (glyphs, "-12.0", 0, end + 4.0f, end + 24.0f), 1);

    // A click clears it.
    testsupport::click (meter, { 10.0f, 10.0f });
    // The held value is cleared by the click itself, before any repaint.
    EXPECT_EQ (meter.getMinValue (0), 0.0f);
    const auto& cleared = paint ("cleared");
    EXPECT_TRUE (isBlack (pixelAt (cleared, 12, (int) end)));
    // The search covers the whole meter. The scale's own label reads "-12", without a decimal, so
    // it does not match.
    EXPECT_TRUE (testsupport::findText (testsupport::recordGlyphs (meter), "-12.0").empty());
}

TEST_F (GainVuMeterTest, minusFiftyIsClampedToTheRangeAndFillsTheLowerHalf)
{
    show (-50.0f, 0.0f);
    const auto& image = paint();

    // The level is clamped before it is held: -36 gives sqrt (36 / 36) = 1, the whole half height
    // of 64 pixels.
    EXPECT_FLOAT_EQ (meter.getMinValue (0), -36.0f);
    for (int y = 65; y < 127; ++y)
        EXPECT_FALSE (isBlack (pixelAt (image, 12, y))) << "row " << y;

    // The lowest mark is a 4-pixel block at the bottom, in the gradient's red end.
    const auto bottom = pixelAt (image, 12, 125);
    // The limits leave some room, since the gradient need not have reached its pure end colour at
    // this row.
    EXPECT_GT (bottom.getRed(), 220);
    EXPECT_LT (bottom.getGreen(), 40);
    // The printed value is the clamped one, not -50.0.
    EXPECT_EQ (textsIn (testsupport::recordGlyphs (meter), "-36.0", 0, 66.0f, 86.0f), 1);
}

TEST_F (GainVuMeterTest, valuesBelowATenthInMagnitudePrintNothing)
{
    struct Case
    {
        float level;
        const char* text;
        float top, bottom;
    };
    // Above the centre: (x, 46, c, 20); below: (x, 66, c, 20).
    const Case cases[] = { { 0.05f, nullptr, 0, 0 }, { -0.05f, nullptr, 0, 0 }, { 0.1f, "0.1", 46.0f, 66.0f }, { -0.1f, "-0.1", 66.0f, 86.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        // Clears the extremes held from the previous case, which would otherwise still be drawn.
        meter.reset();
        show (0.0f, c.level);
        const auto glyphs = testsupport::recordGlyphs (meter);

        if (c.text == nullptr)
        {
            for (auto& glyph : glyphs)
                EXPECT_LT (glyph.position.x, 2.0f * column);
        }
        else
        {
            EXPECT_EQ (textsIn (glyphs, c.text, 1, c.top, c.bottom), 1);
            // One match in the whole meter means that the held mark, only sqrt (0.1 / 36) * 64 =
            // 3.4 pixels from the centre, does not repeat the value as a label.
            EXPECT_TRUE (testsupport::findText (glyphs, c.text).size() == 1u);
        }
    }
}

TEST_F (GainVuMeterTest, ticksAreLabelledWithTheirSignAndDropBeyondTheRange)
{
    struct Case
    {
        float range;
        std::vector<int> shown, dropped;
    };
    const Case cases[] = { { 36.0f, { 1, 3, 6, 12, 24, 36 }, {} }, { 12.0f, { 1, 3, 6, 12 }, { 24, 36 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range);
        GainVuMeter scaled ({ &levels[0], &levels[1] }, c.range);
        scaled.setSize (71, 128);
        // Zero levels keep bars, values and held marks out of the picture, leaving the scale.
        show (0.0f, 0.0f);
        testsupport::SnapshotOnFailure keep;
        const auto& image = keep.capture (scaled);
        const auto glyphs = testsupport::recordGlyphs (scaled);

        for (int d : c.shown)
        {
            SCOPED_TRACE (d);
            // The mark for d lies sqrt (d / range) of the half height from the centre.
            const auto offset = std::sqrt ((float) d / c.range) * 64.0f;
            // For 6 in a range of 36 the offset is sqrt (6 / 36) * 64 = 26.1, so the lines are
            // looked for at rows 37 and 90.
            const auto up = (int) (64.0f - offset), down = (int) (64.0f + offset);

            const auto plus = testsupport::findText (glyphs, "+" + juce::String (d));
            const auto minus = testsupport::findText (glyphs, "-" + juce::String (d));
            ASSERT_EQ (plus.size(), 1u);
            ASSERT_EQ (minus.size(), 1u);
            // Both labels sit on the centre's side of their line, within 16 pixels: below the
            // upper line and above the lower one.
            EXPECT_GT (plus[0].y, (float) up);
            EXPECT_LE (plus[0].y, (float) up + 16.0f);
            EXPECT_GT (minus[0].y, (float) down - 16.0f);
            EXPECT_LE (minus[0].y, (float) down);
            EXPECT_GE (plus[0].x, column);
            EXPECT_LT (plus[0].x, 2.0f * column);

            // Their lines run across the middle column, at the left end of which no text is.
            if (down < 127)
            {
                EXPECT_EQ (pixelAt (image, 25, up), juce::Colours::grey);
                EXPECT_EQ (pixelAt (image, 25, down - 1), juce::Colours::grey);
            }
        }

        for (int d : c.dropped)
            EXPECT_TRUE (testsupport::findText (glyphs, "+" + juce::String (d)).empty()) << d;
    }
}

TEST_F (GainVuMeterTest, resizingClearsTheHeldExtremes)
{
    show (-20.0f, 30.0f);
    // The levels have to be painted once before there is anything held for the resize to clear.
    paint();
    EXPECT_FLOAT_EQ (meter.getMinValue (0), -20.0f);
    EXPECT_FLOAT_EQ (meter.getMaxValue (1), 30.0f);

    meter.setSize (71, 457);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ (meter.getMinValue (k), 0.0f);
        EXPECT_EQ (meter.getMaxValue (k), 0.0f);
    }
}

// Infinite and huge levels are held as exactly plus or minus 36 and draw a full bar. NaN leaves
// both extremes at 0 and draws none.
TEST_F (GainVuMeterTest, badLevelsDrawClampedOrNotAtAll)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float level;
        float min, max;
        bool bar;
    };
    const Case cases[] = { { "NaN", nan, 0.0f, 0.0f, false },
                           { "+inf", inf, 0.0f, 36.0f, true },
                           { "-inf", -inf, -36.0f, 0.0f, true },
                           { "huge", 1.0e30f, 0.0f, 36.0f, true },
                           { "most negative", -std::numeric_limits<float>::max(), -36.0f, 0.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        meter.reset();
        show (c.level, 0.0f);
        const auto& image = paint (c.name);
        EXPECT_EQ (meter.getMinValue (0), c.min);
        // A full bar covers row 20 when positive and row 108 when negative. The NaN case probes
        // row 108 and expects black.
        EXPECT_EQ (meter.getMaxValue (0), c.max);
        // Well inside the bar of a clamped value, or black without one.
        EXPECT_EQ (!isBlack (pixelAt (image, 12, c.max > 0.0f ? 20 : 108)), c.bar);
    }

    // No sources at all: the scale and the frame, nothing else.
    GainVuMeter unset ({ nullptr, nullptr }, 36.0f);
    unset.setSize (71, 128);
    const auto image = testsupport::snapshot (unset);
    EXPECT_TRUE (isBlack (pixelAt (image, 12, 20)));
    EXPECT_TRUE (isBlack (pixelAt (image, 12, 108)));
    EXPECT_EQ (unset.getMinValue (0), 0.0f);
}

TEST_F (GainVuMeterTest, snapshotAtTheWindowsSize)
{
    meter.setSize (71, 457);
    meter.backgroundColour = juce::Colour (0x99000000);
    show (-7.5f, 3.2f);
    paint();
    // Levels smaller than those of the first paint set the bars apart from the held marks, so the
    // written picture shows both.
    show (-3.0f, 1.0f);
    const auto& image = paint();
    EXPECT_TRUE (testsupport::writeSnapshot (image, "GainVuMeter.71x457").existsAsFile());
    EXPECT_FLOAT_EQ (meter.getMinValue (0), -7.5f);
}

namespace
{
// Counts calls to paint() without changing what is drawn, which makes a repaint visible to the
// test.
class CountingMeter : public GainVuMeter
{
public:
    using GainVuMeter::GainVuMeter;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        GainVuMeter::paint (g);
    }

    int paints = 0;
};
} // namespace

// On screen the meter follows its sources by itself, and a still or hidden meter costs nothing.
TEST_F (GainVuMeterTest, onScreenFollowsItsSourcesAndIsNotPaintedWhileStillOrHidden)
{
    CountingMeter shown ({ &levels[0], &levels[1] }, 36.0f);
    shown.setBounds (1000, 500, 71, 457);
    if (!testsupport::showOnScreen (shown))
        GTEST_SKIP() << "no display";

    show (-6.0f, -12.0f);
    // Nothing here paints or polls the meter, so these values can only arrive through its own
    // updating.
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return shown.getMinValue (0) == -6.0f && shown.getMinValue (1) == -12.0f; }));
    // Lets repaints already requested finish before the count is taken.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto still = shown.paints;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (shown.paints, still);

    // A click resets the held extremes, and the meter shows it without any level moving.
    shown.reset();
    // The levels are still -6 and -12, so the repaint must come from the reset alone.
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return shown.paints > still; }));

    shown.setVisible (false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const auto hidden = shown.paints;
    show (-20.0f, -30.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (shown.paints, hidden);
    // After the reset the meter took in -6 again. That it is not -20 shows that a hidden meter
    // does not read its sources either.
    EXPECT_EQ (shown.getMinValue (0), -6.0f);

    // Shown again, it catches up.
    shown.setVisible (true);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return shown.getMinValue (0) == -20.0f && shown.getMinValue (1) == -30.0f; }));
    shown.removeFromDesktop();
}

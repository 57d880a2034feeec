#include "PluginProcessor.h"
#include "shared/SimpleLookAndFeel.h"
#include "support/GlyphRecorder.h"
#include "support/Snapshot.h"

#include "../source/support/MessageThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace
{
using testsupport::pixelAt;

/** The look and feel as the processor sets it up: built, scaled by 0.8 and made the default. */
class SimpleLookAndFeelTest : public ::testing::Test
{
protected:
    VelmoraAudioProcessor processor;
    SimpleLookAndFeel& lookAndFeel = processor.lookAndFeel;
};

/** The largest alpha of the pixels in an area. */
int maxAlpha (juce::Image const& image, juce::Rectangle<int> area)
{
    int alpha = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            alpha = juce::jmax (alpha, (int) pixelAt (image, x, y).getAlpha());
    return alpha;
}

/** Pixels whose colour, alpha ignored, is within `tolerance` per channel of `colour`. */
int countPixels (juce::Image const& image, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > 100 && std::abs (p.getRed() - colour.getRed()) <= tolerance
                && std::abs (p.getGreen() - colour.getGreen()) <= tolerance && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

/** The mean position of the pixels near `colour`. */
juce::Point<float> centroidOf (juce::Image const& image, juce::Colour colour)
{
    juce::Point<float> sum;
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > 200 && std::abs (p.getRed() - colour.getRed()) < 30 && std::abs (p.getGreen() - colour.getGreen()) < 30
                && std::abs (p.getBlue() - colour.getBlue()) < 30)
            {
                sum += { (float) x + 0.5f, (float) y + 0.5f };
                ++count;
            }
        }
    return count > 0 ? sum / (float) count : juce::Point<float> (-1.0f, -1.0f);
}

juce::Image drawRotary (SimpleLookAndFeel& lookAndFeel, juce::Slider& slider, juce::Rectangle<int> area, float position)
{
    juce::Image image (juce::Image::ARGB, area.getRight(), area.getBottom(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto parameters = slider.getRotaryParameters();
    lookAndFeel.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), position, parameters.startAngleRadians, parameters.endAngleRadians, slider);
    return image;
}
} // namespace

TEST_F (SimpleLookAndFeelTest, theProcessorScalesItsSizesAndInstallsItAsTheDefault)
{
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &lookAndFeel);
    EXPECT_FLOAT_EQ (lookAndFeel.fontSize, 14.4f);
    EXPECT_FLOAT_EQ (lookAndFeel.sliderFontSize, 12.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.rotaryMargin, 8.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.toggleBoxSize, 18.0f);
    EXPECT_EQ (lookAndFeel.fontStyle, juce::Font::bold);
}

TEST (SimpleLookAndFeelInstall, aProcessorMadeOnAnotherThreadIsInstalledOnTheMessageThreadUnlessItIsGoneBefore)
{
    std::unique_ptr<VelmoraAudioProcessor> kept;
    testsupport::runOnOtherThread ([&kept]
                                   { kept = std::make_unique<VelmoraAudioProcessor>(); });
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &kept->lookAndFeel);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&kept]
                                                 { return &juce::LookAndFeel::getDefaultLookAndFeel() == &kept->lookAndFeel; }));

    // One made and destroyed before the message thread gets to it is never installed.
    testsupport::runOnOtherThread ([]
                                   { VelmoraAudioProcessor gone; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &kept->lookAndFeel);

    kept.reset();
    EXPECT_NE (dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (SimpleLookAndFeelTest, labelFontsDependOnTheLabelsParent)
{
    juce::Slider slider;
    juce::ComboBox comboBox;
    juce::Component other;
    juce::Label inSlider, inComboBox, inOther, free;
    slider.addChildComponent (inSlider);
    comboBox.addChildComponent (inComboBox);
    other.addChildComponent (inOther);

    struct Case
    {
        const char* name;
        juce::Label& label;
        float height;
        int style;
    };
    const Case cases[] = { { "slider", inSlider, 12.0f, juce::Font::plain },
                           { "combo box", inComboBox, 14.4f, juce::Font::plain },
                           { "other parent", inOther, 14.4f, juce::Font::bold },
                           { "no parent", free, 14.4f, juce::Font::bold } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto font = lookAndFeel.getLabelFont (c.label);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.getStyleFlags(), c.style);
    }

    // The font a slider's own text box is drawn with.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 20);
    for (auto* child : slider.getChildren())
    {
        if (auto* textBox = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (*textBox).getHeight(), 12.0f);
        }
    }
}

TEST_F (SimpleLookAndFeelTest, textButtonsGetOneBoldFontWhateverTheirHeight)
{
    juce::TextButton button ("OK");

    for (int height : { 0, 10, 24, 200 })
    {
        SCOPED_TRACE (height);
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), 14.4f);
        EXPECT_TRUE (font.isBold());
    }
}

TEST_F (SimpleLookAndFeelTest, thePaletteIsInTheColourTable)
{
    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    const Case cases[] = { { juce::Label::textColourId, 0xffffffff },
                           { juce::Slider::thumbColourId, 0xffff00ff },
                           { juce::Slider::rotarySliderFillColourId, 0xff0000ff },
                           { juce::Slider::rotarySliderOutlineColourId, 0xff8a2be2 },
                           { juce::Slider::textBoxTextColourId, 0xffffffff },
                           { juce::Slider::textBoxBackgroundColourId, 0xff000000 },
                           { juce::Slider::textBoxHighlightColourId, 0xff555555 },
                           { juce::Slider::textBoxOutlineColourId, 0xff555555 },
                           { juce::ComboBox::arrowColourId, 0xffffffff },
                           { juce::ComboBox::backgroundColourId, 0xff000000 },
                           { juce::ComboBox::textColourId, 0xffffffff },
                           { juce::ComboBox::buttonColourId, 0xffffffff },
                           { juce::ComboBox::outlineColourId, 0xff808080 },
                           { juce::ComboBox::focusedOutlineColourId, 0xffffffff },
                           { juce::PopupMenu::backgroundColourId, 0xff000000 },
                           { juce::PopupMenu::highlightedBackgroundColourId, 0xff555555 },
                           { juce::PopupMenu::textColourId, 0xffffffff },
                           { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
                           { juce::ToggleButton::textColourId, 0xffffffff },
                           { juce::ToggleButton::tickColourId, 0xffffffff },
                           { juce::ToggleButton::tickDisabledColourId, 0xffffffff } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.id).toStdString());
        EXPECT_EQ (lookAndFeel.findColour (c.id), juce::Colour (c.argb));
    }
}

TEST_F (SimpleLookAndFeelTest, aDisabledToggleButtonDrawsBoxTickAndTextAtHalfOpacity)
{
    const auto paint = [] (bool enabled)
    {
        juce::ToggleButton button ("Mid Side");
        button.setToggleState (true, juce::dontSendNotification);
        button.setEnabled (enabled);
        button.setSize (120, 30);
        return testsupport::snapshot (button);
    };
    const auto enabled = paint (true);
    const auto disabled = paint (false);
    testsupport::SnapshotOnFailure keptEnabled ("enabled"), keptDisabled ("disabled");
    keptEnabled.keep (enabled);
    keptDisabled.keep (disabled);

    // Box side 18 at (4, 6); the tick inside it; the text from x = 28.
    const juce::Rectangle<int> boxEdge (3, 5, 3, 20), tick (9, 11, 8, 8), text (28, 0, 90, 30);

    for (auto area : { boxEdge, tick, text })
    {
        SCOPED_TRACE (area.toString().toStdString());
        // The box's 1-pixel outline straddles two pixel columns, so it covers each only partly.
        const auto full = maxAlpha (enabled, area);
        EXPECT_GT (full, 100);
        // Half opacity: 128 of 255, give or take the rounding of edge coverage.
        EXPECT_NEAR (maxAlpha (disabled, area), full / 2, 4);
    }
}

TEST_F (SimpleLookAndFeelTest, aToggleButtonKeepsItsBoxAndTextPlacesWhateverItsSize)
{
    juce::ToggleButton button ("Linear Phase");

    // Lower than the box: the box is centred all the same and runs over both edges, so its
    // sides cross the whole button and its top and bottom are cut off.
    button.setSize (120, 10);
    testsupport::SnapshotOnFailure kept ("low");
    const auto& low = kept.capture (button);
    EXPECT_GT (maxAlpha (low, { 3, 0, 2, 1 }), 0);
    EXPECT_GT (maxAlpha (low, { 3, 9, 2, 1 }), 0);
    EXPECT_GT (maxAlpha (low, { 21, 0, 2, 10 }), 0);
    EXPECT_EQ (maxAlpha (low, { 8, 0, 10, 1 }), 0);

    // The text starts 10 pixels right of the box (18 wide at x = 4) and keeps 2 from the right
    // edge, so 30 pixels leave it no room.
    struct Case
    {
        int width;
        bool text;
    };
    for (const auto& c : { Case{ 30, false }, Case{ 31, true }, Case{ 120, true } })
    {
        SCOPED_TRACE (c.width);
        button.setSize (c.width, 30);
        const auto glyphs = testsupport::recordGlyphs (button);
        EXPECT_EQ (!glyphs.empty(), c.text);
        for (auto& glyph : glyphs)
            EXPECT_GE (glyph.position.x, 28.0f);
    }
}

TEST_F (SimpleLookAndFeelTest, aDisabledRotarySliderDrawsNoValueArcAndTheRestAtHalfOpacity)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    const juce::Rectangle<int> area (0, 0, 100, 100);

    const auto enabled = drawRotary (lookAndFeel, slider, area, 0.5f);
    slider.setEnabled (false);
    const auto disabled = drawRotary (lookAndFeel, slider, area, 0.5f);
    testsupport::SnapshotOnFailure keptEnabled ("enabled"), keptDisabled ("disabled");
    keptEnabled.keep (enabled);
    keptDisabled.keep (disabled);

    EXPECT_GT (countPixels (enabled, juce::Colour (0xff0000ff)), 100);
    EXPECT_EQ (countPixels (disabled, juce::Colour (0xff0000ff)), 0);

    // Bounds 84 wide, radius 42, line width 8, arc radius 38 around (50, 50). The arcs start at
    // 7 o'clock; at position 0.5 the value arc and the thumb (a disc of diameter 16 around
    // (50, 12)) end at 12 o'clock. Only the background arc passes 3 o'clock, and only the thumb
    // reaches above the arc's band at y = 8.
    const juce::Rectangle<int> backgroundArc (85, 46, 6, 8), thumb (47, 4, 6, 3);
    for (auto probe : { backgroundArc, thumb })
    {
        SCOPED_TRACE (probe.toString().toStdString());
        const auto full = maxAlpha (enabled, probe);
        EXPECT_GT (full, 250);
        EXPECT_NEAR (maxAlpha (disabled, probe), 128, 2);
    }
}

TEST_F (SimpleLookAndFeelTest, aRotaryAreaNoLargerThanTwiceTheMarginDrawsNothing)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);

    // Radius 0 in either direction: line width 0 and a thumb of diameter 0.
    for (auto area : { juce::Rectangle<int> (0, 0, 16, 80), juce::Rectangle<int> (0, 0, 80, 16), juce::Rectangle<int> (5, 5, 10, 10) })
    {
        SCOPED_TRACE (area.toString().toStdString());
        const auto image = drawRotary (lookAndFeel, slider, area, 0.7f);
        EXPECT_EQ (maxAlpha (image, { 0, 0, image.getWidth(), image.getHeight() }), 0);
    }

    // Just over twice the margin, something is drawn.
    const auto image = drawRotary (lookAndFeel, slider, { 0, 0, 20, 80 }, 0.7f);
    EXPECT_GT (maxAlpha (image, { 0, 0, image.getWidth(), image.getHeight() }), 0);
}

TEST_F (SimpleLookAndFeelTest, positionsZeroAndOnePutTheThumbAtTheStartAndEndAngles)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    const auto parameters = slider.getRotaryParameters();
    const juce::Rectangle<int> area (0, 0, 100, 100);
    const auto arcRadius = 38.0f;

    for (auto position : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (position);
        const auto image = drawRotary (lookAndFeel, slider, area, position);
        testsupport::SnapshotOnFailure kept;
        kept.keep (image);

        const auto angle = position == 0.0f ? parameters.startAngleRadians : parameters.endAngleRadians;
        const juce::Point<float> expected (50.0f + arcRadius * std::sin (angle), 50.0f - arcRadius * std::cos (angle));
        // The thumb is a disc of diameter 16; its pixel centroid lies within a pixel of its centre.
        EXPECT_LT (centroidOf (image, juce::Colour (0xffff00ff)).getDistanceFrom (expected), 1.0f);

        // The value arc: none at 0 beyond what the thumb covers; at 1 a band of width 8 on the
        // arc radius all the way round, clear of the thumb, and nothing 6 pixels inside or out.
        const auto valueArc = countPixels (image, juce::Colour (0xff0000ff));
        if (position == 0.0f)
            EXPECT_EQ (valueArc, 0);
        else
            EXPECT_GT (valueArc, 1000);

        for (int i = 1; i < 20 && position == 1.0f; ++i)
        {
            const auto a = parameters.startAngleRadians + (parameters.endAngleRadians - parameters.startAngleRadians) * (float) i / 20.0f;
            const auto at = [a] (float r)
            { return juce::Point<int> (juce::roundToInt (50.0f + r * std::sin (a)), juce::roundToInt (50.0f - r * std::cos (a))); };
            SCOPED_TRACE (a);
            EXPECT_EQ (pixelAt (image, at (arcRadius).x, at (arcRadius).y), juce::Colour (0xff0000ff));
            EXPECT_EQ (pixelAt (image, at (arcRadius - 6.0f).x, at (arcRadius - 6.0f).y).getAlpha(), 0);
            EXPECT_EQ (pixelAt (image, at (arcRadius + 6.0f).x, at (arcRadius + 6.0f).y).getAlpha(), 0);
        }
    }
}

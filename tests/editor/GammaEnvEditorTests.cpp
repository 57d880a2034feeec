/*
 * Tests a panel of six adjoining columns: channel captions, a metric choice and four slider
 * columns for attack, release and their delays. Parameters are set on the processor and read back
 * from the widgets, which shows that each column is wired to its own ids. Other tests check the
 * layout at two widths and the passing on of table settings. Since the panel keeps a cached image,
 * one test also captures it repeatedly inside a parent window to see that changes reach the
 * drawing.
 */
#include "PluginProcessor.h"
#include "editor/GammaEnvEditor.h"
#include "support/Snapshot.h"

#include "ParameterIds.h"
#include "PlainValues.h"

#include <gtest/gtest.h>

#include <array>

namespace ids = testsupport::ids;

namespace
{
class GammaEnvEditorTest : public ::testing::Test
{
protected:
    void setPlain (juce::String const& id, float plainValue) { testsupport::setPlain (processor, id, plainValue); }

    [[nodiscard]] std::array<juce::Component*, 6> columns() const
    {
        // Listed from left to right, because the layout test matches its positions and widths by
        // index.
        return { &panel.channelLabels, &panel.metric, &panel.attack, &panel.release, &panel.attackDelay, &panel.releaseDelay };
    }

    VelmoraAudioProcessor processor;
    // Declared after the processor, whose parameters it refers to, and mutable so that the const
    // columns() can hand out non-const pointers.
    mutable GammaEnvEditor panel{ *processor.parameters.apvts, processor.parameters.gammaEnv, "Mid-Side" };
};
} // namespace

TEST_F (GammaEnvEditorTest, columnsSitSideBySideWithSharedOutlines)
{
    EXPECT_EQ (panel.getWidth(), 725);
    EXPECT_EQ (panel.getHeight(), 160);
    EXPECT_FALSE (panel.isOpaque());

    struct Case
    {
        int width;
        std::array<int, 6> x;
        std::array<int, 6> widths;
    };
    // At 580 every width is 0.8 of its design width, truncated.
    const Case cases[] = { { 725, { 0, 49, 168, 307, 446, 585 }, { 50, 120, 140, 140, 140, 140 } },
                           { 580, { 0, 39, 134, 245, 356, 467 }, { 40, 96, 112, 112, 112, 112 } } };

    // Neighbours overlap by one pixel to share an outline: the first column covers 0 to 49 and the
    // second starts at 49. The widths add up to 730, less 5 overlaps is 725. At 580 truncation
    // gives 584 - 5 = 579, which leaves one pixel free at the right.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        panel.setSize (c.width, 128);
        const auto all = columns();
        for (size_t i = 0; i < all.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (all[i]->getBounds(), juce::Rectangle<int> (c.x[i], 0, c.widths[i], 128));
        }
    }

    // Back at the design width the last column ends at the edge again, so the truncated widths
    // were not carried over.
    panel.setSize (725, 160);
    EXPECT_EQ (panel.releaseDelay.getRight(), 725);
}

TEST_F (GammaEnvEditorTest, eachColumnEditsItsOwnParameters)
{
    // The links go off first, since the two channels of each column get different values below.
    setPlain (ids::linkSwitch (ids::attack), 0.0f);
    setPlain (ids::linkSwitch (ids::release), 0.0f);
    setPlain (ids::linkSwitch (ids::attackDelay), 0.0f);
    setPlain (ids::linkSwitch (ids::releaseDelay), 0.0f);
    setPlain (ids::linkSwitch (ids::metric), 0.0f);

    struct Case
    {
        // A reference, because the columns are JUCE components and cannot be copied.
        LinkableControl<AttachedSlider>& column;
        const char* id;
        const char* caption;
        const char* suffix;
        double values[2];
    };
    const Case cases[] = { { panel.attack, "Attack", "Attack", "ms", { 3.5, 7.25 } },
                           { panel.release, "Release", "Release", "ms", { 150.0, 420.0 } },
                           { panel.attackDelay, "Attack-Delay", "Attack Delay", "%", { 5.0, 12.5 } },
                           { panel.releaseDelay, "Release-Delay", "Release Delay", "%", { 2.0, 24.0 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        setPlain (juce::String (c.id) + "_ch0", (float) c.values[0]);
        setPlain (juce::String (c.id) + "_ch1", (float) c.values[1]);
        EXPECT_EQ (c.column.getLabel().getText(), c.caption);
        // Stops here on null, as the next line dereferences the pointer and then reaches the
        // button through its wrapper.
        ASSERT_NE (c.column.getLinkButton(), nullptr);
        EXPECT_FALSE ((*c.column.getLinkButton())->getToggleState());

        for (int channel = 0; channel < 2; ++channel)
        {
            // Parameters hold floats: the slider shows the float nearest to the value set.
            EXPECT_NEAR (c.column.getControl (channel)->getValue(), c.values[channel], 1.0e-4);
            EXPECT_EQ (c.column.getControl (channel)->getTextValueSuffix(), c.suffix);
        }
    }

    // Value 1 is the second item, which has id 2. Only channel 1 is set and the metric link is
    // off, so channel 0 keeps id 1.
    setPlain (ids::channel (ids::metric, 1), 1.0f);
    EXPECT_EQ (panel.metric.getLabel().getText(), "Metric");
    EXPECT_EQ (panel.metric.getControl (0)->getSelectedId(), 1);
    EXPECT_EQ (panel.metric.getControl (1)->getSelectedId(), 2);

    setPlain (ids::midSide, 1.0f);
    EXPECT_EQ (panel.channelLabels.getLabel (0).getText(), "Mid");
}

TEST_F (GammaEnvEditorTest, tableSettingsReachAllSixColumnsWithoutARepaint)
{
    const LinkableControlTable settings{ juce::Colour (0x99000000), juce::Colour (0xff7f7f7f), false, 4.0f };
    panel.setTableSettings (settings);

    // Compares field by field, so a field added to the settings is checked only once it is added
    // here.
    const auto same = [&settings] (LinkableControlTable const& t)
    {
        return t.backgroundColour == settings.backgroundColour && t.lineColour == settings.lineColour && t.drawRowLines == settings.drawRowLines
               && t.margin == settings.margin;
    };
    EXPECT_TRUE (same (panel.channelLabels.tableSettings));
    EXPECT_TRUE (same (panel.metric.tableSettings));
    // The four slider columns have one type and fit in a single list; the captions and the metric
    // column have other types and are checked separately.
    for (auto* column : { &panel.attack, &panel.release, &panel.attackDelay, &panel.releaseDelay })
        EXPECT_TRUE (same (column->tableSettings));
}

TEST_F (GammaEnvEditorTest, theCachedDrawingFollowsWidgetsAndTableSettings)
{
    juce::Component window;
    window.setSize (580, 128);
    window.addAndMakeVisible (panel);
    panel.setSize (580, 128);
    // Without a cached image each capture would draw the panel afresh, and the checks below would
    // say nothing about keeping a cache up to date.
    ASSERT_NE (panel.getCachedComponentImage(), nullptr);

    // The outline shared by the metric and attack columns, and the lower attack text box.
    const juce::Point<int> outline (134, 100);
    // The slider's bounds are relative to its column. Adding the column's position gives panel
    // coordinates, which are also window pixels because the panel sits at the window's origin.
    const auto textBox = panel.attack.getControl (1)->getBoundsInParent() + panel.attack.getPosition();

    const auto countBright = [&textBox] (juce::Image const& image)
    {
        int count = 0;
        for (int y = textBox.getY(); y < textBox.getBottom(); ++y)
            for (int x = textBox.getX(); x < textBox.getX() + 44; ++x)
                count += testsupport::pixelAt (image, x, y).getBrightness() > 0.8f ? 1 : 0;
        return count;
    };

    testsupport::SnapshotOnFailure kept ("first");
    const auto& first = kept.capture (window);
    // At this width the metric column covers x = 39 to 134 and the attack column starts at 134, so
    // this pixel belongs to both outlines.
    EXPECT_EQ (testsupport::pixelAt (first, outline.x, outline.y), juce::Colours::white);

    // Table settings reach the next paint although they repaint nothing.
    panel.setTableSettings ({ juce::Colour (0x99000000), juce::Colour (0xff7f7f7f), true, 8.0f });
    testsupport::SnapshotOnFailure keptSecond ("second");
    const auto& second = keptSecond.capture (window);
    EXPECT_EQ (testsupport::pixelAt (second, outline.x, outline.y), juce::Colour (0xff7f7f7f));

    // A value change redraws its widget: "20.00ms" becomes "1500.00ms", with more white text.
    const auto before = countBright (second);
    // Channel 0 is set while the counted text box belongs to channel 1, so the new text gets there
    // through the link, which this test leaves at its default.
    setPlain (ids::channel (ids::attack, 0), 1500.0f);
    testsupport::SnapshotOnFailure keptThird ("third");
    const auto& third = keptThird.capture (window);
    EXPECT_GT (countBright (third), before);

    // The window is a local and the panel a fixture member that outlives it, so they are separated
    // before the window goes.
    window.removeChildComponent (&panel);
}

TEST_F (GammaEnvEditorTest, snapshotOfThePanelAsTheWindowShowsIt)
{
    panel.setTableSettings ({ juce::Colour (0x99000000), juce::Colour (0xff7f7f7f), true, 8.0f });
    panel.setSize (580, 128);
    // With the link off, channel 1 can differ from channel 0, and the picture shows two different
    // attack values.
    setPlain (ids::linkSwitch (ids::attack), 0.0f);
    setPlain (ids::channel (ids::attack, 1), 80.0f);

    // Over the window's dark background, as in the editor.
    juce::Component window;
    // The panel's 580 by 128 plus a border of 10 pixels on each side, which is why the last check
    // adds 10 to both coordinates.
    window.setSize (600, 148);
    window.addAndMakeVisible (panel);
    panel.setTopLeftPosition (10, 10);
    const auto image = testsupport::snapshot (window);
    EXPECT_TRUE (testsupport::writeSnapshot (image, "GammaEnvEditor.580x128").existsAsFile());
    window.removeChildComponent (&panel);

    // The shared outline of the metric and attack columns, in the line colour.
    EXPECT_EQ (testsupport::pixelAt (image, 10 + 134, 10 + 64), juce::Colour (0xff7f7f7f));
}

/*
 * Tests the knot panel together with the curve graph, both bound to one processor's parameter
 * tree. The fixture writes known values to the knot parameters first, so the number in a slider
 * tells which knot and channel it is bound to. Each test then acts on a widget, the graph or a
 * parameter and reads what the others show. Where a change may travel through the message queue,
 * the dispatch loop is run before reading. Tests that need panel and graph to share a selection or
 * units attach the two first; the rest drive the panel alone.
 */
#include "PluginProcessor.h"
#include "editor/SplineEditor.h"
#include "editor/SplineKnotEditor.h"

#include "../source/support/MessageThread.h"
#include "support/KnotIds.h"
#include "support/Mouse.h"
#include "support/Snapshot.h"

#include "PlainValues.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

// Runs the message loop for 20 ms on this thread, so that queued callbacks are delivered. It
// checks no condition: work that takes longer is not waited for.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

class SplineKnotEditorTest : public ::testing::Test
{
protected:
    // The members are built before this body runs, so the panel already shows knot 0 when the
    // values are written, and its sliders have to follow the writes.
    SplineKnotEditorTest()
    {
        // Every knot and channel gets values of its own, so a column bound to the wrong
        // parameter shows the wrong number.
        for (int k = 0; k < 8; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto [x, y, tangent, smoothness] = valuesOf (k, c);
                set (knotId ("X", k, c), x);
                set (knotId ("Y", k, c), y);
                set (knotId ("Tangent", k, c), tangent);
                set (knotId ("Smoothness", k, c), smoothness);
            }
        }

        graph.setSize (455, 455);
        graph.xUnit = "dB";
        graph.yUnit = "dB";
        // Well outside the 455 by 455 graph, so that no knot lies under it.
        graph.pointerOverride = juce::Point<float> (1200.0f, 1000.0f);
    }

    // Values in column order: X, Y, tangent, smoothness. Knot 3 gives -87, -67, 0.75, 0.3 in
    // channel 0 and -77, -57, 2.5, 0.15 in channel 1. The X ranges of the channels do not overlap
    // (-90 to -83 and -80 to -73), nor do those of Y, so these two columns alone identify knot and
    // channel.
    static std::array<float, 4> valuesOf (int knot, int channel)
    {
        const auto n = (float) knot;
        return channel == 0 ? std::array<float, 4>{ -90.0f + n, -70.0f + n, 0.25f * n, 0.1f * n }
                            : std::array<float, 4>{ -80.0f + n, -60.0f + n, 1.0f + 0.5f * n, 0.05f * n };
    }

    void set (juce::String const& id, float plainValue) { testsupport::setPlain (tree, id, plainValue); }

    // The tree's raw value is the plain one, not the normalised 0 to 1, so it compares directly
    // with valuesOf. The ID must exist: for an unknown one the tree returns null, which is
    // dereferenced here.
    [[nodiscard]] float get (juce::String const& id) const { return tree.getRawParameterValue (id)->load(); }

    /** The columns show this knot: the upper sliders channel 0, the lower ones `lowerChannel`. */
    void expectColumnsShow (int knot, int lowerChannel)
    {
        for (int control = 0; control < 2; ++control)
        {
            // Pass 0 as `lowerChannel` while the knot is linked, when both sliders show channel 0,
            // and 1 once the link is off.
            const auto values = valuesOf (knot, control == 0 ? 0 : lowerChannel);
            for (int column = 0; column < 4; ++column)
            {
                SCOPED_TRACE ("column " + juce::String (column) + ", slider " + juce::String (control));
                // The sliders hold the parameters' values exactly; the floats went through the
                // parameters' normalisation once.
                EXPECT_NEAR (panel.getColumn (column)->getControl (control)->getValue(), values[(size_t) column], 1e-4);
            }
        }
    }

    // The order matters: the tree reference needs the processor, and both editors need the tree.
    // Destruction runs the other way, so the editors detach while the tree still exists.
    VelmoraAudioProcessor processor;
    juce::AudioProcessorValueTreeState& tree = *processor.parameters.apvts;
    SplineEditor graph{ *processor.parameters.spline, tree, nullptr };
    SplineKnotEditor panel{ *processor.parameters.spline, tree, "Mid-Side" };
};

} // namespace

TEST_F (SplineKnotEditorTest, startsOnTheFirstKnotWithEightChoicesAndItsSwitches)
{
    auto& chooser = panel.getKnotChooser();
    ASSERT_EQ (chooser.getNumItems(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (chooser.getItemText (i), juce::String (i + 1));
        // A combo box keeps ID 0 for "nothing selected", so knot index k has ID k + 1.
        EXPECT_EQ (chooser.getItemId (i), i + 1);
    }

    EXPECT_EQ (panel.getCurrentKnot(), 0);
    expectColumnsShow (0, 0);
    EXPECT_EQ (panel.getKnotLabel().getText(), "Selected Knot");
    EXPECT_EQ (panel.getActiveButton()->getButtonText(), "Knot is Active");
    EXPECT_EQ (panel.getLinkedButton()->getButtonText(), "Knot is Linked");
    EXPECT_TRUE (panel.getActiveButton().isAttached());
    EXPECT_TRUE (panel.getLinkedButton().isAttached());

    const char* captions[] = { "X", "Y", "Tangent", "Smoothness" };
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ (panel.getColumn (column)->getLabel().getText(), captions[column]);

    // Nothing has sized the panel yet, so this is the size it takes on construction.
    EXPECT_EQ (panel.getWidth(), 360);
    EXPECT_EQ (panel.getHeight(), 120);
    EXPECT_FALSE (panel.isOpaque());
}

TEST_F (SplineKnotEditorTest, layoutAtTheDesignWidthAndScaledDown)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> label, chooser, channelLabels;
        int switchesStart;
        std::array<int, 4> columnX;
        int columnWidth;
    };
    // At 598 the columns start at 49, 186, 323 and 460, 138 wide, the last ending at 598; at
    // 538 everything scales by 538 / 598 except the chooser's width.
    const Case cases[] = {
        { 598, 120, { 0, 0, 130, 30 }, { 130, 3, 60, 24 }, { 0, 30, 50, 90 }, 220, { 49, 186, 323, 460 }, 138 },
        { 538, 128, { 0, 0, 116, 32 }, { 116, 3, 60, 25 }, { 0, 32, 44, 96 }, 203, { 43, 166, 289, 412 }, 124 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // The same panel is resized for the second case, so the layout must depend on the current
        // size alone.
        panel.setSize (c.width, c.height);

        EXPECT_EQ (panel.getKnotLabel().getBounds(), c.label);
        EXPECT_EQ (panel.getKnotChooser().getBounds(), c.chooser);
        EXPECT_EQ (panel.getChannelLabels().getBounds(), c.channelLabels);

        // The two switches share the header right of the chooser.
        const auto active = panel.getActiveButton()->getBounds();
        const auto linked = panel.getLinkedButton()->getBounds();
        EXPECT_EQ (active.getX(), c.switchesStart);
        EXPECT_EQ (linked.getRight(), c.width);
        // An odd width cannot be halved evenly: 538 - 203 = 335 leaves 167 and 168.
        EXPECT_LE (std::abs (active.getWidth() - linked.getWidth()), 1);
        EXPECT_EQ (active.getHeight(), c.height / 4);

        // The header takes a quarter of the height and the columns the other three: 32 and 96 of
        // 128. Neighbouring columns overlap by one pixel, as 49 + 138 = 187 while the next starts
        // at 186.
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ (panel.getColumn (column)->getBounds(), juce::Rectangle<int> (c.columnX[(size_t) column], c.height / 4, c.columnWidth, 3 * (c.height / 4)));
    }
}

TEST_F (SplineKnotEditorTest, selectionStaysTheSameBothWaysBetweenPanelAndGraph)
{
    attachAndInitializeSplineEditors (graph, panel, 3);
    pumpMessages();
    EXPECT_EQ (panel.getCurrentKnot(), 3);
    EXPECT_EQ (panel.getKnotChooser().getSelectedId(), 4);
    EXPECT_EQ (graph.getSelectedKnot(), 3);

    // Choosing "5" shows knot index 4 and selects it in the graph.
    panel.getKnotChooser().setSelectedId (5);
    // setSelectedId notifies asynchronously by default, so the choice takes effect only once the
    // queue has run.
    pumpMessages();
    EXPECT_EQ (panel.getCurrentKnot(), 4);
    expectColumnsShow (4, 0);
    EXPECT_EQ (graph.getSelectedKnot(), 4);

    // Picking knot index 6 in the graph selects "7".
    const auto knot6 = graph.getKnotCoord (6, 0);
    testsupport::click (graph, knot6);
    // Read before the queue runs, so the panel has to follow the click synchronously.
    EXPECT_EQ (panel.getCurrentKnot(), 6);
    EXPECT_EQ (panel.getKnotChooser().getSelectedId(), 7);
    pumpMessages();
    EXPECT_EQ (graph.getSelectedKnot(), 6);
    expectColumnsShow (6, 0);
}

TEST_F (SplineKnotEditorTest, columnsAreRebuiltOnlyOnARealChangeOrWhenForced)
{
    // The address serves as the column's identity. It is only compared, never dereferenced,
    // because a rebuild destroys the column behind it.
    const auto* before = panel.getColumn (0);

    panel.setSelectedKnot (0, false);
    EXPECT_EQ (panel.getColumn (0), before);

    // A new column is bound before the old one goes, so a rebuild always has a new address.
    panel.setSelectedKnot (0, true);
    EXPECT_NE (panel.getColumn (0), before);

    const auto* forced = panel.getColumn (0);
    // Going from knot 0 to 2 is a real change, so the columns are rebuilt without being forced.
    panel.setKnot (2, false);
    EXPECT_NE (panel.getColumn (0), forced);
    expectColumnsShow (2, 0);
}

TEST_F (SplineKnotEditorTest, linkedColumnsShowAndMoveChannelZeroUntilTheLinkIsSwitchedOff)
{
    const auto knot = 5;
    panel.setKnot (knot, false);
    // The fixture never sets the link, so this relies on its default being on. Were it off, the
    // checks below would test the wrong state, hence the ASSERT.
    ASSERT_EQ (get (switchId ("linked", knot)), 1.0f);
    expectColumnsShow (knot, 0);

    // The lower Y slider, while linked, moves channel 0's Y only.
    const auto channel1Y = get (knotId ("Y", knot, 1));
    panel.getColumn (1)->getControl (1)->setValue (-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get (knotId ("Y", knot, 0)), -12.0f);
    EXPECT_FLOAT_EQ (get (knotId ("Y", knot, 1)), channel1Y);
    EXPECT_FLOAT_EQ ((float) panel.getColumn (1)->getControl (0)->getValue(), -12.0f);
    // Puts back -65, the value valuesOf gives for this knot, because expectColumnsShow compares
    // against it below.
    set (knotId ("Y", knot, 0), valuesOf (knot, 0)[1]);

    // "Knot is Linked" off: channel 1's own values, untouched.
    panel.getLinkedButton()->setToggleState (false, juce::sendNotificationSync);
    pumpMessages();
    EXPECT_EQ (get (switchId ("linked", knot)), 0.0f);
    expectColumnsShow (knot, 1);

    // Set again from the host: the columns follow.
    set (switchId ("linked", knot), 1.0f);
    pumpMessages();
    EXPECT_TRUE (panel.getLinkedButton()->getToggleState());
    expectColumnsShow (knot, 0);
}

TEST_F (SplineKnotEditorTest, knotSwitchedOffInThePanelLeavesTheDrawnCurve)
{
    // Knot index 3 lifted above the identity line, the others on it.
    for (int k = 0; k < 8; ++k)
    {
        // X equals Y, which puts each knot on the identity line, evenly spaced between -96 and 6.
        // Knot index 3 lands at -96 + 102 * 4 / 9, about -50.67, so lifting its Y to -30 moves it
        // clearly off the line.
        set (knotId ("X", k, 0), -96.0f + 102.0f * (float) (k + 1) / 9.0f);
        set (knotId ("Y", k, 0), -96.0f + 102.0f * (float) (k + 1) / 9.0f);
        set (knotId ("Tangent", k, 0), 1.0f);
        set (knotId ("Smoothness", k, 0), 1.0f);
    }
    set (knotId ("Y", 3, 0), -30.0f);
    attachAndInitializeSplineEditors (graph, panel, 3);
    pumpMessages();

    // Both pictures are probed in this one pixel column, so the knot's X must not change until the
    // second has been checked.
    const auto column = juce::roundToInt (graph.xToPixel (get (knotId ("X", 3, 0))));
    const auto isCurve = [] (juce::Colour pixel)
    { return pixel.getBlue() > 150 && pixel.getRed() < 60 && pixel.getGreen() < 60; };
    const auto curveNear = [&] (juce::Image const& image, float value)
    {
        const auto row = juce::roundToInt (graph.yToPixel (value));
        // Two rows either side allow for rounding and for the curve's soft edges.
        for (int y = row - 2; y <= row + 2; ++y)
            if (isCurve (testsupport::pixelAt (image, column, y)))
                return true;
        return false;
    };

    testsupport::SnapshotOnFailure keptOn ("knot on");
    const auto& on = keptOn.capture (graph);
    EXPECT_TRUE (curveNear (on, -30.0f));

    panel.getActiveButton()->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (get (switchId ("enabled", 3)), 0.0f);
    // The parameter has changed but the curve is still waiting for its update. No messages are
    // pumped before the next capture, so painting itself has to bring the curve up to date.
    EXPECT_TRUE (graph.isCurveUpdatePending());

    testsupport::SnapshotOnFailure keptOff ("knot off");
    const auto& off = keptOff.capture (graph);
    EXPECT_FALSE (curveNear (off, -30.0f));
    // Without the knot the curve is back on the identity line, where the height at X is X itself,
    // about -50.67.
    EXPECT_TRUE (curveNear (off, get (knotId ("X", 3, 0))));

    // The columns keep working.
    panel.getColumn (0)->getControl (0)->setValue (-40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (get (knotId ("X", 3, 0)), -40.0f);
}

TEST_F (SplineKnotEditorTest, unitSuffixesComeFromTheGraphsUnits)
{
    struct Case
    {
        const char* xUnit;
        const char* yUnit;
        // The tangent is Y per X, so equal units cancel out and leave no suffix.
        const char* tangentSuffix;
    };
    const Case cases[] = { { "dB", "dB", "" }, { "dB", "%", "%/dB" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.yUnit);
        graph.xUnit = c.xUnit;
        graph.yUnit = c.yUnit;
        // Attaching comes after the units are set, since this call has to carry them to the
        // columns. The second round attaches a pair that is already attached.
        attachAndInitializeSplineEditors (graph, panel, 1);

        for (int control = 0; control < 2; ++control)
        {
            EXPECT_EQ (panel.getColumn (0)->getControl (control)->getTextValueSuffix(), c.xUnit);
            EXPECT_EQ (panel.getColumn (1)->getControl (control)->getTextValueSuffix(), c.yUnit);
            EXPECT_EQ (panel.getColumn (2)->getControl (control)->getTextValueSuffix(), c.tangentSuffix);
            EXPECT_EQ (panel.getColumn (3)->getControl (control)->getTextValueSuffix(), "");
        }
    }
}

TEST_F (SplineKnotEditorTest, paintsTheHeaderInTheTableColoursGivenToEveryColumn)
{
    const LinkableControlTable table{ juce::Colour (0x99000000), juce::Colour (0xff7f7f7f), true, 8.0f };
    panel.setSize (538, 128);
    panel.setTableSettings (table);

    EXPECT_EQ (panel.getChannelLabels().tableSettings.backgroundColour, table.backgroundColour);
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ (panel.getColumn (column)->tableSettings.lineColour, table.lineColour);

    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (panel);
    // The header: filled up to the last column's right edge (536), outlined one pixel into the
    // columns' top row.
    EXPECT_EQ (testsupport::pixelAt (image, 2, 2), table.backgroundColour);
    EXPECT_EQ (testsupport::pixelAt (image, 0, 16), table.lineColour);
    EXPECT_EQ (testsupport::pixelAt (image, 535, 31), table.lineColour);
    EXPECT_EQ (testsupport::pixelAt (image, 537, 2), juce::Colours::transparentBlack);

    // Settings survive a rebuild of the columns.
    panel.setKnot (6, false);
    EXPECT_EQ (panel.getColumn (3)->tableSettings.backgroundColour, table.backgroundColour);
}

TEST_F (SplineKnotEditorTest, indicesThatAreNoKnotChangeNothing)
{
    attachAndInitializeSplineEditors (graph, panel, 2);
    pumpMessages();
    const auto* column = panel.getColumn (0);

    // Just below the first index, just past the last one (7), and far outside.
    for (const auto knot : { -1, 8, 1000 })
    {
        SCOPED_TRACE (knot);
        // Forced, so that even a forced rebuild is refused for such an index: the column keeps its
        // address.
        panel.setSelectedKnot (knot, true);
        pumpMessages();
        EXPECT_EQ (panel.getCurrentKnot(), 2);
        EXPECT_EQ (panel.getColumn (0), column);
        EXPECT_EQ (graph.getSelectedKnot(), 2);
    }

    // A chooser with nothing selected.
    panel.getKnotChooser().setSelectedId (0, juce::sendNotificationSync);
    // ID 0 would correspond to knot index -1, which must be ignored like the indices above.
    EXPECT_EQ (panel.getCurrentKnot(), 2);
    EXPECT_EQ (graph.getSelectedKnot(), 2);
}

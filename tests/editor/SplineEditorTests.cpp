#include "PluginProcessor.h"
#include "editor/SplineEditor.h"

#include "../source/support/ExpectedJuceAssertions.h"
#include "../source/support/MessageThread.h"
#include "support/KnotIds.h"
#include "support/Mouse.h"
#include "support/OnScreen.h"
#include "support/Snapshot.h"

#include "PlainValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr int size = 455;

/** What a host sees of the parameters: value changes and gesture ends, by parameter index. */
class HostRecorder : public juce::AudioProcessorListener
{
public:
    explicit HostRecorder (juce::AudioProcessor& processorToWatch)
        : processor (processorToWatch)
    {
        processor.addListener (this);
    }

    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ 'v', index }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index }); }

    [[nodiscard]] int count (char kind, juce::String const& id) const
    {
        const auto index = indexOf (id);
        return (int) std::count_if (events.begin(), events.end(), [&] (const Event& e)
                                    { return e.kind == kind && e.index == index; });
    }

    /** Gestures and changes on parameters other than the given ones. */
    [[nodiscard]] int countOthers (juce::StringArray const& ids) const
    {
        return (int) std::count_if (events.begin(), events.end(), [&] (const Event& e)
                                    {
            for (auto& id : ids)
                if (e.index == indexOf (id))
                    return false;
            return true; });
    }

    /** True when every change of the parameter lies between one begin and one end. */
    [[nodiscard]] bool changesInsideOneGesture (juce::String const& id) const
    {
        const auto index = indexOf (id);
        int depth = 0;
        int gestures = 0;
        for (const auto& e : events)
        {
            if (e.index != index)
                continue;
            if (e.kind == 'b')
                ++depth, ++gestures;
            else if (e.kind == 'e')
                --depth;
            else if (depth != 1)
                return false;
            if (depth < 0 || depth > 1)
                return false;
        }
        return depth == 0 && gestures == 1;
    }

    void clear() { events.clear(); }

private:
    struct Event
    {
        char kind;
        int index;
    };

    [[nodiscard]] int indexOf (juce::String const& id) const
    {
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (withId->getParameterID() == id)
                    return parameter->getParameterIndex();
        ADD_FAILURE() << "no parameter " << id;
        return -1;
    }

    juce::AudioProcessor& processor;
    std::vector<Event> events;
};

/** The curve of the gain computer, written out from its definition for the tests: between the
    neighbouring knots a blend of the straight segment and the cubic Hermite segment, beyond the
    end knots their tangent lines. Knots need distinct x here. */
struct ReferenceKnot
{
    double x, y, tangent, smoothness;
};

double referenceCurve (std::vector<ReferenceKnot> knots, double u)
{
    std::sort (knots.begin(), knots.end(), [] (auto& a, auto& b)
               { return a.x < b.x; });
    if (u <= knots.front().x)
        return knots.front().y + knots.front().tangent * (u - knots.front().x);
    if (u > knots.back().x)
        return knots.back().y + knots.back().tangent * (u - knots.back().x);

    size_t r = 1;
    while (knots[r].x < u)
        ++r;
    const auto& a = knots[r - 1];
    const auto& b = knots[r];
    const auto dx = b.x - a.x;
    const auto t = (u - a.x) / dx;
    const auto chord = a.y + (b.y - a.y) * t;
    const auto h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
    const auto h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
    const auto hermite = h00 * a.y + h10 * dx * a.tangent + h01 * b.y + h11 * dx * b.tangent;
    const auto s = (1 - t) * a.smoothness + t * b.smoothness;
    return chord + s * (hermite - chord);
}

/** How strongly a pixel shows a colour drawn over black: the scale a with pixel = a * colour,
    or 0 when the pixel has another hue. A pixel that is a tenth or so off the colour's hue
    still counts, as where two curves' anti-aliased edges mix; faint pixels tell no hue apart
    and count as none. */
float strengthOf (juce::Colour colour, juce::Colour pixel)
{
    const float c[] = { (float) colour.getRed(), (float) colour.getGreen(), (float) colour.getBlue() };
    const float p[] = { (float) pixel.getRed(), (float) pixel.getGreen(), (float) pixel.getBlue() };
    const auto dot = [] (const float* u, const float* v)
    { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const auto a = dot (p, c) / dot (c, c);
    const float r[] = { p[0] - a * c[0], p[1] - a * c[1], p[2] - a * c[2] };
    const auto residual = std::sqrt (dot (r, r));
    const auto brightness = std::sqrt (dot (p, p));
    return (a > 0.12f && residual <= 0.12f * brightness + 2.0f) ? a : 0.0f;
}

/** The strongest showing of a colour in a rectangle of the image. */
float strongestIn (juce::Image const& image, juce::Rectangle<int> area, juce::Colour colour)
{
    float best = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::max (best, strengthOf (colour, testsupport::pixelAt (image, x, y)));
    return best;
}

/** The row, weighted by how strongly the colour shows, of a colour in one column; NaN when the
    colour is not in the column. */
float centreOfColourInColumn (juce::Image const& image, int column, juce::Colour colour)
{
    float weight = 0.0f, sum = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto a = strengthOf (colour, testsupport::pixelAt (image, column, y));
        weight += a;
        sum += a * ((float) y + 0.5f);
    }
    return weight > 0.0f ? sum / weight : std::numeric_limits<float>::quiet_NaN();
}

juce::MouseEvent makeEvent (juce::Component& component,
                            juce::Point<float> position,
                            juce::Point<float> downPosition,
                            juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            int clicks = 1)
{
    return testsupport::mouseEvent (component, position, downPosition, position != downPosition, modifiers, clicks);
}

/** A press at `from`, drag events along the way to `to`, and a release there. */
void drag (juce::Component& component, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys modifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    component.mouseDown (makeEvent (component, from, from, modifiers));
    for (int step = 1; step <= 4; ++step)
        component.mouseDrag (makeEvent (component, from + (to - from) * (float) step / 4.0f, from, modifiers));
    component.mouseUp (makeEvent (component, to, from, modifiers.withoutMouseButtons()));
}

class SplineEditorTest : public ::testing::Test
{
protected:
    SplineEditorTest()
    {
        editor.setSize (size, size);
        editor.knotOverlayArea = editor.getBounds();
        editor.xUnit = "dB";
        editor.yUnit = "dB";
        pointerAway();
    }

    /** The knots show while the pointer is in the overlay area. The pointer is given to the graph
        rather than moved on the display, which the tests running beside this one share. */
    void pointerAt (juce::Point<int> position) { editor.pointerOverride = position.toFloat(); }
    void pointerAway() { pointerAt ({ 1200, 1000 }); }

    void set (juce::String const& id, float plainValue) { testsupport::setPlain (tree, id, plainValue); }

    [[nodiscard]] float get (juce::String const& id) const { return tree.getRawParameterValue (id)->load(); }

    void setKnot (int knot, int channel, ReferenceKnot values)
    {
        set (knotId ("X", knot, channel), (float) values.x);
        set (knotId ("Y", knot, channel), (float) values.y);
        set (knotId ("Tangent", knot, channel), (float) values.tangent);
        set (knotId ("Smoothness", knot, channel), (float) values.smoothness);
    }

    void disableAllKnots()
    {
        for (int knot = 0; knot < 8; ++knot)
            set (switchId ("enabled", knot), 0.0f);
    }

    /** Two knots per channel, channel 1 unlinked with a different curve. */
    void shapeTwoCurves()
    {
        disableAllKnots();
        for (int knot : { 1, 2 })
        {
            set (switchId ("enabled", knot), 1.0f);
            set (switchId ("linked", knot), 0.0f);
        }
        setKnot (1, 0, curve0[1]);
        setKnot (2, 0, curve0[2]);
        setKnot (1, 1, curve1[1]);
        setKnot (2, 1, curve1[2]);
    }

    /** The expected pixel row of the curve at the centre of a column, at zoom 1. */
    static float expectedRow (std::vector<ReferenceKnot> const& knots, int column)
    {
        const auto rowAt = [&] (double px)
        {
            const auto x = -96.0 + 102.0 * px / size;
            return (float) (size - (referenceCurve (knots, x) + 96.0) / 102.0 * size);
        };
        // The drawn polyline joins the values at the left edges of the columns.
        return 0.5f * (rowAt (column) + rowAt (column + 1));
    }

    void expectCurvesOnTheReference (juce::Image const& image, std::vector<ReferenceKnot> const& knots0, std::vector<ReferenceKnot> const& knots1)
    {
        const auto expectOnCurve = [&] (std::vector<ReferenceKnot> const& knots, int channel, int column)
        {
            const auto expected = expectedRow (knots, column);
            const auto drawn = centreOfColourInColumn (image, column, editor.curveColours[(size_t) channel]);

            // Off the graph: nothing in the column.
            if (expected < -3.0f || expected > (float) size + 3.0f)
            {
                EXPECT_TRUE (std::isnan (drawn)) << "channel " << channel << " drawn at " << drawn;
            }
            else if (expected > 2.0f && expected < (float) size - 2.0f)
            {
                // One pixel: the stroke is centred on the polyline and anti-aliased on both sides.
                EXPECT_NEAR (drawn, expected, 1.0f) << "channel " << channel;
            }
        };

        // Left of column 60 the curves of both channels meet at the fixed knot.
        for (int column : { 60, 140, 210, 280, 350, 430 })
        {
            SCOPED_TRACE ("column " + juce::String (column));
            expectOnCurve (knots0, 0, column);
            if (!knots1.empty())
                expectOnCurve (knots1, 1, column);
        }
    }

    VelmoraAudioProcessor processor;
    juce::AudioProcessorValueTreeState& tree = *processor.parameters.apvts;
    SplineEditor editor{ *processor.parameters.spline, tree, nullptr };
    HostRecorder host{ processor };

    const ReferenceKnot fixedKnot{ -96.0, -96.0, 1.0, 1.0 };
    // A knee at -50 dB into 3:1, and a gentler curve for channel 1 that stays clear of it.
    std::vector<ReferenceKnot> curve0{ fixedKnot, { -50.0, -50.0, 1.0, 1.0 }, { 0.0, -33.0, 0.3333, 0.6 } };
    std::vector<ReferenceKnot> curve1{ fixedKnot, { -70.0, -76.0, 0.8, 0.3 }, { -10.0, -60.0, 0.2, 1.0 } };
};

} // namespace

TEST_F (SplineEditorTest, mapsValuesToPixelsAndBackInTheKnotRanges)
{
    struct Case
    {
        float value, pixelX, pixelY;
    };
    // 455 pixels for 102 dB, X from the left, Y from the bottom; values outside the range clamp.
    const Case cases[] = { { -96.0f, 0.0f, 455.0f }, { 6.0f, 455.0f, 0.0f }, { -45.0f, 227.5f, 227.5f }, { -500.0f, 0.0f, 455.0f }, { 80.0f, 455.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Single precision over a 455-pixel span: well below a thousandth of a pixel.
        EXPECT_NEAR (editor.xToPixel (c.value), c.pixelX, 1e-3f);
        EXPECT_NEAR (editor.yToPixel (c.value), c.pixelY, 1e-3f);
        const auto clamped = juce::jlimit (-96.0f, 6.0f, c.value);
        EXPECT_NEAR (editor.pixelToX (c.pixelX), clamped, 1e-4f);
        EXPECT_NEAR (editor.pixelToY (c.pixelY), clamped, 1e-4f);
    }

    EXPECT_NEAR (editor.yToPixelUnclamped (-198.0f), 910.0f, 1e-3f);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (1.0f, 1.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));
}

TEST_F (SplineEditorTest, readoutJoinsBothValuesWithTheirUnits)
{
    const juce::Point<float> pointer (editor.xToPixel (-24.0f), editor.yToPixel (-12.5f));
    EXPECT_EQ (editor.getReadoutText (pointer), "x=-24.00dB, y=-12.50dB");

    editor.xUnit = "";
    editor.yUnit = "%";
    EXPECT_EQ (editor.getReadoutText ({ 0.0f, 0.0f }), "x=-96.00, y=6.00%");
}

TEST_F (SplineEditorTest, gridLinesStartAtMinus89Point25AndFollowEvery12Point75)
{
    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (editor);

    for (int line = 0; line < 8; ++line)
    {
        const auto value = -89.25f + 12.75f * (float) line;
        SCOPED_TRACE (value);
        const auto px = (value + 96.0f) / 102.0f * size;
        const auto py = size - px;

        // Row 1 and column 1 stay clear of the labels and of the curve; a one-pixel line between
        // pixel centres shares its colour out over two pixels.
        const auto column = (int) std::floor (px);
        EXPECT_GT (strongestIn (image, { column - 1, 1, 3, 1 }, editor.gridColour), 0.4f);
        const auto row = (int) std::floor (py);
        EXPECT_GT (strongestIn (image, { 1, row - 1, 1, 3 }, editor.gridColour), 0.4f);

        // Midway to the next line: background.
        if (line < 7)
        {
            const auto midway = (int) (px + 0.5f * 12.75f / 102.0f * size);
            EXPECT_EQ (testsupport::pixelAt (image, midway, 1), editor.backgroundColour);
        }
    }

    // Nothing at the right edge, where the ninth line would be.
    EXPECT_EQ (strongestIn (image, { size - 3, 1, 3, 1 }, editor.gridColour), 0.0f);
}

TEST_F (SplineEditorTest, drawnCurvesLieOnTheGainCurveOfEachChannel)
{
    shapeTwoCurves();

    testsupport::SnapshotOnFailure kept ("two curves");
    const auto& image = kept.capture (editor);
    expectCurvesOnTheReference (image, curve0, curve1);
}

TEST_F (SplineEditorTest, linkedKnotsDrawChannelZerosCurveForBoth)
{
    shapeTwoCurves();
    set (switchId ("linked", 1), 1.0f);
    set (switchId ("linked", 2), 1.0f);

    testsupport::SnapshotOnFailure kept ("linked");
    const auto& image = kept.capture (editor);

    // Channel 0 is drawn last, over channel 1 on the same path.
    expectCurvesOnTheReference (image, curve0, {});
    EXPECT_EQ (strongestIn (image, { 100, 0, 1, size }, editor.curveColours[1]), 0.0f);
}

TEST_F (SplineEditorTest, curveIsRecomputedOnlyWhenAKnotChangeIsSignalled)
{
    shapeTwoCurves();
    testsupport::snapshot (editor);
    EXPECT_FALSE (editor.isCurveUpdatePending());

    // A change that bypasses every listener leaves the stored curve as it was ...
    auto* y = tree.getParameter (knotId ("Y", 1, 0));
    y->setValue (y->convertTo0to1 (-20.0f));
    testsupport::SnapshotOnFailure kept ("stale");
    expectCurvesOnTheReference (kept.capture (editor), curve0, curve1);

    // ... until the attachments report one.
    editor.onSplineChange();
    EXPECT_TRUE (editor.isCurveUpdatePending());
    auto changed = curve0;
    changed[1].y = -20.0;
    testsupport::SnapshotOnFailure keptAfter ("recomputed");
    expectCurvesOnTheReference (keptAfter.capture (editor), changed, curve1);
}

TEST_F (SplineEditorTest, stateRestoredWhileShownUpdatesTheCurve)
{
    shapeTwoCurves();
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // Back to the defaults (the identity curve), drawn.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    const std::vector<ReferenceKnot> identity{ fixedKnot };
    expectCurvesOnTheReference (testsupport::snapshot (editor), identity, {});

    // Restored by a host thread: the change reaches the graph through the message thread.
    testsupport::runOnOtherThread ([&]
                                   { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([this]
                                                 { return editor.isCurveUpdatePending(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    testsupport::SnapshotOnFailure kept ("restored");
    expectCurvesOnTheReference (kept.capture (editor), curve0, curve1);
}

TEST_F (SplineEditorTest, levelMarkersSitAtTheLevelAndItsCurveValue)
{
    std::atomic<float> level0{ -500.0f }, level1{ -30.0f };
    editor.levels = { &level0, &level1 };

    testsupport::SnapshotOnFailure kept ("levels");
    const auto& image = kept.capture (editor);

    // Channel 1 at -30 dB on the identity curve: down from (294.4, 160.6) and left from it,
    // both rounded to whole pixels.
    EXPECT_GT (strongestIn (image, { 293, 300, 2, 1 }, editor.levelColours[1]), 0.4f);
    EXPECT_GT (strongestIn (image, { 100, 160, 1, 2 }, editor.levelColours[1]), 0.4f);
    EXPECT_EQ (strongestIn (image, { 296, 300, 20, 1 }, editor.levelColours[1]), 0.0f);

    // Channel 0 at -500 dB is clamped to the left edge, where the curve is at the bottom: its
    // marker shrinks into the corner and shows nowhere else.
    EXPECT_EQ (strongestIn (image, { 2, 0, size - 2, size - 2 }, editor.levelColours[0]), 0.0f);

    // No marker for a level that is not a number, and no harm.
    level1 = std::numeric_limits<float>::quiet_NaN();
    testsupport::SnapshotOnFailure keptNaN ("level NaN");
    EXPECT_EQ (strongestIn (keptNaN.capture (editor), { 0, 0, size, size }, editor.levelColours[1]), 0.0f);
}

TEST_F (SplineEditorTest, knotsShowOnlyWithThePointerNearAndDimWhenDisabledOrLinked)
{
    // Knot index 3 linked, with channel 1's own values elsewhere; knot index 0 disabled (the
    // default), its channel 1 apart too; knot index 4 unlinked with channel 1 elsewhere; the
    // selection on knot index 7, away from them.
    setKnot (3, 1, { -20.0, -70.0, 1.0, 1.0 });
    set (switchId ("linked", 4), 0.0f);
    setKnot (4, 1, { -60.0, -30.0, 1.0, 1.0 });
    setKnot (0, 1, { -70.0, -90.0, 1.0, 1.0 });
    setKnot (7, 1, { -90.0, -20.0, 1.0, 1.0 });
    editor.setSelectedKnot (7);

    // The upper left of a knot's circle, where no handle line and no curve passes (tangent 1).
    const auto ringAt = [this] (int knot, int channel)
    {
        const auto p = (editor.getKnotCoord (knot, channel) + juce::Point<float> (-3.54f, -3.54f)).roundToInt();
        return juce::Rectangle<int> (p.x - 1, p.y - 1, 3, 3);
    };

    {
        testsupport::SnapshotOnFailure kept ("pointer away");
        const auto& image = kept.capture (editor);
        EXPECT_EQ (strongestIn (image, ringAt (3, 0), editor.knotColours[0]), 0.0f);
    }

    pointerAt ({ 100, 100 });
    testsupport::SnapshotOnFailure kept ("pointer near");
    const auto& image = kept.capture (editor);
    pointerAway();

    // Active knots at full strength, anti-aliased; dimmed ones darker by 0.5 at half alpha, a
    // third of it.
    EXPECT_GT (strongestIn (image, ringAt (3, 0), editor.knotColours[0]), 0.5f);
    EXPECT_GT (strongestIn (image, ringAt (4, 1), editor.knotColours[1]), 0.5f);
    for (const auto& [knot, channel] : { std::pair (3, 1), std::pair (0, 0), std::pair (0, 1) })
    {
        SCOPED_TRACE ("knot " + juce::String (knot) + ", channel " + juce::String (channel));
        const auto dimmed = strongestIn (image, ringAt (knot, channel), editor.knotColours[(size_t) channel]);
        EXPECT_GT (dimmed, 0.12f);
        EXPECT_LT (dimmed, 0.36f);
    }

    // The glow of the selected knot: its colour at the centre, fading out within 20 pixels.
    const auto centre = editor.getKnotCoord (7, 0).roundToInt();
    EXPECT_GT (strengthOf (editor.selectionColours[0].withAlpha (1.0f), testsupport::pixelAt (image, centre.x - 3, centre.y - 1)), 0.25f);
    EXPECT_EQ (testsupport::pixelAt (image, centre.x + 25, centre.y + 25), editor.backgroundColour);
}

//==============================================================================
TEST_F (SplineEditorTest, pressNearAKnotSelectsItAndTheDragMovesItToThePointerInOneGesture)
{
    const auto knot = 4;
    const auto p = editor.getKnotCoord (knot, 0);
    const auto press = p + juce::Point<float> (3.0f, 4.0f); // 5 pixels away
    const juce::Point<float> to (120.0f, 330.0f);

    drag (editor, press, to);

    EXPECT_EQ (editor.getSelectedKnot(), knot);
    EXPECT_EQ (editor.getSelectedChannel(), 0);
    EXPECT_EQ (editor.getDragMode(), 1);
    // Snapped to the parameters' step of 0.01.
    EXPECT_NEAR (get (knotId ("X", knot, 0)), -96.0f + 102.0f * 120.0f / size, 0.005f + 1e-4f);
    EXPECT_NEAR (get (knotId ("Y", knot, 0)), -96.0f + 102.0f * (size - 330.0f) / size, 0.005f + 1e-4f);
    EXPECT_TRUE (host.changesInsideOneGesture (knotId ("X", knot, 0)));
    EXPECT_TRUE (host.changesInsideOneGesture (knotId ("Y", knot, 0)));
    EXPECT_EQ (host.countOthers ({ knotId ("X", knot, 0), knotId ("Y", knot, 0) }), 0);
}

TEST_F (SplineEditorTest, pressAwayFromKnotsAndHandlesPansAndKeepsTheSelection)
{
    editor.setSelectedKnot (2);
    // Knot index 4 sits at (252.8, 202.2); this is 30 pixels below it and clear of its handles.
    const auto press = editor.getKnotCoord (4, 0) + juce::Point<float> (-25.0f, 30.0f);

    // At zoom 1 there is nothing to pan to.
    drag (editor, press, press + juce::Point<float> (-40.0f, 25.0f));
    EXPECT_EQ (editor.getDragMode(), 0);
    EXPECT_EQ (editor.getSelectedKnot(), 2);
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));

    // At zoom 2 the view follows the drag, within the zoomed area.
    editor.mouseMagnify (makeEvent (editor, { 0.0f, (float) size }, { 0.0f, (float) size }), 2.0f);
    ASSERT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));
    const juce::Point<float> start (300.0f, 100.0f);
    drag (editor, start, start + juce::Point<float> (-40.0f, 25.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (40.0f, 25.0f));
    drag (editor, start, start + juce::Point<float> (-1000.0f, 1000.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> ((float) size, (float) size));

    EXPECT_EQ (editor.getSelectedKnot(), 2);
    EXPECT_EQ (host.countOthers ({}), 0);
}

TEST_F (SplineEditorTest, nearerChannelWinsUnlessTheRightButtonOrAltAsksForChannelOne)
{
    // Knot index 4 unlinked, channel 1 six pixels to the right of channel 0.
    const auto knot = 4;
    set (switchId ("linked", knot), 0.0f);

    struct Case
    {
        const char* name;
        juce::ModifierKeys modifiers;
        float dx;
        int channel;
    };
    const Case cases[] = {
        { "plain, on channel 0", juce::ModifierKeys::leftButtonModifier, -1.0f, 0 },
        { "plain, nearer channel 1", juce::ModifierKeys::leftButtonModifier, 5.0f, 1 },
        { "alt", juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier, -1.0f, 1 },
        { "right button", juce::ModifierKeys::rightButtonModifier, -1.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setKnot (knot, 0, { -40.0, -40.0, 1.0, 1.0 });
        setKnot (knot, 1, { -40.0 + 6.0 * 102.0 / size, -40.0, 1.0, 1.0 });
        host.clear();
        const auto press = editor.getKnotCoord (knot, 0) + juce::Point<float> (c.dx, 0.0f);
        drag (editor, press, press + juce::Point<float> (0.0f, 40.0f), c.modifiers);

        EXPECT_EQ (editor.getSelectedChannel(), c.channel);
        EXPECT_TRUE (host.changesInsideOneGesture (knotId ("Y", knot, c.channel)));
        EXPECT_EQ (host.count ('v', knotId ("Y", knot, 1 - c.channel)), 0);
    }
}

TEST_F (SplineEditorTest, tangentAndSmoothnessHandlesChangeTheirValueByTheDrag)
{
    // Knot index 4 with tangent 1: the handles sit 20 pixels out along and across the tangent.
    const auto knot = 4;
    const auto d = 20.0f / std::sqrt (2.0f);

    struct Case
    {
        const char* name;
        juce::Point<float> handle;
        juce::Point<float> movement;
        const char* parameter;
        float start;
        float expected;
    };
    const Case cases[] = {
        // 10 pixels up is 10 x 0.030625; the parameter keeps two decimals.
        { "after the knot, up", { d, -d }, { 0.0f, -10.0f }, "Tangent", 1.0f, 1.31f },
        { "before the knot, up", { -d, d }, { 0.0f, -10.0f }, "Tangent", 1.0f, 0.69f },
        { "after the knot, down 32", { d, -d }, { 0.0f, 32.0f }, "Tangent", 1.0f, 0.02f },
        { "smoothness, 100 right", { d, d }, { 100.0f, 0.0f }, "Smoothness", 0.2f, 0.7f },
        { "smoothness, clamped", { d, d }, { 100.0f, 0.0f }, "Smoothness", 0.7f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set (knotId ("Tangent", knot, 0), 1.0f);
        set (knotId ("Smoothness", knot, 0), c.start);
        host.clear();

        // Whole pixels, so that the drag distance is exact.
        const auto press = (editor.getKnotCoord (knot, 0) + c.handle).roundToInt().toFloat();
        drag (editor, press, press + c.movement);

        // The parameter's step of 0.01 is the resolution; single precision rounding is far below.
        EXPECT_NEAR (get (knotId (c.parameter, knot, 0)), c.expected, 1e-4f);
        EXPECT_TRUE (host.changesInsideOneGesture (knotId (c.parameter, knot, 0)));
        EXPECT_EQ (host.countOthers ({ knotId (c.parameter, knot, 0) }), 0);
        EXPECT_EQ (editor.getSelectedKnot(), knot);
    }
}

TEST_F (SplineEditorTest, doubleClickSwitchesAChannelZeroKnotAndLinksAChannelOneKnot)
{
    const auto knot = 5;
    const auto p = editor.getKnotCoord (knot, 0);

    struct Case
    {
        const char* name;
        juce::Point<float> position;
        juce::ModifierKeys modifiers;
        const char* changed; // null: nothing happens
        float expected;
    };
    const Case cases[] = {
        { "beyond 20 pixels", p + juce::Point<float> (0.0f, 21.0f), {}, nullptr, 0.0f },
        { "channel 0", p + juce::Point<float> (0.0f, 15.0f), {}, "enabled", 0.0f },
        { "channel 0 again", p, {}, "enabled", 1.0f },
        { "channel 1", p, juce::ModifierKeys::altModifier, "linked", 0.0f },
        { "channel 1 again", p, juce::ModifierKeys::altModifier, "linked", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host.clear();
        editor.setSelectedKnot (0);
        editor.mouseDoubleClick (makeEvent (editor, c.position, c.position, c.modifiers, 2));

        if (c.changed == nullptr)
        {
            EXPECT_EQ (host.countOthers ({}), 0);
            EXPECT_EQ (editor.getSelectedKnot(), 0);
            continue;
        }

        const auto id = switchId (c.changed, knot);
        EXPECT_EQ (get (id), c.expected);
        EXPECT_TRUE (host.changesInsideOneGesture (id));
        EXPECT_EQ (host.countOthers ({ id }), 0);
        EXPECT_EQ (editor.getSelectedKnot(), knot);
    }
}

TEST_F (SplineEditorTest, wheelZoomsAboutThePointerAndNeverBelowOne)
{
    const juce::Point<float> pointer (100.0f, 300.0f);
    const auto event = makeEvent (editor, pointer, pointer, {});
    juce::MouseWheelDetails wheel{};

    wheel.deltaY = -1.0f;
    editor.mouseWheelMove (event, wheel);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (1.0f, 1.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));

    const auto before = juce::Point<float> (editor.pixelToX (pointer.x), editor.pixelToY (pointer.y));
    wheel.deltaY = 1.0f;
    editor.mouseWheelMove (event, wheel);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (1.25f, 1.25f));
    // The value under the pointer stays put, to single precision.
    EXPECT_NEAR (editor.pixelToX (pointer.x), before.x, 1e-4f);
    EXPECT_NEAR (editor.pixelToY (pointer.y), before.y, 1e-4f);

    // Zooming back out to 1 brings the pan back to 0.
    wheel.deltaY = -4.0f;
    editor.mouseWheelMove (event, wheel);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (1.0f, 1.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));

    // A resize resets zoom and pan.
    editor.mouseWheelMove (event, wheel = { 0.0f, 3.0f, false, false, false });
    editor.setSize (size, size + 1);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (1.0f, 1.0f));
    EXPECT_EQ (editor.getOffset(), juce::Point<float> (0.0f, 0.0f));
}

TEST_F (SplineEditorTest, extremeZoomStaysFiniteAndMapsEveryPixelToANumber)
{
    const juce::Point<float> pointer (400.0f, 50.0f);
    const auto event = makeEvent (editor, pointer, pointer, {});
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    for (int i = 0; i < 2000; ++i)
        editor.mouseWheelMove (event, wheel);

    // Scale factors a broken pinch could send change nothing or stop at the limits.
    for (const auto scale : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, -3.0f, 1e30f })
        editor.mouseMagnify (event, scale);

    const auto zoom = editor.getZoom();
    EXPECT_TRUE (std::isfinite (zoom.x) && std::isfinite (zoom.y));
    EXPECT_GE (zoom.x, 1.0f);
    drag (editor, { 200.0f, 200.0f }, { -5000.0f, 5000.0f });
    const auto offset = editor.getOffset();
    EXPECT_TRUE (std::isfinite (offset.x) && std::isfinite (offset.y));

    for (int px = 0; px <= size; ++px)
    {
        ASSERT_TRUE (std::isfinite (editor.pixelToX ((float) px)));
        ASSERT_TRUE (std::isfinite (editor.pixelToY ((float) px)));
    }
    for (int knot = 0; knot < 8; ++knot)
    {
        const auto p = editor.getKnotCoord (knot, 0);
        EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));
    }

    pointerAt ({ 100, 100 });
    const auto image = testsupport::snapshot (editor);
    pointerAway();
    EXPECT_TRUE (image.isValid());
}

TEST_F (SplineEditorTest, badKnotValuesDrawASaneCurve)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> values;
        std::vector<ReferenceKnot> expected;
    };
    const ReferenceKnot knot5{ -39.33, -39.33, 1.0, 1.0 };
    const Case cases[] = {
        { "every knot disabled", { { "enabled_k4", "0" }, { "enabled_k5", "0" }, { "enabled_k6", "0" }, { "enabled_k7", "0" } }, { fixedKnot } },
        // Out of range values are clamped by the parameters, values that are not numbers are
        // dropped from the restored state.
        { "out of range", { { "enabled_k4", "0" }, { "enabled_k6", "0" }, { "enabled_k7", "0" }, { "Y_k5_ch0", "1000" }, { "Tangent_k5_ch0", "1e9" }, { "Smoothness_k5_ch0", "-5" } }, { fixedKnot, { -39.33, 6.0, 20.0, 0.0 } } },
        { "not numbers", { { "enabled_k4", "0" }, { "enabled_k6", "0" }, { "enabled_k7", "0" }, { "X_k5_ch0", "nan" }, { "Y_k5_ch0", "inf" }, { "Tangent_k5_ch0", "-inf" } }, { fixedKnot, knot5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        juce::XmlElement xml ("VELMORA-PARAMETERS");
        for (const auto& [id, value] : c.values)
        {
            auto* child = xml.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", value);
        }
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        pointerAt ({ 100, 100 });
        testsupport::SnapshotOnFailure kept;
        const auto& image = kept.capture (editor);
        pointerAway();
        expectCurvesOnTheReference (image, c.expected, {});
    }
}

TEST_F (SplineEditorTest, aKnotValueThatIsNotANumberDrawsNoKnotAndNoBrokenCurve)
{
    // A host can hand a parameter anything; the framework does not clamp NaN, it only asserts.
    {
        const testsupport::ExpectJuceAssertionsIn hostileHost ("juce_NormalisableRange.h");
        tree.getParameter ("Y_k5_ch0")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    }

    pointerAt ({ 100, 100 });
    testsupport::SnapshotOnFailure kept ("NaN knot");
    const auto& image = kept.capture (editor);
    pointerAway();

    // The other knots still show, the curve left of knot index 3 (-62 dB) is still the identity.
    EXPECT_GT (strongestIn (image, juce::Rectangle<int> (15, 15).withCentre (editor.getKnotCoord (3, 0).roundToInt()), editor.knotColours[0]), 0.6f);
    const std::vector<ReferenceKnot> identity{ fixedKnot };
    for (int column : { 20, 100 })
        EXPECT_NEAR (centreOfColourInColumn (image, column, editor.curveColours[0]), expectedRow (identity, column), 1.0f);
}

namespace
{
/** A graph that notes every paint and the area it was asked to draw. */
class CountingGraph : public SplineEditor
{
public:
    using SplineEditor::SplineEditor;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        lastClip = g.getClipBounds();
        SplineEditor::paint (g);
    }

    int paints = 0;
    juce::Rectangle<int> lastClip;
};

/** Pumps messages for a while, however many arrive. */
void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST (SplineEditorOnScreen, markersFollowTheLevelsByRepaintingTheirLinesAndAStillOrHiddenGraphIsNotPainted)
{
    VelmoraAudioProcessor processor;
    CountingGraph graph (*processor.parameters.spline, *processor.parameters.apvts, nullptr);
    std::atomic<float> level0{ -30.0f }, level1{ -45.0f };
    graph.levels = { &level0, &level1 };
    // The knots and readout stay hidden whatever the display's pointer does.
    graph.pointerOverride = juce::Point<float> (-1000.0f, -1000.0f);
    graph.setBounds (1000, 700, 300, 300);
    if (!testsupport::showOnScreen (graph))
        GTEST_SKIP() << "no display";
    const auto whole = graph.getLocalBounds();

    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return graph.paints > 0; }));
    pumpFor (200);

    // Nothing moved: nothing is painted.
    const auto still = graph.paints;
    pumpFor (300);
    EXPECT_EQ (graph.paints, still);

    // A level moved: only the markers' strips are painted again, soon.
    level0 = -20.0f;
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return graph.paints > still; }));
    EXPECT_FALSE (graph.lastClip.contains (whole)) << graph.lastClip.toString();
    EXPECT_GT (graph.lastClip.getWidth() * graph.lastClip.getHeight(), 0);

    // Hidden, it is not painted however the levels move.
    graph.setVisible (false);
    pumpFor (100);
    const auto hidden = graph.paints;
    for (auto level : { -10.0f, -5.0f, -60.0f })
    {
        level0 = level;
        pumpFor (120);
    }
    EXPECT_EQ (graph.paints, hidden);
    graph.removeFromDesktop();
}

TEST_F (SplineEditorTest, zoomAboutASelectedKnotKeepsItInPlaceAndMagnifiesTheCurve)
{
    shapeTwoCurves();
    std::atomic<float> level0{ -30.0f }, level1{ -45.0f };
    editor.levels = { &level0, &level1 };
    const auto zoom1 = testsupport::snapshot (editor);

    // Knot index 1 of channel 0 at (-50, -50), on the knee; magnified three times about it.
    editor.setSelectedKnot (1);
    const auto centre = editor.getKnotCoord (1, 0);
    editor.mouseMagnify (makeEvent (editor, centre, centre, {}), 3.0f);
    EXPECT_EQ (editor.getZoom(), juce::Point<float> (3.0f, 3.0f));
    // Single precision over offsets of a few hundred pixels.
    EXPECT_NEAR (editor.getKnotCoord (1, 0).x, centre.x, 1e-3f);
    EXPECT_NEAR (editor.getKnotCoord (1, 0).y, centre.y, 1e-3f);

    pointerAt ({ 100, 100 });
    testsupport::SnapshotOnFailure kept ("zoom 3");
    const auto& zoom3 = kept.capture (editor);
    pointerAway();

    // The curve still runs through the knot, now with the selection glow around it, and three
    // pixels to the side of it are one at zoom 1.
    const auto c = centre.roundToInt();
    EXPECT_GT (strongestIn (zoom3, { c.x - 1, c.y - 1, 3, 3 }, editor.curveColours[0]), 0.5f);
    EXPECT_GT (strongestIn (zoom3, { c.x - 8, c.y - 12, 4, 4 }, editor.selectionColours[0].withAlpha (1.0f)), 0.12f);
    const auto slopeAt = [this, &c] (juce::Image const& image, int dx)
    {
        return centreOfColourInColumn (image, c.x + dx, editor.curveColours[0]) - centreOfColourInColumn (image, c.x - dx, editor.curveColours[0]);
    };
    // Tangent 1 at the knot: the curve climbs one pixel per pixel at any zoom, so over 30
    // columns it climbs 30 rows, within the curvature of the knee and a pixel of drawing.
    EXPECT_NEAR (slopeAt (zoom3, 15), -30.0f, 3.0f);

    // For a person to look at both views, when asked to.
    if (juce::SystemStats::getEnvironmentVariable ("VELMORA_WRITE_SNAPSHOTS", {}).isNotEmpty())
    {
        testsupport::writeSnapshot (zoom1, "SplineEditor zoom 1");
        testsupport::writeSnapshot (zoom3, "SplineEditor zoom 3 selected");
    }
}

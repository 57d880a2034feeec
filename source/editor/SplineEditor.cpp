/*
 * Draws the gain curve and turns mouse gestures on it into parameter changes. An edit goes out
 * through the attachments or the parameter and comes back as onSplineChange, which marks the curve
 * stale; the next paint loads the knots, evaluates one sample per pixel column and redraws three
 * kept pictures. Zoom, pan and resizing lead to the same paint, but must first refill the input
 * buffer, because the columns then stand for other X values. A timer samples levels and pointer
 * and requests repaints. Markers run the levels through the same spline, so they depend on the
 * knots loaded last.
 */
#include "SplineEditor.h"

#include "KnotPacking.h"

#include <bristo/Vec2d.h>
#include <bristo/VecBuffer.h>
#include <sonra/Spline.h>

#include <algorithm>
#include <cmath>

namespace
{
// Tangent change per pixel dragged on a tangent handle, smoothness change per pixel on the
// smoothness handle.
constexpr float tangentPerPixel = 0.030625f;
// A sideways drag of 100 pixels on the smoothness handle thus changes smoothness by 0.5.
constexpr float smoothnessPerPixel = 0.005f;

// Compares the rectangles in order, so one region split up in two different ways counts as
// changed. That costs an extra repaint and nothing else.
bool isSameArea (juce::RectangleList<int> const& a, juce::RectangleList<int> const& b)
{
    // The count is compared first because this form of std::equal reads as many elements from b as
    // a has.
    return a.getNumRectangles() == b.getNumRectangles() && std::equal (a.begin(), a.end(), b.begin());
}

bool isFinite (juce::Point<float> p)
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}
} // namespace

// Both channels share one spline: each Vec2d holds channel 0 in lane 0 and channel 1 in lane 1, so
// a single evaluation yields both curves.
struct SplineEditor::Curve
{
    using Spline = sonra::Spline<Vec2d, numSplineSlots>;

    Spline spline{};
    Spline::DispatchTable<> processBlock = Spline::makeDispatchTable();
    // One sample, evaluated in place by findLevelMarkers, so that placing the markers leaves the
    // curve's own buffers untouched.
    bristo::VecBuffer<Vec2d> levelBuffer;
    bristo::VecBuffer<Vec2d> inputBuffer;
    bristo::VecBuffer<Vec2d> outputBuffer;

    // The knot count picks the entry of the dispatch table and is passed on as well, so it must be
    // the count loadKnots returned for the knots now in the spline. The input and output buffers
    // must already have the same length, which setupSplineInputBuffer sees to.
    void evaluate (int numKnots) { (spline.*processBlock[(size_t) numKnots]) (inputBuffer, outputBuffer, numKnots, sonra::FakeAutomator{}); }
};

// The attachments' callback runs while the members below them are still unbuilt, so what it calls
// may touch needsUpdate and the component base, but not the viewport or the curve.
SplineEditor::SplineEditor (SplineParameters& splineParametersToUse,
                            juce::AudioProcessorValueTreeState& valueTreeState,
                            LinkableParameter<WrappedBoolParameter>* symmetrySwitchToUse)
    : splineParameters (splineParametersToUse)
    , attachments (
          splineParametersToUse,
          valueTreeState,
          [this]
          { onSplineChange(); },
          symmetrySwitchToUse)
    , viewport (splineParametersToUse.rangeX, splineParametersToUse.rangeY)
    , selection ([this] (int)
                 { repaint(); })
    , curve (std::make_unique<Curve>())
    , symmetrySwitch (symmetrySwitchToUse)
{
    // Sized by the number of knots, so the attachments have to be complete by now.
    selection.follow (std::make_shared<KnotSelection> ((int) attachments.knots.size()));
    curve->levelBuffer.setNumSamples (1);
    // Setting the size calls resized(), which fills the curve's input buffer; the viewport and the
    // curve must exist before this line.
    setSize (400, 400);
    knotOverlayArea = getBounds();
    // A tick every 50 ms, at most 20 marker updates a second.
    startTimer (50);
}

SplineEditor::~SplineEditor()
{
    // Stopped before the members go, since a tick reads the attachments and evaluates the spline.
    stopTimer();
}

//==============================================================================
void SplineEditor::timerCallback()
{
    // A graph nobody sees costs nothing; one that is seen repaints only what moved.
    if (!isShowing())
    {
        // Without this, a picture made while the graph is hidden would show the levels of the last
        // visible tick; findLevelMarkers reads the meters directly when there are none here.
        tickLevels.reset();
        return;
    }

    // The markers are painted where this tick puts them, not where the meters have moved on to
    // by the time of the paint, which only repaints the strips asked for here.
    if (levels[0] != nullptr && levels[1] != nullptr)
        tickLevels = std::array<float, 2>{ levels[0]->load(), levels[1]->load() };

    // Near and over are different: beside the graph but inside the overlay area the knots show,
    // yet there is no position for the readout, so moving about there asks for no full repaint.
    const auto pointerNear = isPointerNear();
    const auto pointer = isMouseOver() ? std::optional (getMouseXYRelative()) : std::nullopt;
    // Has to follow the update of tickLevels above, from which the marker positions are worked
    // out.
    const auto markers = getLevelMarkerArea();

    if (pointerNear != pointerWasNear || pointer != lastPointer)
    {
        // The knots or the readout appear, go or move.
        pointerWasNear = pointerNear;
        lastPointer = pointer;
        repaint();
    }
    else if (!isSameArea (markers, lastMarkerArea))
    {
        // Both the new strips and the old ones are repainted; without the old ones the previous
        // lines would stay on screen.
        auto changed = markers;
        changed.add (lastMarkerArea);
        for (auto const& area : changed)
            repaint (area);
    }

    // Stored after a full repaint too, so that the next tick compares with the markers this one
    // asked for.
    lastMarkerArea = markers;
}

// Sets a flag instead of evaluating, so a burst of parameter changes costs one evaluation at the
// next paint. It also runs during construction, when there is no curve to evaluate yet.
void SplineEditor::onSplineChange()
{
    needsUpdate.store (true);
    repaint();
}

void SplineEditor::setSelectedKnot (int knot)
{
    getKnotSelection()->select (knot);
}

void SplineEditor::shareKnotSelection (std::shared_ptr<KnotSelection> sharedSelection)
{
    selection.follow (std::move (sharedSelection));
    // The shared selection may hold another knot than the one highlighted so far.
    repaint();
}

//==============================================================================
float SplineEditor::xToPixel (float x) const { return viewport.xToPixel (x); }
float SplineEditor::yToPixel (float y) const { return viewport.yToPixel (y); }
float SplineEditor::yToPixelUnclamped (float y) const { return viewport.yToPixelUnclamped (y); }
float SplineEditor::pixelToX (float px) const { return viewport.pixelToX (px); }
float SplineEditor::pixelToY (float py) const { return viewport.pixelToY (py); }

// Both indices are used unchecked. The values are clamped into the axis ranges, but with the graph
// zoomed in the result can still lie outside the component.
juce::Point<float> SplineEditor::getKnotCoord (int knot, int channel) const
{
    const auto& knotAttachments = attachments.knots[(size_t) knot].channelAttachments[(size_t) channel];
    return { xToPixel (knotAttachments.x->getValue()), yToPixel (knotAttachments.y->getValue()) };
}

juce::String SplineEditor::getReadoutText (juce::Point<float> position) const
{
    return "x=" + juce::String (pixelToX (position.x), 2) + xUnit + ", y=" + juce::String (pixelToY (position.y), 2) + yUnit;
}

// Channel 1 of a linked knot counts as inactive even when the knot is enabled; channel 0 depends
// on the enabled switch alone. Both switch attachments are dereferenced, so they must exist for
// every knot, fixed ones included.
bool SplineEditor::isKnotActive (int knot, int channel) const
{
    const auto& knotAttachments = attachments.knots[(size_t) knot];
    return knotAttachments.enabled->getValue() && (channel == 0 || !knotAttachments.linked->getValue());
}

//==============================================================================
std::pair<int, float> SplineEditor::selectKnot (const juce::MouseEvent& event)
{
    // Larger than the distance between two points inside the component: 800 for a 400 by 400
    // graph, whose diagonal is about 566. A knot further off than this, possible when zoomed in,
    // is not picked.
    const auto none = (float) (getWidth() + getHeight());
    std::array<int, 2> best{ -1, -1 };
    std::array<float, 2> bestDistance{ none, none };

    for (size_t channel = 0; channel < 2; ++channel)
    {
        // Disabled knots take part too, otherwise a double click could not switch them on again.
        for (int knot = 0; knot < (int) attachments.knots.size(); ++knot)
        {
            const auto distance = event.position.getDistanceFrom (getKnotCoord (knot, (int) channel));

            // Strictly nearer, so the first of several knots on one spot wins, and a distance that
            // is not a number is passed over.
            if (distance < bestDistance[channel])
            {
                bestDistance[channel] = distance;
                best[channel] = knot;
            }
        }
    }

    const bool forceChannel1 = event.mods.isRightButtonDown() || event.mods.isAltDown();
    // On a tie channel 0 wins, so where both channels' knots coincide, channel 1 is reached with
    // the right button or Alt. The channel is stored even if the press then becomes a pan.
    selectedChannel = (forceChannel1 || bestDistance[1] < bestDistance[0]) ? 1 : 0;
    return { best[(size_t) selectedChannel], bestDistance[(size_t) selectedChannel] };
}

void SplineEditor::startPan()
{
    viewport.startPan();
    // No attachments are handed over, because a pan changes the view and no parameter.
    drag.begin (DragMode::pan, {});
}

// Tests the nearest knot first, then that knot's handles, and falls back to panning. A pan leaves
// the selected knot as it was.
void SplineEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto [knot, distance] = selectKnot (event);

    if (knot < 0)
    {
        startPan();
        return;
    }

    auto& knotAttachments = attachments.knots[(size_t) knot].channelAttachments[(size_t) selectedChannel];
    const auto p = getKnotCoord (knot, selectedChannel);
    const auto hitRadius = handleDistance * 0.5f;

    if (distance <= hitRadius)
    {
        // Needs no start value, as the knot takes its position from the pointer. X and Y are
        // handed over together, so one drag covers both parameters.
        drag.begin (DragMode::moveKnot, { knotAttachments.x.get(), knotAttachments.y.get() });
    }
    else
    {
        // Only the picked knot's handles are tested: along the tangent at handleDistance on
        // either side, and the smoothness handle perpendicular to it.
        const auto t = knotAttachments.tangent->getValue();
        // The tangent is a slope, so (1, t) is scaled to a length of handleDistance; dy is negated
        // because pixels grow downwards. For t = 1 and a distance of 20, dx is about 14.1 and dy
        // about -14.1, up and to the right; for t = 0 the handle lies 20 pixels to the right.
        // paintKnots repeats this calculation, and the two must agree or the handles are not where
        // they are drawn.
        const auto dx = handleDistance / std::sqrt (t * t + 1.0f);
        const auto dy = -dx * t;
        const auto handleAfter = p + juce::Point<float> (dx, dy);
        const auto handleBefore = p - juce::Point<float> (dx, dy);
        // The tangent direction turned by a quarter: for t = 0 this is 20 pixels straight below
        // the knot.
        const auto smoothnessHandle = p + juce::Point<float> (-dy, dx);

        if (event.position.getDistanceFrom (handleAfter) <= hitRadius)
            drag.begin (DragMode::tangentAfter, { knotAttachments.tangent.get() }, t);
        else if (event.position.getDistanceFrom (handleBefore) <= hitRadius)
            drag.begin (DragMode::tangentBefore, { knotAttachments.tangent.get() }, t);
        else if (event.position.getDistanceFrom (smoothnessHandle) <= hitRadius)
            drag.begin (DragMode::smoothness, { knotAttachments.smoothness.get() }, knotAttachments.smoothness->getValue());
        else
        {
            startPan();
            return;
        }
    }

    // mouseDrag finds the knot to change through the selection, so it has to be set before the
    // first drag event.
    setSelectedKnot (knot);
}

// Works with the whole distance since the press, added to the value at the press, so the steps of
// a long drag do not add up rounding errors.
void SplineEditor::mouseDrag (const juce::MouseEvent& event)
{
    const auto dragX = (float) event.getDistanceFromDragStartX();
    const auto dragY = (float) event.getDistanceFromDragStartY();

    if (drag.getMode() == DragMode::pan)
    {
        viewport.panBy (dragX, dragY);
        // Panning changes which X value each column stands for, so the curve must be evaluated at
        // new inputs.
        setupSplineInputBuffer();
        repaint();
        return;
    }

    const auto selectedKnot = getSelectedKnot();
    // The selection can be shared with other views, so its knot is checked before it is used as an
    // index.
    if (selectedKnot < 0 || selectedKnot >= (int) attachments.knots.size())
        return;

    auto& knotAttachments = attachments.knots[(size_t) selectedKnot].channelAttachments[(size_t) selectedChannel];

    const auto valueAtDragStart = drag.getValueAtStart();

    switch (drag.getMode())
    {
        case DragMode::moveKnot:
            // The knot follows the pointer itself, not the pointer's movement.
            knotAttachments.x->setValueFromGui (pixelToX (event.position.x));
            knotAttachments.y->setValueFromGui (pixelToY (event.position.y));
            break;
        case DragMode::tangentBefore:
            // This handle lies to the left of the knot, so pulling it down makes the slope steeper
            // upwards: 40 pixels down add 1.225. The handle on the right has the opposite sign.
            knotAttachments.tangent->setValueFromGui (valueAtDragStart + dragY * tangentPerPixel);
            break;
        case DragMode::tangentAfter:
            knotAttachments.tangent->setValueFromGui (valueAtDragStart - dragY * tangentPerPixel);
            break;
        case DragMode::smoothness:
            knotAttachments.smoothness->setValueFromGui (valueAtDragStart + dragX * smoothnessPerPixel);
            break;
        // Dealt with before the switch.
        case DragMode::pan:
            break;
    }
}

void SplineEditor::mouseUp (const juce::MouseEvent&)
{
    drag.end();
}

void SplineEditor::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto [knot, distance] = selectKnot (event);

    // Twice the radius mouseDown uses for a knot, 20 pixels instead of 10, so a double click
    // reaches a knot a little way off.
    if (knot < 0 || distance > handleDistance)
        return;

    auto& knotAttachments = attachments.knots[(size_t) knot];
    auto& knotParameters = splineParameters.knotParameters[(size_t) knot];

    // The channel selectKnot settled on decides which switch flips: channel 0 the enabled switch,
    // channel 1 the link.
    if (selectedChannel == 0)
        toggle (*knotAttachments.enabled, knotParameters.enabled);
    else
        toggle (*knotAttachments.linked, knotParameters.linked);

    setSelectedKnot (knot);
}

// Flips the switch through whichever parameter backs it, the bool one first, then the float one. A
// switch with neither is left alone, and no gesture is opened for it.
void SplineEditor::toggle (BoolAttachment& attachment, WrappedBoolParameter& switchParameter)
{
    juce::RangedAudioParameter* parameter = switchParameter.boolParameter;
    if (parameter == nullptr)
        parameter = switchParameter.floatParameter;
    if (parameter == nullptr)
        return;

    // One complete gesture. The host is notified outside the attachment's lock, as every editor
    // write is; the new value comes back to the attachment through its listener.
    attachment.beginParameterChange();
    // The host interface takes normalised values, so 0 and 1 are the two ends for a bool and a
    // float parameter alike.
    const auto target = attachment.getValue() ? 0.0f : 1.0f;
    if (parameter->getValue() != target)
        parameter->setValueNotifyingHost (target);
    // Must be reached after every begin, so no early return belongs between the two.
    attachment.endParameterChange();
}

void SplineEditor::mouseMagnify (const juce::MouseEvent& event, float scaleFactor)
{
    zoomAbout (event.position, scaleFactor);
}

void SplineEditor::zoomAbout (juce::Point<float> centre, float factor)
{
    // When the viewport returns false, the columns keep their X values and the pictures stay
    // valid.
    if (!viewport.zoomAbout (centre, factor))
        return;

    setupSplineInputBuffer();
    repaint();
}

void SplineEditor::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // A deltaY of 0.5 at the default speed gives a factor of 1.125, and no vertical movement gives
    // 1. Going through mouseMagnify keeps wheel and pinch on one path.
    mouseMagnify (event, 1.0f + wheel.deltaY * wheelZoomSpeed);
}

//==============================================================================
void SplineEditor::setupSplineInputBuffer()
{
    const auto w = getWidth();
    curve->inputBuffer.setNumSamples (w);
    curve->outputBuffer.setNumSamples (w);

    // Column j gets the X value under pixel j, the same for both channels. outlineCurves relies on
    // this when it reads output j as the height at pixel j.
    for (int j = 0; j < w; ++j)
        curve->inputBuffer[j] = Vec2d ((double) pixelToX ((float) j));

    // Marks the curve only; the evaluation is left to paint.
    needsUpdate.store (true);
}

void SplineEditor::resized()
{
    // The size goes in first, because filling the buffer converts pixels with it.
    viewport.setSize (getWidth(), getHeight());
    setupSplineInputBuffer();
}

//==============================================================================
int SplineEditor::loadKnots()
{
    // Kept in a member as well as returned, since findLevelMarkers evaluates these knots later
    // without loading them again.
    numLoadedKnots = packKnots (splineParameters, splineParameters.readSwitches(), curve->spline.knots, numSplineSlots);

    // Without a symmetry switch, or without an active one for a lane, the spline keeps the
    // symmetry it had.
    if (symmetrySwitch != nullptr)
        for (int lane = 0; lane < 2; ++lane)
            if (const auto* channelSwitch = symmetrySwitch->getActive (lane))
                curve->spline.isSymmetric.set (lane, channelSwitch->isOn() ? 1.0 : 0.0);

    return numLoadedKnots;
}

void SplineEditor::recomputeCurve()
{
    needsUpdate.store (false);
    // The kept pictures still show the old curve, so the next paint has to redraw them.
    layersValid = false;
    curve->evaluate (loadKnots());
}

bool SplineEditor::isPointerNear() const
{
    // The knots show while the pointer is over the graph or the panel beside it.
    if (pointerOverride.has_value())
        return knotOverlayArea.toFloat().contains (*pointerOverride) || getBounds().toFloat().contains (*pointerOverride);

    const auto screenPosition = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    const auto* parent = getParentComponent();
    // The overlay area is in the parent's coordinates, so the screen position is converted to
    // them; without a parent it is used as it is.
    const auto inParent = parent != nullptr ? parent->getLocalPoint (nullptr, screenPosition) : screenPosition;
    return knotOverlayArea.toFloat().contains (inParent) || isMouseOver();
}

void SplineEditor::paint (juce::Graphics& g)
{
    // Done at every paint, even when the curve is not stale, because the markers below are
    // evaluated from these knots.
    loadKnots();

    if (needsUpdate.exchange (false))
    {
        curve->evaluate (numLoadedKnots);
        layersValid = false;
    }

    // The grid and the curves change only with the knots, the zoom and the size, while the level
    // markers move at every paint; all three are kept as pictures at the screen's pixel size.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The scale can change on its own, for instance when the window moves to another display;
    // pictures made for the old scale would look blurred.
    if (!layersValid || pixelScale != layerScale)
        paintLayers (pixelScale);

    // The pictures are larger than the component by the pixel scale: at scale 2 a 400 pixel wide
    // graph has an 800 pixel picture, drawn here at one half.
    const auto toComponent = juce::AffineTransform::scale (1.0f / layerScale);
    // Images are drawn at the opacity of the last colour set.
    g.setOpacity (1.0f);

    if (isPointerNear())
    {
        g.drawImageTransformed (gridLayer, toComponent);
        paintLevelMarkers (g);
        paintKnots (g);
        // paintKnots may end with the half transparent colour of an inactive knot, which would
        // fade the curves.
        g.setOpacity (1.0f);
        g.drawImageTransformed (curveLayer, toComponent);
    }
    else
    {
        // Without the knots only the thin marker lines lie between the grid and the curves: the
        // picture of both, then the markers, then the curves again just where the lines are.
        g.drawImageTransformed (gridAndCurveLayer, toComponent);
        const auto lines = paintLevelMarkers (g);

        if (!lines.isEmpty())
        {
            // Restores the full clip region afterwards; otherwise the readout below would be cut
            // to the marker strips.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (lines);
            g.setOpacity (1.0f);
            g.drawImageTransformed (curveLayer, toComponent);
        }
    }

    const auto pointer = pointerOverride.has_value() ? std::optional (*pointerOverride - getPosition().toFloat())
                         : isMouseOver()             ? std::optional (getMouseXYRelative().toFloat())
                                                     : std::nullopt;

    // An overridden pointer may lie on the panel beside the graph, where knots show but a readout
    // would have no meaning.
    if (pointer.has_value() && getLocalBounds().toFloat().contains (*pointer))
    {
        g.setColour (readoutColour);
        g.drawText (getReadoutText (*pointer),
                    juce::Rectangle<int> (0, getHeight() - 25, getWidth() - 10, 20),
                    juce::Justification::right,
                    true);
    }
}

void SplineEditor::paintLayers (float pixelScale)
{
    // At least one pixel each way, so that a component without a size still gets valid images.
    const auto width = juce::jmax (1, juce::roundToInt ((float) getWidth() * pixelScale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) getHeight() * pixelScale));
    layerScale = pixelScale;
    layersValid = true;
    // Comes before the layers, as two of them fill these outlines. The curve must already be
    // evaluated for the current size.
    outlineCurves();

    const auto paintLayer = [&] (juce::Image& layer, bool withGrid, bool withCurves)
    {
        // An opaque background makes an opaque picture, which is copied rather than blended.
        const auto format = withGrid && backgroundColour.isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
        layer = juce::Image (format, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (layer);
        // Lets the painting code work in component coordinates while the result has the screen's
        // full resolution.
        g.addTransform (juce::AffineTransform::scale (pixelScale));

        if (withGrid)
        {
            g.fillAll (backgroundColour);
            g.setFont (font);
            paintGrid (g);
        }

        if (withCurves)
            paintCurves (g);
    };

    paintLayer (gridLayer, true, false);
    paintLayer (curveLayer, false, true);
    paintLayer (gridAndCurveLayer, true, true);
}

void SplineEditor::paintGrid (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();

    // Lines at whole multiples of an eighth of the visible span.
    if (numVerticalLines > 0)
    {
        // With -50 to 10 visible and 8 lines, the step is 7.5 and the first multiple from the left
        // is -45; the last of the 8 is then 7.5. The lines are tied to values, so they move with
        // the graph during a pan.
        const auto step = (pixelToX (w) - pixelToX (0.0f)) / (float) numVerticalLines;

        // An empty or invalid span would lead to a division by zero or a meaningless first line.
        if (step > 0.0f && std::isfinite (step))
        {
            auto v = std::ceil (pixelToX (0.0f) / step) * step;

            for (int i = 0; i < numVerticalLines; ++i, v += step)
            {
                const auto px = xToPixel (v);
                if (px >= w)
                    break;
                if (px <= 0.0f)
                    continue;

                g.setColour (gridColour);
                g.drawLine (px, 0.0f, px, h);

                // Integer arithmetic: at 400 pixels and 8 lines the label is 44 wide, so starting
                // 4 pixels after its line it ends 2 before the next one.
                const juce::Rectangle<float> label (px + 4.0f, 4.0f, (float) (getWidth() / numVerticalLines - 6), 20.0f);
                if (bounds.contains (label))
                {
                    g.setColour (gridLabelColour);
                    g.drawText (juce::String (v, 2), label, juce::Justification::left, true);
                }
            }
        }
    }

    if (numHorizontalLines > 0)
    {
        // Pixel 0 is the top and holds the largest value, hence top minus bottom for a positive
        // step.
        const auto step = (pixelToY (0.0f) - pixelToY (h)) / (float) numHorizontalLines;

        if (step > 0.0f && std::isfinite (step))
        {
            auto v = std::ceil (pixelToY (h) / step) * step;

            // Walks from the bottom upwards, so py shrinks: passing the top ends the loop, while
            // lines at or below the bottom are skipped.
            for (int i = 0; i < numHorizontalLines; ++i, v += step)
            {
                const auto py = yToPixel (v);
                if (py <= 0.0f)
                    break;
                if (py >= h)
                    continue;

                g.setColour (gridColour);
                g.drawLine (0.0f, py, w, py);

                const juce::Rectangle<float> label (4.0f, py - 4.0f, 50.0f, 20.0f);
                // Labels that would be cut off are left out; at a height of 400 that is the case
                // for lines below pixel 384.
                if (bounds.contains (label))
                {
                    g.setColour (gridLabelColour);
                    g.drawText (juce::String (v, 2), label, juce::Justification::left, true);
                }
            }
        }
    }
}

std::array<std::optional<juce::Point<float>>, 2> SplineEditor::findLevelMarkers()
{
    std::array<std::optional<juce::Point<float>>, 2> corners;

    // One missing level hides both markers.
    if (levels[0] == nullptr || levels[1] == nullptr)
        return corners;

    // The tick's levels come first, so that what is painted matches the strips the tick asked to
    // repaint.
    const auto level0 = tickLevels.has_value() ? (*tickLevels)[0] : levels[0]->load();
    const auto level1 = tickLevels.has_value() ? (*tickLevels)[1] : levels[1]->load();
    const std::array<float, 2> px{ xToPixel (level0), xToPixel (level1) };

    auto& levelBuffer = curve->levelBuffer;
    levelBuffer.setNumSamples (1);
    levelBuffer[0] = Vec2d ((double) level0, (double) level1);
    // Evaluated in place: the levels go in as one lane per channel and come out as the curve's Y
    // values, so each marker corner lies on its curve.
    curve->spline.processBlock_<numSplineSlots> (levelBuffer, levelBuffer, numLoadedKnots, sonra::FakeAutomator{});

    for (size_t channel = 0; channel < 2; ++channel)
    {
        const auto py = yToPixel ((float) levelBuffer[0][channel]);

        // A level that is not a number has no place on the graph.
        if (std::isfinite (px[channel]) && std::isfinite (py))
            corners[channel] = juce::Point<float> ((float) juce::roundToInt (px[channel]), (float) juce::roundToInt (py));
    }

    return corners;
}

juce::RectangleList<int> SplineEditor::getLevelMarkerArea (std::array<std::optional<juce::Point<float>>, 2> const& corners) const
{
    juce::RectangleList<int> lines;
    const auto h = (float) getHeight();

    for (int channel = 1; channel >= 0; --channel)
    {
        if (!corners[(size_t) channel].has_value())
            continue;

        // What the lines may touch, with a pixel to spare for their smoothed edges.
        const auto ix = (int) corners[(size_t) channel]->x;
        const auto iy = (int) corners[(size_t) channel]->y;
        // For a corner at (100, 150) and a height of 400 this spans x 98 to 102 and y 148 to 402,
        // and the next line x -2 to 102 and y 148 to 152. The jmin and jmax keep the rectangles
        // from turning inside out when the corner lies below or left of the graph.
        lines.add (juce::Rectangle<int>::leftTopRightBottom (ix - 2, juce::jmin (iy, (int) h) - 2, ix + 2, (int) h + 2));
        lines.add (juce::Rectangle<int>::leftTopRightBottom (-2, iy - 2, juce::jmax (ix, 0) + 2, iy + 2));
    }

    return lines;
}

juce::RectangleList<int> SplineEditor::getLevelMarkerArea()
{
    return getLevelMarkerArea (findLevelMarkers());
}

juce::RectangleList<int> SplineEditor::paintLevelMarkers (juce::Graphics& g)
{
    const auto corners = findLevelMarkers();
    const auto h = (float) getHeight();

    // Channel 1 goes first, so channel 0 ends up on top where lines cross.
    for (int channel = 1; channel >= 0; --channel)
    {
        if (!corners[(size_t) channel].has_value())
            continue;

        const auto [x, y] = *corners[(size_t) channel];
        g.setColour (levelColours[(size_t) channel]);
        g.drawLine (x, y, x, h);
        g.drawLine (0.0f, y, x, y);
    }

    // Built from the corners just drawn, as paint redraws the curves over exactly this area.
    return getLevelMarkerArea (corners);
}

void SplineEditor::paintKnots (juce::Graphics& g)
{
    const auto numKnots = (int) attachments.knots.size();

    const auto selectedKnot = getSelectedKnot();
    if (selectedKnot >= 0 && selectedKnot < numKnots)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto p = getKnotCoord (selectedKnot, channel);
            if (!isFinite (p))
                continue;

            // The glow is 40 pixels wide for an active knot and 20 for an inactive one at the
            // default handle distance.
            const auto diameter = isKnotActive (selectedKnot, channel) ? 2.0f * handleDistance : handleDistance;
            g.setGradientFill (juce::ColourGradient (selectionColours[(size_t) channel],
                                                     p,
                                                     juce::Colours::transparentBlack,
                                                     p.translated (diameter * 0.5f, 0.0f),
                                                     true));
            g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (p));
        }
    }

    const auto bounds = getLocalBounds().toFloat();

    // Channel 0 is drawn last and so covers channel 1 where knots coincide, matching selectKnot,
    // which prefers channel 0 on a tie.
    for (int channel = 1; channel >= 0; --channel)
    {
        for (int knot = 0; knot < numKnots; ++knot)
        {
            const auto p = getKnotCoord (knot, channel);
            // Drops knots moved out of view by zoom or pan, and those whose position is not a
            // number.
            if (!bounds.contains (p))
                continue;

            const auto colour = knotColours[(size_t) channel];
            g.setColour (isKnotActive (knot, channel) ? colour : colour.darker (0.5f).withAlpha (0.5f));

            const auto t = attachments.knots[(size_t) knot].channelAttachments[(size_t) channel].tangent->getValue();
            // The same geometry as in mouseDown; change both together.
            const auto dx = handleDistance / std::sqrt (t * t + 1.0f);
            const auto dy = -dx * t;
            const juce::Point<float> along (dx, dy);
            const juce::Point<float> across (-dy, dx);

            const auto circle = [&g] (juce::Point<float> centre, float diameter)
            { g.drawEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre), 1.0f); };

            circle (p, knotSize);
            circle (p - along, handleSize);
            circle (p + along, handleSize);
            circle (p + across, handleSize);
            g.drawLine ({ p - along, p + along }, 1.0f);
            g.drawLine ({ p, p + across }, 1.0f);
        }
    }
}

void SplineEditor::outlineCurves()
{
    const auto w = getWidth();
    const auto h = (float) getHeight();

    // Cleared before the check below, so that an unusable buffer leaves no curve rather than an
    // outdated one.
    for (auto& outline : curveOutlines)
        outline.clear();

    const auto& outputBuffer = curve->outputBuffer;

    if (w < 1 || outputBuffer.getNumSamples() < w)
        return;

    // A value that is not a number is drawn at the bottom, beyond the visible area.
    const auto drawable = [h] (float y)
    { return std::isnan (y) ? h + 10.0f : juce::jlimit (-10.0f, h + 10.0f, y); };

    for (int channel = 1; channel >= 0; --channel)
    {
        juce::Path path;
        juce::Point<float> previous (0.0f, drawable (yToPixel ((float) outputBuffer[0][channel])));

        for (int j = 1; j < w; ++j)
        {
            // Not clamped to the Y range, so a curve beyond it runs off the graph instead of lying
            // flat along the edge; drawable then caps it 10 pixels outside.
            const juce::Point<float> next ((float) j, drawable (yToPixelUnclamped ((float) outputBuffer[j][channel])));
            path.addLineSegment ({ previous, next }, 1.0f);
            previous = next;
        }

        // What strokePath would fill, kept: building the outline is most of a stroke's cost.
        juce::PathStrokeType (1.0f).createStrokedPath (curveOutlines[(size_t) channel], path);
    }
}

// Fills the outlines made by outlineCurves, which must have run for the current curve. Channel 0
// comes last and lies on top.
void SplineEditor::paintCurves (juce::Graphics& g)
{
    for (int channel = 1; channel >= 0; --channel)
    {
        g.setColour (curveColours[(size_t) channel]);
        g.fillPath (curveOutlines[(size_t) channel]);
    }
}

#pragma once

#include "GraphViewport.h"
#include "HandleDrag.h"
#include "KnotSelection.h"
#include "SplineAttachments.h"
#include "SplineParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

/**
    The graph of the gain curve: input level across, output level up, both in the units of the
    knot X and Y ranges. It draws a grid with values, the curve of each channel (evaluated by the
    engine's own spline code on the engine's knot packing), a marker at each channel's current
    level and, while the pointer is near, every knot with its tangent and smoothness handles.

    With the mouse the user moves knots (press within 10 pixels), turns tangents and changes
    smoothness by the handles, switches a knot on or off or links it (double click), pans (press
    elsewhere) and zooms (wheel, pinch). Every edit goes to the host as a parameter change inside
    one change gesture per drag.

    Message thread only. The curve is evaluated once per pixel column after a change and kept;
    a paint between changes only strokes it.
*/
class SplineEditor : public juce::Component, public juce::Timer
{
public:
    static constexpr int numSplineSlots = 17;

    SplineEditor (SplineParameters& splineParameters,
                  juce::AudioProcessorValueTreeState& valueTreeState,
                  LinkableParameter<WrappedBoolParameter>* symmetrySwitch);
    ~SplineEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& event, float scaleFactor) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Repaints what moved while the graph is showing: the level markers where the meters
        moved them, and everything when the pointer came, went or moved. */
    void timerCallback() override;

    /** Marks the curve for recomputation and repaints; the knot attachments call it. */
    void onSplineChange();

    /** Zooms both axes by the factor about a point in this component, keeping the value under it
        in place where the pan limits allow; the wheel and the magnify gesture call it. */
    void zoomAbout (juce::Point<float> centre, float factor);

    /** Selects a knot in the knot selection, which tells whatever else shows it. */
    void setSelectedKnot (int knot);

    /** The knot selection the graph shows and changes; its own until it shares another. */
    [[nodiscard]] std::shared_ptr<KnotSelection> const& getKnotSelection() const noexcept { return selection.getSelection(); }
    /** Shows and changes `sharedSelection` from now on, and repaints. */
    void shareKnotSelection (std::shared_ptr<KnotSelection> sharedSelection);

    /** Pixel coordinates of values on the axes and back, in single precision, with the current
        zoom and pan. Values are snapped and clamped into the axis ranges; pixels map into them. */
    [[nodiscard]] float xToPixel (float x) const;
    [[nodiscard]] float yToPixel (float y) const;
    /** As yToPixel, for values outside the Y range too. */
    [[nodiscard]] float yToPixelUnclamped (float y) const;
    [[nodiscard]] float pixelToX (float px) const;
    [[nodiscard]] float pixelToY (float py) const;

    /** Where a knot of a channel is drawn, from the attachments' values. */
    [[nodiscard]] juce::Point<float> getKnotCoord (int knot, int channel) const;

    /** The knot nearest to the event's position, with its distance in pixels, and remembers its
        channel: the nearer channel, or channel 1 with the right button or Alt held. The knot is
        -1 when there is none. */
    std::pair<int, float> selectKnot (const juce::MouseEvent& event);

    /** The area, in this component, that the level markers cover for the levels shown now (as
        the last tick read them while the graph is showing, else as they are): what a tick
        repaints when they move, with the area they covered before. */
    [[nodiscard]] juce::RectangleList<int> getLevelMarkerArea();

    /** The readout shown at a pointer position: "x=" value xUnit ", y=" value yUnit. */
    [[nodiscard]] juce::String getReadoutText (juce::Point<float> position) const;

    /** Loads the knots and evaluates the curve at every pixel column; paint does it when the
        curve is marked for recomputation. */
    void recomputeCurve();

    [[nodiscard]] bool isCurveUpdatePending() const noexcept { return needsUpdate.load(); }
    [[nodiscard]] int getSelectedKnot() const noexcept { return getKnotSelection()->getKnot(); }
    [[nodiscard]] int getSelectedChannel() const noexcept { return selectedChannel; }
    /** The mode of the current or last drag, as DragMode's number: 0 pan, 1 move knot, 2 tangent
        by the handle before the knot, 3 by the handle after it, 4 smoothness. */
    [[nodiscard]] int getDragMode() const noexcept { return (int) drag.getMode(); }
    [[nodiscard]] juce::Point<float> getZoom() const noexcept { return viewport.getZoom(); }
    [[nodiscard]] juce::Point<float> getOffset() const noexcept { return viewport.getOffset(); }
    [[nodiscard]] const GraphViewport& getViewport() const noexcept { return viewport; }
    [[nodiscard]] const SplineAttachments& getAttachments() const noexcept { return attachments; }

    /** The largest magnification (GraphViewport). */
    static constexpr float maxZoom = GraphViewport::maxZoom;

    // Settings; the main editor sets the overlay area, the levels and the units.

    /** Area, in the parent's coordinates, in which the pointer makes the knots visible. */
    juce::Rectangle<int> knotOverlayArea;
    /** Distance of the handles from their knot, pixels; half of it is the hit radius. */
    float handleDistance = 20.0f;
    float knotSize = 10.0f;
    float handleSize = 6.0f;
    int numVerticalLines = 8;
    int numHorizontalLines = 8;
    /** Per channel, the current level in dB, or null for no marker; read at every paint. */
    std::array<std::atomic<float>*, 2> levels{ nullptr, nullptr };
    juce::Colour backgroundColour{ 0xff000000 };
    juce::Colour gridColour{ 0xff2a2a2a };
    juce::Colour gridLabelColour{ 0xff555555 };
    juce::Colour readoutColour{ 0xffffffff };
    std::array<juce::Colour, 2> selectionColours{ juce::Colour (0x9920b2aa), juce::Colour (0x99f08080) };
    std::array<juce::Colour, 2> curveColours{ juce::Colour (0xff0000ff), juce::Colour (0xffff0000) };
    std::array<juce::Colour, 2> knotColours{ juce::Colour (0xff4682b4), juce::Colour (0xffff4500) };
    std::array<juce::Colour, 2> levelColours{ juce::Colour (0xff5f9ea0), juce::Colour (0xffff7f50) };
    juce::Font font{ 12.0f, juce::Font::plain };
    /** Zoom change per unit of wheel movement. */
    float wheelZoomSpeed = 0.25f;
    juce::String xUnit;
    juce::String yUnit;
    /** For pictures made off-screen: the pointer position, in the parent's coordinates, to draw
        the overlay and the readout for instead of asking the mouse. */
    std::optional<juce::Point<float>> pointerOverride;

private:
    SplineParameters& splineParameters;
    // Before the attachments: their callbacks already run while they are built.
    std::atomic<bool> needsUpdate{ true };
    SplineAttachments attachments;
    // The mapping, zoom and pan of both axes, made from the knot X and Y ranges.
    GraphViewport viewport;
    // After the attachments, so that a drag's open gestures close before they go.
    HandleDrag drag;
    KnotSelection::Follower selection;
    int selectedChannel = 0;
    /** The engine's spline with its dispatch table and the buffers it evaluates: kept out of
        this header, so that what includes the window does not parse the DSP libraries. */
    struct Curve;
    std::unique_ptr<Curve> curve;
    LinkableParameter<WrappedBoolParameter>* symmetrySwitch;
    int numLoadedKnots = 0;
    // The grid, the curves and both together as pictures at the screen's pixel size, and the
    // curves' stroke outlines; see paint().
    juce::Image gridLayer;
    juce::Image curveLayer;
    juce::Image gridAndCurveLayer;
    std::array<juce::Path, 2> curveOutlines;
    float layerScale = 0.0f;
    bool layersValid = false;
    // What the last timer tick saw, to repaint only what moved since.
    juce::RectangleList<int> lastMarkerArea;
    /** The levels the last tick read while showing, which paints show; none off-screen. */
    std::optional<std::array<float, 2>> tickLevels;
    bool pointerWasNear = false;
    std::optional<juce::Point<int>> lastPointer;

    void setupSplineInputBuffer();
    void startPan();
    int loadKnots();
    [[nodiscard]] bool isKnotActive (int knot, int channel) const;
    [[nodiscard]] bool isPointerNear() const;
    void toggle (BoolAttachment& attachment, WrappedBoolParameter& switchParameter);

    void paintLayers (float pixelScale);
    void outlineCurves();
    void paintGrid (juce::Graphics& g);
    /** Where each channel's marker lines meet, in whole pixels, for the current levels and
        curve; none for a channel without a level on the graph. */
    std::array<std::optional<juce::Point<float>>, 2> findLevelMarkers();
    /** The area that marker lines meeting at these corners cover. */
    [[nodiscard]] juce::RectangleList<int> getLevelMarkerArea (std::array<std::optional<juce::Point<float>>, 2> const& corners) const;
    /** Draws the markers and returns the area their lines cover. */
    juce::RectangleList<int> paintLevelMarkers (juce::Graphics& g);
    void paintKnots (juce::Graphics& g);
    void paintCurves (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineEditor)
};

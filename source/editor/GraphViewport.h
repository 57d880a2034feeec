#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The mapping between the values of a graph's two axes and its pixels, with zoom and pan.

    Each axis maps its range through the range's own 0..1 conversion, so a range made with a
    logarithmic conversion gives a logarithmic axis. Zoom is at least 1 and at most maxZoom per
    axis; the pan offset, in pixels, keeps the view inside the zoomed area. Values are snapped
    and clamped into the ranges; pixels outside the graph map to the ends of the ranges.
*/
class GraphViewport
{
public:
    GraphViewport (juce::NormalisableRange<float> xRange, juce::NormalisableRange<float> yRange);

    /** The largest magnification. The knot values step by 0.01 over a range of 102, so at this
        zoom one step fills the graph; beyond it single-precision pan offsets lose whole pixels
        and repeated zooming would run into infinity. */
    static constexpr float maxZoom = 10000.0f;

    /** The graph's size in pixels; resets the zoom to 1 about the centre. */
    void setSize (int width, int height);

    [[nodiscard]] float xToPixel (float x) const;
    [[nodiscard]] float yToPixel (float y) const;
    /** As yToPixel, for values outside the Y range too. */
    [[nodiscard]] float yToPixelUnclamped (float y) const;
    [[nodiscard]] float pixelToX (float px) const;
    [[nodiscard]] float pixelToY (float py) const;

    /** Sets the zoom, keeping the value under `centre` in place where the pan limits allow. */
    void setZoom (juce::Point<float> centre, juce::Point<float> newZoom);

    /** Multiplies the zoom by `factor` within its limits about `centre`; false (and nothing
        changes) for a factor that is not finite. */
    bool zoomAbout (juce::Point<float> centre, float factor);

    /** Remembers the offset at the start of a pan. */
    void startPan() noexcept { offsetAtPanStart = offset; }

    /** Pans by a drag distance from the pan's start, the view following the pointer. */
    void panBy (float dragX, float dragY);

    [[nodiscard]] juce::Point<float> getZoom() const noexcept { return zoom; }
    [[nodiscard]] juce::Point<float> getOffset() const noexcept { return offset; }
    [[nodiscard]] juce::NormalisableRange<float> const& getXRange() const noexcept { return xRange; }
    [[nodiscard]] juce::NormalisableRange<float> const& getYRange() const noexcept { return yRange; }

private:
    juce::NormalisableRange<float> xRange;
    juce::NormalisableRange<float> yRange;
    int width = 0;
    int height = 0;
    juce::Point<float> zoom{ 1.0f, 1.0f };
    juce::Point<float> offset{ 0.0f, 0.0f };
    juce::Point<float> offsetAtPanStart{ 0.0f, 0.0f };
};

#include "GraphViewport.h"

#include <algorithm>
#include <cmath>

namespace
{
/** numerator / denominator clamped to 0..1; 0 for an empty graph or a value that is not a number. */
float proportion (float numerator, float denominator)
{
    if (!(denominator > 0.0f))
        return 0.0f;

    const auto n = numerator / denominator;
    return std::isnan (n) ? 0.0f : juce::jlimit (0.0f, 1.0f, n);
}

/** A pan offset kept inside 0 ... most; a value that is not a number is 0. */
float limitOffset (float value, float most)
{
    if (!(value > 0.0f))
        return 0.0f;

    return std::min (value, std::max (0.0f, most));
}
} // namespace

GraphViewport::GraphViewport (juce::NormalisableRange<float> xRangeToUse, juce::NormalisableRange<float> yRangeToUse)
    : xRange (std::move (xRangeToUse))
    , yRange (std::move (yRangeToUse))
{
}

void GraphViewport::setSize (int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    setZoom ({ (float) width * 0.5f, (float) height * 0.5f }, { 1.0f, 1.0f });
}

float GraphViewport::xToPixel (float x) const
{
    // Not a number stays one, for the callers to skip; the range would assert on it.
    if (std::isnan (x))
        return x;

    const auto n = xRange.convertTo0to1 (xRange.snapToLegalValue (x));
    return n * (float) width * zoom.x - offset.x;
}

float GraphViewport::yToPixel (float y) const
{
    if (std::isnan (y))
        return y;

    const auto h = (float) height;
    const auto n = yRange.convertTo0to1 (yRange.snapToLegalValue (y));
    return h - (n * h * zoom.y - offset.y);
}

float GraphViewport::yToPixelUnclamped (float y) const
{
    const auto h = (float) height;
    const auto n = (y - yRange.start) / (yRange.end - yRange.start);
    return h - (n * h * zoom.y - offset.y);
}

float GraphViewport::pixelToX (float px) const
{
    return xRange.convertFrom0to1 (proportion (px + offset.x, (float) width * zoom.x));
}

float GraphViewport::pixelToY (float py) const
{
    const auto h = (float) height;
    return yRange.convertFrom0to1 (proportion (offset.y + h - py, h * zoom.y));
}

void GraphViewport::setZoom (juce::Point<float> centre, juce::Point<float> newZoom)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const auto oldZoom = zoom;

    // Keeps the value under the centre where it is, unless a pan limit applies.
    zoom = newZoom;
    offset.x = limitOffset ((newZoom.x / oldZoom.x) * (offset.x + centre.x) - centre.x, w * (newZoom.x - 1.0f));
    offset.y = limitOffset ((h - centre.y + offset.y) * (newZoom.y / oldZoom.y) - h + centre.y, h * (newZoom.y - 1.0f));
}

bool GraphViewport::zoomAbout (juce::Point<float> centre, float factor)
{
    if (!std::isfinite (factor))
        return false;

    const auto zoomed = [factor] (float z)
    { return juce::jlimit (1.0f, maxZoom, z * factor); };

    setZoom (centre, { zoomed (zoom.x), zoomed (zoom.y) });
    return true;
}

void GraphViewport::panBy (float dragX, float dragY)
{
    offset.x = limitOffset (offsetAtPanStart.x - dragX, (float) width * (zoom.x - 1.0f));
    offset.y = limitOffset (offsetAtPanStart.y + dragY, (float) height * (zoom.y - 1.0f));
}

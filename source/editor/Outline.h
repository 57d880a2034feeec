#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws the 1-pixel outline of a rectangle as Graphics::drawRect does, edge by edge. JUCE's
    drawRect fills one edge table the size of the whole rectangle; four thin fills touch only the
    edges' pixels, which matters for the many nested outlines of the editor's tables and scales.
    Pixel for pixel the same for whole-pixel rectangles. */
inline void drawOutline (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.fillRect (r.removeFromTop (1.0f));
    g.fillRect (r.removeFromBottom (1.0f));
    g.fillRect (r.removeFromLeft (1.0f));
    g.fillRect (r.removeFromRight (1.0f));
}

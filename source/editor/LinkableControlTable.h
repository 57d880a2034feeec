#pragma once

#include "Outline.h"

#include <juce_graphics/juce_graphics.h>

/** What all columns of one table of linkable controls share: their colours, whether rows are
    separated by lines, and the horizontal inset of their widgets. */
struct LinkableControlTable
{
    juce::Colour backgroundColour{ 0x00000000 };
    juce::Colour lineColour{ 0xffffffff };
    bool drawRowLines = true;
    /** Pixels on each side. */
    float margin = 8.0f;

    /** Paints one column of the table: background, outline and the lines between its rows, four
        rows with a link row, three without. */
    void paintColumn (juce::Graphics& g, int width, int height, bool withLinkRow) const
    {
        g.fillAll (backgroundColour);
        g.setColour (lineColour);
        drawOutline (g, juce::Rectangle<int> (width, height).toFloat());

        if (!drawRowLines)
            return;

        // The bottom edges of these outlines are the row lines.
        const auto numRows = withLinkRow ? 4 : 3;
        const auto row = withLinkRow ? (int) ((float) height * 0.25f) : height / 3;

        for (int i = 1; i < numRows; ++i)
            drawOutline (g, juce::Rectangle<int> (width, i * row).toFloat());
    }
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** What a component writes, for texts that cannot be told apart by their pixels (black on
    black, say): every glyph drawn, with its baseline position and fill colour. */
namespace testsupport
{

struct DrawnGlyph
{
    int glyph;
    juce::Point<float> position; // left end of the baseline, in the component's coordinates
    juce::Colour colour;
    juce::Font font;
};

/** Paints the component at its size with the software renderer and records its glyphs. */
std::vector<DrawnGlyph> recordGlyphs (juce::Component& component);

/** Where `text` was drawn whole, as one run of glyphs in the font it was drawn with and with no
    other glyph of its line next to it: the baseline starts of every such run. */
std::vector<juce::Point<float>> findText (std::vector<DrawnGlyph> const& glyphs, juce::String const& text);

} // namespace testsupport

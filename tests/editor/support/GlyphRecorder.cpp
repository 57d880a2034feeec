/*
 * Records the glyphs a component draws by painting it through a software renderer that notes each
 * glyph before drawing it. recordGlyphs produces the list in drawing order, and findText searches
 * such a list for a text by laying the text out again in the recorded font and comparing glyph
 * numbers.
 */
#include "GlyphRecorder.h"

namespace testsupport
{
namespace
{
class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    RecordingRenderer (juce::Image const& image, std::vector<DrawnGlyph>& glyphsToFill)
        : LowLevelGraphicsSoftwareRenderer (image)
        , glyphs (glyphsToFill)
    {
    }

    void drawGlyph (int glyphNumber, juce::AffineTransform const& transform) override
    {
        // Combines the glyph's own transform with that of the context, so a glyph at x 10 in a
        // child placed at x 40 is recorded at 50.
        const auto full = stack->transform.getTransformWith (transform);
        // Recorded before the base class applies the clip, so a glyph that leaves no pixels is
        // listed too.
        glyphs.push_back ({ glyphNumber, { full.getTranslationX(), full.getTranslationY() }, stack->fillType.colour, getFont() });
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

private:
    std::vector<DrawnGlyph>& glyphs;
};
} // namespace

std::vector<DrawnGlyph> recordGlyphs (juce::Component& component)
{
    std::vector<DrawnGlyph> glyphs;
    // An image needs at least one pixel each way, hence the minimum for components without a size.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true, juce::SoftwareImageType());
    RecordingRenderer renderer (image, glyphs);
    juce::Graphics g (renderer);
    component.paintEntireComponent (g, true);
    return glyphs;
}

std::vector<juce::Point<float>> findText (std::vector<DrawnGlyph> const& glyphs, juce::String const& text)
{
    std::vector<juce::Point<float>> found;

    for (size_t start = 0; start < glyphs.size(); ++start)
    {
        juce::Array<int> expected;
        juce::Array<float> offsets;
        // Glyph numbers belong to a font, so the text is laid out afresh in the font of each
        // possible start.
        glyphs[start].font.getGlyphPositions (text, expected, offsets);

        // Adding on the left avoids an unsigned subtraction that would wrap when fewer glyphs
        // remain than the text needs.
        if (expected.isEmpty() || start + (size_t) expected.size() > glyphs.size())
            continue;

        bool matches = true;

        // One run: the same glyphs on one baseline.
        for (int i = 0; i < expected.size() && matches; ++i)
        {
            const auto& glyph = glyphs[start + (size_t) i];
            matches = glyph.glyph == expected[i] && std::abs (glyph.position.y - glyphs[start].position.y) < 0.01f;
        }

        // A whole text: no other glyph of the same line touches the run at either end.
        const auto first = glyphs[start].position;
        const auto last = glyphs[start + (size_t) expected.size() - 1].position;
        const auto reach = glyphs[start].font.getHeight();
        for (size_t i = 0; i < glyphs.size() && matches; ++i)
        {
            if (i >= start && i < start + (size_t) expected.size())
                continue;

            const auto& other = glyphs[i].position;
            // With a font height of 15 and a run whose glyphs start at 100 to 130, another glyph
            // on that line from 85 to 145 rejects the run.
            matches = std::abs (other.y - first.y) >= 0.01f || other.x < first.x - reach || other.x > last.x + reach;
        }

        if (matches)
            found.push_back (first);
    }

    return found;
}

} // namespace testsupport

/*
 * Draws two level meters whose bars, scale ticks and held marks share one centre line, and asks
 * for a repaint only when there is something new. A timer tick takes a bit snapshot of the sources
 * and compares it with the one behind the last request; reset() gets the next visible tick through
 * by setting changedSinceRepaint. paint() loads the sources afresh, and it is there, not in the
 * tick, that the held extremes grow. signedMapping() gives the lengths of ticks, bars and marks
 * alike, which keeps them aligned.
 */
#include "GainVuMeter.h"

#include "Outline.h"

#include <cmath>
#include <cstring>

namespace
{
// Texts sit in whole-pixel rectangles.
void drawText (juce::Graphics& g, juce::String const& text, float x, float y, float width, float height)
{
    g.drawText (text, juce::Rectangle<int> ((int) x, (int) y, (int) width, (int) height), juce::Justification::centred, true);
}

juce::String format (float value)
{
    return juce::String (value, 1);
}
} // namespace

GainVuMeter::GainVuMeter (std::array<std::atomic<float>*, 2> levelsToShow,
                          float rangeToShow,
                          std::function<float (float)> mappingToUse,
                          juce::Colour centreColourToUse,
                          juce::Colour endColourToUse,
                          juce::Colour extraColourToUse)
    : extraColour (extraColourToUse)
    , range (rangeToShow)
    , mapping (std::move (mappingToUse))
    , levels (levelsToShow)
    , centreColour (centreColourToUse)
    , endColour (endColourToUse)
{
    // Runs resized() at once, which builds the gradients and clears the extremes, so the colours
    // must be initialised before this.
    setSize (16, 128);
    startTimer (50);
}

GainVuMeter::~GainVuMeter()
{
    stopTimer();
}

void GainVuMeter::setColours (juce::Colour newCentreColour, juce::Colour newEndColour)
{
    centreColour = newCentreColour;
    endColour = newEndColour;
    updateGradients();
}

void GainVuMeter::updateGradients()
{
    // The gradients are fixed to the component, not to the bar, so a short bar shows only the
    // colours near the centre. At a height of 128 the upper one runs from 64 to 0 with yellow at
    // 32.
    const auto centre = (float) getHeight() / 2.0f;
    upGradient = juce::ColourGradient (centreColour, 0.0f, centre, endColour, 0.0f, 0.0f, false);
    downGradient = juce::ColourGradient (centreColour, 0.0f, centre, endColour, 0.0f, (float) getHeight(), false);
    upGradient.addColour (0.5, juce::Colours::yellow);
    downGradient.addColour (0.5, juce::Colours::yellow);
}

void GainVuMeter::reset()
{
    // Starting from 0 keeps the held maximum at or above the centre and the minimum at or below
    // it.
    for (int k = 0; k < 2; ++k)
        minValues[k] = maxValues[k] = 0.0f;

    changedSinceRepaint = true;
}

void GainVuMeter::resized()
{
    updateGradients();
    reset();
}

void GainVuMeter::mouseDown (juce::MouseEvent const&)
{
    reset();
}

void GainVuMeter::timerCallback()
{
    // A meter nobody sees, or one whose values did not move, costs nothing.
    if (!isShowing())
        return;

    const auto shown = readLevels();

    if (!changedSinceRepaint && shown == lastRepaintedLevels)
        return;

    // paint() may load a newer value than this snapshot; the next tick then finds a difference and
    // repaints again.
    lastRepaintedLevels = shown;
    changedSinceRepaint = false;
    repaint();
}

GainVuMeter::LevelBits GainVuMeter::readLevels() const noexcept
{
    // Compared bit for bit, so that a source stuck at NaN counts as unchanged.
    LevelBits bits{};

    for (size_t k = 0; k < 2; ++k)
        if (levels[k] != nullptr)
        {
            const auto value = levels[k]->load();
            std::memcpy (&bits[k], &value, sizeof (value));
            // Bit 32 lies beyond the float's own bits, so a present source at 0.0 differs from a
            // missing one, which stays 0.
            bits[k] |= 1ull << 32;
        }

    return bits;
}

// Maps the magnitude and puts the sign back afterwards, so a mapping such as the square root never
// sees a negative number: -0.25 gives -0.5.
float GainVuMeter::signedMapping (float normalised) const
{
    const auto magnitude = juce::jmin (1.0f, std::abs (normalised));
    const auto length = mapping ? mapping (magnitude) : magnitude;
    // A mapping that gives no number draws nothing rather than a bar of undefined length.
    if (!std::isfinite (length))
        return 0.0f;

    return normalised < 0.0f ? -length : length;
}

// Called with a positive value, draws that tick and then calls itself once for the negative twin.
// With the square root mapping, a height of 128 and a range of 24, 6 dB lands at y = 32 and -6 dB
// at y = 96.
void GainVuMeter::paintTick (juce::Graphics& g, int decibels)
{
    if ((float) std::abs (decibels) > range)
        return;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto c = width / 3.0f;
    const auto h = height * 0.5f;
    const auto r = (float) decibels / range;
    const auto y = juce::jlimit (0.0f, height, std::trunc (h - signedMapping (r) * h));

    g.setColour (lineColour);
    float labelY;

    if (decibels > 0)
    {
        drawOutline (g, { 0.0f, y, width, h - y });
        labelY = y;
    }
    else
    {
        drawOutline (g, { 0.0f, h, width, y - h });
        labelY = y - 16.0f;
    }

    g.setColour (textColour);
    drawText (g, (decibels > 0 ? "+" : "-") + juce::String (std::abs (decibels)), c, labelY, c, 16.0f);

    if (decibels > 0)
        paintTick (g, -decibels);
}

void GainVuMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto c = width / 3.0f;
    const auto h = height * 0.5f;

    g.setFont ((float) fontHeight);
    g.fillAll (backgroundColour);
    g.setColour (lineColour);

    for (auto decibels : { 1, 3, 6, 12, 24, 36 })
        paintTick (g, decibels);

    // Covers the outer thirds of the full-width tick outlines, leaving the scale in the middle;
    // the bars must come after this.
    g.setColour (juce::Colours::black);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, c, height));
    g.fillRect (juce::Rectangle<float> (2.0f * c, 0.0f, c, height));

    // A range that is not a positive number leaves only the frame.
    const auto validRange = range > 0.0f && std::isfinite (range);

    for (int k = 0; k < 2 && validRange; ++k)
    {
        const auto x = k == 0 ? 0.0f : 2.0f * c;
        const auto* source = levels[(size_t) k];
        // NaN stands for a missing source too: no bar or number is drawn, but the held marks still
        // are.
        const auto level = source != nullptr ? source->load() : std::nanf ("");
        const auto hasLevel = !std::isnan (level);

        if (hasLevel)
        {
            const auto v = level < -range ? -range : juce::jmin (range, level);
            // Only values that reach a paint count towards the extremes; a peak that comes and
            // goes between two paints is not held.
            minValues[k] = juce::jmin (minValues[k], v);
            maxValues[k] = juce::jmax (maxValues[k], v);

            const auto bar = signedMapping (v / range);

            if (bar > 0.0f)
            {
                g.setGradientFill (upGradient);
                g.fillRect (juce::Rectangle<float> (x, (1.0f - bar) * h, c, bar * h));
            }
            else
            {
                g.setGradientFill (downGradient);
                g.fillRect (juce::Rectangle<float> (x, h, c, -bar * h));
            }
        }

        // Highest mark.
        g.setGradientFill (upGradient);
        // maxValues never falls below 0, so this mark stays in the upper half.
        const auto yMax = h * (1.0f - signedMapping (juce::jmin (maxValues[k] / range, 1.0f)));

        if (yMax < 4.0f)
            g.fillRect (juce::Rectangle<float> (x, 0.0f, c, 4.0f));
        else
            g.drawLine (x, yMax, x + c, yMax, 1.0f);

        // The number needs 24 pixels above the mark, and the mark must keep clear of the current
        // value printed at the centre.
        if (yMax >= 24.0f && yMax < h - 20.0f)
            drawText (g, format (maxValues[k]), x, yMax - 24.0f, c, 20.0f);

        // Lowest mark.
        g.setGradientFill (downGradient);
        // Not above 0, so its magnitude is mapped and added downwards: a minimum of -6 in a range
        // of 24 and a height of 128 gives yMin = 96 with the square root mapping.
        const auto m = minValues[k] / range;
        const auto yMin = h * (1.0f + signedMapping (m > -1.0f ? std::abs (m) : 1.0f));

        if (yMin > height - 4.0f)
            g.fillRect (juce::Rectangle<float> (x, height - 4.0f, c, 4.0f));
        else
            g.drawLine (x, yMin, x + c, yMin, 1.0f);

        if (yMin + 24.0f < height && yMin > h + 20.0f)
            drawText (g, format (minValues[k]), x, yMin + 4.0f, c, 20.0f);

        if (hasLevel)
        {
            const auto v = level < -range ? -range : juce::jmin (range, level);
            g.setColour (juce::Colours::black);

            // Values closer to 0 than 0.1 print no number.
            if (v >= 0.1f)
                drawText (g, format (v), x, h - 18.0f, c, 20.0f);
            else if (v <= -0.1f)
                drawText (g, format (v), x, h + 2.0f, c, 20.0f);
        }
    }

    g.setColour (lineColour);
    drawOutline (g, getLocalBounds().toFloat());
    drawOutline (g, { c, 0.0f, c, height });
}

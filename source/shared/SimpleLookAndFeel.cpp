/*
 * Draws toggle buttons and rotary sliders from the size members, which are read afresh at each
 * draw, and from colours looked up through the component. Those lookups reach the table that
 * apply() fills, unless a component sets a colour of its own. Toggle box geometry is shared
 * between the drawing and the two methods that layouts ask, so these must change together.
 */
#include "SimpleLookAndFeel.h"

#include <cmath>

namespace
{
constexpr float disabledOpacity = 0.5f;

// A circular arc, angles clockwise from twelve o'clock, as cubic Bezier segments of at most a
// quarter turn (control points at 4/3 tan (span / 4) of the radius along the tangents; the
// curve strays from the circle by under 0.03 % of the radius). The stroker flattens curves to
// what the radius needs, where JUCE's centred arc puts a corner every 0.05 radians at any size
// and a small knob pays for a hundred joints.
void addArc (juce::Path& path, juce::Point<float> centre, float radius, float fromRadians, float toRadians)
{
    // Screen y grows downwards, hence the negated cosine: angle 0 gives (0, -1), straight above
    // the centre, and a quarter turn gives (1, 0), to its right.
    const auto pointAt = [&] (float angle)
    { return centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius; };
    // The derivative of pointAt for a unit radius, so it points the way the angle grows.
    const auto tangentAt = [] (float angle)
    { return juce::Point<float> (std::cos (angle), std::sin (angle)); };

    path.startNewSubPath (pointAt (fromRadians));

    const auto span = toRadians - fromRadians;
    // The small allowance keeps rounding from adding a segment when the span is a whole number of
    // quarter turns. A span of 1.6 pi is 3.2 quarters and gets four segments of 0.4 pi each. An
    // empty span still counts as one segment, so the division below never meets a zero.
    const auto numSegments = juce::jmax (1, (int) std::ceil (std::abs (span) / juce::MathConstants<float>::halfPi - 1.0e-4f));
    const auto step = span / (float) numSegments;
    // For a quarter turn this is about 0.552 of the radius. It takes the sign of the step, so an
    // arc running anticlockwise gets its control points on the correct side too.
    const auto handle = radius * 4.0f / 3.0f * std::tan (step / 4.0f);

    for (int i = 0; i < numSegments; ++i)
    {
        const auto a0 = fromRadians + step * (float) i;
        // The last segment ends on the exact angle asked for, not on a sum of rounded steps.
        const auto a1 = i == numSegments - 1 ? toRadians : a0 + step;
        path.cubicTo (pointAt (a0) + tangentAt (a0) * handle, pointAt (a1) - tangentAt (a1) * handle, pointAt (a1));
    }
}

void setColourFor (juce::Graphics& g, juce::Component const& component, juce::Colour colour)
{
    g.setColour (colour);

    // Has to follow setColour, which would put the colour's own opacity back.
    if (!component.isEnabled())
        g.setOpacity (disabledOpacity);
}
} // namespace

SimpleLookAndFeel::SimpleLookAndFeel()
{
    // Runs with the members' default colours, so an owner that changes one of them afterwards must
    // call apply() again.
    apply();
}

SimpleLookAndFeel::~SimpleLookAndFeel() = default;

void SimpleLookAndFeel::apply()
{
    const juce::Colour white{ 0xffffffff };
    const juce::Colour black{ 0xff000000 };
    const juce::Colour darkGrey{ 0xff555555 };
    const juce::Colour grey{ 0xff808080 };

    setColour (juce::Label::textColourId, textColour);
    setColour (juce::Slider::thumbColourId, thumbColour);
    setColour (juce::Slider::rotarySliderFillColourId, rotaryFillColour);
    setColour (juce::Slider::rotarySliderOutlineColourId, rotaryOutlineColour);
    setColour (juce::Slider::textBoxTextColourId, white);
    setColour (juce::Slider::textBoxBackgroundColourId, black);
    setColour (juce::Slider::textBoxHighlightColourId, darkGrey);
    setColour (juce::Slider::textBoxOutlineColourId, darkGrey);
    setColour (juce::ComboBox::arrowColourId, white);
    setColour (juce::ComboBox::backgroundColourId, black);
    setColour (juce::ComboBox::textColourId, white);
    setColour (juce::ComboBox::buttonColourId, white);
    setColour (juce::ComboBox::outlineColourId, grey);
    setColour (juce::ComboBox::focusedOutlineColourId, white);
    setColour (juce::PopupMenu::backgroundColourId, black);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, darkGrey);
    setColour (juce::PopupMenu::textColourId, white);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    // drawToggleButton takes the box outline from the tickDisabled colour, so outline, tick and
    // caption all follow textColour.
    setColour (juce::ToggleButton::textColourId, textColour);
    setColour (juce::ToggleButton::tickColourId, textColour);
    setColour (juce::ToggleButton::tickDisabledColourId, textColour);
}

juce::Font SimpleLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return { fontSize, fontStyle };
}

namespace
{
constexpr float toggleOutline = 1.0f;
}

juce::Rectangle<float> SimpleLookAndFeel::getToggleBoxArea (int buttonHeight) const noexcept
{
    const auto side = toggleBoxSize;
    // With a side of 18 in a button 30 high, the box starts at (4, 6) and the area with its
    // outline at (3.5, 5.5), 19 each way. A button lower than the box gives a negative top.
    return juce::Rectangle<float> (4.0f, ((float) buttonHeight - side) * 0.5f, side, side).expanded (0.5f * toggleOutline);
}

int SimpleLookAndFeel::toggleButtonHeight() const noexcept
{
    // A side of 18 gives 19 + 2 = 21. At that height the box top is at 1.5 and the outline's outer
    // edge at 1, which leaves the spare pixel.
    return (int) std::ceil (toggleBoxSize + toggleOutline) + 2;
}

void SimpleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto side = toggleBoxSize;
    const auto boxTop = ((float) button.getHeight() - side) * 0.5f;

    // The outline is centred on the box's edge: getToggleBoxArea() holds its outer half too.
    setColourFor (g, button, button.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle ({ 4.0f, boxTop, side, side }, 4.0f, toggleOutline);

    if (button.getToggleState())
    {
        setColourFor (g, button, button.findColour (juce::ToggleButton::tickColourId));
        const auto tick = getTickShape (0.75f);
        // For a side of 18 this is 10 by 8, set in by 4 at the left and right and by 5 above and
        // below. The limits at zero matter for sides under 10, which would give a negative size.
        // The tick is stretched to this area without keeping its proportions.
        const juce::Rectangle<float> tickArea{ 8.0f, boxTop + 5.0f, juce::jmax (0.0f, side - 8.0f), juce::jmax (0.0f, side - 10.0f) };
        g.fillPath (tick, tick.getTransformToScaleToFit (tickArea, false));
    }

    setColourFor (g, button, button.findColour (juce::ToggleButton::textColourId));
    g.setFont ({ fontSize, fontStyle });

    // The box ends at side + 4, so the text starts 6 pixels to the right of it.
    const auto textArea = button.getLocalBounds().withTrimmedLeft (juce::roundToInt (side) + 10).withTrimmedRight (2);
    g.drawFittedText (button.getButtonText(), textArea, juce::Justification::centredLeft, 10, 0.0f);
}

juce::Font SimpleLookAndFeel::getLabelFont (juce::Label& label)
{
    // Null for a label without a parent; both casts then give null and the general font is used.
    auto* parent = label.getParentComponent();

    // A slider's label is its value text box.
    if (dynamic_cast<juce::Slider*> (parent) != nullptr)
        return { sliderFontSize, juce::Font::plain };

    if (dynamic_cast<juce::ComboBox*> (parent) != nullptr)
        return { fontSize, juce::Font::plain };

    return { fontSize, fontStyle };
}

void SimpleLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                          int x,
                                          int y,
                                          int width,
                                          int height,
                                          float position,
                                          float startAngle,
                                          float endAngle,
                                          juce::Slider& slider)
{
    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // Rectangle::reduced stops at an empty side instead of going negative.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (rotaryMargin);

    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto toAngle = startAngle + position * (endAngle - startAngle);
    const auto lineW = juce::jmin (8.0f, radius * 0.5f);
    // Half a line further in, so that the stroke's outer edge lies on the radius. The thumb is two
    // lines wide and reaches half a line beyond it, into the margin.
    const auto arcRadius = radius - lineW * 0.5f;
    const auto centre = bounds.getCentre();
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    addArc (background, centre, arcRadius, startAngle, endAngle);
    setColourFor (g, slider, outline);
    g.strokePath (background, stroke);

    // A disabled slider shows no value arc; its position is still told by the thumb, drawn at half
    // opacity.
    if (slider.isEnabled())
    {
        juce::Path value;
        addArc (value, centre, arcRadius, startAngle, toAngle);
        g.setColour (fill);
        g.strokePath (value, stroke);
    }

    // Angles run clockwise from twelve o'clock.
    const auto thumbDiameter = lineW * 2.0f;
    // cos and sin count from three o'clock, so a quarter turn is taken off. The result is the
    // point where addArc ends the value arc.
    const juce::Point<float> thumbCentre{ centre.x + arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                          centre.y + arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi) };
    setColourFor (g, slider, slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumbCentre));
}

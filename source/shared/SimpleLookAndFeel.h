#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Velmora's drawing style: a fixed palette, bold fonts outside sliders and combo boxes, a
    rounded tick box for toggle buttons and arc-shaped rotary sliders with a round thumb.

    The processor owns one and installs it as JUCE's default look and feel, so every editor
    draws with it without setting it. Message thread only.
*/
class SimpleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SimpleLookAndFeel();
    ~SimpleLookAndFeel() override;

    /** Writes the member colours and the fixed palette into the colour table. */
    void apply();

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawToggleButton (juce::Graphics& g,
                           juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    /** Where drawToggleButton draws the tick box in a button of `buttonHeight`, outline and all,
        in the button's coordinates. Its size is fixed, so a layout must make the button tall
        enough to hold it (toggleButtonHeight()). */
    [[nodiscard]] juce::Rectangle<float> getToggleBoxArea (int buttonHeight) const noexcept;

    /** The least height of a toggle button that holds its whole box with a pixel to spare
        above and below. */
    [[nodiscard]] int toggleButtonHeight() const noexcept;

    /** Plain at sliderFontSize in a slider's text box, plain at fontSize in a combo box, and
        fontSize in fontStyle anywhere else. */
    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    // Heights in pixels; the owner scales them right after construction.
    float fontSize = 18.0f;
    float sliderFontSize = 15.0f;
    int fontStyle = juce::Font::bold;
    float toggleBoxSize = 18.0f;
    float rotaryMargin = 10.0f;
    // Reach the colour table only through apply().
    juce::Colour textColour{ 0xffffffff };
    juce::Colour rotaryFillColour{ 0xff0000ff };
    juce::Colour rotaryOutlineColour{ 0xff8a2be2 };
    juce::Colour thumbColour{ 0xffff00ff };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLookAndFeel)
};

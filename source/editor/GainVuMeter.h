#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

/**
    Two bipolar bar meters, one per channel, with a dB scale between them. A bar grows up from
    the centre for positive values and down for negative ones; lines mark the highest and lowest
    value seen since the last reset (a click, or a resize), and the current value is printed
    beside the centre. Values are clamped to ±range; `mapping` turns a magnitude in 0..1 into a
    bar length in 0..1.

    The sources are read with one atomic load each per paint; a missing source or a value that is
    not a number draws no bar. Looks at its sources every 50 ms and repaints when they moved,
    after a reset, and never while it is not showing. Message thread only.
*/
class GainVuMeter : public juce::Component,
                    public juce::Timer
{
public:
    GainVuMeter (
        std::array<std::atomic<float>*, 2> levels,
        float range,
        std::function<float (float)> mapping = [] (float x)
        { return std::sqrt (x); },
        juce::Colour centreColour = juce::Colours::green,
        juce::Colour endColour = juce::Colours::red,
        juce::Colour extraColour = juce::Colours::black);
    ~GainVuMeter() override;

    void mouseDown (juce::MouseEvent const& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Replaces the bar colours at the centre and at the ends. */
    void setColours (juce::Colour centreColour, juce::Colour endColour);
    void updateGradients();

    /** Clears the held extremes. */
    void reset();

    /** Lowest and highest clamped value of a channel since the last reset, in dB. */
    [[nodiscard]] float getMinValue (int channel) const noexcept { return minValues[channel]; }
    [[nodiscard]] float getMaxValue (int channel) const noexcept { return maxValues[channel]; }

    juce::Colour extraColour;
    /** Filled behind everything; the owner may set it. */
    juce::Colour backgroundColour = juce::Colours::transparentBlack;

    /** Repaints when a source changed since the last repaint or the extremes were reset, and
        the meter is showing; the timer runs every 50 ms for the meter's whole life. */
    void timerCallback() override;

private:
    /** Per source, its value's bits and a flag for its presence. */
    using LevelBits = std::array<std::uint64_t, 2>;
    [[nodiscard]] LevelBits readLevels() const noexcept;

    void paintTick (juce::Graphics& g, int decibels);
    [[nodiscard]] float signedMapping (float normalised) const;

    juce::Colour textColour = juce::Colours::lightgrey;
    juce::Colour lineColour = juce::Colours::grey;
    int fontHeight = 10;
    float range;
    std::function<float (float)> mapping;
    std::array<std::atomic<float>*, 2> levels;
    juce::Colour centreColour;
    juce::Colour endColour;
    juce::ColourGradient upGradient;
    juce::ColourGradient downGradient;
    float minValues[2]{};
    float maxValues[2]{};
    LevelBits lastRepaintedLevels{};
    bool changedSinceRepaint = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainVuMeter)
};

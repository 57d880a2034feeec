/*
 * Sets the slider's style through the base class's set-up step, which runs before the slider is
 * bound to its parameter.
 */
#include "AttachedSlider.h"

AttachedSlider::AttachedSlider (juce::Component& ownerToUse,
                                juce::AudioProcessorValueTreeState& tree,
                                juce::String const& parameterID,
                                juce::Slider::SliderStyle style)
    : Attached (ownerToUse, tree, parameterID, [style] (juce::Slider& slider)
                { slider.setSliderStyle (style); })
{
}

/*
 * Sets the style in the base class's set-up callback, so it is in place before the attachment
 * binds the slider.
 */
#include "AttachedSlider.h"

AttachedSlider::AttachedSlider (juce::Component& ownerToUse,
                                juce::AudioProcessorValueTreeState& tree,
                                juce::String const& parameterID,
                                juce::Slider::SliderStyle style)
    : Attached (ownerToUse, tree, parameterID, [style] (NumberSlider& slider)
                { slider.setSliderStyle (style); })
{
}

#pragma once

#include "Attached.h"

/** A slider of the given style, bound to a parameter by ID. */
class AttachedSlider : public Attached<juce::Slider, juce::AudioProcessorValueTreeState::SliderAttachment>
{
public:
    AttachedSlider (juce::Component& owner,
                    juce::AudioProcessorValueTreeState& valueTreeState,
                    juce::String const& parameterID,
                    juce::Slider::SliderStyle style);
};

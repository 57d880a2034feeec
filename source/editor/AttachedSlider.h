#pragma once

#include "Attached.h"
#include "NumberSlider.h"

/** A slider of the given style, bound to a parameter by ID. */
class AttachedSlider : public Attached<NumberSlider, juce::AudioProcessorValueTreeState::SliderAttachment>
{
public:
    AttachedSlider (juce::Component& owner,
                    juce::AudioProcessorValueTreeState& valueTreeState,
                    juce::String const& parameterID,
                    juce::Slider::SliderStyle style);
};

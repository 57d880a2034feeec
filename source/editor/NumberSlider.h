#pragma once

#include "NumberText.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A slider whose text box takes only a finite number, optionally followed by the box's own
    suffix; any other text leaves the value as it was, and the box shows it again. Message thread
    only.
*/
class NumberSlider : public juce::Slider
{
public:
    double getValueFromText (const juce::String& text) override
    {
        const auto number = parseNumberText (text, getTextValueSuffix());

        if (!number)
            return getValue();

        // Clamped before it is written out, so the framework's parser only sees a short number.
        const auto clamped = juce::jlimit (getMinimum(), getMaximum(), *number);
        return juce::Slider::getValueFromText (juce::String (clamped, 17));
    }
};

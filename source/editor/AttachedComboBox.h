#pragma once

#include "Attached.h"

/** A combo box with the given items, numbered from 1 as JUCE's choice attachments expect, bound
    to a parameter by ID. */
class AttachedComboBox : public Attached<juce::ComboBox, juce::AudioProcessorValueTreeState::ComboBoxAttachment>
{
public:
    AttachedComboBox (juce::Component& owner,
                      juce::AudioProcessorValueTreeState& valueTreeState,
                      juce::String const& parameterID,
                      juce::StringArray const& items);
};

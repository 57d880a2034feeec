#pragma once

#include "LinkableControl.h"

/** A linkable column of two combo boxes with the same choices, numbered from 1, and a link
    switch. */
class LinkableComboBox : public LinkableControl<AttachedComboBox>
{
public:
    LinkableComboBox (juce::AudioProcessorValueTreeState& valueTreeState,
                      juce::String const& caption,
                      juce::String const& linkParameterID,
                      juce::String const& channel0ParameterID,
                      juce::String const& channel1ParameterID,
                      juce::StringArray const& choices);
};

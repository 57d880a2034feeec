#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The framework's float, choice and bool parameters, except that a value which is not a finite
    number leaves the parameter exactly as it was. Every host format, the state restore and the
    attachments end in setValue, which refuses such a value; the LV2 client first converts the
    host's plain value through the parameter's range, whose snapping gives the current value for
    one that is not finite. The ranges convert exactly as the framework's own. Text that is not a
    number (a host's generic editor) leaves the value as it is too. Any thread, as the
    framework's own.
*/
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, juce::NormalisableRange<float> normalisableRange, float defaultValue);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    void setValue (float newValue) override;
    float getValueForText (const juce::String& text) const override;

    juce::NormalisableRange<float> guardedRange;
};

class FiniteChoiceParameter : public juce::AudioParameterChoice
{
public:
    FiniteChoiceParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, const juce::StringArray& choicesToUse, int defaultIndex);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    void setValue (float newValue) override;

    juce::NormalisableRange<float> guardedRange;
};

class FiniteBoolParameter : public juce::AudioParameterBool
{
public:
    FiniteBoolParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    void setValue (float newValue) override;

    juce::NormalisableRange<float> guardedRange;
};

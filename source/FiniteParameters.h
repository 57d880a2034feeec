#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The framework's float, choice and bool parameters, except that a value which is not a finite
    number leaves the parameter exactly as it was. Every host format, the state restore and the
    attachments end in setValue, so this is the one place that sees every value. Text that is
    not a number (a host's generic editor) leaves the value as it is too. Any thread, as the
    framework's own.
*/
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

private:
    void setValue (float newValue) override;
    float getValueForText (const juce::String& text) const override;
};

class FiniteChoiceParameter : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

private:
    void setValue (float newValue) override;
};

class FiniteBoolParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    void setValue (float newValue) override;
};

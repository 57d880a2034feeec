#include "FiniteParameters.h"

#include "NumberText.h"

#include <atomic>
#include <cmath>
#include <functional>

namespace
{
// The framework keeps each parameter's value in a private member and offers no way to refuse a
// value, so an override cannot hand a good value on to the framework's own setValue. The member
// is reached instead through an explicit instantiation, where access is not checked; each
// setValue below then does exactly what the framework's does.
template <typename Tag, typename Tag::Type member>
struct ValueMember
{
    friend typename Tag::Type valueMemberOf (Tag) { return member; }
};

struct FloatValue
{
    using Type = std::atomic<float> juce::AudioParameterFloat::*;
    friend Type valueMemberOf (FloatValue);
};

struct ChoiceValue
{
    using Type = std::atomic<float> juce::AudioParameterChoice::*;
    friend Type valueMemberOf (ChoiceValue);
};

struct BoolValue
{
    using Type = std::atomic<float> juce::AudioParameterBool::*;
    friend Type valueMemberOf (BoolValue);
};

template struct ValueMember<FloatValue, &juce::AudioParameterFloat::value>;
template struct ValueMember<ChoiceValue, &juce::AudioParameterChoice::value>;
template struct ValueMember<BoolValue, &juce::AudioParameterBool::value>;

// The framework's range, unchanged, except that snapping a value that is not finite gives the
// parameter's current plain value.
juce::NormalisableRange<float> guard (const juce::NormalisableRange<float>& original, std::function<float()> currentValue)
{
    juce::NormalisableRange<float> guarded (
        original.start,
        original.end,
        [original] (float, float, float proportion)
        { return original.convertFrom0to1 (proportion); },
        [original] (float, float, float value)
        { return original.convertTo0to1 (value); },
        [original, currentValue = std::move (currentValue)] (float, float, float value)
        { return std::isfinite (value) ? original.snapToLegalValue (value) : currentValue(); });
    guarded.interval = original.interval;
    guarded.skew = original.skew;
    guarded.symmetricSkew = original.symmetricSkew;
    return guarded;
}
} // namespace

FiniteFloatParameter::FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, juce::NormalisableRange<float> normalisableRange, float defaultValue)
    : juce::AudioParameterFloat (parameterID, parameterName, std::move (normalisableRange), defaultValue)
    , guardedRange (guard (juce::AudioParameterFloat::getNormalisableRange(), [this]
                           { return get(); }))
{
}

void FiniteFloatParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    // Clamped first, as the range does, but without its debug assertion: a host may send any
    // number, and the framework's clients pass it on unchecked.
    this->*valueMemberOf (FloatValue{}) = convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue));
    valueChanged (get());
}

float FiniteFloatParameter::getValueForText (const juce::String& text) const
{
    const auto number = parseNumberText (text);
    return number ? convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, *number)) : convertTo0to1 (get());
}

FiniteChoiceParameter::FiniteChoiceParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, const juce::StringArray& choicesToUse, int defaultIndex)
    : juce::AudioParameterChoice (parameterID, parameterName, choicesToUse, defaultIndex)
    , guardedRange (guard (juce::AudioParameterChoice::getNormalisableRange(), [this]
                           { return (float) getIndex(); }))
{
}

void FiniteChoiceParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    this->*valueMemberOf (ChoiceValue{}) = convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue));
    valueChanged (getIndex());
}

FiniteBoolParameter::FiniteBoolParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue)
    : juce::AudioParameterBool (parameterID, parameterName, defaultValue)
    , guardedRange (guard (juce::AudioParameterBool::getNormalisableRange(), [this]
                           { return get() ? 1.0f : 0.0f; }))
{
}

void FiniteBoolParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    // Kept within the range, 0 to 1, which the framework does not do; the switch reads the same.
    this->*valueMemberOf (BoolValue{}) = juce::jlimit (0.0f, 1.0f, newValue);
    valueChanged (get());
}

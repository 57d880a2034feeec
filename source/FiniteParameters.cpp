#include "FiniteParameters.h"

#include "NumberText.h"

#include <atomic>
#include <cmath>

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
} // namespace

void FiniteFloatParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    this->*valueMemberOf (FloatValue{}) = convertFrom0to1 (newValue);
    valueChanged (get());
}

float FiniteFloatParameter::getValueForText (const juce::String& text) const
{
    const auto number = parseNumberText (text);
    return number ? convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, *number)) : convertTo0to1 (get());
}

void FiniteChoiceParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    this->*valueMemberOf (ChoiceValue{}) = convertFrom0to1 (newValue);
    valueChanged (getIndex());
}

void FiniteBoolParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;

    this->*valueMemberOf (BoolValue{}) = newValue;
    valueChanged (get());
}

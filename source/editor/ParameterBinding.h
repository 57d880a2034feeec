#pragma once

#include "SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    What the window binds its widgets by, read from the parameter objects themselves, so that no
    ID or choice label is typed twice. An absent parameter gives an empty ID (a widget bound to
    it stays unbound) and no choices.
*/
[[nodiscard]] inline juce::String idOf (juce::RangedAudioParameter const* parameter)
{
    return parameter != nullptr ? parameter->getParameterID() : juce::String();
}

[[nodiscard]] inline juce::String idOf (WrappedBoolParameter const& switchParameter)
{
    return switchParameter.boolParameter != nullptr ? idOf (switchParameter.boolParameter) : idOf (switchParameter.floatParameter);
}

/** The ID of a linkable parameter's channel 0 or 1. */
template <class T>
[[nodiscard]] juce::String idOf (LinkableParameter<T> const& parameter, int channel)
{
    return idOf (parameter.channelParameters[(size_t) channel]);
}

[[nodiscard]] inline juce::StringArray choicesOf (juce::AudioParameterChoice const* parameter)
{
    return parameter != nullptr ? parameter->choices : juce::StringArray();
}

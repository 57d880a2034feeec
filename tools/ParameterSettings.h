#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** A parameter and the plain value, in its own units, to give it. */
struct ResolvedSetting
{
    juce::RangedAudioParameter* parameter = nullptr;
    float plainValue = 0.0f;
};

/**
    Finds the parameter named by a setting and parses its value: a number in the parameter's
    units within its range, a choice by name or index, a switch as 0 or 1. Throws RenderError
    (bad input) naming the parameter and what it accepts.
*/
[[nodiscard]] ResolvedSetting resolveSetting (const juce::AudioProcessor& processor, const ParameterSetting& setting);

/** Resolves every setting first, so that a bad one changes nothing, then applies them in order. */
void applySettings (juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings);

/** What a parameter accepts, e.g. "-48 to 48 dB in steps of 0.01" or "one of "1x", "2x"". */
[[nodiscard]] juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter);

/** One line per parameter in host order: index, ID, accepted values and default. */
[[nodiscard]] juce::String listParameters (const juce::AudioProcessor& processor);

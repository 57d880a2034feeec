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

/**
    Warnings for settings that the processor, as it is now set, ignores: a channel-1 value while
    its group or knot is linked (channel 1 then follows channel 0), and any value of a knot that
    is not enabled. Each names the switch to change. Call after applying the settings, so that
    their order on the command line does not matter.
*/
[[nodiscard]] juce::StringArray findIgnoredSettings (const juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings);

/**
    Warnings for the entries of a saved state that the processor does not take as given: values
    outside their parameter's range, naming the value given and the value it was clamped to, and
    parameter entries of an ID that no parameter has, which it ignores. Call right after restoring the state into
    the processor, whose values are the clamped ones. Values that are not finite numbers are
    refused by readStateFile before this.
*/
[[nodiscard]] juce::StringArray findStateWarnings (const juce::AudioProcessor& processor, const juce::XmlElement& state);

/** What a parameter accepts, e.g. "-48 to 48 dB in steps of 0.01" or "one of "1x", "2x"". */
[[nodiscard]] juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter);

/** One line per parameter in host order: index, ID, accepted values and default. */
[[nodiscard]] juce::String listParameters (const juce::AudioProcessor& processor);

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** One parameter of a factory preset and its plain value, in the parameter's own units (a
    choice by its index, a switch as 0 or 1). */
struct PresetValue
{
    const char* id;
    float value;
};

/**
    A factory preset: a name, what it is for, and the parameters it sets; every other parameter
    stays at its default.
*/
struct FactoryPreset
{
    const char* name;
    const char* purpose;
    std::vector<PresetValue> values;

    /** The preset as a saved parameter tree of type `stateType`: one entry per value given, so
        that restoring it puts every other parameter back to its default. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> makeState (const juce::String& stateType) const;
};

/** The factory presets, in the order the window lists them. */
[[nodiscard]] const std::vector<FactoryPreset>& getFactoryPresets();

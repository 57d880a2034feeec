#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "StateValidation.h"

#include "PlainValues.h"
#include "PresetRendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
std::unique_ptr<juce::XmlElement> stateOf (const FactoryPreset& preset, VelmoraAudioProcessor& processor)
{
    return preset.makeState (processor.parameters.apvts->state.getType().toString());
}

float plainValueOf (juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}
} // namespace

// A preset that names a parameter the plug-in does not have, or a value the parameter cannot
// take, would be silently dropped or clamped on load.
TEST (FactoryPresets, nameEveryParameterOnceWithAValueItTakesExactly)
{
    VelmoraAudioProcessor processor;
    std::set<juce::String> names;

    for (const auto& preset : getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (isValidPresetName (preset.name));
        EXPECT_TRUE (names.insert (preset.name).second) << "two presets share the name";
        EXPECT_GT (juce::String (preset.purpose).length(), 20);

        std::set<juce::String> ids;
        for (const auto& [id, value] : preset.values)
        {
            SCOPED_TRACE (id);
            auto* parameter = processor.parameters.apvts->getParameter (id);
            ASSERT_NE (parameter, nullptr);
            EXPECT_TRUE (ids.insert (id).second) << "set twice";

            // The value survives the trip through the normalised range and its step unchanged,
            // within the float rounding of the range's mapping (1e-4 of a unit, relative above 1).
            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (value, range.start);
            EXPECT_LE (value, range.end);
            EXPECT_NEAR (range.convertFrom0to1 (range.convertTo0to1 (value)), value, 1.0e-4f * juce::jmax (1.0f, std::abs (value)));
        }
    }
}

// Each preset starts from the defaults: applied over a processor whose every parameter was
// moved, the parameters it does not name are back at their defaults, and those it names hold
// its values. Its sound differs audibly from the default's and stays finite.
TEST (FactoryPresets, eachAppliedSetsItsValuesOverTheDefaultsAndChangesTheSound)
{
    const auto input = testsupport::presetTestSignal();
    VelmoraAudioProcessor neutral;
    const auto reference = testsupport::renderThrough (neutral, input);

    for (const auto& preset : getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        VelmoraAudioProcessor processor;
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 0.75f : 0.25f);

        processor.applyPreset (*stateOf (preset, processor), preset.name);

        for (auto* parameter : processor.getParameters())
        {
            auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
            SCOPED_TRACE (ranged.paramID);
            const auto given = std::find_if (preset.values.begin(), preset.values.end(), [&ranged] (const PresetValue& v)
                                             { return ranged.paramID == v.id; });
            const auto expected = given != preset.values.end() ? ranged.getNormalisableRange().snapToLegalValue (given->value)
                                                               : ranged.convertFrom0to1 (ranged.getDefaultValue());
            EXPECT_NEAR (plainValueOf (ranged), expected, 1.0e-4f * juce::jmax (1.0f, std::abs (expected)));
        }

        // What is saved from it holds a finite value for every parameter, as a whole state does.
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        const auto saved = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getNumChildElements(), processor.getParameters().size());
        for (const auto* child : saved->getChildIterator())
            EXPECT_TRUE (parseFiniteNumber (child->getStringAttribute ("value")).has_value()) << child->getStringAttribute ("id");

        const auto rendered = testsupport::renderThrough (processor, input);
        const auto difference = testsupport::largestDifference (rendered, reference);
        EXPECT_TRUE (std::isfinite (difference));
        EXPECT_GT (difference, testsupport::audibleDifference);
    }
}

// A preset is the sound's settings, not the window's: its size and level history stay.
TEST (FactoryPresets, applyingOneLeavesTheWindowSettingsAlone)
{
    VelmoraAudioProcessor processor;
    processor.editorScale = 1.5f;
    processor.historyShown = true;
    processor.historySeconds = 10;
    const auto& preset = getFactoryPresets().front();

    processor.applyPreset (*stateOf (preset, processor), preset.name);

    EXPECT_EQ (processor.editorScale.load(), 1.5f);
    EXPECT_TRUE (processor.historyShown.load());
    EXPECT_EQ (processor.historySeconds.load(), 10);
}

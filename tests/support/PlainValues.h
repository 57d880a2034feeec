#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <utility>
#include <vector>

/** Setting parameters by their plain values, as host automation and the widgets do. */
namespace testsupport
{

/** Plain parameter values by ID, set in this order. */
using PlainValues = std::vector<std::pair<juce::String, float>>;

/** The parameter with this ID. An ID the tree does not have is a fault of the test, not of the
    code under test: it throws, which fails the test and names the ID, rather than crashing. */
inline juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr)
        throw std::invalid_argument ("no parameter \"" + id.toStdString() + "\"");
    return *parameter;
}

/** Sets the parameter to a plain value, notifying the host. */
inline void setPlain (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

inline void setPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plainValue)
{
    setPlain (parameterOf (tree, id), plainValue);
}

inline void setPlain (juce::AudioProcessorValueTreeState& tree, const PlainValues& values)
{
    for (const auto& [id, plainValue] : values)
        setPlain (tree, id, plainValue);
}

/** The same for the plug-in's processor, which holds its tree in `parameters.apvts`. */
template <typename Processor>
auto setPlain (Processor& processor, const juce::String& id, float plainValue) -> decltype ((void) processor.parameters.apvts)
{
    setPlain (*processor.parameters.apvts, id, plainValue);
}

template <typename Processor>
auto setPlain (Processor& processor, const PlainValues& values) -> decltype ((void) processor.parameters.apvts)
{
    setPlain (*processor.parameters.apvts, values);
}

} // namespace testsupport

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** A processor's state as a host sees it: its parameters' values, and the chunks it saves and
    restores. */
namespace testsupport
{

/** Every parameter's normalised value, in the processor's order. */
inline std::vector<float> allValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

/** The chunk that the processor saves, as a host asks for it. */
inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The XML in the framework's binary wrapper, as a saved chunk holds it. */
inline juce::MemoryBlock chunkOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

/** Hands the chunk to the processor, as a host restores it. */
inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

} // namespace testsupport

#pragma once

#include "HostConditions.h"
#include "HostSetup.h"
#include "PlainValues.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace robustness
{

/** The plug-in's processor set up as a host does for one condition: layout, settings, precision,
    rate, announced block size, prepare. */
class DirectHost
{
public:
    explicit DirectHost (const HostCondition& c)
        : condition (c)
    {
        EXPECT_TRUE (processor.setBusesLayout (busesLayoutFor (c)));

        applySettings (c, [this] (const juce::String& id, float plainValue)
                       { set (id, plainValue); });

        processor.setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        prepare (c.sampleRate, c.blockSize);
    }

    void set (const juce::String& id, float plainValue)
    {
        testsupport::setPlain (processor, id, plainValue);
    }

    void prepare (double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** A host's buffer holds max (inputs, outputs) channels: 4 with the side chain, else 2. */
    [[nodiscard]] int getNumChannels() const
    {
        return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    }

    /** Processes input[start, start + n) in the condition's precision; the result, as doubles,
        replaces that part of output. Returns false when the block came back with another shape. */
    bool processBlock (const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& output, int start, int n)
    {
        const auto numChannels = getNumChannels();
        return processInPrecision (processor, condition.doublePrecision, input, output, start, n, numChannels, numChannels);
    }

    HostCondition condition;
    VelmoraAudioProcessor processor;
};

} // namespace robustness

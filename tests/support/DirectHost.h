#pragma once

#include "BusLayouts.h"
#include "HostConditions.h"
#include "HostSetup.h"
#include "PlainValues.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace testsupport
{

/** Audio as the tests hold it: a vector of samples per channel. */
using Channels = std::vector<std::vector<double>>;

/** The plug-in's processor driven as a host drives it: a layout with or without the side chain,
    its settings, rate and announced block size, prepare, then the audio in blocks. */
class BlockHost
{
public:
    explicit BlockHost (bool sidechain, int hostBlockSize = 256, double hostSampleRate = 48000.0)
        : sampleRate (hostSampleRate)
        , blockSize (hostBlockSize)
    {
        EXPECT_TRUE (processor.setBusesLayout (stereoLayout (sidechain)));
    }

    void set (const juce::String& id, float plainValue) { setPlain (processor, id, plainValue); }

    /** At the host's rate and block size. */
    void prepare() { prepare (sampleRate, blockSize); }

    void prepare (double newSampleRate, int newBlockSize)
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Processes `input` (2 or 4 channels) in double precision, in blocks of `block` samples
        (the announced size when 0), and returns the two output channels. `between (start)` runs
        before each block, as a host's automation would. */
    template <class Between>
    Channels run (const Channels& input, int block, Between&& between)
    {
        block = block > 0 ? block : blockSize;
        const auto length = (int) input[0].size();
        const auto numChannels = processor.getTotalNumInputChannels();
        Channels output (2, std::vector<double> ((size_t) length));
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += block)
        {
            between (start);
            const auto n = std::min (block, length - start);
            juce::AudioBuffer<double> buffer (numChannels, n);
            buffer.clear();

            for (int c = 0; c < juce::jmin (numChannels, (int) input.size()); ++c)
                std::copy_n (input[(size_t) c].data() + start, n, buffer.getWritePointer (c));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].data() + start);
        }

        return output;
    }

    Channels run (const Channels& input, int block = 0)
    {
        return run (input, block, [] (int) {});
    }

    VelmoraAudioProcessor processor;
    double sampleRate;
    int blockSize;
};

} // namespace testsupport

namespace robustness
{

/** The plug-in's processor set up as a host does for one condition: layout, settings, precision,
    rate, announced block size, prepare. */
class DirectHost : public testsupport::BlockHost
{
public:
    explicit DirectHost (const HostCondition& c)
        : BlockHost (c.sidechain, c.blockSize, c.sampleRate)
        , condition (c)
    {
        applySettings (c, [this] (const juce::String& id, float plainValue)
                       { set (id, plainValue); });

        processor.setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        prepare();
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
};

} // namespace robustness

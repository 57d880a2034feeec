/*
 * Pulls audio from a reader through the processor block by block into a writer, gathering levels
 * on the way. The constructor settles the bus layout and double precision first, because render
 * sizes its block buffer from the channel counts agreed there. Each block is read as doubles,
 * measured, processed in place, narrowed to float, measured again and written. The accumulated
 * peaks and sums become decibels only when formatReport asks for them. A refused layout or a
 * failed read or write leaves as an exception, so a report is returned only when the whole input
 * was rendered.
 */
#include "OfflineRenderer.h"

#include "Float64WavReader.h"
#include "RenderError.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int mainBus = 0;
constexpr int sidechainBus = 1;

// Full scale, 1.0, gives 0 dB and 0.5 gives about -6.02 dB; zero is answered as minus infinity
// without taking its logarithm.
double amplitudeToDb (double amplitude)
{
    return amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : -std::numeric_limits<double>::infinity();
}

juce::String formatDb (double db)
{
    if (std::isinf (db))
        return db > 0.0 ? "inf" : "-inf";

    return juce::String (db, 2);
}

// Reads numSamples frames from the reader into a stereo pair of double channels.
void readStereo (juce::AudioFormatReader& reader,
                 juce::AudioBuffer<float>& scratch,
                 juce::int64 start,
                 int numSamples,
                 double* left,
                 double* right)
{
    const std::array<double*, 2> destinations{ left, right };

    // 64-bit input keeps its precision: the processor runs in double anyway.
    if (auto* doubleReader = dynamic_cast<Float64WavReader*> (&reader))
    {
        if (!doubleReader->readDoubles (destinations.data(), 2, start, numSamples))
            throw badInput ("cannot read " + reader.getFormatName() + " data at sample " + juce::String (start));

        return;
    }

    // JUCE converts fixed-point data to float here and copies a mono source into both channels, so
    // scratch is filled as stereo either way.
    if (!reader.read (&scratch, 0, numSamples, start, true, true))
        throw badInput ("cannot read " + reader.getFormatName() + " data at sample " + juce::String (start));

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* source = scratch.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            destinations[(size_t) channel][i] = (double) source[i];
    }
}

template <typename Sample>
void addSamples (ChannelLevels& levels, const Sample* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = (double) samples[i];

        if (!std::isfinite (sample))
        {
            // getRmsDb subtracts this count from its divisor, so a skipped sample does not lower
            // the RMS as a zero would.
            ++levels.numNonFinite;
            continue;
        }

        levels.peak = juce::jmax (levels.peak, std::abs (sample));
        levels.sumOfSquares += sample * sample;
    }
}
} // namespace

void ChannelLevels::add (const float* samples, int numSamples) noexcept
{
    addSamples (*this, samples, numSamples);
}

void ChannelLevels::add (const double* samples, int numSamples) noexcept
{
    addSamples (*this, samples, numSamples);
}

double ChannelLevels::getPeakDb() const
{
    return amplitudeToDb (peak);
}

// numSamples must be the total passed to add, non-finite samples included. For 0.5, -0.5, 0.5 and
// a NaN the sum is 0.75 over 4 - 1 = 3 samples, so the RMS is 0.5, about -6.02 dB.
double ChannelLevels::getRmsDb (juce::int64 numSamples) const
{
    const auto numFinite = numSamples - numNonFinite;
    return numFinite > 0 ? amplitudeToDb (std::sqrt (sumOfSquares / (double) numFinite)) : amplitudeToDb (0.0);
}

OfflineRenderer::OfflineRenderer (VelmoraAudioProcessor& processorToDrive, bool withSidechain)
    : processor (processorToDrive)
    , sidechainEnabled (withSidechain)
{
    // Ask for the layout as a host does: stereo main buses, the side chain stereo or disabled.
    auto layout = processor.getBusesLayout();

    // Guards the side-chain access by index below: with one input bus, index 1 would be past the
    // end of the array.
    if (layout.inputBuses.size() <= sidechainBus)
        throw badInput ("the plug-in has no side-chain bus");

    layout.inputBuses.getReference (mainBus) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (mainBus) = juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference (sidechainBus) = withSidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();

    // The layout was copied before this call, so the channel sets chosen above are still what is
    // negotiated below.
    if (withSidechain)
        processor.enableAllBuses();

    if (!processor.checkBusesLayoutSupported (layout) || !processor.setBusesLayout (layout))
        throw badInput (juce::String ("the plug-in refuses stereo in and out ") + (withSidechain ? "with" : "without") + " a stereo side chain");

    if (!processor.supportsDoublePrecisionProcessing())
        throw badInput ("the plug-in does not process in double precision");

    // Both are set ahead of the prepareToPlay call in render, since a processor may choose its
    // resources by them while preparing.
    processor.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    processor.setNonRealtime (true);
}

RenderReport OfflineRenderer::render (juce::AudioFormatReader& input,
                                      juce::AudioFormatReader* sidechain,
                                      juce::AudioFormatWriter& output,
                                      int blockSize,
                                      const std::function<void (int)>& latencyReported,
                                      const ProgressCallback& progress)
{
    // A block size of 0 would keep the loop below from advancing.
    jassert (blockSize > 0);
    // The reader must match the constructor's choice: a disabled bus has no channels to take write
    // pointers from.
    jassert (sidechainEnabled == (sidechain != nullptr));

    RenderReport report;
    report.sampleRate = input.sampleRate;
    report.numSamples = input.lengthInSamples;
    report.blockSize = blockSize;
    report.midSide = processor.parameters.midSide->get();

    // Stores the rate and block size in the base class, so that getSampleRate and getBlockSize
    // already answer correctly inside prepareToPlay.
    processor.setRateAndBufferSizeDetails (input.sampleRate, blockSize);
    processor.prepareToPlay (input.sampleRate, blockSize);
    report.latencySamples = processor.getLatencySamples();

    if (latencyReported)
        latencyReported (report.latencySamples);

    // Input and output share one buffer, so it needs the larger count: 4 inputs and 2 outputs take
    // 4 channels.
    const auto numChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<double> storage (numChannels, blockSize);
    juce::AudioBuffer<float> inputScratch (2, blockSize);
    juce::AudioBuffer<float> sidechainScratch (2, blockSize);
    juce::AudioBuffer<float> outputBlock (2, blockSize);
    juce::MidiBuffer midi;

    // 1000 samples in blocks of 512 are rendered as 512 and then 488. An empty input skips the
    // loop and leaves the levels at their initial values.
    for (juce::int64 position = 0; position < report.numSamples; position += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, report.numSamples - position);
        // The buffer still holds the previous block's output; clearing it makes any channel that
        // is not filled below start silent.
        storage.clear();

        // A view of the first numSamples frames: the last block is shorter, as a host sends it.
        juce::AudioBuffer<double> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
        // getBusBuffer returns a view of the block's own channels, so reading into it fills the
        // block itself.
        auto mainInput = processor.getBusBuffer (block, true, mainBus);
        readStereo (input, inputScratch, position, numSamples, mainInput.getWritePointer (0), mainInput.getWritePointer (1));

        if (sidechain != nullptr)
        {
            auto sidechainInput = processor.getBusBuffer (block, true, sidechainBus);
            readStereo (*sidechain, sidechainScratch, position, numSamples, sidechainInput.getWritePointer (0), sidechainInput.getWritePointer (1));
        }

        // Measured before processing, which replaces the input in place.
        for (int channel = 0; channel < 2; ++channel)
            report.input[(size_t) channel].add (mainInput.getReadPointer (channel), numSamples);

        // The processor may leave events in the buffer, and the next block must not receive them.
        midi.clear();
        processor.processBlock (block, midi);

        const auto mainOutput = processor.getBusBuffer (block, false, mainBus);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* source = mainOutput.getReadPointer (channel);
            auto* dest = outputBlock.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                dest[i] = (float) source[i];

            // Measured after narrowing to float, so the figures describe the samples that are
            // written.
            report.output[(size_t) channel].add (dest, numSamples);

            // The meter is sampled once after each block. Readings of -1, -3.2 and -2 dB leave
            // -3.2 here.
            auto& lowest = report.lowestGain[(size_t) channel];
            lowest = juce::jmin (lowest, processor.gainMeterValues[(size_t) channel].load());
        }

        if (!output.writeFromAudioSampleBuffer (outputBlock, 0, numSamples))
            throw ioFailure ("cannot write the output at sample " + juce::String (position) + " (disk full?)");

        if (progress)
            progress ((double) (position + numSamples) / (double) report.numSamples);
    }

    processor.releaseResources();
    return report;
}

juce::String formatReport (const RenderReport& report)
{
    static const juce::StringArray channelNames{ "Left", "Right" };
    static const juce::StringArray processingNames{ "Mid", "Side" };
    juce::String text;

    for (size_t channel = 0; channel < 2; ++channel)
    {
        text << channelNames[(int) channel] << ": input peak " << formatDb (report.input[channel].getPeakDb())
             << " dBFS, RMS " << formatDb (report.input[channel].getRmsDb (report.numSamples))
             << " dBFS | output peak " << formatDb (report.output[channel].getPeakDb())
             << " dBFS, RMS " << formatDb (report.output[channel].getRmsDb (report.numSamples))
             << " dBFS | largest gain reduction ";

        // The gain meters run on the processing channels, which are Mid and Side in Mid/Side mode.
        if (report.midSide)
            text << "(" << processingNames[(int) channel] << ") ";

        // Turns a gain into a positive reduction: -3.5 prints as 3.50. Subtracting from 0.0 also
        // keeps an untouched channel at 0.00, where a plain negation would print -0.00.
        text << formatDb (0.0 - (double) report.lowestGain[channel]) << " dB\n";
    }

    return text;
}

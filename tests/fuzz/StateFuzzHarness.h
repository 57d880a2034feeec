#pragma once

#include "PluginProcessor.h"

#include "BusLayouts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace statefuzz
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

/** Fills every channel with a loud, bursting two-tone signal that drives the compressor hard. */
template <typename Sample>
void fillTestSignal (juce::AudioBuffer<Sample>& buffer, int firstSample)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (double) (firstSample + i) / sampleRate;
            const auto burst = (firstSample + i) % 48 < 24 ? 1.0 : 0.05;
            samples[i] = (Sample) (burst * (0.7 * std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110.0 * c) * t) + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * t)));
        }
    }
}

template <typename Sample>
[[nodiscard]] int countNonFinite (const juce::AudioBuffer<Sample>& buffer, int numChannels)
{
    int count = 0;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                ++count;

    return count;
}

/** Gives the processor the host's usual set-up: stereo in and out with the side chain enabled,
    prepared for blocks of `blockSize` samples. */
inline void prepareLikeAHost (VelmoraAudioProcessor& processor)
{
    processor.setBusesLayout (testsupport::stereoLayout (true));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** What a fuzz input did to the processor. */
struct Outcome
{
    /** Output samples that were not finite. */
    int nonFiniteSamples = 0;
    /** Parameters whose normalised value is not a finite number in [0, 1] after the restore. */
    int parametersOutOfRange = 0;

    [[nodiscard]] bool isClean() const noexcept { return nonFiniteSamples == 0 && parametersOutOfRange == 0; }
};

/**
    One fuzz input: the prepared processor restores `data` as a saved state (as a host loading a
    project does), then processes one block in single and one in double precision, and, when
    the state compares, switches to the other slot and processes another.

    Run it on the message thread, so that order and filter-kind changes in the state rebuild the
    engine before setStateInformation returns.
*/
[[nodiscard]] inline Outcome restoreAndProcess (VelmoraAudioProcessor& processor, const void* data, std::size_t size)
{
    processor.setStateInformation (data, (int) size);

    Outcome outcome;

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        if (!(value >= 0.0f && value <= 1.0f))
            ++outcome.parametersOutOfRange;
    }

    const auto numChannels = processor.getTotalNumInputChannels();
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> floatBlock (numChannels, blockSize);
    fillTestSignal (floatBlock, 0);
    processor.processBlock (floatBlock, midi);
    outcome.nonFiniteSamples += countNonFinite (floatBlock, 2);

    juce::AudioBuffer<double> doubleBlock (numChannels, blockSize);
    fillTestSignal (doubleBlock, blockSize);
    processor.processBlock (doubleBlock, midi);
    outcome.nonFiniteSamples += countNonFinite (doubleBlock, 2);

    // The other compare slot reaches the sound only by a switch.
    if (processor.compareSlots.isUsed())
    {
        processor.compareSlots.switchTo (1 - processor.compareSlots.getActive());

        for (auto* parameter : processor.getParameters())
        {
            const auto value = parameter->getValue();
            if (!(value >= 0.0f && value <= 1.0f))
                ++outcome.parametersOutOfRange;
        }

        fillTestSignal (doubleBlock, 2 * blockSize);
        processor.processBlock (doubleBlock, midi);
        outcome.nonFiniteSamples += countNonFinite (doubleBlock, 2);
    }

    return outcome;
}

/** restoreAndProcess on a fresh, prepared processor: what a fuzz input does alone. */
[[nodiscard]] inline Outcome restoreAndProcess (const void* data, std::size_t size)
{
    VelmoraAudioProcessor processor;
    prepareLikeAHost (processor);
    return restoreAndProcess (processor, data, size);
}
} // namespace statefuzz

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

/** What the preset tests in every format share: a signal that every factory preset changes,
    and its render through a processor or a hosted plug-in. Headers only, for either JUCE build. */
namespace testsupport
{

/** Two seconds of stereo at 48 kHz: decaying chords with a bright top (110 Hz, 880 Hz and
    7 kHz), one every quarter second at -50, -30, -12 and -3 dBFS in turn, each followed by
    silence; Right is Left at 0.7 with its top louder, so that Mid and Side both carry sound. */
inline juce::AudioBuffer<float> presetTestSignal()
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000;
    constexpr int period = 12000;
    const float levels[] = { -50.0f, -30.0f, -12.0f, -3.0f };
    juce::AudioBuffer<float> signal (2, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) (i % period) / rate;
        const auto gain = juce::Decibels::decibelsToGain (levels[(i / period) % 4]) * (t < 0.15 ? std::exp (-t / 0.06) : 0.0);
        const auto phase = 2.0 * juce::MathConstants<double>::pi * (double) i / rate;
        const auto low = 0.5 * std::sin (110.0 * phase) + 0.25 * std::sin (880.0 * phase);
        const auto top = 0.25 * std::sin (7000.0 * phase);
        signal.setSample (0, i, (float) (gain * (low + top)));
        signal.setSample (1, i, (float) (gain * 0.7 * (low + 2.0 * top)));
    }

    return signal;
}

/** Plays `input` through a prepared processor in blocks of 512, as a host does (its buffer
    holds every input and output channel; the side chain is silent), and returns Left and Right. */
inline juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input)
{
    constexpr int blockSize = 512;
    processor.prepareToPlay (48000.0, blockSize);
    const auto channels = juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        processor.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    processor.releaseResources();
    return output;
}

/** The largest sample-wise difference of two renders of one length, infinite where a sample is
    not finite. */
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const auto x = a.getSample (c, i), y = b.getSample (c, i);
            if (!std::isfinite (x) || !std::isfinite (y))
                return HUGE_VALF;
            largest = juce::jmax (largest, std::abs (x - y));
        }
    return largest;
}

/** Presets change the demo audibly; on this signal each moves some sample by more than this
    (-40 dBFS), far above the rounding of any path. */
inline constexpr float audibleDifference = 0.01f;

} // namespace testsupport

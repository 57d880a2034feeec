/*
 * Synthesises the demo sample by sample from a kick, a snare and a tone, and wraps an audio buffer
 * in a reader so that it can be consumed like a file. The two parts are independent: the signal is
 * computed completely first, and the reader then owns whatever buffer is moved into it and only
 * copies from it.
 */
#include "DemoSignal.h"

#include <cmath>

namespace
{
class BufferReader : public juce::AudioFormatReader
{
public:
    BufferReader (juce::AudioBuffer<float> bufferToServe, double rate)
        : juce::AudioFormatReader (nullptr, "Velmora demo")
        , buffer (std::move (bufferToServe))
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = buffer.getNumSamples();
        numChannels = (unsigned int) buffer.getNumChannels();
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
    {
        // Silences what lies past the end and cuts numSamples, passed by reference, down to what
        // is left: with 1000 samples in the buffer, a request for 256 from 900 leaves 100.
        // Starting past the end leaves zero or less, hence the check below.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            if (destChannels[channel] == nullptr)
                continue;

            // Float readers hand their samples over in the int arrays, bit for bit.
            auto* dest = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
            // Channels beyond the buffer's last repeat that last one, so a mono buffer fills both
            // sides of a stereo request.
            const auto source = juce::jmin (channel, buffer.getNumChannels() - 1);
            juce::FloatVectorOperations::copy (dest, buffer.getReadPointer (source, (int) startSampleInFile), numSamples);
        }

        return true;
    }

private:
    juce::AudioBuffer<float> buffer;
};
} // namespace

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const auto numSamples = (int) std::lround (demoSeconds * sampleRate);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto beat = 0.5; // seconds: 120 beats per minute
    juce::AudioBuffer<float> signal (2, numSamples);
    // The fixed seed makes the noise, and so the whole demo, the same on each run.
    juce::Random noise (20240611);
    auto kickPhase = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        const auto beatIndex = (int) std::floor (t / beat);
        const auto sinceBeat = t - beatIndex * beat;

        // A kick on every beat: a sine gliding from 150 Hz to 50 Hz with a fast decay.
        const auto kickFrequency = 50.0 + 100.0 * std::exp (-sinceBeat / 0.03);
        // The phase is summed up step by step because the frequency changes with each sample;
        // multiplying the current frequency by the time would give a wrong glide.
        kickPhase += twoPi * kickFrequency / sampleRate;
        const auto kick = 0.7 * std::exp (-sinceBeat / 0.12) * std::sin (kickPhase);

        // A noise snare half a beat after every second beat.
        const auto sinceOffBeat = sinceBeat - 0.5 * beat;
        // Odd beat indices only: beat 1 starts at 0.5 s and its snare follows 0.25 s later, at
        // 0.75 s, then one each second.
        const auto snareGain = (beatIndex % 2 == 1 && sinceOffBeat >= 0.0) ? 0.5 * std::exp (-sinceOffBeat / 0.06) : 0.0;

        // The sustained tone: A2 for three seconds, then D3, with a soft fade in and out.
        const auto frequency = t < 0.5 * demoSeconds ? 110.0 : 146.83;
        // Rises from 0 to 1 over the first 0.05 s and falls back from 5.95 s on; the smallest of
        // the three values wins.
        const auto fade = juce::jmin (1.0, t / 0.05, (demoSeconds - t) / 0.05);
        const auto tone = 0.12 * fade * (std::sin (twoPi * frequency * t) + 0.3 * std::sin (2.0 * twoPi * frequency * t));

        for (int channel = 0; channel < 2; ++channel)
        {
            // Drawn even while the snare is silent, so each frame uses exactly two random numbers,
            // one per channel.
            const auto snare = snareGain * (2.0 * noise.nextDouble() - 1.0);
            const auto pan = channel == 0 ? 0.9 : 1.1;
            signal.setSample (channel, i, (float) (kick + snare + pan * tone));
        }
    }

    return signal;
}

std::unique_ptr<juce::AudioFormatReader> makeBufferReader (juce::AudioBuffer<float> buffer, double sampleRate)
{
    return std::make_unique<BufferReader> (std::move (buffer), sampleRate);
}

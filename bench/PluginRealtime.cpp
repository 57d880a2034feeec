// Realtime factor of the whole plug-in: audio seconds processed per CPU second, one thread,
// 48 kHz stereo, 512-sample blocks, a music-like signal that the curve compresses.
#include "PluginProcessor.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "ParameterIds.h"
#include "PlainValues.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace ids = testsupport::ids;

namespace
{
using testsupport::setPlain;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// 131072 samples, about 2.7 s at 48 kHz. It must stay a multiple of blockSize: the read position
// then wraps exactly to 0 after 256 blocks, and no copy reaches past the end of the signal.
constexpr int signalLength = 1 << 17;

// The fixed seed makes the signal the same in every run, so cases can be compared. One generator
// runs on through the channels, which gives each its own noise, and the tone rises by 55 Hz per
// channel from 110 Hz.
juce::AudioBuffer<double> makeMusic (int numChannels)
{
    juce::AudioBuffer<double> signal (numChannels, signalLength);
    juce::Random random (7);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < signalLength; ++i)
        {
            const auto t = (double) i / sampleRate;
            // Falls from 1 to e^-6, about 0.0025, within each half second and then jumps back to
            // 1.
            const auto beat = std::exp (-12.0 * std::fmod (t, 0.5));
            const auto tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * c) * t);
            // The beat scales only the noise, which spans -0.3 to 0.3. The tone stays at full
            // level between beats, so the signal never decays to silence, and the sum stays within
            // 0.6 of zero.
            signal.setSample (c, i, beat * (0.6 * (random.nextDouble() - 0.5)) + tone);
        }
    return signal;
}

// sidechainStage: both detector filters at 24 dB/oct and 5 ms of lookahead; otherwise the side
// chain's parameters stay neutral.
void realtime (benchmark::State& state, int topology, int order, bool linearPhase, bool sidechainStage = false)
{
    VelmoraAudioProcessor processor;
    const auto sidechain = topology == 2;

    processor.setBusesLayout (testsupport::stereoLayout (sidechain));

    setPlain (processor, ids::topology, (float) topology);
    setPlain (processor, ids::oversampling, (float) order);
    setPlain (processor, ids::linearPhase, linearPhase ? 1.0f : 0.0f);
    // Knots 1 and 2 as a knee, so that the gain computer works on a music-like signal.
    setPlain (processor, testsupport::curves::kneeAt30dB());

    if (sidechainStage)
    {
        setPlain (processor, ids::channel (ids::highPassSlope, 0), 2.0f);
        setPlain (processor, ids::channel (ids::highPassFrequency, 0), 120.0f);
        setPlain (processor, ids::channel (ids::lowPassSlope, 0), 2.0f);
        setPlain (processor, ids::channel (ids::lowPassFrequency, 0), 8000.0f);
        setPlain (processor, ids::lookahead, 5.0f);
    }

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Read after the layout is set, because the count includes the side-chain bus when that is
    // enabled; the signal and the block then cover those channels too.
    const auto numChannels = processor.getTotalNumInputChannels();
    const auto music = makeMusic (numChannels);
    juce::AudioBuffer<double> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        // processBlock works in place, so the block is refilled each time; otherwise the plug-in
        // would process its own output again. The copy is inside the timed loop and counts towards
        // the result.
        for (int c = 0; c < numChannels; ++c)
            block.copyFrom (c, 0, music, c, position, blockSize);

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % signalLength;
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    // kIsRate divides by the measured CPU time: 1000 iterations are 10.67 s of audio, so 0.1 s of
    // CPU time gives about 107.
    state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // The inverted rate is CPU seconds per frame; the same example gives about 195 ns.
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The arguments are topology, order and linearPhase. The factor in the name is 2 to the power of
// order, so order 5 is 32x.
BENCHMARK_CAPTURE (realtime, Forward_1x_IIR, 0, 0, false);
BENCHMARK_CAPTURE (realtime, Forward_2x_IIR, 0, 1, false);
BENCHMARK_CAPTURE (realtime, Forward_4x_IIR, 0, 2, false);
BENCHMARK_CAPTURE (realtime, Forward_8x_IIR, 0, 3, false);
BENCHMARK_CAPTURE (realtime, Forward_16x_IIR, 0, 4, false);
BENCHMARK_CAPTURE (realtime, Forward_32x_IIR, 0, 5, false);
BENCHMARK_CAPTURE (realtime, Forward_1x_FIR, 0, 0, true);
BENCHMARK_CAPTURE (realtime, Forward_2x_FIR, 0, 1, true);
BENCHMARK_CAPTURE (realtime, Forward_4x_FIR, 0, 2, true);
BENCHMARK_CAPTURE (realtime, Forward_8x_FIR, 0, 3, true);
BENCHMARK_CAPTURE (realtime, Forward_16x_FIR, 0, 4, true);
BENCHMARK_CAPTURE (realtime, Forward_32x_FIR, 0, 5, true);
BENCHMARK_CAPTURE (realtime, Feedback_1x_IIR, 1, 0, false);
BENCHMARK_CAPTURE (realtime, SideChain_1x_IIR, 2, 0, false);
// Side by side with the neutral cases above: the detector's filters and the lookahead.
BENCHMARK_CAPTURE (realtime, Forward_1x_IIR_Filters24_Lookahead5ms, 0, 0, false, true);
BENCHMARK_CAPTURE (realtime, Forward_4x_IIR_Filters24_Lookahead5ms, 0, 2, false, true);
BENCHMARK_CAPTURE (realtime, Feedback_1x_IIR_Filters24_Lookahead5ms, 1, 0, false, true);
BENCHMARK_CAPTURE (realtime, SideChain_1x_IIR_Filters24_Lookahead5ms, 2, 0, false, true);

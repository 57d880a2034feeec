// Denormal slowdown of the whole plug-in: a loud passage, then a tail that decays through the
// smallest normal and the subnormal numbers into exact silence, at every order and filter kind
// and in both precisions. Reports the time per frame of the tail blocks against that of the loud
// blocks; about 1 means the filter and envelope states never run on subnormal numbers.
// The reference pair shows what the measurement sees when they do: a bank of one-pole filters
// on the same signal, once with the flush-to-zero mode that the plug-in sets and once without.
#include "PluginProcessor.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "ParameterIds.h"
#include "PlainValues.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
using testsupport::setPlain;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numLoudBlocks = 32;
// The first quarter of the tail decays from the loud level to below the smallest subnormal
// double (4.9e-324); the rest is exact silence, in which the states decay on their own.
constexpr int numTailBlocks = 64;
constexpr int numDecayingSamples = numTailBlocks / 4 * blockSize;

using Clock = std::chrono::steady_clock;

/** Loud music-like audio: bursts of noise over two tones, peaking near -6 dBFS. */
juce::AudioBuffer<double> makeLoud (int numChannels, int length)
{
    juce::AudioBuffer<double> signal (numChannels, length);
    juce::Random random (11);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto burst = 0.4 + 0.6 * std::exp (-12.0 * std::fmod (t, 0.25));
            const auto tone = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * c) * t) + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 2500.0 * t);
            signal.setSample (c, i, burst * (0.3 * (random.nextDouble() - 0.5) + tone));
        }
    return signal;
}

/** The loud signal continued with an exponential decay over numDecayingSamples that ends
    below every subnormal, then silence. */
juce::AudioBuffer<double> makeTail (const juce::AudioBuffer<double>& loud)
{
    const auto length = numTailBlocks * blockSize;
    juce::AudioBuffer<double> tail (loud.getNumChannels(), length);
    tail.clear();

    // From 1 down to e^-760 (about 1e-330, which rounds to zero) over the decaying part.
    const auto perSample = -760.0 / numDecayingSamples;
    for (int c = 0; c < tail.getNumChannels(); ++c)
        for (int i = 0; i < numDecayingSamples; ++i)
            tail.setSample (c, i, loud.getSample (c, i % loud.getNumSamples()) * std::exp (perSample * i));
    return tail;
}

/** Times processing the signal block by block: fill (signal, start) copies a block in, untimed,
    then process() runs it. Returns the nanoseconds spent in process. */
template <class Fill, class Process>
double timeBlocks (const juce::AudioBuffer<double>& signal, Fill& fill, Process& process)
{
    double nanoseconds = 0.0;
    for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
    {
        fill (signal, start);
        const auto begin = Clock::now();
        process();
        nanoseconds += (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - begin).count();
    }
    return nanoseconds;
}

/** Runs loud then tail in every iteration and reports both per frame and their ratio. */
template <class Fill, class Process>
void measureTail (benchmark::State& state, const juce::AudioBuffer<double>& loud, const juce::AudioBuffer<double>& tail, Fill&& fill, Process&& process)
{
    // Once through first, so that linear-phase filters are past their start-up blocks.
    timeBlocks (loud, fill, process);
    timeBlocks (tail, fill, process);

    double loudNs = 0.0;
    double tailNs = 0.0;
    for (auto _ : state)
    {
        loudNs += timeBlocks (loud, fill, process);
        tailNs += timeBlocks (tail, fill, process);
    }

    const auto iterations = (double) state.iterations();
    const auto loudPerFrame = loudNs / (iterations * loud.getNumSamples());
    const auto tailPerFrame = tailNs / (iterations * tail.getNumSamples());
    state.counters["loud_ns_per_frame"] = loudPerFrame;
    state.counters["tail_ns_per_frame"] = tailPerFrame;
    state.counters["tail_to_loud"] = tailPerFrame / loudPerFrame;
}

void pluginTail (benchmark::State& state, int order, bool linearPhase, bool doublePrecision)
{
    VelmoraAudioProcessor processor;

    processor.setBusesLayout (testsupport::stereoLayout (false));

    setPlain (processor, ids::oversampling, (float) order);
    setPlain (processor, ids::linearPhase, linearPhase ? 1.0f : 0.0f);
    // The knee works during the loud part; no other knot takes part.
    setPlain (processor, testsupport::curves::kneeAt30dB());
    setPlain (processor, testsupport::curves::onlyFirstKnots (2));
    // The shortest envelope times, so that the envelope's states, not only the filters', fall
    // into the subnormal range within the tail (at 200 ms release that takes some 20 s).
    setPlain (processor, ids::channel (ids::attack, 0), 0.1f);
    setPlain (processor, ids::channel (ids::release, 0), 1.0f);

    processor.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto loud = makeLoud (2, numLoudBlocks * blockSize);
    const auto tail = makeTail (loud);
    juce::AudioBuffer<double> doubleBlock (2, blockSize);
    juce::AudioBuffer<float> floatBlock (2, blockSize);
    juce::MidiBuffer midi;

    const auto fill = [&] (const juce::AudioBuffer<double>& signal, int start)
    {
        // The host's float buffer holds subnormal floats in the tail.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                doubleBlock.setSample (c, i, signal.getSample (c, start + i));
                floatBlock.setSample (c, i, (float) signal.getSample (c, start + i));
            }
    };

    measureTail (state, loud, tail, fill, [&]
                 {
                     if (doublePrecision)
                         processor.processBlock (doubleBlock, midi);
                     else
                         processor.processBlock (floatBlock, midi);
                     benchmark::DoNotOptimize (doubleBlock.getReadPointer (0));
                     benchmark::DoNotOptimize (floatBlock.getReadPointer (0)); });
}

/** The measurement's own check: 64 one-pole low-pass filters per channel on the same signal,
    whose states go subnormal in the tail unless flushed. */
void referenceTail (benchmark::State& state, bool flush)
{
    const auto loud = makeLoud (2, numLoudBlocks * blockSize);
    const auto tail = makeTail (loud);
    std::vector<double> states (128, 0.0);
    std::vector<double> output ((size_t) blockSize);

    const double* x[2] = {};
    const auto fill = [&] (const juce::AudioBuffer<double>& signal, int start)
    {
        for (int c = 0; c < 2; ++c)
            x[c] = signal.getReadPointer (c, start);
    };

    measureTail (state, loud, tail, fill, [&]
                 {
                     std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
                     if (flush)
                         noDenormals = std::make_unique<juce::ScopedNoDenormals>();

                     for (size_t c = 0; c < 2; ++c)
                         for (int i = 0; i < blockSize; ++i)
                         {
                             double sum = 0.0;
                             for (size_t k = 0; k < 64; ++k)
                             {
                                 auto& y = states[c * 64 + k];
                                 y += (0.1 + 0.005 * (double) k) * (x[c][i] - y);
                                 sum += y;
                             }
                             output[(size_t) i] = sum;
                         }
                     benchmark::DoNotOptimize (output.data()); });
}
} // namespace

BENCHMARK_CAPTURE (referenceTail, OnePoleBank_NoFlush, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (referenceTail, OnePoleBank_FlushToZero, true)->Unit (benchmark::kMillisecond);

BENCHMARK_CAPTURE (pluginTail, IIR_1x_f64, 0, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_2x_f64, 1, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_4x_f64, 2, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_8x_f64, 3, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_16x_f64, 4, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_32x_f64, 5, false, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_1x_f64, 0, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_2x_f64, 1, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_4x_f64, 2, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_8x_f64, 3, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_16x_f64, 4, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_32x_f64, 5, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_1x_f32, 0, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_2x_f32, 1, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_4x_f32, 2, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_8x_f32, 3, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_16x_f32, 4, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, IIR_32x_f32, 5, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_1x_f32, 0, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_2x_f32, 1, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_4x_f32, 2, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_8x_f32, 3, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_16x_f32, 4, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (pluginTail, FIR_32x_f32, 5, true, false)->Unit (benchmark::kMillisecond);

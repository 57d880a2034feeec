// The oversampling round trip as the plug-in runs it per block: 3 ScalarToVec upsamplers
// (wet, dry, detector) and 2 VecToVec downsamplers (wet, dry) of one engine, stereo,
// 512-sample blocks at the base rate, for IIR chains and FIR resamplers at every order.
// Run: bench_Oversampling. "per frame" is the time per base-rate stereo frame for all five
// units together; "latency" is what the engine reports to the host, in base-rate samples.

#include <tarnix/Oversampling.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{

constexpr int blockSize = 512;

void roundTrip (benchmark::State& state, bool linearPhase)
{
    // The plug-in flushes denormals for the whole block.
    const unsigned int savedCsr = _mm_getcsr();
    _mm_setcsr (savedCsr | 0x8040);

    tarnix::OversamplingSettings settings;
    settings.order = static_cast<int> (state.range (0));
    settings.linearPhase = linearPhase;
    settings.numSamplesPerBlock = blockSize;
    int latency = 0;
    settings.updateLatency = [&latency] (int l)
    { latency = l; };
    tarnix::Oversampling<double> engine (settings);

    std::vector<double> left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        left[(size_t) i] = std::sin (0.01 * i);
        right[(size_t) i] = std::cos (0.02 * i);
    }
    double* channels[] = { left.data(), right.data() };

    for (auto _ : state)
    {
        engine.prepareBuffers (blockSize);
        int n = 0;
        for (auto& up : engine.scalarToVecUpsamplers)
            n = up->processBlock (channels, blockSize);

        if (n > 0)
        {
            for (int i = 0; i < 2; ++i)
                engine.vecToVecDownsamplers[(size_t) i]->processBlock (engine.scalarToVecUpsamplers[(size_t) i]->output, n, blockSize);
        }

        benchmark::DoNotOptimize (engine.vecToVecDownsamplers[0]->getOutput().getBuffer2 (0).get());
        benchmark::ClobberMemory();
    }

    _mm_setcsr (savedCsr);

    // Seconds per base-rate frame, printed with an SI prefix (n = ns).
    state.counters["per frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["latency"] = latency;
    state.SetLabel (std::to_string (1 << settings.order) + "x");
}

void iirRoundTrip (benchmark::State& state) { roundTrip (state, false); }
void firRoundTrip (benchmark::State& state) { roundTrip (state, true); }

BENCHMARK (iirRoundTrip)->DenseRange (1, 5)->Unit (benchmark::kMicrosecond);
BENCHMARK (firRoundTrip)->DenseRange (1, 5)->Unit (benchmark::kMicrosecond);

} // namespace

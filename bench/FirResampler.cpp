// The linear-phase oversampling round trip as the engine runs it: 3 upsamplers and 2
// downsamplers, two channels each, on base-rate blocks of 512 (as the engine's benchmark) or
// 1024 samples, 4 % transition band. Arguments: order, block size.
// Run: bench_FirResampler; "per frame" is the time per base-rate stereo frame for all five
// units together, "latency" the reported round-trip delay in base-rate samples.
// firRoundTrip runs the long stage by direct sums, firRoundTripFft by FFT convolution.

#include <tarnix/FirOversampling.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int numChannels = 2;
constexpr double transitionBand = 4.0;

void roundTrip (benchmark::State& state, bool fftConvolution)
{
    const int order = static_cast<int> (state.range (0));
    const int factor = 1 << order;
    const int blockSize = static_cast<int> (state.range (1));

    std::vector<std::unique_ptr<tarnix::TFirUnbufferedReampler<double>>> ups;
    std::vector<std::unique_ptr<tarnix::TFirDownsampler<double>>> downs;
    std::vector<bristo::ScalarBuffer<double>> upOutputs;

    for (int i = 0; i < 3; ++i)
    {
        ups.push_back (std::make_unique<tarnix::TFirUnbufferedReampler<double>> (numChannels, transitionBand, 1024, 1.0));
        ups.back()->fftConvolution = fftConvolution;
        ups.back()->setRate (factor);
        ups.back()->prepareBuffers (blockSize);
        upOutputs.emplace_back (numChannels, blockSize * factor);
    }

    for (int i = 0; i < 2; ++i)
    {
        downs.push_back (std::make_unique<tarnix::TFirDownsampler<double>> (numChannels, transitionBand, 1024, 1.0));
        downs.back()->fftConvolution = fftConvolution;
        downs.back()->setRate (factor);
        downs.back()->prepareBuffers (blockSize * factor, blockSize);
    }

    const int latency = ups[0]->getNumSamplesBeforeOutputStarts() + downs[0]->getNumSamplesBeforeOutputStarts() / factor;

    bristo::ScalarBuffer<double> input (numChannels, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        input[0][i] = std::sin (0.01 * i);
        input[1][i] = std::cos (0.02 * i);
    }

    bristo::ScalarBuffer<double> output (numChannels, blockSize);

    for (auto _ : state)
    {
        int n = 0;

        for (std::size_t i = 0; i < ups.size(); ++i)
            n = ups[i]->processBlock (input, upOutputs[i]);

        for (std::size_t i = 0; i < downs.size(); ++i)
            downs[i]->processBlock (upOutputs[i].get(), n, output.get(), numChannels, blockSize);

        benchmark::DoNotOptimize (output[0][0]);
        benchmark::ClobberMemory();
    }

    // Seconds per base-rate frame, printed with an SI prefix (n = ns).
    state.counters["per frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["latency"] = latency;
    state.SetLabel (std::to_string (factor) + "x");
}

void firRoundTrip (benchmark::State& state) { roundTrip (state, false); }
void firRoundTripFft (benchmark::State& state) { roundTrip (state, true); }

BENCHMARK (firRoundTrip)->ArgsProduct ({ { 1, 2, 3, 4, 5 }, { 512, 1024 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (firRoundTripFft)->ArgsProduct ({ { 1, 2, 3, 4, 5 }, { 512, 1024 } })->Unit (benchmark::kMicrosecond);

} // namespace

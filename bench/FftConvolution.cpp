// The pieces of the linear-phase resampler's FFT path on their own: one convolve() of the
// transform (forward, product, inverse) per size (argument: log2 of it), and the 304-tap
// base-rate stage (t = 4 %) on one call of a stereo pair, by FftSymmetricFir::runPair() and
// by the direct sums (argument: outputs per channel), which places the break-even count.
// Run: bench_FftConvolution; "per point" is the time per transform point, "per output" the
// time per output sample of one channel.

#include <bristo/CpuFeatures.h>
#include <tarnix/FftConvolution.h>
#include <tarnix/FirKernels.h>
#include <tarnix/KaiserDesign.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

void transformConvolve (benchmark::State& state)
{
    const int log2Size = static_cast<int> (state.range (0));
    const tarnix::Fft fft (log2Size);
    const auto n = static_cast<std::size_t> (fft.getSize());
    bristo::AlignedVector<double> a (n), b (n), spectrumRe (n, 1.0 / static_cast<double> (n)), spectrumIm (n, 0.0), workRe (n), workIm (n), outRe (n), outIm (n);

    for (std::size_t k = 0; k < n; ++k)
    {
        a[k] = std::sin (0.1 * static_cast<double> (k));
        b[k] = std::cos (0.1 * static_cast<double> (k));
    }

    for (auto _ : state)
    {
        fft.convolve (a.data(), fft.getSize(), b.data(), fft.getSize(), spectrumRe.data(), spectrumIm.data(), workRe.data(), workIm.data(), outRe.data(), outIm.data());
        benchmark::DoNotOptimize (outRe.data());
        benchmark::ClobberMemory();
    }

    state.counters["per point"] = benchmark::Counter (static_cast<double> (state.iterations()) * static_cast<double> (n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Collect
{
    double* out;

    void pair (int j, __m128d v) noexcept { _mm_storeu_pd (out + j, v); }
    void single (int j, double v) noexcept { out[j] = v; }
};

void longStage (benchmark::State& state, bool useFft)
{
    const int count = static_cast<int> (state.range (0));
    const auto taps = tarnix::detail::cachedHalfBand (0.02, 180.0);
    const int order = static_cast<int> (taps.size()) / 2;
    bristo::AlignedVector<double> gPairs;

    for (int i = 0; i < order; ++i)
    {
        gPairs.push_back (taps[static_cast<std::size_t> (i)]);
        gPairs.push_back (taps[static_cast<std::size_t> (i)]);
    }

    tarnix::detail::FftSymmetricFir fir (gPairs.data(), order, count, true);
    const auto level = bristo::simdLevel();
    const int history = 2 * order - 1;
    std::vector<double> x (static_cast<std::size_t> (history + count)), y (x.size());
    std::vector<double> out (static_cast<std::size_t> (count)), otherOut (out.size());

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        x[i] = std::sin (0.01 * static_cast<double> (i));
        y[i] = std::cos (0.02 * static_cast<double> (i));
    }

    Collect sink{ out.data() };
    Collect otherSink{ otherOut.data() };

    for (auto _ : state)
    {
        if (useFft)
        {
            fir.runPair (x.data() + history, y.data() + history, count, sink, otherSink);
        }
        else
        {
            tarnix::detail::runSymmetricFir (level, x.data() + history, count, gPairs.data(), order, sink);
            tarnix::detail::runSymmetricFir (level, y.data() + history, count, gPairs.data(), order, otherSink);
        }

        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    state.counters["per output"] = benchmark::Counter (static_cast<double> (state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void longStagePairFft (benchmark::State& state) { longStage (state, true); }
void longStagePairDirect (benchmark::State& state) { longStage (state, false); }

BENCHMARK (transformConvolve)->DenseRange (9, 12);
BENCHMARK (longStagePairFft)->Arg (64)->Arg (128)->Arg (192)->Arg (256)->Arg (384)->Arg (512)->Arg (1024);
BENCHMARK (longStagePairDirect)->Arg (64)->Arg (128)->Arg (192)->Arg (256)->Arg (384)->Arg (512)->Arg (1024);

} // namespace

#include <bristo/CpuFeatures.h>
#include <sonra/GammaEnv.h>
#include <sonra/GammaEnvAvx.h>
#include <sonra/PreparedCurve.h>
#include <sonra/Spline.h>

#include <benchmark/benchmark.h>

#include <random>

// Per-sample cost of the gain curve and the envelope follower, the two pieces of the
// compressor's inner loop. Reported as time per stereo sample ("time/sample", in seconds with
// a unit prefix, so "75n" is 75 ns).

namespace
{

constexpr int numSamples = 4096;
constexpr int numKnots = 9;

using Spline9 = sonra::Spline<Vec2d, numKnots>;
using Automator9 = sonra::SmoothingAutomator<Vec2d, numKnots>;
using Buffer = bristo::VecBuffer<Vec2d>;

void setNsPerSample (benchmark::State& state)
{
    state.counters["time/sample"] = benchmark::Counter (numSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Levels in dB spread over the curve, different per lane. */
Buffer makeLevels()
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> level (-110.0, 10.0);
    Buffer buffer;
    buffer.setNumSamples (numSamples);
    for (int i = 0; i < numSamples; ++i)
        buffer[i] = Vec2d (level (rng), level (rng));
    return buffer;
}

/** The default knots: the fixed knot and eight knots on the diagonal, lane 1 bent a little. */
void setKnots (sonra::Knot<Vec2d>* knots)
{
    for (int k = 0; k < numKnots; ++k)
    {
        const double x = -96.0 + 102.0 * k / 9.0;
        knots[k] = { Vec2d (x), Vec2d (x, x * 0.8), Vec2d (1.0, 0.9), Vec2d (1.0, 0.5) };
    }
}

void splineNineKnotsStatic (benchmark::State& state)
{
    Spline9 spline{};
    setKnots (spline.knots);
    const auto input = makeLevels();
    Buffer output;
    output.setNumSamples (numSamples);

    for (auto _ : state)
    {
        spline.processBlock_<numKnots> (input, output, numKnots, sonra::FakeAutomator{});
        benchmark::DoNotOptimize (output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (splineNineKnotsStatic);

void splineNineKnotsGliding (benchmark::State& state)
{
    Spline9 spline{};
    Automator9 automator{};
    setKnots (spline.knots);
    setKnots (automator.targetKnots);
    automator.targetKnots[4].y = Vec2d (-60.0);
    automator.alpha = Vec2d (0.999);
    const auto input = makeLevels();
    Buffer output;
    output.setNumSamples (numSamples);

    for (auto _ : state)
    {
        spline.processBlock_<numKnots> (input, output, numKnots, automator);
        benchmark::DoNotOptimize (output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (splineNineKnotsGliding);

// The engine's form of a static curve: prepared once per block, then a look-up per sample.
void preparedCurveNineKnots (benchmark::State& state)
{
    Spline9 spline{};
    setKnots (spline.knots);
    const auto input = makeLevels();
    Buffer output;
    output.setNumSamples (numSamples);

    for (auto _ : state)
    {
        sonra::PreparedCurve<numKnots> curve;
        curve.prepare (spline.knots, numKnots, spline.isSymmetric);
        for (int i = 0; i < numSamples; ++i)
            output[i] = curve.evaluate<false> (input[i]);
        benchmark::DoNotOptimize (output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (preparedCurveNineKnots);

__attribute__ ((target ("avx2"))) void evaluatePairs (const sonra::PreparedCurve<numKnots>& curve, const Buffer& input, Buffer& output)
{
    for (int i = 0; i < numSamples; i += 2)
    {
        const __m256d u = _mm256_loadu_pd (reinterpret_cast<const double*> (&input[i]));
        _mm256_storeu_pd (reinterpret_cast<double*> (&output[i]), curve.evaluatePair (u));
    }
}

// Two samples per evaluation, as the engine's AVX2 kernel runs a static curve.
void preparedCurveNineKnotsPairs (benchmark::State& state)
{
    if (!bristo::canUse (bristo::SimdLevel::avx2))
    {
        state.SkipWithError ("the processor lacks AVX2 or FMA");
        return;
    }
    Spline9 spline{};
    setKnots (spline.knots);
    const auto input = makeLevels();
    Buffer output;
    output.setNumSamples (numSamples);

    for (auto _ : state)
    {
        sonra::PreparedCurve<numKnots> curve;
        curve.prepare (spline.knots, numKnots, spline.isSymmetric);
        evaluatePairs (curve, input, output);
        benchmark::DoNotOptimize (output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (preparedCurveNineKnotsPairs);

/** An envelope with different settings and metrics per lane, and a noisy input. */
struct EnvelopeFixture
{
    EnvelopeFixture()
    {
        const double toFrequency = 6283.185307179586 / 48000.0;
        settings.update (0, toFrequency / 1.0, toFrequency / 100.0, 0.1, 0.05);
        settings.update (1, toFrequency / 5.0, toFrequency / 300.0, 0.2, 0.0);
        envelope.setMetric (1, true);

        std::mt19937 rng (2);
        std::uniform_real_distribution<double> signal (-1.0, 1.0);
        input.setNumSamples (numSamples);
        for (int i = 0; i < numSamples; ++i)
            input[i] = Vec2d (signal (rng), 0.1 * signal (rng));
        output.setNumSamples (numSamples);
    }

    sonra::GammaEnv<Vec2d> envelope{};
    sonra::GammaEnvSettings<Vec2d> settings{ &envelope };
    Buffer input, output;
};

void envelopeProcess (benchmark::State& state)
{
    EnvelopeFixture f;
    for (auto _ : state)
    {
        for (int i = 0; i < numSamples; ++i)
            f.output[i] = f.envelope.process (f.input[i]);
        benchmark::DoNotOptimize (f.output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (envelopeProcess);

// The same steps as the engine runs them when the detector input is known ahead: the attack
// network over a chunk, then the release network over it.
void envelopeInPasses (benchmark::State& state)
{
    EnvelopeFixture f;
    constexpr int chunk = 64;
    for (auto _ : state)
    {
        for (int start = 0; start < numSamples; start += chunk)
        {
            for (int i = start; i < start + chunk; ++i)
                f.output[i] = f.envelope.attack (f.input[i]);
            for (int i = start; i < start + chunk; ++i)
                f.output[i] = f.envelope.release (f.output[i]);
        }
        benchmark::DoNotOptimize (f.output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (envelopeInPasses);

// The AVX form that the engine picks where the processor has it: the same bits, two stage sets
// per register, the attack network running ahead of the release network.
void envelopeAvx (benchmark::State& state)
{
    if (!bristo::canUse (bristo::SimdLevel::avx))
    {
        state.SkipWithError ("the processor lacks AVX");
        return;
    }
    EnvelopeFixture f;
    constexpr int chunk = 64;
    for (auto _ : state)
    {
        for (int start = 0; start < numSamples; start += chunk)
            sonra::GammaEnvAvx::process (f.envelope, &f.input[start], &f.output[start], chunk);
        benchmark::DoNotOptimize (f.output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (envelopeAvx);

// The AVX-512VL form: the same operations with 32 registers.
void envelopeAvx512 (benchmark::State& state)
{
    if (!bristo::canUse (bristo::SimdLevel::avx512))
    {
        state.SkipWithError ("the processor lacks AVX-512F, VL or DQ");
        return;
    }
    EnvelopeFixture f;
    constexpr int chunk = 64;
    for (auto _ : state)
    {
        for (int start = 0; start < numSamples; start += chunk)
            sonra::GammaEnvAvx::processAvx512 (f.envelope, &f.input[start], &f.output[start], chunk);
        benchmark::DoNotOptimize (f.output.get());
        benchmark::ClobberMemory();
    }
    setNsPerSample (state);
}
BENCHMARK (envelopeAvx512);

} // namespace

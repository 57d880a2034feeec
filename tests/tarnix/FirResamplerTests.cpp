#include "../support/Signals.h"
#include "../support/SimdLevels.h"
#include "../support/Spectrum.h"

#include <tarnix/LinearPhaseResampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using bristo::SimdLevel;
using tarnix::LinearPhaseResampler;
using namespace testsupport;

namespace
{

constexpr double transitionBand = 4.0;
constexpr int maxInputLength = 1024;

// The spectra use frames of 1024 base-rate samples: bin k is k / 1024 of the base rate, and
// the base Nyquist frequency is bin 512. With a 4 % transition band the pass band ends at
// 0.96 * 512 = 491.52 and the stop band starts at 1.04 * 512 = 532.48.
constexpr int frame = 1024;
constexpr int lastPassBandBin = 491;
constexpr int firstStopBandBin = 533;

// Kaiser ripple is about 1e-9 per stage; the requirement is 0.001 dB.
constexpr double passBandToleranceDb = 0.001;
// Designed for 180 dB; the measurement must show at least 170 dB.
constexpr double rejectionDb = 170.0;
// Mirrored outputs sum the same products in a different order: each output adds up to a few
// hundred products of size <= 1, so they agree to a few hundred ulp of 1.
constexpr double symmetryTolerance = 1.0e-13;

// The FFT path's outputs depend on how the stream is split into calls, within its rounding:
// a few ulp of the input's peak (1 here) times log2 (size), measured 2e-15. 1e-12 leaves wide
// margin, stays far below the 180 dB (1e-9) the filters are designed for, and still catches
// a sample lost, repeated or shifted, which moves a tone's samples by far more.
constexpr double fftTolerance = 1.0e-12;

/** Feeds input in chunks of the given sizes (cycled) and concatenates everything emitted. */
std::vector<double> runStream (LinearPhaseResampler& resampler, const std::vector<double>& input, const std::vector<int>& chunks = { maxInputLength })
{
    std::vector<double> result;
    std::size_t pos = 0;

    for (std::size_t c = 0; pos < input.size(); ++c)
    {
        const int n = std::min (chunks[c % chunks.size()], static_cast<int> (input.size() - pos));
        double* out = nullptr;
        const int produced = resampler.process (input.data() + pos, n, out);
        EXPECT_LE (produced, resampler.getMaxOutLen (n));
        result.insert (result.end(), out, out + produced);
        pos += static_cast<std::size_t> (n);
    }

    return result;
}

std::vector<double> impulse (int length, int position)
{
    std::vector<double> x (static_cast<std::size_t> (length), 0.0);
    x[static_cast<std::size_t> (position)] = 1.0;
    return x;
}

/** Largest |y[centre + j] - y[centre - j]| for 1 <= j <= halfWidth. */
double asymmetry (const std::vector<double>& y, int centre, int halfWidth)
{
    double worst = 0.0;

    for (int j = 1; j <= halfWidth; ++j)
        worst = std::max (worst, std::abs (y[static_cast<std::size_t> (centre + j)] - y[static_cast<std::size_t> (centre - j)]));

    return worst;
}

/** Spectrum of the frame of `length` samples starting at `start`, after the start-up transient. */
std::vector<double> frameSpectrum (const std::vector<double>& y, int start, int length)
{
    EXPECT_GE (static_cast<int> (y.size()), start + length);
    return amplitudeSpectrum (y.data() + start, length);
}

/** The levels with FIR kernels of their own (AVX has none: it runs the SSE2 sums). */
std::vector<SimdLevel> firLevels()
{
    return testsupport::availableLevels ({ SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512 });
}

/** Every case for each order, with the kernels of each level this processor has: the limit
    holds while the test builds its resamplers. */
class LinearPhaseResamplerOrder : public ::testing::TestWithParam<std::tuple<int, SimdLevel>>
{
protected:
    SimdLevel level = std::get<1> (GetParam());
    bristo::ScopedSimdLimit limit{ level };
    int order = std::get<0> (GetParam());
    int factor = 1 << order;

    [[nodiscard]] LinearPhaseResampler makeUp() const { return LinearPhaseResampler (1.0, factor, maxInputLength, transitionBand); }
    [[nodiscard]] LinearPhaseResampler makeDown() const { return LinearPhaseResampler (1.0, 1.0 / factor, maxInputLength, transitionBand); }

    /** Frames 2 and 3 of 1024 base samples are well past the start-up transient (about 160
        base samples for every order); the input runs one more frame so that they are complete. */
    static constexpr int numBaseSamples = 4 * frame;
    static constexpr int analysisStart = 2 * frame;

    /** Upsamples a base-rate tone and returns the spectrum of one output frame. */
    std::vector<double> upsampledToneSpectrum (int bin)
    {
        auto up = makeUp();
        const auto y = runStream (up, exactBinSine (numBaseSamples, frame, bin));
        return frameSpectrum (y, analysisStart * factor, frame * factor);
    }

    /** Downsamples a tone given at the top rate (bin in base-frame units) and returns the
        spectrum of one base-rate output frame. */
    std::vector<double> downsampledToneSpectrum (int bin)
    {
        auto down = makeDown();
        const auto y = runStream (down, exactBinSine (numBaseSamples * factor, frame * factor, bin));
        return frameSpectrum (y, analysisStart, frame);
    }
};

TEST_P (LinearPhaseResamplerOrder, UpsamplerPassesTheBandFlatAndRejectsImagesBy170Db)
{
    for (int bin : { 1, 100, 300, 450, lastPassBandBin })
    {
        SCOPED_TRACE (bin);
        const auto spectrum = upsampledToneSpectrum (bin);
        EXPECT_NEAR (toDb (spectrum[static_cast<std::size_t> (bin)]), 0.0, passBandToleranceDb);
        // Every other bin, images included, holds only what the filter let through.
        EXPECT_LT (toDb (maxAmplitude (spectrum, 0, frame * factor / 2, { bin })), -rejectionDb);
    }
}

TEST_P (LinearPhaseResamplerOrder, DownsamplerPassesTheBandFlat)
{
    for (int bin : { 1, 100, 300, 450, lastPassBandBin })
    {
        SCOPED_TRACE (bin);
        const auto spectrum = downsampledToneSpectrum (bin);
        EXPECT_NEAR (toDb (spectrum[static_cast<std::size_t> (bin)]), 0.0, passBandToleranceDb);
        EXPECT_LT (toDb (maxAmplitude (spectrum, 0, frame / 2, { bin })), -rejectionDb);
    }
}

TEST_P (LinearPhaseResamplerOrder, DownsamplerRejectsAliasesFromTheStopBandEdgeUpBy170Db)
{
    const int topNyquistBin = frame / 2 * factor;

    for (int bin : { firstStopBandBin, 777, frame - 1, frame + 1, frame + lastPassBandBin, 3 * frame - 5, topNyquistBin - 1 })
    {
        if (bin >= topNyquistBin)
            continue;

        SCOPED_TRACE (bin);
        const auto spectrum = downsampledToneSpectrum (bin);
        EXPECT_LT (toDb (maxAmplitude (spectrum, 0, frame / 2)), -rejectionDb);
    }
}

TEST_P (LinearPhaseResamplerOrder, RoundTripPassesTheBandFlatAndRejectsEverythingElse)
{
    for (int bin : { 1, 300, lastPassBandBin })
    {
        SCOPED_TRACE (bin);
        auto up = makeUp();
        auto down = makeDown();
        const auto y = runStream (down, runStream (up, exactBinSine (numBaseSamples + frame, frame, bin)));
        const auto spectrum = frameSpectrum (y, analysisStart, frame);
        // Both ripples add up, still far inside the tolerance.
        EXPECT_NEAR (toDb (spectrum[static_cast<std::size_t> (bin)]), 0.0, passBandToleranceDb);
        EXPECT_LT (toDb (maxAmplitude (spectrum, 0, frame / 2, { bin })), -rejectionDb);
    }
}

TEST_P (LinearPhaseResamplerOrder, ImpulseResponsesAreSymmetricAroundTheInputTime)
{
    constexpr int position = 1000;
    auto up = makeUp();
    auto down = makeDown();

    const auto upResponse = runStream (up, impulse (numBaseSamples, position));
    const int upCentre = position * factor;
    EXPECT_LT (asymmetry (upResponse, upCentre, up.getDelay() + factor), symmetryTolerance);
    // Half-band interpolators pass the input samples through unchanged.
    EXPECT_EQ (upResponse[static_cast<std::size_t> (upCentre)], 1.0);

    const auto downResponse = runStream (down, impulse (numBaseSamples * factor, position * factor));
    EXPECT_LT (asymmetry (downResponse, position, down.getDelay() / factor + 2), symmetryTolerance);

    up.clear();
    down.clear();
    const auto roundTrip = runStream (down, runStream (up, impulse (numBaseSamples, position)));
    EXPECT_LT (asymmetry (roundTrip, position, 2 * (up.getDelay() / factor + down.getDelay() / factor) + 2), symmetryTolerance);
}

TEST_P (LinearPhaseResamplerOrder, FirstOutputIsTheOneAtInputTimeZero)
{
    // An impulse at time 0 must give the right half of the response centred on the impulse.
    constexpr int position = 1000;

    for (bool upsampling : { true, false })
    {
        SCOPED_TRACE (upsampling ? "up" : "down");
        auto resampler = upsampling ? makeUp() : makeDown();
        const int scale = upsampling ? 1 : factor;
        const int centre = upsampling ? position * factor : position;
        const auto late = runStream (resampler, impulse (numBaseSamples * scale, position * scale));
        resampler.clear();
        const auto early = runStream (resampler, impulse (numBaseSamples * scale, 0));

        for (int j = 0; j < 400; ++j)
            ASSERT_NEAR (early[static_cast<std::size_t> (j)], late[static_cast<std::size_t> (centre + j)], symmetryTolerance) << j;
    }
}

TEST_P (LinearPhaseResamplerOrder, OutputDoesNotDependOnHowTheInputIsSplit)
{
    // Bit for bit on the direct sums; within the transform's rounding on the FFT path.
    for (bool fftConvolution : { false, true })
    {
        for (bool upsampling : { true, false })
        {
            SCOPED_TRACE (testing::Message() << (upsampling ? "up" : "down") << (fftConvolution ? " fft" : " direct"));
            const int length = upsampling ? 3000 : 3000 * factor;
            const auto input = exactBinSine (length, 997, 31);
            LinearPhaseResampler resampler (1.0, upsampling ? factor : 1.0 / factor, maxInputLength, transitionBand, fftConvolution);

            const auto whole = runStream (resampler, input, { length });
            resampler.clear();
            const auto single = runStream (resampler, input, { 1 });
            resampler.clear();
            const auto irregular = runStream (resampler, input, { 5, 700, 1, 1024, 2, 333, 64 });

            if (fftConvolution)
            {
                EXPECT_LE (maxAbsDifference (single, whole), fftTolerance);
                EXPECT_LE (maxAbsDifference (irregular, whole), fftTolerance);
            }
            else
            {
                EXPECT_EQ (single, whole);
                EXPECT_EQ (irregular, whole);
            }

            // Everything up to the last input is out except the delay still in the filter.
            const int expected = upsampling ? length * factor - resampler.getDelay() : (length - resampler.getDelay()) / factor;
            EXPECT_EQ (static_cast<int> (whole.size()), expected);
        }
    }
}

TEST_P (LinearPhaseResamplerOrder, StartUpCountsAreWholeInputSamples)
{
    auto up = makeUp();
    auto down = makeDown();
    const double zero = 0.0;
    double* out = nullptr;

    // Upsampler: nothing for the first floor (delay / factor) inputs, then 1 .. factor
    // samples, then exactly factor samples per input.
    int upProbe = 0;
    while (up.process (&zero, 1, out) == 0)
        ++upProbe;
    EXPECT_EQ (upProbe, up.getDelay() / factor);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (up.process (&zero, 1, out), factor);

    // Downsampler: the silent count is a multiple of the factor, then one output every factor inputs.
    int downProbe = 0;
    while (down.process (&zero, 1, out) == 0)
        ++downProbe;
    EXPECT_EQ (downProbe % factor, 0);
    EXPECT_EQ (downProbe, down.getDelay());
    for (int i = 1; i < 50 * factor; ++i)
        ASSERT_EQ (down.process (&zero, 1, out), i % factor == 0 ? 1 : 0) << i;
}

TEST_P (LinearPhaseResamplerOrder, NonFiniteInputIsContainedAndClearRecovers)
{
    const auto input = exactBinSine (2048, 1024, 17);

    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        for (bool upsampling : { true, false })
        {
            auto resampler = upsampling ? makeUp() : makeDown();
            auto fresh = upsampling ? makeUp() : makeDown();
            const std::vector<double> garbage (3000, bad);
            (void) runStream (resampler, garbage);
            resampler.clear();
            EXPECT_EQ (runStream (resampler, input), runStream (fresh, input));
        }
    }
}

TEST_P (LinearPhaseResamplerOrder, FftConvolutionGivesTheDirectStreamWithinRounding)
{
    // The same random stream through a resampler whose long stage runs by FFT convolution
    // and one with direct sums, in calls of varying lengths (short ones take the direct
    // kernels, 4096 is beyond the maximum input length). Every call must return the same
    // count and the samples must agree within fftTolerance.
    const std::vector<int> calls = { 1, 7, 64, 511, 512, 4096, 300, 1024 };
    std::mt19937 rng (static_cast<unsigned> (order));
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    for (bool upsampling : { true, false })
    {
        SCOPED_TRACE (upsampling ? "up" : "down");
        const double ratio = upsampling ? factor : 1.0 / factor;
        LinearPhaseResampler direct (1.0, ratio, maxInputLength, transitionBand, false);
        LinearPhaseResampler fft (1.0, ratio, maxInputLength, transitionBand, true);
        std::vector<double> input (static_cast<std::size_t> (upsampling ? 12000 : 12000 * factor));

        for (auto& x : input)
            x = uniform (rng);

        std::size_t pos = 0;
        int emitted = 0;

        for (std::size_t c = 0; pos < input.size(); ++c)
        {
            const int n = std::min (calls[c % calls.size()] * (upsampling ? 1 : factor), static_cast<int> (input.size() - pos));
            SCOPED_TRACE (testing::Message() << "call " << c << " of " << n);
            double* expected = nullptr;
            double* actual = nullptr;
            const int numExpected = direct.process (input.data() + pos, n, expected);
            ASSERT_EQ (fft.process (input.data() + pos, n, actual), numExpected);

            for (int j = 0; j < numExpected; ++j)
                ASSERT_NEAR (actual[j], expected[j], fftTolerance) << emitted + j;

            emitted += numExpected;
            pos += static_cast<std::size_t> (n);
        }

        EXPECT_GT (emitted, 0);
    }
}

/** An upsampler's cascade by its direct sums in plain scalar code, each sum in the order
    the SSE2 kernel takes it: stage s (side taps h, M of them per side) turns x into
    v[2n] = sum over i < M of 2 h[i] (x[n - i] + x[n - 2M + 1 + i]) and v[2n + 1] = x[n - M + 1],
    with silence before the first input. The first getDelay() samples are the start-up. */
std::vector<double> scalarUpsample (const LinearPhaseResampler& up, int numStages, std::vector<double> x)
{
    for (int s = 0; s < numStages; ++s)
    {
        const auto& taps = up.getStageTaps (s);
        const int m = static_cast<int> (taps.size()) / 2;
        const auto at = [&x] (int n)
        { return n >= 0 ? x[static_cast<std::size_t> (n)] : 0.0; };
        std::vector<double> v (2 * x.size());

        for (int n = 0; n < static_cast<int> (x.size()); ++n)
        {
            double sum = 0.0;

            for (int i = 0; i < m; ++i)
                sum += 2.0 * taps[static_cast<std::size_t> (i)] * (at (n - i) + at (n - 2 * m + 1 + i));

            v[static_cast<std::size_t> (2 * n)] = sum;
            v[static_cast<std::size_t> (2 * n + 1)] = at (n - m + 1);
        }

        x = std::move (v);
    }

    return x;
}

bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

TEST_P (LinearPhaseResamplerOrder, DirectSumsRoundAsPlainScalarCodeOnlyOnTheSse2Kernels)
{
    // The SSE2 kernels multiply and add without fusing, in tap order, so they round exactly as
    // scalar code; the FMA kernels (AVX2 and up) fuse and regroup the products, which agrees
    // within rounding but not bit for bit. Which of the two a resampler gives shows which
    // kernels it runs: those of the limit it was built under. Random input, so that the
    // rounding differs somewhere; symmetryTolerance bounds it as for the mirrored outputs.
    std::mt19937 rng (static_cast<unsigned> (order));
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> input (3000);

    for (auto& x : input)
        x = uniform (rng);

    LinearPhaseResampler up (1.0, factor, maxInputLength, transitionBand, false);
    const auto stream = runStream (up, input, { 5, 700, 1, 1024, 333 });
    const auto reference = scalarUpsample (up, order, input);
    ASSERT_EQ (reference.size(), stream.size() + static_cast<std::size_t> (up.getDelay()));
    const std::vector<double> expected (reference.begin() + up.getDelay(), reference.end());

    // A downsampler has no scalar reference here; against one built under the SSE2 limit it
    // must differ exactly when this level has the FMA kernels.
    std::vector<double> highRate (static_cast<std::size_t> (3000 * factor));

    for (auto& x : highRate)
        x = uniform (rng);

    LinearPhaseResampler down (1.0, 1.0 / factor, maxInputLength, transitionBand, false);
    const auto downStream = runStream (down, highRate);
    const auto sse2Stream = [&]
    {
        const bristo::ScopedSimdLimit sse2 (SimdLevel::sse2);
        LinearPhaseResampler sse2Down (1.0, 1.0 / factor, maxInputLength, transitionBand, false);
        return runStream (sse2Down, highRate);
    }();

    if (level == SimdLevel::sse2)
    {
        EXPECT_TRUE (sameBits (stream, expected));
        EXPECT_TRUE (sameBits (downStream, sse2Stream));
    }
    else
    {
        EXPECT_LE (maxAbsDifference (stream, expected), symmetryTolerance);
        EXPECT_FALSE (sameBits (stream, expected));
        EXPECT_LE (maxAbsDifference (downStream, sse2Stream), symmetryTolerance);
        EXPECT_FALSE (sameBits (downStream, sse2Stream));
    }
}

std::string orderAndLevelName (const ::testing::TestParamInfo<std::tuple<int, SimdLevel>>& info)
{
    return std::to_string (std::get<0> (info.param)) + "_" + testsupport::levelName (std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (Orders, LinearPhaseResamplerOrder, ::testing::Combine (::testing::Range (1, 6), ::testing::ValuesIn (firLevels())), orderAndLevelName);

TEST (LinearPhaseResampler, RatioOneCopiesWithoutDelay)
{
    LinearPhaseResampler resampler (1.0, 1.0, maxInputLength, transitionBand);
    const auto input = exactBinSine (500, 64, 3);
    EXPECT_EQ (runStream (resampler, input, { 7 }), input);
    EXPECT_EQ (resampler.getMaxOutLen (100), 100);
}

TEST (LinearPhaseResampler, WiderTransitionBandsMeetTheirBandEdges)
{
    // For t = 10 %: pass band to 0.90 * 512 = 460.8, stop band from 1.10 * 512 = 563.2.
    LinearPhaseResampler up (1.0, 2.0, maxInputLength, 10.0);
    LinearPhaseResampler down (1.0, 0.5, maxInputLength, 10.0);

    const auto upSpectrum = frameSpectrum (runStream (up, exactBinSine (4 * frame, frame, 460)), 4 * frame, 2 * frame);
    EXPECT_NEAR (toDb (upSpectrum[460]), 0.0, passBandToleranceDb);
    EXPECT_LT (toDb (maxAmplitude (upSpectrum, 0, frame, { 460 })), -rejectionDb);

    const auto downSpectrum = frameSpectrum (runStream (down, exactBinSine (8 * frame, 2 * frame, 564)), 2 * frame, frame);
    EXPECT_LT (toDb (maxAmplitude (downSpectrum, 0, frame / 2)), -rejectionDb);
}

TEST (LinearPhaseResampler, HalfBandDesignsReach180DbOverTheirStopBands)
{
    // Independent check of every stage's taps: the response evaluated with cos() directly.
    for (double t : { 1.0, 4.0, 20.0 })
    {
        LinearPhaseResampler resampler (1.0, 32.0, maxInputLength, t);

        for (int s = 0; s < 5; ++s)
        {
            SCOPED_TRACE (testing::Message() << "t " << t << " stage " << s);
            const auto& taps = resampler.getStageTaps (s);
            const int m = static_cast<int> (taps.size()) / 2;
            const double rate = 2 << s;
            const double stopEdge = s == 0 ? 0.5 * (1.0 + 0.01 * t) / rate : (rate / 2 - 0.5 * (1.0 + 0.01 * t)) / rate;
            double peak = 0.0;

            for (int k = 0; k <= 4000; ++k)
            {
                const double f = stopEdge + (0.5 - stopEdge) * k / 4000.0;
                double h = 0.5;

                for (int i = 0; i < m; ++i)
                    h += 2.0 * taps[static_cast<std::size_t> (m + i)] * std::cos (2.0 * pi * f * (2 * i + 1));

                peak = std::max (peak, std::abs (h));
            }

            EXPECT_LT (toDb (peak), -180.0);

            for (int i = 0; i < m; ++i)
                ASSERT_EQ (taps[static_cast<std::size_t> (m - 1 - i)], taps[static_cast<std::size_t> (m + i)]);
        }
    }
}

/** A symmetric filter of 2M taps, h[i] = h[2M - 1 - i] = 1 / (i + 2), as plain taps and as
    the kernels' coefficient pairs, with the plain definition of its output. */
struct SymmetricTestFilter
{
    explicit SymmetricTestFilter (int numPairs)
        : order (numPairs)
        , taps (static_cast<std::size_t> (2 * numPairs))
    {
        for (int i = 0; i < order; ++i)
        {
            const double g = 1.0 / (i + 2.0);
            taps[static_cast<std::size_t> (i)] = taps[static_cast<std::size_t> (2 * order - 1 - i)] = g;
            gPairs.push_back (g);
            gPairs.push_back (g);
        }
    }

    /** y[j] = sum over t < 2M of h[t] x[j - t], newest pointing at x[0]. */
    [[nodiscard]] double directSum (const double* newest, int j) const
    {
        double y = 0.0;

        for (int t = 0; t < 2 * order; ++t)
            y += taps[static_cast<std::size_t> (t)] * newest[j - t];

        return y;
    }

    int order;
    std::vector<double> taps;
    bristo::AlignedVector<double> gPairs;
};

/** Collects a kernel's outputs, handed over as pairs and single values. */
struct Collect
{
    std::vector<double>& y;

    void pair (int j, __m128d v) noexcept { _mm_storeu_pd (y.data() + j, v); }
    void single (int j, double v) noexcept { y[static_cast<std::size_t> (j)] = v; }
};

TEST (LinearPhaseResampler, FftSymmetricFirMatchesADirectSum)
{
    // The overlap-save convolution against the plain definition y[j] = sum over 2M taps, for
    // counts that fill one transform, need several segment pairs, or leave the second
    // segment of the last pair short or empty. Outputs are sums of 2M products of values
    // below 1 with taps below 1/2; 1e-13 covers the transforms' log2 (size) ulp of rounding
    // with margin and is far below any level the resampler measures.
    constexpr double tolerance = 1.0e-13;
    const int order = 40;
    const SymmetricTestFilter filter (order);

    std::mt19937 rng (3);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> x (static_cast<std::size_t> (2 * order + 4000));

    for (auto& v : x)
        v = uniform (rng);

    const double* newest = x.data() + 2 * order - 1;

    for (bool allowAvx : { false, true })
    {
        // A maximum of 300 outputs keeps the largest transform small, so that long calls
        // take several segment pairs.
        tarnix::detail::FftSymmetricFir fir (filter.gPairs.data(), order, 300, allowAvx);

        for (int count : { 1, 2, 47, 128, 129, 301, 999, 4000 })
        {
            SCOPED_TRACE (testing::Message() << "avx " << allowAvx << " count " << count);
            std::vector<double> y (static_cast<std::size_t> (count), -1.0);
            Collect sink{ y };
            fir.run (newest, count, sink);

            for (int j = 0; j < count; ++j)
                ASSERT_NEAR (y[static_cast<std::size_t> (j)], filter.directSum (newest, j), tolerance) << j;
        }
    }
}

TEST (LinearPhaseResampler, SymmetricFirKernelsMatchADirectSum)
{
    // The kernels (SSE2 everywhere, AVX2/FMA and AVX-512VL where the processor has them) against the plain
    // definition y[j] = sum over 2M taps, for every block remainder. Outputs are sums of up to
    // 2M products of values below 1, so they agree to 2M ulp of 1 at worst.

    // Every level up to the best this processor runs.
    const auto levels = firLevels();

    for (int order : { 1, 2, 5, 7, 13, 40 })
    {
        const SymmetricTestFilter filter (order);

        const auto x = exactBinSine (2 * order + 64, 61, 7);
        const double* newest = x.data() + 2 * order - 1;

        for (int count = 0; count <= 40; ++count)
        {
            SCOPED_TRACE (testing::Message() << "order " << order << " count " << count);
            std::vector<double> expected (static_cast<std::size_t> (count));

            for (int j = 0; j < count; ++j)
                expected[static_cast<std::size_t> (j)] = filter.directSum (newest, j);

            const double tolerance = 2.0 * order * std::numeric_limits<double>::epsilon();

            for (auto level : levels)
            {
                SCOPED_TRACE (static_cast<int> (level));
                std::vector<double> y (static_cast<std::size_t> (count), -1.0);
                Collect sink{ y };
                tarnix::detail::runSymmetricFir (level, newest, count, filter.gPairs.data(), order, sink);

                for (int j = 0; j < count; ++j)
                    ASSERT_NEAR (y[static_cast<std::size_t> (j)], expected[static_cast<std::size_t> (j)], tolerance) << j;
            }
        }
    }
}

} // namespace

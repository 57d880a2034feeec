#include "../support/HalfBandReference.h"
#include "../support/Signals.h"
#include "../support/SimdLevels.h"
#include "../support/Spectrum.h"

#include <bristo/AlignedStorage.h>
#include <tarnix/IirOversampling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using bristo::AlignedVector;
using bristo::SimdLevel;
using tarnix::HalfBandDownsampler2x;
using tarnix::HalfBandUpsampler2x;
using testsupport::maxAbsDifference;
using testsupport::noise;

std::vector<double> designStage (int stage)
{
    std::vector<double> coefs;
    tarnix::IirOversamplingDesigner::createDefault().getStage (stage).computeCoefs (coefs);
    return coefs;
}

/** Calls fn with a fresh Stage<N> object for the designed coefficient counts. */
template <template <int> class Stage, typename Fn>
void withStage (int numCoefs, Fn&& fn)
{
    switch (numCoefs)
    {
        case 11:
            fn (Stage<11>{});
            break;
        case 5:
            fn (Stage<5>{});
            break;
        case 3:
            fn (Stage<3>{});
            break;
        case 2:
            fn (Stage<2>{});
            break;
        default:
            FAIL() << "no stage class instantiated for " << numCoefs << " coefficients";
    }
}

AlignedVector<double> interleave (const std::vector<double>& lane0, const std::vector<double>& lane1)
{
    AlignedVector<double> frames (2 * lane0.size());
    for (size_t i = 0; i < lane0.size(); ++i)
    {
        frames[2 * i] = lane0[i];
        frames[2 * i + 1] = lane1[i];
    }
    return frames;
}

std::vector<double> lane (const AlignedVector<double>& frames, int laneIndex, size_t first = 0)
{
    std::vector<double> x;
    for (size_t i = first; 2 * i < frames.size(); ++i)
        x.push_back (frames[2 * i + (size_t) laneIndex]);
    return x;
}

// Both forms compute the same recursions in a different order; rounding errors of about 1e-16
// grow at most by the all-pass sections' noise gain (poles of radius <= 0.96, so below 50 per
// section), far below this bound for signals of magnitude one.
constexpr double referenceTolerance = 1e-12;

// Blocks of uneven lengths, so that state carried between blocks is exercised.
const std::vector<int> blockLengths{ 1, 7, 64, 300, 140 };
constexpr int totalLength = 512;

/** A designed stage (its index in the default designer) with each level that has a kernel of
    its own; the limit holds while the test builds its stage objects. */
class HalfBandStageTest : public ::testing::TestWithParam<std::tuple<int, SimdLevel>>
{
protected:
    int stageIndex = std::get<0> (GetParam());
    bristo::ScopedSimdLimit limit{ std::get<1> (GetParam()) };
};

TEST_P (HalfBandStageTest, UpsamplerMatchesTheDirectHighRateFilterInBothLanesAcrossBlocks)
{
    const auto coefs = designStage (stageIndex);
    const auto x0 = noise (totalLength, 1);
    const auto x1 = noise (totalLength, 2);

    withStage<HalfBandUpsampler2x> ((int) coefs.size(), [&] (auto stage)
                                    {
        stage.set_coefs (coefs.data());
        const auto in = interleave (x0, x1);
        AlignedVector<double> out (2 * in.size());

        long position = 0;
        for (int length : blockLengths)
        {
            stage.process_block (out.data() + 4 * position, in.data() + 2 * position, length);
            position += length;
        }
        ASSERT_EQ (position, totalLength);

        testsupport::HalfBandReference reference0 (coefs);
        testsupport::HalfBandReference reference1 (coefs);
        EXPECT_LE (maxAbsDifference (lane (out, 0), reference0.upsample (x0)), referenceTolerance);
        EXPECT_LE (maxAbsDifference (lane (out, 1), reference1.upsample (x1)), referenceTolerance); });
}

TEST_P (HalfBandStageTest, DownsamplerMatchesTheDirectHighRateFilterInBothLanesAcrossBlocks)
{
    const auto coefs = designStage (stageIndex);
    const auto x0 = noise (2 * totalLength, 3);
    const auto x1 = noise (2 * totalLength, 4);

    withStage<HalfBandDownsampler2x> ((int) coefs.size(), [&] (auto stage)
                                      {
        stage.set_coefs (coefs.data());
        // In place: each output frame is written over input that has been read already.
        auto frames = interleave (x0, x1);

        long position = 0;
        for (int length : blockLengths)
        {
            stage.process_block (frames.data() + 2 * position, frames.data() + 4 * position, length);
            position += length;
        }
        frames.resize (2 * (size_t) totalLength);

        testsupport::HalfBandReference reference0 (coefs);
        testsupport::HalfBandReference reference1 (coefs);
        EXPECT_LE (maxAbsDifference (lane (frames, 0), reference0.downsample (x0)), referenceTolerance);
        EXPECT_LE (maxAbsDifference (lane (frames, 1), reference1.downsample (x1)), referenceTolerance); });
}

TEST_P (HalfBandStageTest, ClearingTheBuffersRestoresTheInitialState)
{
    const auto coefs = designStage (stageIndex);
    const auto in = interleave (noise (256, 5), noise (256, 6));

    withStage<HalfBandUpsampler2x> ((int) coefs.size(), [&] (auto used)
                                    {
        auto fresh = used;
        used.set_coefs (coefs.data());
        fresh.set_coefs (coefs.data());
        AlignedVector<double> scratch (2 * in.size());
        used.process_block (scratch.data(), in.data(), 256);
        used.clear_buffers();

        AlignedVector<double> a (2 * in.size());
        AlignedVector<double> b (2 * in.size());
        used.process_block (a.data(), in.data(), 256);
        fresh.process_block (b.data(), in.data(), 256);
        EXPECT_EQ (a, b); });

    withStage<HalfBandDownsampler2x> ((int) coefs.size(), [&] (auto used)
                                      {
        auto fresh = used;
        used.set_coefs (coefs.data());
        fresh.set_coefs (coefs.data());
        AlignedVector<double> scratch (in.size() / 2);
        used.process_block (scratch.data(), in.data(), 128);
        used.clear_buffers();

        AlignedVector<double> a (in.size() / 2);
        AlignedVector<double> b (in.size() / 2);
        used.process_block (a.data(), in.data(), 128);
        fresh.process_block (b.data(), in.data(), 128);
        EXPECT_EQ (a, b); });
}

/** Runs the stage over blockLengths blocks from in into out; framesIn and framesOut are the
    frames per block step on each side (2 and 1 for downsampling). */
template <typename Stage>
void runBlocks (Stage& stage, const AlignedVector<double>& in, AlignedVector<double>& out, int framesIn, int framesOut)
{
    long position = 0;
    for (int length : blockLengths)
    {
        stage.process_block (out.data() + 2 * framesOut * position, in.data() + 2 * framesIn * position, length);
        position += length;
    }
}

bool sameBits (const AlignedVector<double>& a, const AlignedVector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

class HalfBandKernelTest : public ::testing::TestWithParam<int>
{
};

// The AVX kernel runs both paths side by side but must round exactly as the SSE2 kernel does,
// so that the filter's output never depends on the processor. A stage made under the SSE2
// limit runs the SSE2 kernel; one made without it the AVX kernel where the processor and the
// design have one. Odd block lengths cover the single-sample tails and the state handed
// between blocks.
TEST_P (HalfBandKernelTest, AvxKernelMatchesTheSse2KernelBitForBit)
{
    const auto coefs = designStage (GetParam());
    const auto low = interleave (noise (totalLength, 7), noise (totalLength, 8));
    const auto high = interleave (noise (2 * totalLength, 9), noise (2 * totalLength, 10));

    // Both kernels over the same blocks of input, framesIn frames in for framesOut out.
    const auto expectSameBits = [&] (auto avx, const auto& input, std::size_t outputSize, int framesIn, int framesOut)
    {
        auto sse2 = []
        {
            const bristo::ScopedSimdLimit limit (SimdLevel::sse2);
            return decltype (avx){};
        }();
        EXPECT_FALSE (sse2.isAvxEnabled());
        if (!avx.isAvxEnabled())
            GTEST_SKIP() << "no AVX kernel for " << coefs.size() << " coefficients on this processor";

        avx.set_coefs (coefs.data());
        sse2.set_coefs (coefs.data());

        AlignedVector<double> a (outputSize);
        AlignedVector<double> b (outputSize);
        runBlocks (avx, input, a, framesIn, framesOut);
        runBlocks (sse2, input, b, framesIn, framesOut);
        EXPECT_TRUE (sameBits (a, b));
    };

    withStage<HalfBandUpsampler2x> ((int) coefs.size(), [&] (auto avx)
                                    { expectSameBits (avx, low, 2 * low.size(), 1, 2); });
    withStage<HalfBandDownsampler2x> ((int) coefs.size(), [&] (auto avx)
                                      { expectSameBits (avx, high, low.size(), 2, 1); });
}

/** Exact-bin tone measurements of one stage, with the low rate's transform size M. */
class HalfBandStageSpectrumTest : public HalfBandStageTest
{
protected:
    static constexpr int fftSize = 4096;
    // The slowest pole (radius 0.96 at the low rate) decays by far more than 300 dB in this
    // many low-rate samples, so the analysed window is in steady state.
    static constexpr int warmUp = 2048;

    // Flatness and attenuation demanded of every stage; the designs reach 140 dB.
    static constexpr double passBandToleranceDb = 1e-4;
    static constexpr double stopBandDb = -135.0;

    /** Low-rate bins spread over the pass band [0, (0.5 - t) M] of the stage. */
    static std::vector<int> passBandBins (double transitionBand, double offset)
    {
        const double edge = (0.5 - transitionBand) * fftSize;
        std::vector<int> bins;
        for (double fraction : { 0.02, 0.2, 0.45, 0.7, 0.9, 1.0 })
            bins.push_back (std::max (1, (int) std::floor (fraction * edge - offset)));
        return bins;
    }

    static std::vector<double> sumOfTones (int numSamples, int period, const std::vector<int>& bins)
    {
        return testsupport::sumOfExactBinSines (numSamples, period, bins, 0.1);
    }
};

TEST_P (HalfBandStageSpectrumTest, UpsamplerPassesItsPassBandFlatAndSuppressesImages)
{
    const auto stageDesign = tarnix::IirOversamplingDesigner::createDefault().getStage (stageIndex);
    const auto coefs = designStage (stageIndex);
    const auto bins = passBandBins (stageDesign.transitionBand, 0.0);
    const auto x = sumOfTones (warmUp + fftSize, fftSize, bins);

    withStage<HalfBandUpsampler2x> ((int) coefs.size(), [&] (auto stage)
                                    {
        stage.set_coefs (coefs.data());
        const auto in = interleave (x, x);
        AlignedVector<double> out (2 * in.size());
        stage.process_block (out.data(), in.data(), (long) x.size());

        for (int laneIndex : { 0, 1 })
        {
            SCOPED_TRACE (laneIndex);
            const auto y = lane (out, laneIndex, 2 * warmUp);
            const auto spectrum = testsupport::amplitudeSpectrum (y);
            // A tone at low-rate bin b stays at bin b of the doubled transform; its image sits at
            // M - b, inside the stop band.
            for (int bin : bins)
                EXPECT_NEAR (testsupport::toDb (spectrum[(size_t) bin]), 0.0, passBandToleranceDb) << "bin " << bin;
            EXPECT_LE (testsupport::toDb (testsupport::maxAmplitude (spectrum, 0, 2 * fftSize, bins)), stopBandDb);
        } });
}

TEST_P (HalfBandStageSpectrumTest, DownsamplerPassesItsPassBandFlatAndSuppressesAliases)
{
    const auto stageDesign = tarnix::IirOversamplingDesigner::createDefault().getStage (stageIndex);
    const auto coefs = designStage (stageIndex);
    const auto bins = passBandBins (stageDesign.transitionBand, 0.0);

    // Stop-band tones at high-rate bins M - g alias onto the low-rate bins g, which are kept
    // apart from the pass-band tones.
    std::vector<int> aliasBins = passBandBins (stageDesign.transitionBand, 1.0);
    std::vector<int> highRateBins = bins;
    for (int g : aliasBins)
        highRateBins.push_back (fftSize - g);

    const auto x = sumOfTones (2 * (warmUp + fftSize), 2 * fftSize, highRateBins);

    withStage<HalfBandDownsampler2x> ((int) coefs.size(), [&] (auto stage)
                                      {
        stage.set_coefs (coefs.data());
        const auto in = interleave (x, x);
        AlignedVector<double> out (in.size() / 2);
        stage.process_block (out.data(), in.data(), (long) x.size() / 2);

        for (int laneIndex : { 0, 1 })
        {
            SCOPED_TRACE (laneIndex);
            const auto y = lane (out, laneIndex, warmUp);
            const auto spectrum = testsupport::amplitudeSpectrum (y);
            for (int bin : bins)
                EXPECT_NEAR (testsupport::toDb (spectrum[(size_t) bin]), 0.0, passBandToleranceDb) << "bin " << bin;
            for (int g : aliasBins)
                EXPECT_LE (testsupport::toDb (spectrum[(size_t) g]), stopBandDb) << "alias bin " << g;
            EXPECT_LE (testsupport::toDb (testsupport::maxAmplitude (spectrum, 0, fftSize, bins)), stopBandDb);
        } });
}

std::string stageName (const ::testing::TestParamInfo<int>& info) { return "Stage" + std::to_string (info.param); }

std::string stageAndLevelName (const ::testing::TestParamInfo<std::tuple<int, SimdLevel>>& info)
{
    return "Stage" + std::to_string (std::get<0> (info.param)) + "_" + testsupport::levelName (std::get<1> (info.param));
}

// The levels with a half-band kernel of their own: SSE2, and AVX (which AVX2 and AVX-512 run too).
std::vector<SimdLevel> iirLevels() { return testsupport::availableLevels ({ SimdLevel::sse2, SimdLevel::avx }); }

INSTANTIATE_TEST_SUITE_P (DesignedStages, HalfBandStageTest, ::testing::Combine (::testing::Range (0, 5), ::testing::ValuesIn (iirLevels())), stageAndLevelName);
INSTANTIATE_TEST_SUITE_P (DesignedStages, HalfBandStageSpectrumTest, ::testing::Combine (::testing::Range (0, 5), ::testing::ValuesIn (iirLevels())), stageAndLevelName);
INSTANTIATE_TEST_SUITE_P (DesignedStages, HalfBandKernelTest, ::testing::Range (0, 5), stageName);

} // namespace

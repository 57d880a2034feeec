/*
 * Checks the designed half-band stages and the upsampling and downsampling chains built from them.
 * The designer's coefficients are first tested on their own, by value and by an analytic frequency
 * response. The chains are then compared with scalar reference stages applied one after another,
 * and measured with tones that fall exactly on transform bins. The remaining tests cover the
 * chains' rules: order zero, channel selection, state carried between blocks, reset and storage
 * reuse. The chains keep filter state from call to call, so a test that compares two histories
 * gives each its own chain object.
 */
#include "../support/HalfBandReference.h"
#include "../support/Signals.h"
#include "../support/Spectrum.h"

#include <tarnix/IirOversampling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace
{

using bristo::InterleavedBuffer;
using bristo::ScalarBuffer;
using tarnix::IirDownsampler;
using tarnix::IirDownsamplerFactory;
using tarnix::IirOversamplingDesigner;
using tarnix::IirUpsampler;
using tarnix::IirUpsamplerFactory;
using testsupport::channelOf;
using testsupport::maxAbsDifference;
using testsupport::noise;

constexpr double pi = 3.14159265358979323846;

std::vector<double> coefsOf (const IirOversamplingDesigner& designer, int stage)
{
    std::vector<double> coefs;
    designer.getStage (stage).computeCoefs (coefs);
    return coefs;
}

// Returns a chain that has processed nothing yet, so two chains made with the same arguments start
// from equal state and can be compared exactly after different treatment. The block size counts
// base-rate samples, as it does for the downsampler.
std::unique_ptr<IirUpsampler<double>> makeUpsampler (int order, int numChannels = 2, int blockSize = 256)
{
    auto up = IirUpsamplerFactory<double>::make (numChannels);
    up->setOrder (order);
    up->prepareBuffer (blockSize);
    return up;
}

std::unique_ptr<IirDownsampler<double>> makeDownsampler (int order, int numChannels = 2, int blockSize = 256)
{
    auto down = IirDownsamplerFactory<double>::make (numChannels);
    down->setOrder (order);
    down->prepareBuffer (blockSize);
    return down;
}

// The range is not checked: first + n must not exceed x.size(), so callers that step through a
// signal need a length that is a whole number of blocks.
std::vector<double> slice (const std::vector<double>& x, int first, int n)
{
    return std::vector<double> (x.begin() + first, x.begin() + first + n);
}

// Needs at least one channel, and all channels as long as the first, whose size sets the sample
// count for the whole buffer. An empty first channel gives a block of zero samples, which the
// zero-length test relies on.
void fill (InterleavedBuffer<double>& buffer, const std::vector<std::vector<double>>& channels)
{
    std::vector<const double*> pointers;
    for (const auto& channel : channels)
        pointers.push_back (channel.data());
    buffer.interleave (pointers.data(), (int) channels.size(), (int) channels[0].size());
}

void append (std::vector<double>& to, const std::vector<double>& x) { to.insert (to.end(), x.begin(), x.end()); }

/** The cascade built from the scalar reference stages, run over a whole signal at once. */
std::vector<double> referenceUpsample (std::vector<double> x, int order)
{
    const auto designer = IirOversamplingDesigner::createDefault();
    // Stage 0 has the narrowest transition band and runs first, at the lowest rate. Each pass
    // doubles the length, so 100 samples at order 3 become 200, 400 and then 800.
    for (int stage = 0; stage < order; ++stage)
        x = testsupport::HalfBandReference (coefsOf (designer, stage)).upsample (x);
    return x;
}

std::vector<double> referenceDownsample (std::vector<double> x, int order)
{
    const auto designer = IirOversamplingDesigner::createDefault();
    // The stages run in the reverse of the upsampling order, because the input arrives at the
    // highest rate: order 3 applies stages 2, 1 and 0, and stage 0 delivers the base rate.
    for (int stage = order - 1; stage >= 0; --stage)
        x = testsupport::HalfBandReference (coefsOf (designer, stage)).downsample (x);
    return x;
}

// Same recursions as the scalar reference in a different operation order: rounding errors of
// about 1e-16 amplified by the sections' noise gain (poles of radius <= 0.96) over at most five
// cascaded stages stay far below this for signals of magnitude one.
constexpr double referenceTolerance = 1e-12;

//==============================================================================
TEST (IirOversamplingDesigner, DefaultCascadeHasTheTabledStages)
{
    struct Expected
    {
        double transitionBand;
        int numCoefs;
    };
    // The bands widen so that every stage keeps the same pass-band edge in absolute frequency.
    // Stage 0 passes up to 0.25 - 0.0443 / 2 = 0.22785 of twice the base rate, and stage 1 up to
    // 0.25 - 0.27215 / 2 = 0.113925 of four times the base rate; both are 0.4557 of the base rate.
    // Wider bands need fewer coefficients, hence the falling counts.
    const Expected table[] = { { 0.0443, 11 }, { 0.27215, 5 }, { 0.386075, 3 }, { 0.4430375, 3 }, { 0.47151875, 2 } };

    const auto designer = IirOversamplingDesigner::createDefault();
    // Asserted rather than expected, so that the loop below does not ask for stages that do not
    // exist.
    ASSERT_EQ (designer.getNumStages(), 5);

    for (int s = 0; s < 5; ++s)
    {
        SCOPED_TRACE (s);
        const auto& stage = designer.getStage (s);
        EXPECT_EQ (stage.attenuation, 140.0);
        // Each band is (previous + 0.5) / 2: a few roundings of decimal constants.
        EXPECT_DOUBLE_EQ (stage.transitionBand, table[s].transitionBand);
        EXPECT_EQ (stage.numCoefs, table[s].numCoefs);
        // The count is reached in three ways that must agree: stored in the stage, computed from
        // attenuation and band, and as the length of the coefficient vector. The stage objects fix
        // their size at compile time, so a differing count would not fit them.
        EXPECT_EQ (IirOversamplingDesigner::computeNumCoefs (140.0, table[s].transitionBand), table[s].numCoefs);
        EXPECT_EQ ((int) coefsOf (designer, s).size(), table[s].numCoefs);
    }
}

// Each coefficient c belongs to an all-pass section (c + z^-2) / (1 + c z^-2), whose poles have
// radius sqrt(c). Values below one therefore keep the recursion stable. The order matters too,
// because coefficients are dealt to the two paths by index.
TEST (IirOversamplingDesigner, CoefficientsLieStrictlyBetweenZeroAndOneAndIncrease)
{
    const auto designer = IirOversamplingDesigner::createDefault();
    for (int s = 0; s < designer.getNumStages(); ++s)
    {
        SCOPED_TRACE (s);
        const auto coefs = coefsOf (designer, s);
        for (size_t i = 0; i < coefs.size(); ++i)
        {
            EXPECT_GT (coefs[i], 0.0);
            EXPECT_LT (coefs[i], 1.0);
            if (i > 0)
            {
                EXPECT_GT (coefs[i], coefs[i - 1]);
            }
        }
    }
}

// The response of H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2 evaluated analytically on a dense grid:
// the designed filter order is rounded up, so the stop band must reach the attenuation and the
// pass band (whose ripple is tied to the stop band for elliptic half-bands) is flat to far
// better than 1e-4 dB.
TEST (IirOversamplingDesigner, EachStageReachesItsAttenuationBeyondTheTransitionBand)
{
    const auto designer = IirOversamplingDesigner::createDefault();
    for (int s = 0; s < designer.getNumStages(); ++s)
    {
        SCOPED_TRACE (s);
        const auto& stage = designer.getStage (s);
        const auto coefs = coefsOf (designer, s);
        double worstStop = -1000.0;
        double worstPass = 0.0;

        constexpr int gridSize = 20000;
        for (int i = 0; i <= gridSize; ++i)
        {
            // Runs from 0 to 0.5, the Nyquist frequency of the higher rate, with both ends
            // included. Index 10000 lands on 0.25, the centre of the transition band.
            const double f = 0.5 * i / gridSize; // relative to the higher rate
            const auto z1 = std::polar (1.0, -2.0 * pi * f);
            const auto z2 = z1 * z1;
            std::complex<double> a0 = 1.0;
            std::complex<double> a1 = 1.0;
            // Coefficients alternate between the paths: with 11 of them, indices 0, 2, ... 10 go
            // to A0 and the five odd ones to A1. Every factor has magnitude one, so the paths
            // differ only in phase: they add up to about 2 in the pass band, which the factor 0.5
            // brings back to one, and cancel in the stop band.
            for (size_t k = 0; k < coefs.size(); ++k)
                (k % 2 == 0 ? a0 : a1) *= (coefs[k] + z2) / (1.0 + coefs[k] * z2);
            const double db = testsupport::toDb (std::abs (0.5 * (a0 + z1 * a1)));

            // The transition band is centred on 0.25 and is transitionBand wide. For stage 0 the
            // stop band starts at 0.27215 and the pass band ends at 0.22785; grid points between
            // them are held to no limit.
            if (f >= 0.25 + 0.5 * stage.transitionBand)
                worstStop = std::max (worstStop, db);
            if (f <= 0.25 - 0.5 * stage.transitionBand)
                worstPass = std::max (worstPass, std::abs (db));
        }

        EXPECT_LE (worstStop, -stage.attenuation);
        EXPECT_LE (worstPass, 1e-4);
    }
}

TEST (IirOversamplingFactories, UpAndDownsamplersStartAtOrderZeroWithIdenticalCoefficients)
{
    auto up = IirUpsamplerFactory<double>::make (2);
    auto down = IirDownsamplerFactory<double>::make (2);
    EXPECT_EQ (up->getOrder(), 0);
    EXPECT_EQ (down->getOrder(), 0);

    ASSERT_EQ (up->getDesigner().getNumStages(), down->getDesigner().getNumStages());
    for (int s = 0; s < up->getDesigner().getNumStages(); ++s)
        EXPECT_EQ (coefsOf (up->getDesigner(), s), coefsOf (down->getDesigner(), s)) << "stage " << s;
}

//==============================================================================
class IirChainOrderTest : public ::testing::TestWithParam<int>
{
protected:
    int order() const { return GetParam(); }
    // Rate ratio of the whole chain, doubled by each stage: order 5 gives 32.
    int factor() const { return 1 << GetParam(); }
};

// Blocks below, at and above the prepared size: the chains resize their scratch as needed and
// carry their state from block to block.
const std::vector<int> blockLengths{ 256, 100, 256, 300 };

TEST_P (IirChainOrderTest, UpsamplerMatchesTheCascadedReferenceStagesForBothInputForms)
{
    int total = 0;
    for (int n : blockLengths)
        total += n;
    const auto x0 = noise (total, 10);
    const auto x1 = noise (total, 11);

    // One chain for each input form. Passing both forms through a single chain would advance its
    // filter state twice per block, and neither result would match the reference.
    auto fromArrays = makeUpsampler (order());
    auto fromInterleaved = makeUpsampler (order());
    std::vector<double> arrays0, arrays1, interleaved0, interleaved1;

    int position = 0;
    for (int n : blockLengths)
    {
        ScalarBuffer<double> input (2, n);
        for (int i = 0; i < n; ++i)
        {
            input[0][i] = x0[(size_t) (position + i)];
            input[1][i] = x1[(size_t) (position + i)];
        }

        // Starts without a size, so processBlock has to give it n * factor() samples. The second
        // call below writes to the same buffer, which is why the first result is appended before
        // that.
        InterleavedBuffer<double> output;
        fromArrays->processBlock (input, output, 2);
        ASSERT_EQ (output.getNumSamples(), n * factor());
        append (arrays0, channelOf (output, 0, n * factor()));
        append (arrays1, channelOf (output, 1, n * factor()));

        InterleavedBuffer<double> packed;
        packed.interleave (input.get(), 2, n);
        fromInterleaved->processBlock (packed, n, output, 2);
        ASSERT_EQ (output.getNumSamples(), n * factor());
        append (interleaved0, channelOf (output, 0, n * factor()));
        append (interleaved1, channelOf (output, 1, n * factor()));

        position += n;
    }

    // The reference sees the 912 samples in one run while the chains got them in four blocks, so
    // state lost or repeated at a block boundary would show up as a difference.
    const auto expected0 = referenceUpsample (x0, order());
    const auto expected1 = referenceUpsample (x1, order());
    EXPECT_LE (maxAbsDifference (arrays0, expected0), referenceTolerance);
    EXPECT_LE (maxAbsDifference (arrays1, expected1), referenceTolerance);
    EXPECT_LE (maxAbsDifference (interleaved0, expected0), referenceTolerance);
    EXPECT_LE (maxAbsDifference (interleaved1, expected1), referenceTolerance);
}

TEST_P (IirChainOrderTest, DownsamplerMatchesTheCascadedReferenceStages)
{
    int total = 0;
    // Block lengths count base-rate samples, so the high-rate signal needs factor() times as many:
    // 912 * 4 = 3648 samples at order 2.
    for (int n : blockLengths)
        total += n * factor();
    const auto x0 = noise (total, 12);
    const auto x1 = noise (total, 13);

    auto down = makeDownsampler (order());
    std::vector<double> y0, y1;

    int position = 0;
    for (int n : blockLengths)
    {
        const int numInput = n * factor();
        InterleavedBuffer<double> input;
        fill (input, { slice (x0, position, numInput), slice (x1, position, numInput) });

        down->processBlock (input, numInput, -1);
        // The output belongs to the downsampler and is reused by the next call, so each block is
        // copied out before the loop goes on.
        append (y0, channelOf (down->getOutput(), 0, n));
        append (y1, channelOf (down->getOutput(), 1, n));
        position += numInput;
    }

    EXPECT_LE (maxAbsDifference (y0, referenceDownsample (x0, order())), referenceTolerance);
    EXPECT_LE (maxAbsDifference (y1, referenceDownsample (x1, order())), referenceTolerance);
}

//==============================================================================
/** Exact-bin tone measurements of whole chains, with a transform of M samples at the base rate.

    Every stage keeps its pass band up to 0.4557 of the base rate (0.25 - t/2 of its own higher
    rate, which is the same frequency for all five designs), so tones up to bin 933 of 2048 must
    come through flat, and every image or alias of them falls into a stop band of some stage.
*/
class IirChainSpectrumTest : public IirChainOrderTest
{
protected:
    static constexpr int fftSize = 2048;
    // Far more than the slowest pole (radius 0.96 per base-rate sample) needs to fall below the
    // rounding floor.
    static constexpr int warmUp = 2048;
    static constexpr double passBandToleranceDb = 1e-4;
    // Leaves 5 dB between the 140 dB design attenuation and the limit.
    static constexpr double stopBandDb = -135.0;

    const std::vector<int> passBandBins{ 1, 37, 150, 333, 512, 700, 850, 933 };

    static std::vector<double> sumOfTones (int numSamples, int period, const std::vector<int>& bins)
    {
        return testsupport::sumOfExactBinSines (numSamples, period, bins, 0.37);
    }

    // The tones have to come out at 0 dB within the tolerance, and the largest amplitude at the
    // remaining bins has to stay below the stop-band limit. The tone bins are left out of that
    // maximum, since they would exceed the limit by design.
    static void expectTonesOnly (const std::vector<double>& y, const std::vector<int>& toneBins)
    {
        const auto spectrum = testsupport::amplitudeSpectrum (y);
        for (int bin : toneBins)
            EXPECT_NEAR (testsupport::toDb (spectrum[(size_t) bin]), 0.0, passBandToleranceDb) << "bin " << bin;
        EXPECT_LE (testsupport::toDb (testsupport::maxAmplitude (spectrum, 0, (int) y.size(), toneBins)), stopBandDb);
    }

    /** Upsamples a base-rate signal in blocks of 256, both channels carrying x. */
    std::vector<std::vector<double>> upsample (IirUpsampler<double>& up, const std::vector<double>& x) const
    {
        std::vector<std::vector<double>> y (2);
        // The signal length must be a multiple of 256, because slice always reads a full block.
        // The tests pass warmUp + fftSize = 4096 samples, which makes 16 blocks.
        for (size_t start = 0; start < x.size(); start += 256)
        {
            const auto block = slice (x, (int) start, 256);
            const double* channels[] = { block.data(), block.data() };
            InterleavedBuffer<double> output;
            // The array overload takes pointers to non-const samples, so the cast is needed to
            // pass the const block. Both entries point to the same data, which gives the two lanes
            // equal input.
            up.processBlock (const_cast<double* const*> (channels), 256, output, 2);
            for (int ch : { 0, 1 })
                append (y[(size_t) ch], channelOf (output, ch, 256 * factor()));
        }
        return y;
    }

    /** Downsamples a two-channel high-rate signal in blocks of 256 base-rate samples. */
    std::vector<std::vector<double>> downsample (IirDownsampler<double>& down, const std::vector<std::vector<double>>& x) const
    {
        std::vector<std::vector<double>> y (2);
        const int numInput = 256 * factor();
        for (size_t start = 0; start < x[0].size(); start += (size_t) numInput)
        {
            InterleavedBuffer<double> input;
            fill (input, { slice (x[0], (int) start, numInput), slice (x[1], (int) start, numInput) });
            down.processBlock (input, numInput, -1);
            for (int ch : { 0, 1 })
                append (y[(size_t) ch], channelOf (down.getOutput(), ch, 256));
        }
        return y;
    }

    // Keeps the last fftSize base-rate samples' worth of output and drops the settling part before
    // it. At order 3 an upsampled signal has 4096 * 8 = 32768 samples, of which the last 16384 are
    // kept. The window then holds whole periods of every tone.
    std::vector<double> lastWindow (const std::vector<double>& y, int rateFactor) const
    {
        return slice (y, (int) y.size() - fftSize * rateFactor, fftSize * rateFactor);
    }
};

TEST_P (IirChainSpectrumTest, UpsamplerPassesThePassBandFlatAndSuppressesEveryImage)
{
    auto up = makeUpsampler (order());
    const auto y = upsample (*up, sumOfTones (warmUp + fftSize, fftSize, passBandBins));

    // Tone b of the base transform stays at bin b of the 2^order times longer one; its images
    // sit at multiples of M plus or minus b.
    for (int ch : { 0, 1 })
    {
        SCOPED_TRACE (ch);
        expectTonesOnly (lastWindow (y[(size_t) ch], factor()), passBandBins);
    }
}

TEST_P (IirChainSpectrumTest, DownsamplerPassesThePassBandFlatAndSuppressesEveryAlias)
{
    // None of these bins has the form 5 + 29 j, so an alias cannot hide under a wanted tone.
    const std::vector<int> toneBins{ 2, 111, 406, 777, 930 };

    // High-rate tones at m M +- g alias onto base-rate bins g = 5 + 29 j, all inside the pass
    // band and apart from the wanted tones; 2^order - 1 of them cover every fold.
    std::vector<int> inputBins = toneBins;
    std::vector<int> aliasBins;
    const int half = factor() / 2;
    // Order 2 has half = 2 and places three tones: bin 5 comes from 2048 - 5 = 2043, bin 34 from
    // 2048 + 34 = 2082, and bin 63 from 4096 - 63 = 4033. Skipping the upper side of the last
    // multiple leaves 2 * half - 1 = factor() - 1 tones. At order 5 the last alias bin is 5 + 29 *
    // 30 = 875, still within the pass band.
    for (int m = 1; m <= half; ++m)
    {
        for (int sign : { -1, 1 })
        {
            if (sign > 0 && m == half)
                continue; // beyond the input's Nyquist frequency
            const int g = 5 + 29 * (int) aliasBins.size();
            aliasBins.push_back (g);
            inputBins.push_back (m * fftSize + sign * g);
        }
    }
    ASSERT_EQ ((int) aliasBins.size(), factor() - 1);

    const int period = fftSize * factor();
    const auto x = sumOfTones ((warmUp + fftSize) * factor(), period, inputBins);
    auto down = makeDownsampler (order());
    const auto y = downsample (*down, { x, x });

    for (int ch : { 0, 1 })
    {
        SCOPED_TRACE (ch);
        const auto window = lastWindow (y[(size_t) ch], 1);
        const auto spectrum = testsupport::amplitudeSpectrum (window);
        // Checked one by one so that a failure names the fold that leaks; the call after it covers
        // all bins other than the wanted tones.
        for (int g : aliasBins)
            EXPECT_LE (testsupport::toDb (spectrum[(size_t) g]), stopBandDb) << "alias bin " << g;
        expectTonesOnly (window, toneBins);
    }
}

// Images left by the upsampler would fold back onto base-rate bins in the downsampler, so the same
// two limits are applied to both chains in series.
TEST_P (IirChainSpectrumTest, RoundTripPassesThePassBandFlatAndAddsNothing)
{
    auto up = makeUpsampler (order());
    auto down = makeDownsampler (order());
    const auto y = downsample (*down, upsample (*up, sumOfTones (warmUp + fftSize, fftSize, passBandBins)));

    for (int ch : { 0, 1 })
    {
        SCOPED_TRACE (ch);
        expectTonesOnly (lastWindow (y[(size_t) ch], 1), passBandBins);
    }
}

std::string orderName (const ::testing::TestParamInfo<int>& info) { return "Order" + std::to_string (info.param); }

// The end of the range is exclusive, so orders 1 to 5 run. Order zero has no filter stage and is
// covered by tests of its own.
INSTANTIATE_TEST_SUITE_P (Orders, IirChainOrderTest, ::testing::Range (1, 6), orderName);
INSTANTIATE_TEST_SUITE_P (Orders, IirChainSpectrumTest, ::testing::Range (1, 6), orderName);

//==============================================================================
TEST (IirOversamplingChain, OrderZeroUpsamplingCopiesTheInputExactly)
{
    auto up = makeUpsampler (0, 3);
    const auto x0 = noise (200, 20);
    const auto x1 = noise (200, 21);
    const auto x2 = noise (200, 22);

    ScalarBuffer<double> arrays (3, 200);
    for (int i = 0; i < 200; ++i)
    {
        arrays[0][i] = x0[(size_t) i];
        arrays[1][i] = x1[(size_t) i];
        arrays[2][i] = x2[(size_t) i];
    }
    // With -1 the array form takes its channel count from the output, so this buffer must already
    // have three channels; its 256 samples must shrink to 200. The interleaved form below takes
    // the count from its input, so an output of one channel and 16 samples has to grow in both
    // directions.
    InterleavedBuffer<double> fromArrays (3, 256);
    up->processBlock (arrays, fromArrays, -1);

    InterleavedBuffer<double> packed;
    fill (packed, { x0, x1, x2 });
    InterleavedBuffer<double> fromInterleaved (1, 16);
    up->processBlock (packed, 200, fromInterleaved, -1);

    for (const auto* output : { &fromArrays, &fromInterleaved })
    {
        ASSERT_EQ (output->getNumChannels(), 3);
        ASSERT_EQ (output->getNumSamples(), 200);
        EXPECT_EQ (channelOf (*output, 0, 200), x0);
        EXPECT_EQ (channelOf (*output, 1, 200), x1);
        EXPECT_EQ (channelOf (*output, 2, 200), x2);
    }
}

TEST (IirOversamplingChain, OrderZeroDownsamplingHandsBackTheCallersBuffer)
{
    auto down = makeDownsampler (0);
    InterleavedBuffer<double> input;
    fill (input, { noise (256, 23), noise (256, 24) });

    down->processBlock (input, 256, -1);
    // Compares addresses, not contents: at order zero getOutput() refers to the input buffer
    // itself, so the result is valid only as long as the caller keeps that buffer.
    EXPECT_EQ (&down->getOutput(), &input);
}

TEST (IirOversamplingChain, NegativeChannelCountProcessesEveryPairAndTwoOnlyTheFirst)
{
    constexpr int order = 2;
    constexpr int n = 128;
    const std::vector<std::vector<double>> x{ noise (n, 30), noise (n, 31), noise (n, 32), noise (n, 33) };
    InterleavedBuffer<double> input;
    fill (input, x);

    for (int numChannelsToProcess : { -1, 2 })
    {
        SCOPED_TRACE (numChannelsToProcess);
        auto up = makeUpsampler (order, 4);
        // A marker in the second pair shows whether any stage wrote there.
        InterleavedBuffer<double> output (4, n * 4);
        // Pair 1 holds channels 2 and 3, and Vec2d (7.0) sets both lanes. The buffer is created at
        // the final size of 4 * 128 = 512 samples, so processBlock has no need to resize it and
        // the marker can survive.
        for (int i = 0; i < n * 4; ++i)
            output.getBuffer2 (1)[i] = Vec2d (7.0);

        up->processBlock (input, n, output, numChannelsToProcess);

        for (int ch = 0; ch < 4; ++ch)
        {
            SCOPED_TRACE (ch);
            const auto y = channelOf (output, ch, n * 4);
            if (ch < 2 || numChannelsToProcess < 0)
                EXPECT_LE (maxAbsDifference (y, referenceUpsample (x[(size_t) ch], order)), referenceTolerance);
            else
                EXPECT_EQ (y, std::vector<double> ((size_t) (n * 4), 7.0));
        }
    }

    // Downsampling the processed pair gives the reference; with 2 the second pair of the result
    // is whatever the scratch held, so only the first pair is compared there.
    InterleavedBuffer<double> high;
    std::vector<std::vector<double>> xHigh{ noise (4 * n, 34), noise (4 * n, 35), noise (4 * n, 36), noise (4 * n, 37) };
    fill (high, xHigh);
    for (int numChannelsToProcess : { -1, 2 })
    {
        SCOPED_TRACE (numChannelsToProcess);
        auto down = makeDownsampler (order, 4);
        down->processBlock (high, 4 * n, numChannelsToProcess);
        const int numChecked = numChannelsToProcess < 0 ? 4 : 2;
        for (int ch = 0; ch < numChecked; ++ch)
            EXPECT_LE (maxAbsDifference (channelOf (down->getOutput(), ch, n), referenceDownsample (xHigh[(size_t) ch], order)), referenceTolerance) << "channel " << ch;
    }
}

TEST (IirOversamplingChain, OneChannelRunsInTheFirstLaneOfOnePair)
{
    constexpr int order = 3;
    constexpr int n = 64;
    const auto x = noise (n, 40);

    auto up = makeUpsampler (order, 1);
    const double* channels[] = { x.data() };
    // Created with 64 samples although 512 are needed, so the upsampler also has to enlarge it
    // while keeping the single channel.
    InterleavedBuffer<double> output (1, n);
    // One pointer only: the upsampler reads as many channels as the output holds.
    up->processBlock (const_cast<double* const*> (channels), n, output, -1);
    ASSERT_EQ (output.getNumChannels(), 1);
    EXPECT_LE (maxAbsDifference (channelOf (output, 0, n * 8), referenceUpsample (x, order)), referenceTolerance);

    auto down = makeDownsampler (order, 1);
    // The input is the upsampler's own output, so the expected signal passes through both
    // reference cascades, and the tolerance covers the rounding of both directions.
    down->processBlock (output, n * 8, -1);
    EXPECT_LE (maxAbsDifference (channelOf (down->getOutput(), 0, n), referenceDownsample (referenceUpsample (x, order), order)), referenceTolerance);
}

/** Fixture pairing a used chain with a fresh one: after the disturbance under test and the
    same follow-up block, both must give exactly the same output. */
class IirChainStateTest : public ::testing::Test
{
protected:
    static constexpr int order = 4;
    static constexpr int n = 256;

    // Returns only channel 1, the second lane of the pair, which carries the same signal as
    // channel 0. An empty x is allowed and runs a block of zero samples.
    std::vector<double> upAfter (IirUpsampler<double>& up, const std::vector<double>& x)
    {
        InterleavedBuffer<double> input;
        fill (input, { x, x });
        InterleavedBuffer<double> output;
        up.processBlock (input, (int) x.size(), output, 2);
        return channelOf (output, 1, output.getNumSamples());
    }

    std::vector<double> downAfter (IirDownsampler<double>& down, const std::vector<double>& x)
    {
        InterleavedBuffer<double> input;
        fill (input, { x, x });
        down.processBlock (input, (int) x.size(), -1);
        // The 16 is the factor of order 4, so x must hold a multiple of 16 samples.
        return channelOf (down.getOutput(), 1, (int) x.size() / 16);
    }

    const std::vector<double> first = noise (n, 50);
    const std::vector<double> second = noise (n, 51);
    const std::vector<double> highFirst = noise (16 * n, 52);
    const std::vector<double> highSecond = noise (16 * n, 53);
};

TEST_F (IirChainStateTest, ZeroLengthBlockLeavesTheStagesUntouched)
{
    auto up = makeUpsampler (order);
    auto reference = makeUpsampler (order);
    upAfter (*up, first);
    upAfter (*reference, first);
    // Only this chain gets the empty block. If it advanced or cleared any state, the following
    // block would differ from the reference, and the comparison is exact because both chains do
    // the same arithmetic.
    upAfter (*up, {});
    EXPECT_EQ (upAfter (*up, second), upAfter (*reference, second));

    auto down = makeDownsampler (order);
    auto downReference = makeDownsampler (order);
    downAfter (*down, highFirst);
    downAfter (*downReference, highFirst);
    downAfter (*down, {});
    EXPECT_EQ (downAfter (*down, highSecond), downAfter (*downReference, highSecond));
}

TEST_F (IirChainStateTest, NanInputDoesNotCrashAndResetRecovers)
{
    const std::vector<double> nan ((size_t) n, std::numeric_limits<double>::quiet_NaN());

    auto up = makeUpsampler (order);
    auto fresh = makeUpsampler (order);
    const auto poisoned = upAfter (*up, nan);
    // The sections feed their output back, so a NaN stays in the state once it has entered. The
    // last sample is checked because it depends on that state.
    EXPECT_TRUE (std::isnan (poisoned.back()));
    up->reset();
    // Also shows that reset keeps the order: a chain that fell back to another order would return
    // a different number of samples than the fresh one.
    EXPECT_EQ (upAfter (*up, first), upAfter (*fresh, first));

    auto down = makeDownsampler (order);
    auto freshDown = makeDownsampler (order);
    const std::vector<double> highNan ((size_t) (16 * n), std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE (std::isnan (downAfter (*down, highNan).back()));
    down->reset();
    EXPECT_EQ (downAfter (*down, highFirst), downAfter (*freshDown, highFirst));
}

TEST_F (IirChainStateTest, OrderOutsideTheRangeRunsNoStage)
{
    auto up = makeUpsampler (order);
    auto reference = makeUpsampler (order);
    // There are five stages, so 6 is out of range. The reference chain never sees the first block;
    // equal output for the second one therefore proves that no stage of the other chain took it
    // in.
    up->setOrder (6);
    upAfter (*up, first);
    up->setOrder (order);
    EXPECT_EQ (upAfter (*up, second), upAfter (*reference, second));

    auto down = makeDownsampler (order);
    auto downReference = makeDownsampler (order);
    down->setOrder (-1);
    InterleavedBuffer<double> input;
    fill (input, { highFirst, highFirst });
    down->processBlock (input, 16 * n, -1);
    // Unlike order zero, an invalid order must not hand back the caller's buffer as the output.
    EXPECT_NE (&down->getOutput(), &input);
    down->setOrder (order);
    EXPECT_EQ (downAfter (*down, highSecond), downAfter (*downReference, highSecond));
}

TEST (IirOversamplingChain, BlocksWithinThePreparedSizeReuseTheirStorage)
{
    constexpr int order = 5;
    auto up = makeUpsampler (order, 2, 512);
    auto down = makeDownsampler (order, 2, 512);
    InterleavedBuffer<double> wide (2, 512 * 32);
    InterleavedBuffer<double> input;
    fill (input, { noise (512, 60), noise (512, 61) });

    // A first pass at the full prepared size lets the buffers take their final storage before the
    // addresses are noted.
    up->processBlock (input, 512, wide, 2);
    down->processBlock (wide, 512 * 32, -1);
    const double* upStorage = wide.getBuffer2 (0).get();
    const double* downStorage = down->getOutput().getBuffer2 (0).get();

    // Both short blocks are followed by a full one, so shrinking must not give storage up: after n
    // = 1 leaves 32 high-rate samples, n = 512 needs 16384 again at the same address.
    for (int n : { 100, 512, 1, 512 })
    {
        SCOPED_TRACE (n);
        up->processBlock (input, n, wide, 2);
        down->processBlock (wide, n * 32, -1);
        EXPECT_EQ (wide.getBuffer2 (0).get(), upStorage);
        EXPECT_EQ (down->getOutput().getBuffer2 (0).get(), downStorage);
    }
}

} // namespace

#include "../support/Signals.h"

#include <tarnix/FirOversampling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using bristo::ScalarBuffer;
using tarnix::LinearPhaseResampler;
using tarnix::TFirBufferedResampler;
using tarnix::TFirDownsampler;
using tarnix::TFirUnbufferedReampler;

namespace
{

constexpr int numChannels = 2;
constexpr double transitionBand = 4.0;
constexpr int chunk = 1024;

// Through the FFT convolution the streams round differently for stereo pairs and single
// channels and for different splits into calls: a few ulp of the input's peak (1 here) times
// log2 (size). 1e-12 leaves wide margin, stays far below the 180 dB (1e-9) of the design,
// and still catches a sample lost, repeated or shifted. The direct sums agree bit for bit.
constexpr double fftTolerance = 1.0e-12;

void expectSameStream (const std::vector<double>& actual, const std::vector<double>& expected, bool fftConvolution)
{
    if (fftConvolution)
        EXPECT_LE (testsupport::maxAbsDifference (actual, expected), fftTolerance);
    else
        EXPECT_EQ (actual, expected);
}

/** A two-channel test signal: different tones per channel so that a channel mix-up shows. */
ScalarBuffer<double> makeSignal (int numSamples, int offset = 0)
{
    ScalarBuffer<double> buffer (numChannels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        buffer[0][i] = std::sin (0.013 * (i + offset));
        buffer[1][i] = 0.5 * std::cos (0.071 * (i + offset));
    }

    return buffer;
}

/** The engine's upsampler: built with rate 1, then set to the factor. */
std::unique_ptr<TFirUnbufferedReampler<double>> makeUpsampler (int factor, bool fftConvolution = tarnix::detail::fftConvolutionByDefault)
{
    auto up = std::make_unique<TFirUnbufferedReampler<double>> (numChannels, transitionBand, chunk, 1.0);
    up->fftConvolution = fftConvolution;
    up->setRate (factor);
    return up;
}

/** Slices channel c of a signal's samples [start, start + n) into a vector. */
std::vector<double> slice (const ScalarBuffer<double>& b, int c, int start, int n)
{
    return std::vector<double> (b[c] + start, b[c] + start + n);
}

/** What the buffered resampler must deliver: the resampled stream through a FIFO that
    delivers R samples per call, zero-padded in front when it holds no more than R. */
class QueueModel
{
public:
    std::vector<double> deliver (const std::vector<double>& fresh, int r)
    {
        queue.insert (queue.end(), fresh.begin(), fresh.end());
        std::vector<double> out;

        if (static_cast<int> (queue.size()) <= r)
        {
            out.assign (static_cast<std::size_t> (r) - queue.size(), 0.0);
            out.insert (out.end(), queue.begin(), queue.end());
            queue.clear();
            return out;
        }

        out.assign (queue.begin(), queue.begin() + r);
        queue.erase (queue.begin(), queue.begin() + r);
        return out;
    }

    std::deque<double> queue;
};

class FirOrder : public ::testing::TestWithParam<int>
{
protected:
    int order = GetParam();
    int factor = 1 << order;
};

TEST_P (FirOrder, UpsamplerReturnsNothingUntilMoreThanTheProbeCountHasBeenFed)
{
    auto up = makeUpsampler (factor);
    const int probe = up->getNumSamplesBeforeOutputStarts();
    ASSERT_GT (probe, 0);

    ScalarBuffer<double> output;
    const auto input = makeSignal (7);
    int fed = 0;

    while (fed <= probe + 7)
    {
        const int n = up->processBlock (input, output);
        fed += 7;

        if (fed <= probe)
            ASSERT_EQ (n, 0) << fed;
        else
            EXPECT_GT (n, 0) << fed;
    }
}

TEST_P (FirOrder, ProbeLeavesNoTrace)
{
    auto probed = makeUpsampler (factor);
    auto fresh = makeUpsampler (factor);
    (void) probed->getNumSamplesBeforeOutputStarts();

    ScalarBuffer<double> a, b;
    const auto input = makeSignal (600);
    const int na = probed->processBlock (input, a);
    const int nb = fresh->processBlock (input, b);
    ASSERT_EQ (na, nb);

    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ (slice (a, c, 0, na), slice (b, c, 0, nb));
}

TEST_P (FirOrder, UpsamplerOutputMatchesEachChannelsOwnResampler)
{
    // The wrapper chunks by maxSamplesPerBlock and runs the channels as a pair; the stream
    // must be what one resampler per channel makes of the whole signal, blocks of 8192 and
    // of 1024 alike.
    const auto input = makeSignal (3 * 8192);

    for (bool fftConvolution : { false, true })
    {
        for (int block : { 8192, 1024, 333 })
        {
            SCOPED_TRACE (testing::Message() << block << (fftConvolution ? " fft" : " direct"));
            auto up = makeUpsampler (factor, fftConvolution);
            std::vector<std::vector<double>> stream (numChannels);
            ScalarBuffer<double> output;
            ScalarBuffer<double> part (numChannels, block);

            for (int start = 0; start + block <= input.getNumSamples(); start += block)
            {
                for (int c = 0; c < numChannels; ++c)
                    std::copy (input[c] + start, input[c] + start + block, part[c]);

                const int n = up->processBlock (part, output);
                EXPECT_LE (n, up->maxOutputSamples * ((block + chunk - 1) / chunk));
                EXPECT_GE (output.getNumSamples(), block * factor);

                for (int c = 0; c < numChannels; ++c)
                    stream[static_cast<std::size_t> (c)].insert (stream[static_cast<std::size_t> (c)].end(), output[c], output[c] + n);
            }

            for (int c = 0; c < numChannels; ++c)
            {
                LinearPhaseResampler reference (1.0, factor, chunk, transitionBand, fftConvolution);
                std::vector<double> expected;
                const int used = input.getNumSamples() / block * block;

                for (int start = 0; start < used; start += chunk)
                {
                    double* out = nullptr;
                    const int n = reference.process (input[c] + start, std::min (chunk, used - start), out);
                    expected.insert (expected.end(), out, out + n);
                }

                SCOPED_TRACE (testing::Message() << "channel " << c);
                expectSameStream (stream[static_cast<std::size_t> (c)], expected, fftConvolution);
            }
        }
    }
}

TEST_P (FirOrder, DownsamplerDeliversExactlyTheRequestedCountAndTheStreamInOrder)
{
    // Requests matching the input, smaller than one call's yield (the queue fills up), and
    // larger (zeros are padded in front); inputs longer than a chunk go through the queue.
    struct Case
    {
        int inputSamples;
        int outputSamples;
    };

    for (bool fftConvolution : { false, true })
    {
        for (const auto& testCase : { Case{ 512 * factor, 512 }, Case{ 512 * factor, 300 }, Case{ 256 * factor, 400 }, Case{ 8192, 8192 / factor }, Case{ 1000, 97 } })
        {
            SCOPED_TRACE (testing::Message() << testCase.inputSamples << " -> " << testCase.outputSamples << (fftConvolution ? " fft" : " direct"));
            TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
            down.fftConvolution = fftConvolution;
            down.setRate (factor);
            down.prepareBuffers (testCase.inputSamples, testCase.outputSamples);

            std::vector<std::unique_ptr<LinearPhaseResampler>> references;
            std::vector<QueueModel> models (numChannels);
            for (int c = 0; c < numChannels; ++c)
                references.push_back (std::make_unique<LinearPhaseResampler> (1.0, 1.0 / factor, chunk, transitionBand, fftConvolution));

            ScalarBuffer<double> output (numChannels, testCase.outputSamples);

            for (int call = 0; call < 12; ++call)
            {
                const auto input = makeSignal (testCase.inputSamples, call * testCase.inputSamples);
                for (int c = 0; c < numChannels; ++c)
                    std::fill (output[c], output[c] + testCase.outputSamples, std::numeric_limits<double>::quiet_NaN());

                down.processBlock (input.get(), testCase.inputSamples, output.get(), numChannels, testCase.outputSamples);

                for (int c = 0; c < numChannels; ++c)
                {
                    std::vector<double> fresh;
                    for (int start = 0; start < testCase.inputSamples; start += chunk)
                    {
                        double* out = nullptr;
                        const int n = references[static_cast<std::size_t> (c)]->process (input[c] + start, std::min (chunk, testCase.inputSamples - start), out);
                        fresh.insert (fresh.end(), out, out + n);
                    }

                    const auto expected = models[static_cast<std::size_t> (c)].deliver (fresh, testCase.outputSamples);
                    SCOPED_TRACE (testing::Message() << "call " << call << " channel " << c);
                    expectSameStream (slice (output, c, 0, testCase.outputSamples), expected, fftConvolution);
                }

                EXPECT_EQ (down.numQueuedSamples, static_cast<int> (models[0].queue.size()));
            }
        }
    }
}

TEST_P (FirOrder, RoundTripDelayIsTheUpProbePlusTheDownProbeOverTheFactor)
{
    // The engine's path: unbuffered up, buffered down asked for the base block length.
    auto up = makeUpsampler (factor);
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    down.setRate (factor);
    constexpr int block = 512;
    down.prepareBuffers (block * factor, block);

    const int latency = up->getNumSamplesBeforeOutputStarts() + down.getNumSamplesBeforeOutputStarts() / factor;
    constexpr int impulseAt = 700;
    std::vector<std::vector<double>> result (numChannels);
    ScalarBuffer<double> input (numChannels, block);
    ScalarBuffer<double> upOutput;
    ScalarBuffer<double> downOutput (numChannels, block);

    for (int start = 0; start < 6 * block; start += block)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < block; ++i)
                input[c][i] = start + i == impulseAt ? 1.0 + c : 0.0;

        const int n = up->processBlock (input, upOutput);

        if (n == 0)
        {
            // The engine outputs silence for such a block and skips the downsampler.
            for (auto& r : result)
                r.insert (r.end(), block, 0.0);
            continue;
        }

        down.processBlock (upOutput.get(), n, downOutput.get(), numChannels, block);

        for (int c = 0; c < numChannels; ++c)
            result[static_cast<std::size_t> (c)].insert (result[static_cast<std::size_t> (c)].end(), downOutput[c], downOutput[c] + block);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& y = result[static_cast<std::size_t> (c)];
        const auto peak = std::max_element (y.begin(), y.end(), [] (double a, double b)
                                            { return std::abs (a) < std::abs (b); })
                          - y.begin();
        EXPECT_EQ (peak, impulseAt + latency) << "channel " << c;

        // Linear phase: symmetric around the peak (a few hundred ulp, see the resampler tests).
        for (int j = 1; j < 300; ++j)
            ASSERT_NEAR (y[static_cast<std::size_t> (peak + j)], y[static_cast<std::size_t> (peak - j)], 1.0e-13 * (1 + c)) << j;
    }
}

TEST_P (FirOrder, ProcessingAllocatesNothingOncePrepared)
{
    auto up = makeUpsampler (factor);
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    down.setRate (factor);
    constexpr int block = 2048;
    up->prepareBuffers (block);
    down.prepareBuffers (up->maxOutputSamples, block);

    ScalarBuffer<double> upOutput (numChannels, 0);
    upOutput.setNumSamples (up->maxOutputSamples);
    ScalarBuffer<double> downOutput (numChannels, block);
    const auto input = makeSignal (block);
    const double* queueStart = down.queue[0];
    const double* outputStart = upOutput[0];

    for (int i = 0; i < 6; ++i)
    {
        const int n = up->processBlock (input, upOutput);
        down.processBlock (upOutput.get(), n, downOutput.get(), numChannels, block);
    }

    EXPECT_EQ (down.queue[0], queueStart);
    EXPECT_EQ (upOutput[0], outputStart);
}

TEST_P (FirOrder, NonFiniteInputNeverCrashesAndResetRecovers)
{
    auto up = makeUpsampler (factor);
    auto fresh = makeUpsampler (factor);
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    TFirDownsampler<double> freshDown (numChannels, transitionBand, chunk, 1.0);
    down.setRate (factor);
    freshDown.setRate (factor);

    // Only the first channel is bad: through a pair's shared transform the second one's
    // outputs of those calls turn non-finite too, and reset() must clear both.
    ScalarBuffer<double> bad (numChannels, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        bad[0][i] = i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity();
        bad[1][i] = std::sin (0.01 * i);
    }

    ScalarBuffer<double> upOutput;
    ScalarBuffer<double> downOutput (numChannels, 3000);
    const int n = up->processBlock (bad, upOutput);
    down.processBlock (upOutput.get(), n, downOutput.get(), numChannels, 3000);

    up->reset();
    down.reset();
    EXPECT_EQ (down.numQueuedSamples, 0);

    ScalarBuffer<double> a, b;
    const auto input = makeSignal (1500);
    const int na = up->processBlock (input, a);
    ASSERT_EQ (na, fresh->processBlock (input, b));
    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ (slice (a, c, 0, na), slice (b, c, 0, na));

    // The downsampler too, fed the clean upsampled stream.
    ScalarBuffer<double> downA (numChannels, 1500), downB (numChannels, 1500);
    down.processBlock (a.get(), na, downA.get(), numChannels, na / factor);
    freshDown.processBlock (b.get(), na, downB.get(), numChannels, na / factor);
    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ (slice (downA, c, 0, na / factor), slice (downB, c, 0, na / factor));
}

TEST_P (FirOrder, StereoPairsWithFftConvolutionGiveTheDirectStreamsWithinRounding)
{
    // Three channels: the first two run as a pair through one FFT convolution, the third
    // alone. Against the same units with direct sums, fed random blocks of varying lengths
    // (the long ones pass the queue), counts must be equal and every sample within
    // fftTolerance.
    constexpr int channels = 3;
    const std::vector<int> blocks = { 1, 7, 64, 511, 512, 4096, 300, 1024 };
    std::mt19937 rng (static_cast<unsigned> (factor));
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    auto randomBlock = [&] (int n)
    {
        ScalarBuffer<double> block (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block[c][i] = uniform (rng);
        return block;
    };

    TFirUnbufferedReampler<double> directUp (channels, transitionBand, chunk, 1.0);
    TFirUnbufferedReampler<double> fftUp (channels, transitionBand, chunk, 1.0);
    TFirDownsampler<double> directDown (channels, transitionBand, chunk, 1.0);
    TFirDownsampler<double> fftDown (channels, transitionBand, chunk, 1.0);
    fftUp.fftConvolution = true;
    fftDown.fftConvolution = true;

    for (auto* unit : { static_cast<tarnix::FirResamplerBase*> (&directUp), static_cast<tarnix::FirResamplerBase*> (&fftUp) })
        unit->setRate (factor);

    directDown.setRate (factor);
    fftDown.setRate (factor);

    for (std::size_t b = 0; b < 2 * blocks.size(); ++b)
    {
        const int n = blocks[b % blocks.size()];
        SCOPED_TRACE (testing::Message() << "block " << b << " of " << n);

        const auto input = randomBlock (n);
        ScalarBuffer<double> expected, actual;
        const int numExpected = directUp.processBlock (input, expected);
        ASSERT_EQ (fftUp.processBlock (input, actual), numExpected);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numExpected; ++i)
                ASSERT_NEAR (actual[c][i], expected[c][i], fftTolerance) << "up, channel " << c << " sample " << i;

        const auto topRate = randomBlock (n * factor);
        directDown.prepareBuffers (n * factor, n);
        fftDown.prepareBuffers (n * factor, n);
        directDown.processBlock (topRate, expected, n);
        fftDown.processBlock (topRate, actual, n);
        ASSERT_EQ (fftDown.numQueuedSamples, directDown.numQueuedSamples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (actual[c][i], expected[c][i], fftTolerance) << "down, channel " << c << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Orders, FirOrder, ::testing::Range (1, 6));

TEST (FirOversampling, RateOneCopiesAndLeavesTheQueueAlone)
{
    TFirUnbufferedReampler<double> up (numChannels, transitionBand, chunk, 1.0);
    TFirBufferedResampler<double> buffered (numChannels, transitionBand, chunk, 1.0);
    EXPECT_EQ (up.getNumSamplesBeforeOutputStarts(), 0);
    EXPECT_EQ (buffered.getNumSamplesBeforeOutputStarts(), 0);

    const auto input = makeSignal (300);
    ScalarBuffer<double> output;
    ASSERT_EQ (up.processBlock (input, output), 300);
    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ (slice (output, c, 0, 300), slice (input, c, 0, 300));

    // The buffered kind copies numInputSamples whatever it is asked for.
    buffered.queue[0][0] = 42.0;
    buffered.numQueuedSamples = 1;
    ScalarBuffer<double> copied (numChannels, 300);
    buffered.processBlock (input.get(), 300, copied.get(), numChannels, 10);
    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ (slice (copied, c, 0, 300), slice (input, c, 0, 300));
    EXPECT_EQ (buffered.numQueuedSamples, 1);
    EXPECT_EQ (buffered.queue[0][0], 42.0);
}

TEST (FirOversampling, DownsamplerRateReadsAsTheFactorAndIgnoresInvalidFactors)
{
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    down.setRate (8.0);
    EXPECT_EQ (down.rate, 0.125);
    EXPECT_EQ (down.getRate(), 8.0);
    EXPECT_EQ (down.resamplers[0]->getRatio(), 0.125);

    // Factors that are not positive numbers are ignored.
    for (double bad : { 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        down.setRate (bad);
    EXPECT_EQ (down.getRate(), 8.0);

    auto up = makeUpsampler (8);
    EXPECT_EQ (up->getRate(), 8.0);
}

TEST (FirOversampling, PrepareBuffersSizesForWholeChunks)
{
    // Upsampling by 8, 1024-sample chunks: each chunk yields at most 8192 samples.
    auto up = makeUpsampler (8);
    EXPECT_EQ (up->preparedInputSamples, chunk);
    EXPECT_EQ (up->maxOutputSamples, 8192);
    up->prepareBuffers (2500);
    EXPECT_EQ (up->preparedInputSamples, 2500);
    EXPECT_EQ (up->maxOutputSamples, 3 * 8192);

    // Downsampling by 4: a chunk yields at most 256; the queue holds that plus max (that, R).
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    down.setRate (4.0);
    down.prepareBuffers (4096, 1024);
    EXPECT_EQ (down.maxOutputSamples, 4 * 256);
    EXPECT_EQ (down.preparedOutputSamples, 1024);
    EXPECT_GE (down.queue.getNumSamples(), 1024 + 1024);

    const int before = down.queue.getNumSamples();
    down.prepareBuffers (64, 16);
    EXPECT_EQ (down.queue.getNumSamples(), before);
}

TEST (FirOversampling, SettersRebuildTheFilters)
{
    TFirDownsampler<double> down (numChannels, transitionBand, chunk, 1.0);
    down.setRate (2.0);
    down.numQueuedSamples = 5;

    down.setNumChannels (3);
    EXPECT_EQ (down.resamplers.size(), 3u);
    EXPECT_EQ (down.queue.getNumChannels(), 3);
    EXPECT_EQ (down.numQueuedSamples, 0);

    // A wider transition band needs a shorter filter, so the start-up delay falls.
    const int probeAt4 = down.getNumSamplesBeforeOutputStarts();
    down.setTransitionBand (10);
    EXPECT_EQ (down.transitionBand, 10.0);
    EXPECT_LT (down.getNumSamplesBeforeOutputStarts(), probeAt4);

    down.setMaxSamplesPerBlock (256);
    EXPECT_EQ (down.maxSamplesPerBlock, 256);
    EXPECT_EQ (down.maxOutputSamples, 128 * 4);

    down.setNumChannels (0);
    EXPECT_EQ (down.getNumSamplesBeforeOutputStarts(), 0);
}

} // namespace

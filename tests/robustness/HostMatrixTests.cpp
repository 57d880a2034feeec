#include "DirectHost.h"
#include "HostConditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

using robustness::DirectHost;
using robustness::HostCondition;

namespace
{
/** What a run through one condition showed. */
struct RunResult
{
    juce::AudioBuffer<double> output;
    /** The deepest gain reduction that the meter showed after any block, in dB. */
    float deepestGain = 0.0f;
};

/** Runs the condition's music through the host's block schedule, checking every block: its shape
    is kept and its samples are finite and within the bound. */
RunResult runAndCheck (DirectHost& host, const juce::AudioBuffer<double>& input, const std::vector<int>& schedule, double bound)
{
    RunResult result;
    result.output.setSize (2, input.getNumSamples());
    result.output.clear();

    int start = 0;
    for (size_t b = 0; b < schedule.size(); ++b)
    {
        const auto n = schedule[b];
        const auto keptShape = host.processBlock (input, result.output, start, n);
        EXPECT_TRUE (keptShape) << "block " << b << " of " << n << " samples changed its shape";

        for (int c = 0; c < 2; ++c)
            for (int i = start; i < start + n; ++i)
            {
                const auto y = result.output.getSample (c, i);
                if (!std::isfinite (y) || std::abs (y) > bound)
                {
                    ADD_FAILURE() << "block " << b << " (" << n << " samples), channel " << c << ", sample " << i << ": " << y;
                    return result;
                }
            }

        result.deepestGain = std::min (result.deepestGain, host.processor.gainMeterValues[0].load());
        start += n;
    }

    return result;
}

// No gain above 0 dB anywhere on the compressing curve, and Mid/Side coding keeps the peak;
// 6 dB leave room for the ringing of the resampling filters on the bursts.
constexpr double headroom = 2.0;

// The bursts reach about -3 dBFS, where the curve reduces by more than 10 dB; the envelope's
// attack and the meter's smoothing take some of that, 1 dB is a safe floor.
constexpr float clearReduction = -1.0f;
} // namespace

class HostMatrix : public ::testing::TestWithParam<HostCondition>
{
};

// Every block comes back whole, finite and bounded, and the compressor works whenever it has
// something to listen to.
TEST_P (HostMatrix, EveryBlockIsFiniteBoundedAndOfTheHostsLength)
{
    const auto& c = GetParam();
    DirectHost host (c);

    const auto length = robustness::lengthFor (c);
    const auto input = robustness::makeMusic (host.getNumChannels(), length, c.sampleRate);
    const auto schedule = robustness::blockSchedule (c, length);
    const auto result = runAndCheck (host, input, schedule, headroom * robustness::peakOf (input));

    if (c.topology != 2 || c.sidechain)
        EXPECT_LT (result.deepestGain, clearReduction);
    else
        EXPECT_EQ (result.deepestGain, 0.0f) << "no side chain to listen to: no gain change";
}

INSTANTIATE_TEST_SUITE_P (Pairwise, HostMatrix, ::testing::ValuesIn (robustness::pairwiseConditions()), [] (const auto& paramInfo)
                          { return robustness::nameOf (paramInfo.param); });

// The matrix above claims every value of every dimension and every pair of them.
TEST (HostMatrixTable, CoversEveryPairOfValuesOfEveryTwoDimensions)
{
    const auto sizes = robustness::conditionDimensions();
    const auto rows = robustness::allPairs (sizes);

    std::set<std::tuple<size_t, int, size_t, int>> seen;
    for (const auto& row : rows)
    {
        ASSERT_EQ (row.size(), sizes.size());
        for (size_t i = 0; i < row.size(); ++i)
        {
            ASSERT_GE (row[i], 0);
            ASSERT_LT (row[i], sizes[i]);
            for (size_t j = i + 1; j < row.size(); ++j)
                seen.emplace (i, row[i], j, row[j]);
        }
    }

    size_t expected = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
        for (size_t j = i + 1; j < sizes.size(); ++j)
            expected += (size_t) (sizes[i] * sizes[j]);

    EXPECT_EQ (seen.size(), expected);
    // Far fewer runs than the full cross product.
    EXPECT_LT (rows.size(), (size_t) (2 * sizes[0] * sizes[1]));
}

namespace
{
struct LongBlockCase
{
    bool linearPhase;
    int order;
    bool doublePrecision;
};

std::ostream& operator<< (std::ostream& stream, const LongBlockCase& c)
{
    return stream << (c.linearPhase ? "FIR" : "IIR") << " order " << c.order << (c.doublePrecision ? " f64" : " f32");
}
} // namespace

class LongerThanAnnounced : public ::testing::TestWithParam<LongBlockCase>
{
};

// A host may send a block longer than it announced: the processor grows its buffers on the
// audio thread and must give what a processor prepared for that length gives.
TEST_P (LongerThanAnnounced, BlocksAreProcessedWholeAsIfPreparedForThem)
{
    const auto p = GetParam();
    HostCondition c;
    c.linearPhase = p.linearPhase;
    c.order = p.order;
    c.doublePrecision = p.doublePrecision;
    c.sidechain = true;
    c.topology = 2;

    const std::vector<int> schedule{ 64, 1000, 1, 8192, 64, 3000, 8192 };
    int length = 0;
    for (auto n : schedule)
        length += n;

    c.blockSize = 64;
    DirectHost small (c);
    c.blockSize = 8192;
    DirectHost large (c);

    const auto input = robustness::makeMusic (4, length, c.sampleRate);
    const auto bound = headroom * robustness::peakOf (input);
    const auto grown = runAndCheck (small, input, schedule, bound);
    const auto reference = runAndCheck (large, input, schedule, bound);

    // Same filters, same block cuts: only the buffers' capacities differ, which must not change
    // a single rounding.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (grown.output.getSample (ch, i), reference.output.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (EveryOrderAndFilterKind, LongerThanAnnounced, ::testing::ValuesIn ([]
                                                                                             {
                              std::vector<LongBlockCase> cases;
                              for (auto linearPhase : { false, true })
                                  for (int order = 0; order < robustness::numOrders; ++order)
                                      cases.push_back ({ linearPhase, order, order % 2 == 0 });
                              return cases; }()));

class Reprepared : public ::testing::TestWithParam<bool>
{
};

// Hosts prepare again when the user changes the audio device: new rate, new block size, with
// releases in between; processing goes on at every order.
TEST_P (Reprepared, AtNewRatesAndBlockSizesKeepsProcessing)
{
    const std::vector<std::pair<double, int>> setups{ { 48000.0, 512 }, { 96000.0, 64 }, { 44100.0, 4096 }, { 384000.0, 7 }, { 22050.0, 8192 }, { 48000.0, 512 } };

    for (int order = 0; order < robustness::numOrders; ++order)
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        HostCondition c;
        c.linearPhase = GetParam();
        c.order = order;
        DirectHost host (c);

        for (const auto& [rate, blockSize] : setups)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (blockSize) + " samples");
            host.prepare (rate, blockSize);
            c.sampleRate = rate;
            c.blockSize = blockSize;

            const auto length = std::max ((int) (0.05 * rate), 2 * blockSize);
            const auto input = robustness::makeMusic (host.getNumChannels(), length, rate);
            const auto result = runAndCheck (host, input, robustness::blockSchedule (c, length), headroom * robustness::peakOf (input));
            EXPECT_LT (result.deepestGain, clearReduction);

            host.processor.releaseResources();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (FilterKinds, Reprepared, ::testing::Bool(), [] (const auto& paramInfo)
                          { return std::string (paramInfo.param ? "FIR" : "IIR"); });

#include "PluginProcessor.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "DirectHost.h"
#include "ParameterIds.h"
#include "PlainValues.h"
#include "SimdLevels.h"

#include <bristo/CpuFeatures.h>
#include <gtest/gtest.h>
#include <tarnix/Oversampling.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
constexpr double sampleRate = 48000.0;

using testsupport::Channels;

/** Drives the processor as a host does, with the side chain unless asked otherwise. */
struct Host : testsupport::BlockHost
{
    explicit Host (bool sidechain = true, int hostBlockSize = 256)
        : BlockHost (sidechain, hostBlockSize)
    {
    }
};

Channels constant (double value, int length, int numChannels = 2)
{
    return Channels ((size_t) numChannels, std::vector<double> ((size_t) length, value));
}

// A band-limited test signal, well inside every filter's pass band.
Channels music (int length, int numChannels = 2)
{
    Channels signal ((size_t) numChannels, std::vector<double> ((size_t) length));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto burst = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t);
            signal[(size_t) c][(size_t) i] = burst * (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t) + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3150.0 * t + c));
        }
    return signal;
}

double maxDifference (const Channels& a, const Channels& b, int from = 0, int offset = 0)
{
    double worst = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = (size_t) from; i + (size_t) offset < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i + (size_t) offset] - b[c][i]));
    return worst;
}

/** The curve of the worked example: 10 dB of reduction at 0 dB. */
void setCompressingCurve (Host& host)
{
    testsupport::setPlain (host.processor, testsupport::curves::hardKneeAt20dB());
}

const double minus10dB = std::pow (10.0, -0.5);

struct IdentityCase
{
    int topology;
    bool midSide;
    int order;
};

std::ostream& operator<< (std::ostream& stream, const IdentityCase& c)
{
    return stream << "topology " << c.topology << (c.midSide ? " M/S" : " L/R") << " order " << c.order;
}
} // namespace

class IdentityCurve : public ::testing::TestWithParam<IdentityCase>
{
};

// With the default curve the wet path gets gain 0 dB, so the output is the dry path: the input
// itself at 1x, the input through the same up/down filters when oversampling.
TEST_P (IdentityCurve, LeavesTheSignalAsTheDryPathHasIt)
{
    const auto c = GetParam();
    const auto input = music (4096, 4);

    Host wet;
    wet.set (ids::topology, (float) c.topology);
    wet.set (ids::midSide, c.midSide ? 1.0f : 0.0f);
    wet.set (ids::oversampling, (float) c.order);
    wet.prepare();
    const auto processed = wet.run (input);

    Host dry;
    dry.set (ids::channel (ids::wet, 0), 0.0f);
    dry.set (ids::midSide, c.midSide ? 1.0f : 0.0f);
    dry.set (ids::oversampling, (float) c.order);
    dry.prepare();
    const auto reference = dry.run (input);

    EXPECT_LT (maxDifference (processed, reference), 1.0e-9);

    if (c.order == 0)
    {
        EXPECT_LT (maxDifference (processed, input), 1.0e-12);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryTopologyAndOrder, IdentityCurve, ::testing::ValuesIn ([]
                                                                                     {
                              std::vector<IdentityCase> cases;
                              for (int topology = 0; topology < 3; ++topology)
                                  for (auto midSide : { false, true })
                                      for (int order = 0; order <= 5; ++order)
                                          cases.push_back ({ topology, midSide, order });
                              return cases; }()));

// Linear-phase filters are transparent in the pass band: the output is the input delayed by
// exactly the latency that the host is told.
TEST (LinearPhase, IdentityCurveDelaysTheSignalByTheReportedLatency)
{
    for (int order = 1; order <= 5; ++order)
    {
        SCOPED_TRACE (order);
        Host host (false);
        host.set (ids::linearPhase, 1.0f);
        host.set (ids::oversampling, (float) order);
        host.prepare();

        const auto latency = host.processor.getLatencySamples();
        ASSERT_GT (latency, 0);

        const auto input = music (16384);
        const auto output = host.run (input);

        // Pass band flat within 0.001 dB: about 1.2e-4 of the 0.6 peak, plus the ripple's phase.
        EXPECT_LT (maxDifference (output, input, 2048, latency), 2.0e-4);
    }
}

TEST (LinearPhase, ReportedLatencyIsTheDelayOfAnImpulse)
{
    for (int order = 0; order <= 5; ++order)
    {
        SCOPED_TRACE (order);
        Host host (false);
        host.set (ids::linearPhase, 1.0f);
        host.set (ids::oversampling, (float) order);
        host.prepare();

        auto input = constant (0.0, 8192);
        input[0][1000] = input[1][1000] = 1.0;
        const auto output = host.run (input);

        const auto& left = output[0];
        const auto peak = (int) std::distance (left.begin(), std::max_element (left.begin(), left.end(), [] (double a, double b)
                                                                               { return std::abs (a) < std::abs (b); }));
        EXPECT_EQ (peak - 1000, host.processor.getLatencySamples());
        EXPECT_NEAR (left[(size_t) peak], 1.0, 0.01);
    }
}

TEST (LinearPhase, SwitchedOnItIsSilentUntilTheUpsamplerDelivers)
{
    Host host (false, 64);
    host.prepare();
    host.set (ids::oversampling, 2.0f);
    host.set (ids::linearPhase, 1.0f);
    ASSERT_TRUE (host.processor.getOversampling().scalarToVecUpsamplers[0]->firUpsampler != nullptr);

    const auto input = constant (0.5, 64 * 40);
    const auto output = host.run (input, 64);

    const auto latency = host.processor.getLatencySamples();
    ASSERT_GT (latency, 64);

    // Whole blocks come out silent while the filter fills; after the latency the signal is back.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (output[0][(size_t) i], 0.0);
    EXPECT_NEAR (output[0].back(), 0.5, 1.0e-3);
}

TEST (Compression, SteadyZeroDbPeakGetsTheCurvesTenDbOfReduction)
{
    Host host;
    setCompressingCurve (host);
    host.prepare();

    const auto output = host.run (constant (1.0, 48000));

    EXPECT_NEAR (output[0].back(), minus10dB, 1.0e-6);
    EXPECT_NEAR (output[1].back(), minus10dB, 1.0e-6);
    EXPECT_NEAR (host.processor.gainMeterValues[0].load(), -10.0f, 1.0e-3f);
    EXPECT_NEAR (host.processor.levelMeterValues[1].load(), 0.0f, 1.0e-3f);
}

TEST (Compression, RmsLevelOfASteadySineIsItsPowerInDb)
{
    Host host;
    host.set (ids::channel (ids::metric, 0), 1.0f);
    host.set (ids::channel (ids::attack, 0), 100.0f);
    host.set (ids::channel (ids::release, 0), 1000.0f);
    host.prepare();

    Channels sine (2, std::vector<double> (5 * 48000));
    for (size_t i = 0; i < sine[0].size(); ++i)
        sine[0][i] = sine[1][i] = std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / sampleRate);
    host.run (sine);

    // 10 log10 (1 / 2); the ripple at twice the sine's frequency is small with these times.
    EXPECT_NEAR (host.processor.levelMeterValues[0].load(), -3.0103f, 0.05f);
    EXPECT_NEAR (host.processor.levelMeterValues[1].load(), -3.0103f, 0.05f);
}

TEST (Compression, StereoLinkZeroKeepsChannelsApartAndOneGivesBothTheSameGain)
{
    auto input = constant (1.0, 48000);
    std::fill (input[0].begin(), input[0].end(), 0.0);

    Host apart;
    setCompressingCurve (apart);
    apart.set (ids::stereoLink, 0.0f);
    apart.set (ids::smoothingTime, 0.0f);
    apart.prepare();
    const auto separate = apart.run (input);

    // The silent channel sits on the curve's identity part; the loud one is reduced by 10 dB.
    EXPECT_NEAR (apart.processor.gainMeterValues[0].load(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (apart.processor.gainMeterValues[1].load(), -10.0f, 1.0e-3f);
    EXPECT_NEAR (separate[1].back(), minus10dB, 1.0e-6);

    Host linked;
    setCompressingCurve (linked);
    linked.set (ids::stereoLink, 100.0f);
    linked.set (ids::smoothingTime, 0.0f);
    linked.prepare();
    const auto together = linked.run (input);

    EXPECT_EQ (linked.processor.gainMeterValues[0].load(), linked.processor.gainMeterValues[1].load());
    EXPECT_EQ (linked.processor.levelMeterValues[0].load(), linked.processor.levelMeterValues[1].load());
    // Both levels are the mean of silence (-758.6 dB) and 0 dB: far below the knee.
    EXPECT_NEAR (together[1].back(), 1.0, 1.0e-6);
}

TEST (Sidechain, SilentSidechainGivesTheFloorGainWhateverTheMainInput)
{
    Host host;
    setCompressingCurve (host);
    host.set (ids::topology, 2.0f);
    host.prepare();

    auto input = constant (1.0, 24000, 4);
    std::fill (input[2].begin(), input[2].end(), 0.0);
    std::fill (input[3].begin(), input[3].end(), 0.0);
    const auto output = host.run (input);

    // Below the fixed knot the curve is the identity line: no gain change at the floor.
    EXPECT_NEAR (output[0].back(), 1.0, 1.0e-9);
    EXPECT_LT (host.processor.levelMeterValues[0].load(), -700.0f);
}

TEST (Sidechain, LoudSidechainCompressesTheMainSignal)
{
    Host host;
    setCompressingCurve (host);
    host.set (ids::topology, 2.0f);
    host.prepare();

    auto input = constant (1.0, 48000, 4);
    std::fill (input[0].begin(), input[0].end(), 0.1);
    std::fill (input[1].begin(), input[1].end(), 0.1);
    const auto output = host.run (input);

    EXPECT_NEAR (output[0].back(), 0.1 * minus10dB, 1.0e-7);
}

TEST (Sidechain, DisabledBusMeansNoCompressionButGainsStillApply)
{
    Host host (false);
    setCompressingCurve (host);
    host.set (ids::topology, 2.0f);
    host.set (ids::channel (ids::outputGain, 0), -6.0f);
    host.set (ids::smoothingTime, 0.0f);
    host.prepare();

    const auto output = host.run (constant (1.0, 4800));

    EXPECT_NEAR (output[0].back(), std::pow (10.0, -6.0 / 20.0), 1.0e-9);
    EXPECT_EQ (host.processor.gainMeterValues[0].load(), 0.0f);
}

namespace
{
struct OrderCase
{
    int order;
    bool linearPhase;
};

std::ostream& operator<< (std::ostream& stream, const OrderCase& c)
{
    return stream << "order " << c.order << (c.linearPhase ? " FIR" : " IIR");
}
} // namespace

class SidechainPreparation : public ::testing::TestWithParam<OrderCase>
{
};

// The side chain goes through the same Mid/Side encoding and per-channel input gain as the main
// input before it drives the detector, at every order and in both filter kinds. All levels lie
// above the curve's highest knot (0, -10) with tangent 0.5, where the gain is exactly
// -10 - level / 2 dB, so that each stage of the preparation moves the expected output.
TEST_P (SidechainPreparation, MidSideAndInputGainShapeTheDetectedLevel)
{
    const auto c = GetParam();
    Host host;
    setCompressingCurve (host);
    host.set (ids::topology, 2.0f);
    host.set (ids::oversampling, (float) c.order);
    host.set (ids::linearPhase, c.linearPhase ? 1.0f : 0.0f);
    host.set (ids::midSide, 1.0f);
    host.set (ids::stereoLink, 0.0f);
    host.set (ids::linkSwitch (ids::inputGain), 0.0f);
    host.set (ids::channel (ids::inputGain, 0), 6.0f);
    host.set (ids::channel (ids::inputGain, 1), 12.0f);
    host.prepare();

    // Main input (0.2, 0.1), side chain (4, 2): constants, which every filter passes unchanged.
    auto input = constant (0.2, 48000, 4);
    std::fill (input[1].begin(), input[1].end(), 0.1);
    std::fill (input[2].begin(), input[2].end(), 4.0);
    std::fill (input[3].begin(), input[3].end(), 2.0);
    const auto output = host.run (input);

    const double gains[2] = { std::pow (10.0, 6.0 / 20.0), std::pow (10.0, 12.0 / 20.0) };
    const auto gainOf = [] (double detected)
    { return std::pow (10.0, (-10.0 - 0.5 * 20.0 * std::log10 (detected)) / 20.0); };

    // Side chain mid 3 and side 1 after their input gains: 15.5 dB and 12 dB.
    const auto midGain = gainOf (3.0 * gains[0]);
    const auto sideGain = gainOf (1.0 * gains[1]);
    // Main mid 0.15 and side 0.05 after the same input gains, then compressed and decoded.
    const auto mid = 0.15 * gains[0] * midGain;
    const auto side = 0.05 * gains[1] * sideGain;

    // The linear-phase filters' pass band is flat within 1e-4 at DC; the IIR filters' within
    // 1e-9. A missing stage moves the output by 10 % or more.
    const auto tolerance = c.linearPhase && c.order > 0 ? 1.0e-4 : 1.0e-7;
    EXPECT_NEAR (output[0].back(), mid + side, tolerance * (mid + side));
    EXPECT_NEAR (output[1].back(), mid - side, tolerance * (mid + side));
    EXPECT_NEAR (host.processor.levelMeterValues[0].load(), 20.0 * std::log10 (3.0 * gains[0]), 1.0e-3);
    EXPECT_NEAR (host.processor.levelMeterValues[1].load(), 20.0 * std::log10 (1.0 * gains[1]), 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (OneXAndTwoOversampledOrdersPerFilterKind, SidechainPreparation, ::testing::ValuesIn ([]
                                                                                                               {
                              std::vector<OrderCase> cases;
                              for (auto linearPhase : { false, true })
                                  for (int order : { 0, 1, 3 })
                                      cases.push_back ({ order, linearPhase });
                              return cases; }()));

namespace
{
// 1x, where the block runs without its up- and downsamplers, and an oversampled order, in both
// filter kinds.
const OrderCase baseRateAndOversampled[] = { { 0, false }, { 0, true }, { 2, false }, { 2, true } };

void setOrder (Host& host, const OrderCase& c)
{
    host.set ("Oversampling", (float) c.order);
    host.set ("Linear-Phase-Oversampling", c.linearPhase ? 1.0f : 0.0f);
}
} // namespace

class TopologySwitch : public ::testing::TestWithParam<OrderCase>
{
};

// Outside the side-chain topology the detector's upsampler is not run, since it would hear what
// the wet upsampler hears; when the side chain comes in it must go on as if it had heard that
// all along. A host that listens to a side chain equal to the main input until the switch shows
// what that gives: the same bits before the switch and after it.
TEST_P (TopologySwitch, SideChainAfterForwardGoesOnAsIfTheDetectorHadHeardTheInput)
{
    const auto c = GetParam();
    Host switching, reference, forwardOnly;
    for (auto* host : { &switching, &reference, &forwardOnly })
    {
        setCompressingCurve (*host);
        setOrder (*host, c);
        host->prepare();
    }
    switching.set (ids::topology, 0.0f);
    reference.set (ids::topology, 2.0f);
    forwardOnly.set (ids::topology, 0.0f);

    // Channels 2 and 3, the side chain, differ from the main input; louder after the switch,
    // so that they change the gain.
    constexpr int half = 12000;
    const auto signal = music (2 * half, 4);
    Channels before (4), after (4);
    for (size_t ch = 0; ch < 4; ++ch)
    {
        before[ch].assign (signal[ch].begin(), signal[ch].begin() + half);
        after[ch].assign (signal[ch].begin() + half, signal[ch].end());
        if (ch >= 2)
            for (auto& x : after[ch])
                x *= 3.0;
    }

    // Before the switch the reference's side chain is the main input.
    auto referenceBefore = before;
    referenceBefore[2] = before[0];
    referenceBefore[3] = before[1];
    ASSERT_EQ (maxDifference (switching.run (before), reference.run (referenceBefore)), 0.0);
    forwardOnly.run (before);

    switching.set (ids::topology, 2.0f);
    const auto expected = reference.run (after);
    EXPECT_EQ (maxDifference (switching.run (after), expected), 0.0);
    EXPECT_GT (maxDifference (forwardOnly.run (after), expected), 1.0e-3) << "the side chain must change the output";
}

INSTANTIATE_TEST_SUITE_P (OneXAndOversampledPerFilterKind, TopologySwitch, ::testing::ValuesIn (baseRateAndOversampled));

class DisabledSidechain : public ::testing::TestWithParam<OrderCase>
{
};

// With the side-chain bus disabled the side-chain topology compresses nothing, at every rate:
// the output is that of a straight curve, with the gains, the mix and Mid/Side still applied.
TEST_P (DisabledSidechain, GivesTheStraightCurvesOutputWithGainsAndMix)
{
    const auto c = GetParam();
    Host sidechain (false);
    Host straight (false);
    Host compressed (false);

    for (auto* host : { &sidechain, &straight, &compressed })
    {
        setOrder (*host, c);
        host->set ("Mid-Side", 1.0f);
        host->set ("Stereo-Link", 0.0f);
        host->set ("Wet_ch0", 50.0f);
        host->set ("Input-Gain_ch0", 6.0f);
        host->set ("Output-Gain_ch0", -3.0f);
    }

    setCompressingCurve (sidechain);
    sidechain.set ("Topology", 2.0f);
    setCompressingCurve (compressed);

    const auto input = music (16384);
    for (auto* host : { &sidechain, &straight, &compressed })
        host->prepare();

    const auto output = sidechain.run (input);
    const auto reference = straight.run (input);

    // The straight curve's gain is 1 within the spline's rounding, about 1e-15.
    EXPECT_LT (maxDifference (output, reference), 1.0e-12);
    EXPECT_EQ (sidechain.processor.gainMeterValues[0].load(), 0.0f);
    EXPECT_EQ (sidechain.processor.gainMeterValues[1].load(), 0.0f);

    // Had the compressing curve acted, it would have taken several dB off the loud parts.
    EXPECT_GT (maxDifference (compressed.run (input), reference), 0.01);
}

INSTANTIATE_TEST_SUITE_P (BaseRateAndOversampled, DisabledSidechain, ::testing::ValuesIn (baseRateAndOversampled));

class FullyDryBlocks : public ::testing::TestWithParam<OrderCase>
{
};

// A fully dry block does not let the input gain be heard, yet the gain glides on as in every
// block, at every rate: once the wet amount rises, the wet path has the gain of a host that was
// wet all along.
TEST_P (FullyDryBlocks, KeepTheInputGainGliding)
{
    const auto c = GetParam();
    constexpr double smoothingTime = 20.0;
    constexpr int length = 4096;

    Host dryFirst (false);
    Host wetThroughout (false);
    for (auto* host : { &dryFirst, &wetThroughout })
    {
        setOrder (*host, c);
        host->set ("Smoothing-Time", (float) smoothingTime);
    }
    dryFirst.set ("Wet_ch0", 0.0f);

    // Prepared at 0 dB, so that the input gain glides towards +12 dB from the first block on.
    for (auto* host : { &dryFirst, &wetThroughout })
    {
        host->prepare();
        host->set ("Input-Gain_ch0", 12.0f);
    }

    const auto dry = dryFirst.run (constant (0.5, length));
    wetThroughout.run (constant (0.5, length));

    dryFirst.set ("Wet_ch0", 100.0f);
    const auto mixed = dryFirst.run (constant (0.5, length));
    const auto wet = wetThroughout.run (constant (0.5, length));

    // The dry path's settled output for the constant input, and the wet amount's glide from 0,
    // one step per host sample with the coefficient for the oversampled rate.
    const double d[2] = { dry[0].back(), dry[1].back() };
    const auto w0 = 2000.0 * juce::MathConstants<double>::pi / (sampleRate * (double) (1 << c.order));
    const auto s = std::exp (-w0 / smoothingTime);

    // Rounding only: the wet amount to about 1e-13, the straight curve's gain to 1e-15. A gain
    // that stood still in the dry blocks would be off by up to a factor of 4 here.
    auto amount = 0.0;
    for (size_t i = 0; i < (size_t) length; ++i)
    {
        amount = 1.0 + s * (amount - 1.0);
        for (size_t channel = 0; channel < 2; ++channel)
            ASSERT_NEAR (mixed[channel][i], d[channel] + amount * (wet[channel][i] - d[channel]), 1.0e-9) << "channel " << channel << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (BaseRateAndOversampled, FullyDryBlocks, ::testing::ValuesIn (baseRateAndOversampled));

TEST (Mix, WetZeroPassesTheInputWhateverTheGainsAndCurve)
{
    for (auto midSide : { false, true })
    {
        SCOPED_TRACE (midSide);
        Host host;
        setCompressingCurve (host);
        host.set (ids::channel (ids::wet, 0), 0.0f);
        host.set (ids::channel (ids::inputGain, 0), 12.0f);
        host.set (ids::channel (ids::outputGain, 0), -20.0f);
        host.set (ids::midSide, midSide ? 1.0f : 0.0f);
        host.prepare();

        const auto input = music (4096);
        EXPECT_LT (maxDifference (host.run (input), input), 1.0e-12);
    }
}

TEST (Mix, HalfWetWithOutputGainMixesDryAndProcessed)
{
    Host host;
    host.set (ids::channel (ids::wet, 0), 50.0f);
    host.set (ids::channel (ids::outputGain, 0), 6.0f);
    host.set (ids::smoothingTime, 0.0f);
    host.prepare();

    const auto input = music (4096);
    const auto output = host.run (input);
    const auto expectedScale = 0.5 + 0.5 * std::pow (10.0, 6.0 / 20.0);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[c].size(); i += 97)
            EXPECT_NEAR (output[c][i], expectedScale * input[c][i], 1.0e-9);
}

TEST (Mix, SmoothingZeroReachesEveryTargetAtOnce)
{
    Host host;
    host.set (ids::smoothingTime, 0.0f);
    host.prepare();
    host.run (constant (0.5, 512));

    host.set (ids::channel (ids::outputGain, 0), -12.0f);
    const auto output = host.run (constant (0.5, 256));

    EXPECT_NEAR (output[0][0], 0.5 * std::pow (10.0, -12.0 / 20.0), 1.0e-12);
}

TEST (Mix, SmoothedOutputGainGlidesInsteadOfJumping)
{
    Host host;
    host.prepare();
    host.run (constant (0.5, 512));

    host.set (ids::channel (ids::outputGain, 0), -12.0f);
    const auto output = host.run (constant (0.5, 256));
    const auto target = 0.5 * std::pow (10.0, -12.0 / 20.0);

    EXPECT_GT (output[0][0], target + 0.1);
    EXPECT_LT (output[0][255], output[0][0]);
}

// The conversions around a single-precision block have an SSE2 and an AVX kernel; blocks of 250
// samples leave each a tail after its vector steps.
TEST (Precision, SinglePrecisionGivesTheDoubleResultWithAndWithoutSidechain)
{
    for (const auto level : { bristo::SimdLevel::sse2, bristo::SimdLevel::avx })
        for (auto sidechain : { false, true })
        {
            SCOPED_TRACE (testsupport::levelName (level) + (sidechain ? ", side chain" : ""));
            if (!bristo::canUse (level))
                continue;
            const bristo::ScopedSimdLimit limit (level);
            Host single (sidechain);
            Host doubled (sidechain);

            for (auto* host : { &single, &doubled })
            {
                setCompressingCurve (*host);
                host->set (ids::topology, sidechain ? 2.0f : 0.0f);
                host->set (ids::oversampling, 1.0f);
                host->prepare();
            }

            const auto input = music (2048, 4);
            // Rounded to float first, so both runs see the same samples.
            auto rounded = input;
            for (auto& channel : rounded)
                for (auto& x : channel)
                    x = (double) (float) x;

            const auto expected = doubled.run (rounded);

            juce::AudioBuffer<float> buffer (single.processor.getTotalNumInputChannels(), 2048);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < 2048; ++i)
                    buffer.setSample (c, i, (float) rounded[(size_t) c][(size_t) i]);

            juce::MidiBuffer midi;
            for (int start = 0; start < 2048; start += 250)
            {
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, std::min (250, 2048 - start));
                single.processor.processBlock (block, midi);
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2048; ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), expected[(size_t) c][(size_t) i], 1.0e-6) << c << " " << i;
        }
}

TEST (Lifecycle, BlockTwiceThePreparedSizeEqualsTwoBlocks)
{
    const auto input = music (4096);

    Host longBlocks (true, 256);
    longBlocks.set (ids::oversampling, 3.0f);
    setCompressingCurve (longBlocks);
    longBlocks.prepare();
    const auto a = longBlocks.run (input, 512);

    Host shortBlocks (true, 256);
    shortBlocks.set (ids::oversampling, 3.0f);
    setCompressingCurve (shortBlocks);
    shortBlocks.prepare();
    const auto b = shortBlocks.run (input, 256);

    EXPECT_LT (maxDifference (a, b), 1.0e-12);
}

TEST (Lifecycle, ReleasedProcessorStillProcessesSinglePrecision)
{
    Host host;
    host.prepare();
    host.processor.releaseResources();

    juce::AudioBuffer<float> buffer (4, 300);
    for (int i = 0; i < 300; ++i)
        buffer.setSample (0, i, 0.25f);
    buffer.clear (1, 0, 300);
    juce::MidiBuffer midi;
    host.processor.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 299), 0.25f);
}

TEST (Lifecycle, PrepareWithTheSameSizeKeepsTheEngineAndANewSizeRebuildsIt)
{
    Host host (true, 512);
    host.set (ids::linearPhase, 1.0f);
    host.set (ids::oversampling, 1.0f);
    host.prepare();
    const auto* first = &host.processor.getOversampling();

    host.prepare();
    EXPECT_EQ (&host.processor.getOversampling(), first);

    host.processor.setLatencySamples (-1);
    host.blockSize = 1024;
    host.prepare();
    EXPECT_NE (&host.processor.getOversampling(), first);
    EXPECT_EQ (host.processor.getOversampling().numSamplesPerBlock, 1024);
    EXPECT_GT (host.processor.getLatencySamples(), 0) << "a rebuild reports the latency again";
}

TEST (Lifecycle, ResetMakesTheCurveJumpAndRestsTheMeters)
{
    Host host;
    host.prepare();
    host.run (constant (1.0, 4800));
    ASSERT_NE (host.processor.levelMeterValues[0].load(), -500.0f);

    // A new curve takes effect at the first sample after a reset, without gliding.
    setCompressingCurve (host);
    host.processor.reset();
    host.set (ids::smoothingTime, 500.0f);
    const auto output = host.run (constant (1.0, 48000));
    EXPECT_NEAR (output[0].back(), minus10dB, 1.0e-6);
}

TEST (BadInput, NonFiniteBlocksAreSilenceAndLeaveNoTrace)
{
    const auto finite = music (2048, 4);

    // Besides NaN and infinity, finite values far beyond any audio: squared by the RMS detector
    // they would overflow.
    for (auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1.0e200, -1.0e35 })
    {
        for (int order : { 0, 3 })
        {
            SCOPED_TRACE (juce::String (bad) + " order " + juce::String (order));

            auto poisoned = music (256, 4);
            auto silenced = poisoned;
            for (size_t c = 0; c < 4; ++c)
                for (size_t i = 10 * c; i < 256; i += 37)
                {
                    poisoned[c][i] = bad;
                    silenced[c][i] = 0.0;
                }

            Host a;
            Host b;
            for (auto* host : { &a, &b })
            {
                setCompressingCurve (*host);
                host->set (ids::channel (ids::metric, 0), 1.0f);
                host->set (ids::topology, 2.0f);
                host->set (ids::oversampling, (float) order);
                host->prepare();
            }

            const auto first = a.run (poisoned);
            b.run (silenced);

            for (const auto& channel : first)
                for (auto x : channel)
                    ASSERT_TRUE (std::isfinite (x));

            EXPECT_EQ (maxDifference (a.run (finite), b.run (finite)), 0.0);
        }
    }
}

namespace
{
Channels sineWave (double amplitude, double frequency, int length)
{
    Channels signal (2, std::vector<double> ((size_t) length));
    for (int i = 0; i < length; ++i)
        signal[0][(size_t) i] = signal[1][(size_t) i] = amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / sampleRate);
    return signal;
}

Channels slice (const Channels& signal, int from, int to)
{
    Channels part;
    for (const auto& channel : signal)
        part.emplace_back (channel.begin() + from, channel.begin() + to);
    return part;
}

/** Per block, the left channel's gain in dB: output RMS over input RMS. */
std::vector<double> blockGainsDb (const Channels& input, const Channels& output, int block)
{
    std::vector<double> gains;
    for (size_t start = 0; start + (size_t) block <= input[0].size(); start += (size_t) block)
    {
        double in = 0.0, out = 0.0;
        for (size_t i = start; i < start + (size_t) block; ++i)
        {
            in += input[0][i] * input[0][i];
            out += output[0][i] * output[0][i];
        }
        gains.push_back (10.0 * std::log10 (out / in));
    }
    return gains;
}

/** Knot 6 flattened to 0.66 and knot 7 moved down to -24.2 dB with slope 0.33: 12 dB of
    reduction for a 0.5 sine. */
void setKneeCurve (Host& host)
{
    host.set (ids::knot (ids::tangent, 6, 0), 0.66f);
    host.set (ids::knot (ids::y, 7, 0), -24.2f);
    host.set (ids::knot (ids::tangent, 7, 0), 0.33f);
}
} // namespace

// Switching the metric carries the envelope into the new domain: the gain goes on from where it
// was and glides to the new metric's steady state, which is the same as if that metric had been
// on from the start.
TEST (Switches, MetricChangesTheGainWithoutAJump)
{
    constexpr int block = 256;
    constexpr int switchAt = 188 * block; // about 1 s: both metrics have long settled
    constexpr int period = 48; // the sine's period: gains measured over whole periods
    const auto input = sineWave (0.5, 1000.0, 3 * switchAt);
    const auto total = (int) input[0].size();

    for (auto toRms : { false, true })
    {
        for (int order : { 0, 2 })
        {
            SCOPED_TRACE (juce::String (toRms ? "Peak to RMS" : "RMS to Peak") + " order " + juce::String (order));

            Host switched (false, block);
            Host steady (false, block);
            for (auto* host : { &switched, &steady })
            {
                setKneeCurve (*host);
                host->set (ids::oversampling, (float) order);
            }
            switched.set (ids::channel (ids::metric, 0), toRms ? 0.0f : 1.0f);
            steady.set (ids::channel (ids::metric, 0), toRms ? 1.0f : 0.0f);
            switched.prepare();
            steady.prepare();

            auto output = switched.run (slice (input, 0, switchAt));
            switched.set (ids::channel (ids::metric, 0), toRms ? 1.0f : 0.0f);
            const auto after = switched.run (slice (input, switchAt, total));
            for (size_t c = 0; c < 2; ++c)
                output[c].insert (output[c].end(), after[c].begin(), after[c].end());
            const auto reference = steady.run (input);

            const auto gains = blockGainsDb (input, output, period);
            const auto steadyGains = blockGainsDb (input, reference, period);
            const auto first = (size_t) (switchAt / period);

            // The two steady states lie 0.62 dB apart, a glide spread over the envelope's attack
            // (20 ms) or release (200 ms): at most about 0.03 dB per period. Unmended, the gain
            // jumped by 3.3 dB or 6.1 dB at the switch.
            constexpr double largestStepDb = 0.05;
            double largestStep = 0.0;
            for (size_t b = first; b < gains.size(); ++b)
                largestStep = std::max (largestStep, std::abs (gains[b] - gains[b - 1]));
            EXPECT_LT (largestStep, largestStepDb);

            // The new metric's steady state is reached: after 2 s the envelope has forgotten
            // where it came from, to within rounding.
            EXPECT_GT (std::abs (gains[first - 1] - gains.back()), 0.5) << "the metrics differ";
            EXPECT_LT (maxDifference (slice (reference, total - 4800, total), slice (output, total - 4800, total)), 1.0e-12);
        }
    }
}

// A knot switched on, off, linked or unlinked moves knots to other slots; the curve jumps to the
// new layout in that block instead of gliding there from the knots the slots held before.
TEST (Switches, SlotLayoutChangeJumpsEvenWithLongSmoothing)
{
    struct Case
    {
        const char* name;
        const char* id;
        float value;
        int channel;
        double expected;
    };
    // Input at 0 dB on the curve (-20, -20), (0, -10) tangent 0.5. Without knot 1, knot 2 is
    // still at 0 dB: -10 dB. Knot 2 unlinked gives channel 1 its own knot 2 at (-10, -20) with
    // tangent 0.5: the curve is at -20 + 10 / 2 = -15 dB.
    const Case cases[] = {
        { "knot 1 switched off", "enabled_k1", 0.0f, 0, -10.0 },
        { "knot 2 unlinked", "linked_k2", 0.0f, 1, -15.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (false);
        setCompressingCurve (host);
        host.set (ids::knot (ids::x, 2, 1), -10.0f);
        host.set (ids::knot (ids::y, 2, 1), -20.0f);
        host.set (ids::knot (ids::tangent, 2, 1), 0.5f);
        host.set (ids::knot (ids::smoothness, 2, 1), 0.0f);
        host.set (ids::stereoLink, 0.0f);
        host.set (ids::smoothingTime, 500.0f);
        host.prepare();
        host.run (constant (1.0, 24000));

        host.set (c.id, c.value);
        const auto output = host.run (constant (1.0, 256));

        // The knots glide over hundreds of milliseconds; had they glided, the first block would
        // still be far from the new curve.
        const auto expected = std::pow (10.0, c.expected / 20.0);
        EXPECT_NEAR (output[(size_t) c.channel][0], expected, 1.0e-9);
        EXPECT_NEAR (output[(size_t) c.channel][255], expected, 1.0e-9);
        EXPECT_NEAR (output[(size_t) (1 - c.channel)][255], minus10dB, 1.0e-9);
    }
}

//==============================================================================
// The meter source: every block's record reaches a reader on another thread, in order, while the
// latest values stay where the window's meters read them.
TEST (Meters, AReaderOnAnotherThreadGetsEveryBlocksRecordInOrder)
{
    Host host;
    setCompressingCurve (host);
    host.set (ids::stereoLink, 0.0f);
    host.prepare();
    // One record per block, however short.
    host.processor.meterSource.setMinimumSpan (0);
    host.processor.meterSource.discardQueued();

    // A level that changes from block to block, a different one per channel, and block lengths
    // that vary, so that a lost, repeated or reordered record shows.
    const std::vector<int> lengths{ 256, 17, 128, 1, 200, 64 };
    constexpr int numBlocks = 1500;
    std::vector<MeterRecord> published;
    std::vector<MeterRecord> received;
    std::atomic<bool> producing{ true };

    std::thread reader ([&]
                        {
                            MeterRecord record;
                            for (;;)
                            {
                                const auto more = producing.load();
                                while (host.processor.meterSource.pop (record))
                                    received.push_back (record);
                                if (!more)
                                    break;
                                std::this_thread::yield();
                            } });

    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        const auto n = lengths[(size_t) b % lengths.size()];
        juce::AudioBuffer<double> buffer (host.processor.getTotalNumInputChannels(), n);
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, 0.9 * std::sin (0.001 * (double) b));
            buffer.setSample (1, i, 0.1 + 0.02 * (double) (b % 37));
        }
        host.processor.processBlock (buffer, midi);

        auto& meters = host.processor.meterSource;
        published.push_back ({ { meters.levels[0].load(), meters.levels[1].load() }, { meters.gains[0].load(), meters.gains[1].load() }, n, {}, {}, {} });
        // The latest values are the processor's own pairs.
        ASSERT_EQ (&meters.levels, &host.processor.levelMeterValues);
        ASSERT_EQ (&meters.gains, &host.processor.gainMeterValues);
    }

    producing = false;
    reader.join();

    EXPECT_EQ (host.processor.meterSource.getNumDropped(), 0u);
    ASSERT_EQ (received.size(), published.size());
    for (size_t b = 0; b < published.size(); ++b)
    {
        SCOPED_TRACE ("block " + std::to_string (b));
        EXPECT_EQ (received[b].numSamples, published[b].numSamples);
        EXPECT_EQ (received[b].levels, published[b].levels);
        EXPECT_EQ (received[b].gains, published[b].gains);
    }

    // The records really move: the channels' gains differ, and change over the run.
    EXPECT_NE (published.front().gains[0], published.back().gains[0]);
    EXPECT_NE (published[700].gains[0], published[700].gains[1]);
}

TEST (Meters, AFullQueueDropsTheNewestRecordsAndKeepsTheLatestValues)
{
    std::array<std::atomic<float>, 2> levels{};
    std::array<std::atomic<float>, 2> gains{};
    MeterSource source (levels, gains);
    const auto extra = 5;

    for (int i = 0; i < (int) MeterSource::capacity + extra; ++i)
        source.publish ({ { (float) i, -(float) i }, { 0.5f * (float) i, 0.25f }, i });

    // The latest values are always the last block's, queued or not.
    const auto last = (float) MeterSource::capacity + (float) extra - 1.0f;
    EXPECT_EQ (levels[0].load(), last);
    EXPECT_EQ (levels[1].load(), -last);
    EXPECT_EQ (gains[0].load(), 0.5f * last);
    EXPECT_EQ (source.getNumDropped(), (size_t) extra);

    MeterRecord record;
    for (int i = 0; i < (int) MeterSource::capacity; ++i)
    {
        ASSERT_TRUE (source.pop (record));
        ASSERT_EQ (record.numSamples, i);
    }
    EXPECT_FALSE (source.pop (record));

    // Room again: the next block is queued; discarding leaves nothing to read.
    source.publish ({ { 1.0f, 2.0f }, { 3.0f, 4.0f }, 77 });
    source.publish ({ { 1.0f, 2.0f }, { 3.0f, 4.0f }, 78 });
    ASSERT_TRUE (source.pop (record));
    EXPECT_EQ (record.numSamples, 77);
    source.discardQueued();
    EXPECT_FALSE (source.pop (record));
}

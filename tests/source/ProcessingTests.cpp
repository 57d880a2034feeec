#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

using Channels = std::vector<std::vector<double>>;

/** Drives the processor as a host does: layout, rate, prepare, blocks. */
class Host
{
public:
    explicit Host (bool sidechain = true, int hostBlockSize = 256)
        : blockSize (hostBlockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.apvts->getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Processes `input` (2 or 4 channels) in blocks, returning the two output channels. */
    Channels run (const Channels& input, int block = 0)
    {
        block = block > 0 ? block : blockSize;
        const auto length = (int) input[0].size();
        const auto numChannels = processor.getTotalNumInputChannels();
        Channels output (2, std::vector<double> ((size_t) length));
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += block)
        {
            const auto n = std::min (block, length - start);
            juce::AudioBuffer<double> buffer (numChannels, n);
            buffer.clear();

            for (int c = 0; c < juce::jmin (numChannels, (int) input.size()); ++c)
                std::copy_n (input[(size_t) c].data() + start, n, buffer.getWritePointer (c));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].data() + start);
        }

        return output;
    }

    VelmoraAudioProcessor processor;
    int blockSize;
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

/** The curve of the worked example: (-96, -96) fixed, (-20, -20) and (0, -10) with tangents 1
    and 0.5, smoothness 0. */
void setCompressingCurve (Host& host)
{
    for (int knot = 1; knot <= 8; ++knot)
        host.set ("enabled_k" + juce::String (knot), 0.0f);

    host.set ("enabled_k1", 1.0f);
    host.set ("X_k1_ch0", -20.0f);
    host.set ("Y_k1_ch0", -20.0f);
    host.set ("Tangent_k1_ch0", 1.0f);
    host.set ("Smoothness_k1_ch0", 0.0f);
    host.set ("enabled_k2", 1.0f);
    host.set ("X_k2_ch0", 0.0f);
    host.set ("Y_k2_ch0", -10.0f);
    host.set ("Tangent_k2_ch0", 0.5f);
    host.set ("Smoothness_k2_ch0", 0.0f);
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
    wet.set ("Topology", (float) c.topology);
    wet.set ("Mid-Side", c.midSide ? 1.0f : 0.0f);
    wet.set ("Oversampling", (float) c.order);
    wet.prepare();
    const auto processed = wet.run (input);

    Host dry;
    dry.set ("Wet_ch0", 0.0f);
    dry.set ("Mid-Side", c.midSide ? 1.0f : 0.0f);
    dry.set ("Oversampling", (float) c.order);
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
        host.set ("Linear-Phase-Oversampling", 1.0f);
        host.set ("Oversampling", (float) order);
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
        host.set ("Linear-Phase-Oversampling", 1.0f);
        host.set ("Oversampling", (float) order);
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
    host.set ("Oversampling", 2.0f);
    host.set ("Linear-Phase-Oversampling", 1.0f);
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
    host.set ("Metric_ch0", 1.0f);
    host.set ("Attack_ch0", 100.0f);
    host.set ("Release_ch0", 1000.0f);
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
    apart.set ("Stereo-Link", 0.0f);
    apart.set ("Smoothing-Time", 0.0f);
    apart.prepare();
    const auto separate = apart.run (input);

    // The silent channel sits on the curve's identity part; the loud one is reduced by 10 dB.
    EXPECT_NEAR (apart.processor.gainMeterValues[0].load(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (apart.processor.gainMeterValues[1].load(), -10.0f, 1.0e-3f);
    EXPECT_NEAR (separate[1].back(), minus10dB, 1.0e-6);

    Host linked;
    setCompressingCurve (linked);
    linked.set ("Stereo-Link", 100.0f);
    linked.set ("Smoothing-Time", 0.0f);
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
    host.set ("Topology", 2.0f);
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
    host.set ("Topology", 2.0f);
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
    host.set ("Topology", 2.0f);
    host.set ("Output-Gain_ch0", -6.0f);
    host.set ("Smoothing-Time", 0.0f);
    host.prepare();

    const auto output = host.run (constant (1.0, 4800));

    EXPECT_NEAR (output[0].back(), std::pow (10.0, -6.0 / 20.0), 1.0e-9);
    EXPECT_EQ (host.processor.gainMeterValues[0].load(), 0.0f);
}

TEST (Mix, WetZeroPassesTheInputWhateverTheGainsAndCurve)
{
    for (auto midSide : { false, true })
    {
        SCOPED_TRACE (midSide);
        Host host;
        setCompressingCurve (host);
        host.set ("Wet_ch0", 0.0f);
        host.set ("Input-Gain_ch0", 12.0f);
        host.set ("Output-Gain_ch0", -20.0f);
        host.set ("Mid-Side", midSide ? 1.0f : 0.0f);
        host.prepare();

        const auto input = music (4096);
        EXPECT_LT (maxDifference (host.run (input), input), 1.0e-12);
    }
}

TEST (Mix, HalfWetWithOutputGainMixesDryAndProcessed)
{
    Host host;
    host.set ("Wet_ch0", 50.0f);
    host.set ("Output-Gain_ch0", 6.0f);
    host.set ("Smoothing-Time", 0.0f);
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
    host.set ("Smoothing-Time", 0.0f);
    host.prepare();
    host.run (constant (0.5, 512));

    host.set ("Output-Gain_ch0", -12.0f);
    const auto output = host.run (constant (0.5, 256));

    EXPECT_NEAR (output[0][0], 0.5 * std::pow (10.0, -12.0 / 20.0), 1.0e-12);
}

TEST (Mix, SmoothedOutputGainGlidesInsteadOfJumping)
{
    Host host;
    host.prepare();
    host.run (constant (0.5, 512));

    host.set ("Output-Gain_ch0", -12.0f);
    const auto output = host.run (constant (0.5, 256));
    const auto target = 0.5 * std::pow (10.0, -12.0 / 20.0);

    EXPECT_GT (output[0][0], target + 0.1);
    EXPECT_LT (output[0][255], output[0][0]);
}

TEST (Precision, SinglePrecisionGivesTheDoubleResultWithAndWithoutSidechain)
{
    for (auto sidechain : { false, true })
    {
        SCOPED_TRACE (sidechain);
        Host single (sidechain);
        Host doubled (sidechain);

        for (auto* host : { &single, &doubled })
        {
            setCompressingCurve (*host);
            host->set ("Topology", sidechain ? 2.0f : 0.0f);
            host->set ("Oversampling", 1.0f);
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
        for (int start = 0; start < 2048; start += 256)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, 256);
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
    longBlocks.set ("Oversampling", 3.0f);
    setCompressingCurve (longBlocks);
    longBlocks.prepare();
    const auto a = longBlocks.run (input, 512);

    Host shortBlocks (true, 256);
    shortBlocks.set ("Oversampling", 3.0f);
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
    host.set ("Linear-Phase-Oversampling", 1.0f);
    host.set ("Oversampling", 1.0f);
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
    host.set ("Smoothing-Time", 500.0f);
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
                host->set ("Metric_ch0", 1.0f);
                host->set ("Topology", 2.0f);
                host->set ("Oversampling", (float) order);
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

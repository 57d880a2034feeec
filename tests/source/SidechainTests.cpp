#include "PluginProcessor.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "DirectHost.h"
#include "ParameterIds.h"
#include "PlainValues.h"
#include "Sidechain.h"
#include "SimdLevels.h"

#include <bristo/CpuFeatures.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.141592653589793;

using testsupport::Channels;

/** Drives the processor as a host does, without the side chain unless asked. */
struct Host : testsupport::BlockHost
{
    explicit Host (bool sidechain = false)
        : BlockHost (sidechain)
    {
    }

    void setOrder (int order, bool linearPhase)
    {
        set (ids::linearPhase, linearPhase ? 1.0f : 0.0f);
        set (ids::oversampling, (float) order);
    }
};

Channels silence (int length, int numChannels = 2)
{
    return Channels ((size_t) numChannels, std::vector<double> ((size_t) length, 0.0));
}

Channels sines (int length, const std::vector<double>& frequencies, double amplitude, int numChannels = 2)
{
    auto signal = silence (length, numChannels);
    for (auto& channel : signal)
        for (int i = 0; i < length; ++i)
            for (auto f : frequencies)
                channel[(size_t) i] += amplitude * std::sin (2.0 * pi * f * i / sampleRate);
    return signal;
}

/** The amplitude of frequency f in the last n samples of x (a whole number of its periods). */
double amplitudeAt (const std::vector<double>& x, double f, int n)
{
    double re = 0.0, im = 0.0;
    const auto start = x.size() - (size_t) n;
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * pi * f * (double) (start + (size_t) i) / sampleRate;
        re += x[start + (size_t) i] * std::cos (phase);
        im += x[start + (size_t) i] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / n;
}

/** The Butterworth magnitude in dB of `order` poles at `rate`, by the bilinear transform's
    frequency mapping, as the textbook gives it. */
double butterworthDb (bool lowPass, int order, double cutoff, double f, double rate)
{
    const auto ratio = std::tan (pi * f / rate) / std::tan (pi * cutoff / rate);
    const auto omega = lowPass ? ratio : 1.0 / ratio;
    return -10.0 * std::log10 (1.0 + std::pow (omega, 2.0 * order));
}

size_t peakIndex (const std::vector<double>& x)
{
    return (size_t) std::distance (x.begin(), std::max_element (x.begin(), x.end(), [] (double a, double b)
                                                                { return std::abs (a) < std::abs (b); }));
}

struct RateCase
{
    int order;
    bool linearPhase;
};

std::ostream& operator<< (std::ostream& stream, const RateCase& c)
{
    return stream << (1 << c.order) << "x " << (c.linearPhase ? "linear phase" : "minimum phase");
}

std::vector<RateCase> everyRate()
{
    std::vector<RateCase> cases{ { 0, false } };
    for (int order = 1; order <= 5; ++order)
        for (bool linearPhase : { false, true })
            cases.push_back ({ order, linearPhase });
    return cases;
}

class DetectorFilterResponse : public ::testing::TestWithParam<RateCase>
{
};

// Heard through listen, relative to listening with the filters off, so that the oversampling's
// own response drops out: what is left is the detector filter as seen at the base rate.
TEST_P (DetectorFilterResponse, MatchesButterworthWithinATenthOfADecibelUpToFourTenthsOfTheRate)
{
    const auto rate = GetParam();
    const std::vector<double> frequencies{ 50.0, 200.0, 1000.0, 3000.0, 7000.0, 12000.0, 16000.0, 19200.0 };
    constexpr int length = 36000;
    constexpr int window = 4800; // 10 Hz apart: each frequency is a whole number of periods
    const auto input = sines (length, frequencies, 0.04);
    const auto runRate = sampleRate * (1 << rate.order);

    const auto heard = [&] (int hpSlope, int lpSlope, double cutoff)
    {
        Host host;
        host.setOrder (rate.order, rate.linearPhase);
        host.set (ids::listen, 1.0f);
        host.set (ids::channel (ids::highPassSlope, 0), (float) hpSlope);
        host.set (ids::channel (ids::lowPassSlope, 0), (float) lpSlope);
        host.set (ids::channel (ids::highPassFrequency, 0), (float) cutoff);
        host.set (ids::channel (ids::lowPassFrequency, 0), (float) cutoff);
        host.prepare();
        return host.run (input);
    };

    const auto reference = heard (0, 0, 1000.0);

    for (bool lowPass : { false, true })
        for (int slope = 1; slope <= 3; ++slope)
            for (double cutoff : { 100.0, 1000.0, 6000.0 })
            {
                const auto output = heard (lowPass ? 0 : slope, lowPass ? slope : 0, cutoff);

                for (int c = 0; c < 2; ++c)
                    for (auto f : frequencies)
                    {
                        SCOPED_TRACE (juce::String (lowPass ? "low" : "high") + "-pass, " + juce::String (12 * slope) + " dB/oct at " + juce::String (cutoff) + " Hz, channel " + juce::String (c) + ", " + juce::String (f) + " Hz");
                        const auto measured = 20.0 * std::log10 (amplitudeAt (output[(size_t) c], f, window) / amplitudeAt (reference[(size_t) c], f, window));
                        const auto nominal = butterworthDb (lowPass, 2 * slope, cutoff, f, runRate);

                        // Deep in the stop band only the depth matters.
                        if (nominal > -60.0)
                            EXPECT_NEAR (measured, nominal, 0.1);
                        else
                            EXPECT_LT (measured, -59.9);
                    }
            }
}

INSTANTIATE_TEST_SUITE_P (Rates, DetectorFilterResponse, ::testing::ValuesIn (everyRate()));

struct LatencyCase
{
    RateCase rate;
    int topology;
    float lookaheadMs;
};

std::ostream& operator<< (std::ostream& stream, const LatencyCase& c)
{
    return stream << c.rate << ", topology " << c.topology << ", " << c.lookaheadMs << " ms";
}

std::vector<LatencyCase> latencyCases()
{
    std::vector<LatencyCase> cases;
    for (const auto& rate : everyRate())
        for (int topology : { 0, 2 })
            for (float ms : { 0.0f, 1.37f, 5.0f, 20.0f })
                cases.push_back ({ rate, topology, ms });
    return cases;
}

class Lookahead : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (Lookahead, ReportedLatencyIsTheOversamplingsPlusTheLookaheadAndTheMeasuredDelay)
{
    const auto& c = GetParam();
    constexpr int at = 3000;
    auto input = silence (8192, c.topology == 2 ? 4 : 2);
    input[0][at] = input[1][at] = 0.5;

    Host plain (c.topology == 2);
    plain.setOrder (c.rate.order, c.rate.linearPhase);
    plain.set (ids::topology, (float) c.topology);
    plain.prepare();
    const auto oversamplingLatency = plain.processor.getLatencySamples();
    const auto undelayed = plain.run (input);

    Host host (c.topology == 2);
    host.setOrder (c.rate.order, c.rate.linearPhase);
    host.set (ids::topology, (float) c.topology);
    host.set (ids::lookahead, c.lookaheadMs);
    // A filter on the detector too: it must not reach the audio.
    host.set (ids::channel (ids::highPassSlope, 0), 2.0f);
    host.set (ids::channel (ids::highPassFrequency, 0), 500.0f);
    host.prepare();

    const auto latency = host.processor.getLatencySamples();
    const auto lookahead = (int) std::lround (c.lookaheadMs * 48.0);
    EXPECT_EQ (latency, oversamplingLatency + lookahead);

    // The default curve is the identity: the output is what it is without lookahead, delayed.
    const auto output = host.run (input);
    for (size_t i = 0; i + (size_t) lookahead < output[0].size(); ++i)
        ASSERT_NEAR (output[0][i + (size_t) lookahead], undelayed[0][i], 1.0e-9) << i;

    // At 1x and through the linear-phase filters the impulse's peak shows the whole latency.
    if (c.rate.order == 0 || c.rate.linearPhase)
    {
        const auto peak = peakIndex (output[0]);
        EXPECT_EQ ((int) peak - at, latency);
        EXPECT_NEAR (output[0][peak], 0.5, 0.005);
    }
}

// The dry path is delayed with the audio: half wet is the same impulse as fully wet or fully dry.
TEST_P (Lookahead, HalfWetGivesOneImpulseAlignedWithTheWetAndDryPaths)
{
    const auto& c = GetParam();
    const auto render = [&] (float wet)
    {
        Host host (c.topology == 2);
        host.setOrder (c.rate.order, c.rate.linearPhase);
        host.set (ids::topology, (float) c.topology);
        host.set (ids::lookahead, c.lookaheadMs);
        host.set (ids::channel (ids::wet, 0), wet);
        host.set (ids::channel (ids::lowPassSlope, 0), 3.0f);
        host.set (ids::channel (ids::lowPassFrequency, 0), 300.0f);
        host.prepare();
        auto input = silence (6144, c.topology == 2 ? 4 : 2);
        input[0][2000] = input[1][2000] = 0.25;
        return host.run (input);
    };

    const auto dry = render (0.0f);
    const auto half = render (50.0f);
    const auto wet = render (100.0f);
    for (size_t i = 0; i < half[0].size(); ++i)
    {
        ASSERT_NEAR (half[0][i], wet[0][i], 1.0e-9) << i;
        ASSERT_NEAR (half[0][i], dry[0][i], 1.0e-9) << i;
    }
    EXPECT_NEAR (std::abs (half[0][peakIndex (half[0])]), std::abs (wet[0][peakIndex (wet[0])]), 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (Table, Lookahead, ::testing::ValuesIn (latencyCases()));

// A step from a quiet level to a loud one: the gain falls before the step leaves the plug-in.
TEST (Lookahead, GainReductionStartsTheLookaheadBeforeTheStep)
{
    for (float ms : { 0.0f, 5.0f })
    {
        SCOPED_TRACE (ms);
        Host host;
        testsupport::setPlain (host.processor, testsupport::curves::hardKneeAt20dB());
        // The envelope's attack is the slower of the two times.
        host.set (ids::channel (ids::attack, 0), 0.5f);
        host.set (ids::channel (ids::release, 0), 1.0f);
        host.set (ids::smoothingTime, 0.0f);
        host.set (ids::lookahead, ms);
        host.prepare();

        constexpr int step = 9000;
        auto input = silence (16000);
        for (auto& channel : input)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = i < (size_t) step ? 0.01 : 0.5;

        const auto output = host.run (input);
        const auto delay = host.processor.getLatencySamples();
        ASSERT_EQ (delay, (int) std::lround (ms * 48.0));

        // The gain at output sample i acts on input sample i - delay.
        int firstReduced = -1;
        for (int i = delay + 100; i < (int) output[0].size(); ++i)
            if (output[0][(size_t) i] / input[0][(size_t) (i - delay)] < std::pow (10.0, -0.5 / 20.0))
            {
                firstReduced = i;
                break;
            }

        // The detector hears the step at `step`, within a millisecond's attack; the audio's step
        // comes out at step + delay.
        ASSERT_GE (firstReduced, 0);
        EXPECT_GE (firstReduced, step);
        EXPECT_LE (firstReduced, step + 48);

        // As the loud audio comes out, the curve's 7 dB for its level are there already with a
        // lookahead, and have barely begun without one.
        const auto gainAtStepDb = 20.0 * std::log10 (output[0][(size_t) (step + delay)] / 0.5);
        if (delay > 0)
            EXPECT_LT (gainAtStepDb, -5.0);
        else
            EXPECT_GT (gainAtStepDb, -1.0);
    }
}

// While playing, a new lookahead fades from the old delay to the new one.
TEST (Lookahead, ChangesWhilePlayingFadeWithoutAJump)
{
    Host host;
    host.set (ids::smoothingTime, 0.0f);
    host.prepare();

    const auto input = sines (48000, { 97.0 }, 0.5);
    const std::vector<std::pair<int, float>> changes{ { 4096, 20.0f }, { 16384, 3.0f }, { 20480, 0.0f }, { 30720, 12.5f } };
    const auto output = host.run (input, 0, [&] (int start)
                                  {
                                      for (const auto& [at, ms] : changes)
                                          if (start == at)
                                              host.set (ids::lookahead, ms); });

    double largestInputStep = 0.0, largestOutputStep = 0.0;
    for (size_t i = 1; i < input[0].size(); ++i)
    {
        largestInputStep = std::max (largestInputStep, std::abs (input[0][i] - input[0][i - 1]));
        largestOutputStep = std::max (largestOutputStep, std::abs (output[0][i] - output[0][i - 1]));
    }

    // A jump between taps of this sine would step by up to its full swing of 1.
    RecordProperty ("largestOutputStep", juce::String (largestOutputStep, 6).toStdString());
    RecordProperty ("largestInputStep", juce::String (largestInputStep, 6).toStdString());
    std::cout << "largest sample step: " << largestOutputStep << " (the sine's own: " << largestInputStep << ")\n";
    EXPECT_LT (largestOutputStep, 1.5 * largestInputStep);
    // The last lookahead is in effect once the fade ends.
    EXPECT_NEAR (output[0].back(), input[0][input[0].size() - 1 - 600], 1.0e-9);
}

// The detector hears the output in Feedback, so the lookahead neither delays nor adds latency.
TEST (Lookahead, FeedbackIgnoresItAndReportsNoLatencyForIt)
{
    const auto render = [] (float ms, int* latency)
    {
        Host host;
        testsupport::setPlain (host.processor, testsupport::curves::hardKneeAt20dB());
        host.set (ids::topology, 1.0f);
        host.set (ids::lookahead, ms);
        host.prepare();
        *latency = host.processor.getLatencySamples();
        return host.run (sines (12000, { 220.0 }, 0.7));
    };

    int without = -1, with = -1;
    const auto a = render (0.0f, &without);
    const auto b = render (20.0f, &with);
    EXPECT_EQ (without, 0);
    EXPECT_EQ (with, 0);
    EXPECT_EQ (a, b);
}

// Switching from Feedback to Forward brings the lookahead's latency back.
TEST (Lookahead, LatencyFollowsTheTopologyAndTheLookaheadWhilePlaying)
{
    Host host;
    host.set (ids::topology, 1.0f);
    host.set (ids::lookahead, 10.0f);
    host.prepare();
    EXPECT_EQ (host.processor.getLatencySamples(), 0);

    const auto block = silence (256);
    host.set (ids::topology, 0.0f);
    host.run (block);
    EXPECT_EQ (host.processor.getLatencySamples(), 480);

    host.set (ids::lookahead, 2.5f);
    host.run (block);
    EXPECT_EQ (host.processor.getLatencySamples(), 120);
}

struct TopologyCase
{
    int topology;
    const char* name;
};

std::ostream& operator<< (std::ostream& stream, const TopologyCase& c)
{
    return stream << c.name;
}

class DetectorFilters : public ::testing::TestWithParam<TopologyCase>
{
};

// A low tone compressed; a high-pass above it leaves the detector deaf to it, and the tone
// comes through louder, with its own shape: the filter acts on the detector only.
TEST_P (DetectorFilters, HighPassAboveALowToneLessensTheReductionInEveryTopology)
{
    const auto topology = GetParam().topology;
    const auto render = [&] (int slope)
    {
        Host host (topology == 2);
        testsupport::setPlain (host.processor, testsupport::curves::hardKneeAt20dB());
        host.set (ids::topology, (float) topology);
        host.set (ids::channel (ids::highPassSlope, 0), (float) slope);
        host.set (ids::channel (ids::highPassFrequency, 0), 2000.0f);
        host.prepare();
        // In the side-chain topology the side chain carries the same tone.
        return host.run (sines (24000, { 80.0 }, 0.8, topology == 2 ? 4 : 2));
    };

    const auto unfiltered = render (0);
    const auto filtered = render (3);
    const auto before = amplitudeAt (unfiltered[0], 80.0, 9600);
    const auto after = amplitudeAt (filtered[0], 80.0, 9600);
    EXPECT_LT (before, 0.8 * std::pow (10.0, -3.0 / 20.0));
    EXPECT_NEAR (after, 0.8, 0.8 * 0.02);

    // No other frequency: the audio itself was not filtered (a high-pass would shift its phase).
    for (size_t i = 14400; i < filtered[0].size(); ++i)
        ASSERT_NEAR (filtered[0][i], after * std::sin (2.0 * pi * 80.0 * (double) i / sampleRate), 0.8 * 0.03) << i;
}

INSTANTIATE_TEST_SUITE_P (Topologies, DetectorFilters, ::testing::Values (TopologyCase{ 0, "Forward" }, TopologyCase{ 1, "Feedback" }, TopologyCase{ 2, "SideChain" }));

// A linear-phase upsampler starting up holds fewer valid frames than its buffer, over which the
// engine runs; the filtered detector must cover the whole buffer, also when blocks are longer
// than prepared, so that its storage is no larger than asked for.
TEST_P (DetectorFilters, LinearPhaseStartUpWithLongerBlocksThanPreparedStaysFinite)
{
    const auto topology = GetParam().topology;
    for (int order = 1; order <= 5; ++order)
    {
        SCOPED_TRACE (order);
        Host host (topology == 2);
        testsupport::setPlain (host.processor, testsupport::curves::hardKneeAt20dB());
        host.set (ids::topology, (float) topology);
        host.set (ids::channel (ids::highPassSlope, 0), 2.0f);
        host.setOrder (order, true);
        host.blockSize = 16;
        host.prepare();
        host.blockSize = 1000;
        const auto output = host.run (sines (8000, { 80.0, 3000.0 }, 0.8, topology == 2 ? 4 : 2));
        for (const auto& channel : output)
            ASSERT_TRUE (std::all_of (channel.begin(), channel.end(), [] (double x)
                                      { return std::isfinite (x) && std::abs (x) < 4.0; }));
    }
}

// Unlinked, each channel hears its own filter; linked, both hear channel 0's. In Mid/Side the
// channels are Mid and Side.
TEST (DetectorFilters, UnlinkedChannelsListenThroughTheirOwnFilters)
{
    for (bool midSide : { false, true })
        for (bool linked : { true, false })
        {
            SCOPED_TRACE (juce::String (midSide ? "Mid/Side" : "Left/Right") + (linked ? ", linked" : ", unlinked"));
            Host host;
            host.set (ids::midSide, midSide ? 1.0f : 0.0f);
            host.set (ids::listen, 1.0f);
            host.set (ids::linkSwitch (ids::highPassSlope), linked ? 1.0f : 0.0f);
            host.set (ids::channel (ids::highPassSlope, 0), 0.0f);
            host.set (ids::channel (ids::highPassSlope, 1), 3.0f);
            host.set (ids::channel (ids::highPassFrequency, 0), 2000.0f);
            host.set (ids::channel (ids::highPassFrequency, 1), 2000.0f);
            host.prepare();

            // Left/Right: a 100 Hz tone in both. Mid/Side: the tone in the left channel only,
            // so that Mid and Side both carry half of it.
            auto input = sines (24000, { 100.0 }, 0.5);
            if (midSide)
                std::fill (input[1].begin(), input[1].end(), 0.0);
            const auto output = host.run (input);

            const auto a = amplitudeAt (output[0], 100.0, 9600);
            const auto b = amplitudeAt (output[1], 100.0, 9600);
            if (linked)
            {
                // Channel 0's filter is off for both.
                EXPECT_NEAR (a, 0.5, 0.005);
                EXPECT_NEAR (b, midSide ? 0.0 : 0.5, 0.005);
            }
            else if (midSide)
            {
                // Mid passes, Side is filtered away: left and right both get the Mid, 0.25.
                EXPECT_NEAR (a, 0.25, 0.005);
                EXPECT_NEAR (b, 0.25, 0.005);
            }
            else
            {
                EXPECT_NEAR (a, 0.5, 0.005);
                EXPECT_LT (b, 0.5 * 0.001);
            }
        }
}
//==============================================================================
// The detector's filters and the lookahead's lines, on their own.

struct KernelCase
{
    bristo::SimdLevel level;
    // Slopes 0 to 3 of the high-pass and the low-pass, for lanes 0 and 1.
    std::array<int, 2> highPass;
    std::array<int, 2> lowPass;
};

std::ostream& operator<< (std::ostream& stream, const KernelCase& c)
{
    return stream << testsupport::levelName (c.level) << ", high-pass " << c.highPass[0] << "/" << c.highPass[1] << ", low-pass " << c.lowPass[0] << "/" << c.lowPass[1];
}

std::vector<KernelCase> kernelCases()
{
    // Every count of sections in the cascade, 1 to 6, odd and even, and lanes with different
    // counts (a lane with fewer passes the extra sections unchanged).
    const std::vector<std::pair<std::array<int, 2>, std::array<int, 2>>> slopes{
        { { 1, 1 }, { 0, 0 } },
        { { 0, 0 }, { 2, 2 } },
        { { 2, 2 }, { 1, 1 } },
        { { 2, 2 }, { 2, 2 } },
        { { 3, 3 }, { 2, 2 } },
        { { 3, 3 }, { 3, 3 } },
        { { 0, 3 }, { 1, 0 } },
        { { 3, 1 }, { 0, 2 } },
    };

    std::vector<KernelCase> cases;
    for (auto level : testsupport::availableLevels ({ bristo::SimdLevel::sse2, bristo::SimdLevel::avx2 }))
        for (const auto& [highPass, lowPass] : slopes)
            cases.push_back ({ level, highPass, lowPass });
    return cases;
}

class DetectorFilterKernel : public ::testing::TestWithParam<KernelCase>
{
protected:
    static SidechainBlock settings (const KernelCase& c)
    {
        SidechainBlock block;
        block.highPassSlopes = c.highPass;
        block.lowPassSlopes = c.lowPass;
        block.highPassFrequencies = { 120.0, 2500.0 };
        block.lowPassFrequencies = { 8000.0, 900.0 };
        return block;
    }
};

// The block kernel against the sample-by-sample cascade that the Feedback loop runs, over
// blocks of every length from 1 up (shorter and longer than the pipeline the kernel fills),
// in place and not: the state carries over from block to block. The pipelined kernel adds in
// another order with fused multiply-adds, so the two agree within rounding: 1e-12 of a signal
// of unit size is some thousand ulps of headroom for the cascade's gain on rounding errors, and
// a sample out of place or a lost state is off by far more.
TEST_P (DetectorFilterKernel, BlocksGiveTheSampleBySampleCascadeWithinRounding)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;

    const bristo::ScopedSimdLimit limit (c.level);
    ::DetectorFilters blockwise;
    ::DetectorFilters reference;
    blockwise.design (settings (c), rate);
    reference.design (settings (c), rate);

    std::mt19937 random (5);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<Vec2d> input (6000);
    for (auto& frame : input)
        frame = Vec2d (noise (random), noise (random));

    std::vector<Vec2d> output (input.size());
    const std::vector<int> lengths{ 1, 2, 3, 5, 9, 10, 11, 17, 64, 1, 1, 4, 512, 7, 1000 };
    size_t start = 0;
    for (size_t b = 0; start < input.size(); ++b)
    {
        const auto n = std::min ((size_t) lengths[b % lengths.size()], input.size() - start);
        if (b % 2 == 0)
            blockwise.process (input.data() + start, output.data() + start, (int) n);
        else
        {
            std::copy_n (input.data() + start, n, output.data() + start);
            blockwise.process (output.data() + start, output.data() + start, (int) n);
        }
        start += n;
    }

    double largest = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto expected = reference.process (input[i]);
        for (int lane = 0; lane < 2; ++lane)
        {
            ASSERT_NEAR (output[i][lane], expected[lane], 1.0e-12) << "frame " << i << ", lane " << lane;
            largest = std::max (largest, std::abs (expected[lane]));
        }
    }

    // The cascade passes a good part of the noise: the comparison is not of silence.
    EXPECT_GT (largest, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Slopes, DetectorFilterKernel, ::testing::ValuesIn (kernelCases()));

/** The delay as its contract says, sample by sample over the whole input since the reset:
    the tap in effect, or a crossfade of `fadeLength` frames to a new target that starts once
    the line has been written for at least the target. */
std::vector<double> delayedAsSpecified (const std::vector<double>& input, int initialDelay, const std::vector<int>& targetAt, int fadeLength)
{
    std::vector<double> output (input.size());
    const auto tap = [&] (size_t i, int delay)
    { return (int) i >= delay ? input[i - (size_t) delay] : 0.0; };

    int from = initialDelay, to = initialDelay, remaining = 0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto target = targetAt[i];
        if (remaining == 0 && target != to && (int) i >= target)
        {
            from = to;
            to = target;
            remaining = fadeLength;
        }

        if (remaining > 0)
        {
            const auto g = (double) (fadeLength - remaining + 1) / (double) fadeLength;
            output[i] = tap (i, from) + g * (tap (i, to) - tap (i, from));
            --remaining;
        }
        else
        {
            output[i] = tap (i, to);
        }
    }
    return output;
}

struct DelayCase
{
    const char* name;
    int initialDelay;
    // (sample from which it holds, target), in order.
    std::vector<std::pair<int, int>> targets;
    int blockLength;
};

std::ostream& operator<< (std::ostream& stream, const DelayCase& c)
{
    return stream << c.name;
}

class CrossfadingDelayBlocks : public ::testing::TestWithParam<DelayCase>
{
};

// Frames and two channels of doubles, in blocks of many lengths, some longer than the block
// length the line was reset for, after a reset that follows other signal: sample for sample what
// the contract gives, to the bit (the crossfade is the same expression).
TEST_P (CrossfadingDelayBlocks, GiveTheSpecifiedDelayAndCrossfadesToTheBit)
{
    const auto& c = GetParam();
    constexpr int maxDelay = 300;
    constexpr int fadeLength = 50;
    constexpr int length = 5000;

    std::mt19937 random (11);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::array<std::vector<double>, 2> input;
    for (auto& channel : input)
        for (int i = 0; i < length; ++i)
            channel.push_back (noise (random));

    std::vector<int> targetAt ((size_t) length, c.initialDelay);
    for (const auto& [at, target] : c.targets)
        std::fill (targetAt.begin() + at, targetAt.end(), target);

    // Targets change only at block starts, as they do in the plug-in.
    const std::vector<int> lengths{ 1, 7, 64, 3, 250, 2, 1000, 33 };
    std::vector<std::pair<int, int>> blocks;
    for (int start = 0, b = 0; start < length; ++b)
    {
        auto n = std::min (lengths[(size_t) b % lengths.size()], length - start);
        for (const auto& [at, target] : c.targets)
            if (at > start && at < start + n)
                n = at - start;
        blocks.push_back ({ start, n });
        start += n;
    }

    const std::array<std::vector<double>, 2> expected{ delayedAsSpecified (input[0], c.initialDelay, targetAt, fadeLength),
                                                       delayedAsSpecified (input[1], c.initialDelay, targetAt, fadeLength) };

    // Both of the block copy's kernels.
    for (auto level : testsupport::availableLevels ({ bristo::SimdLevel::sse2, bristo::SimdLevel::avx }))
    {
        SCOPED_TRACE (testsupport::levelName (level));
        const bristo::ScopedSimdLimit limit (level);
        CrossfadingDelay frames;
        CrossfadingDelay planar;
        for (auto* line : { &frames, &planar })
        {
            line->allocate (maxDelay, 400);
            // A reset empties what played before it.
            std::vector<Vec2d> before (700, Vec2d (0.75, -0.5));
            line->process (before.data(), (int) before.size(), maxDelay, 1);
            line->reset (c.initialDelay, maxDelay, c.blockLength);
        }

        std::vector<Vec2d> frameData ((size_t) length);
        for (size_t i = 0; i < frameData.size(); ++i)
            frameData[i] = Vec2d (input[0][i], input[1][i]);
        auto planarData = input;

        // Every third block the two channels are not heard: they stay as they were, and the
        // line takes them in all the same.
        std::vector<bool> heard ((size_t) length, true);
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            const auto [start, n] = blocks[b];
            const auto target = targetAt[(size_t) start];
            const auto hearsThem = b % 3 != 1;
            std::fill_n (heard.begin() + start, n, hearsThem);
            frames.process (frameData.data() + start, n, target, fadeLength);
            planar.process (planarData[0].data() + start, planarData[1].data() + start, n, target, fadeLength, hearsThem);
        }

        for (int channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < frameData.size(); ++i)
            {
                const auto& wanted = expected[(size_t) channel];
                ASSERT_EQ (frameData[i][channel], wanted[i]) << "frames, channel " << channel << ", sample " << i;
                ASSERT_EQ (planarData[(size_t) channel][i], heard[i] ? wanted[i] : input[(size_t) channel][i]) << "two channels, channel " << channel << ", sample " << i;
            }
        EXPECT_EQ (frames.getDelay(), targetAt.back());
    }
}

INSTANTIATE_TEST_SUITE_P (Changes,
                          CrossfadingDelayBlocks,
                          ::testing::Values (DelayCase{ "steady", 120, {}, 400 },
                                             DelayCase{ "no delay", 0, {}, 400 },
                                             DelayCase{ "the longest, blocks longer than the line's", 300, {}, 16 },
                                             DelayCase{ "longer, waiting for the line to fill", 10, { { 100, 290 } }, 400 },
                                             DelayCase{ "longer once filled, then shorter", 40, { { 1500, 300 }, { 2600, 5 } }, 64 },
                                             DelayCase{ "a change during a fade", 200, { { 1000, 20 }, { 1020, 250 } }, 400 },
                                             DelayCase{ "from none to some and back", 0, { { 700, 150 }, { 3000, 0 } }, 1 }),
                          [] (const ::testing::TestParamInfo<DelayCase>& caseInfo)
                          {
                              auto name = std::string (caseInfo.param.name);
                              for (auto& character : name)
                                  if (!std::isalnum ((unsigned char) character))
                                      character = '_';
                              return name;
                          });
} // namespace

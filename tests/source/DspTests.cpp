#include "Dsp.h"

#include "PlainValues.h"
#include "SimdLevels.h"

#include <bristo/CpuFeatures.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Dsp = VelmoraAudioProcessor::Dsp;
using Knot2 = sonra::Knot<Vec2d>;
using Buffer = bristo::VecBuffer<Vec2d>;

bool sameBits (Vec2d a, Vec2d b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

/** Every lane of a within tolerance of b, or the bits of b where tolerance is 0. */
bool agrees (Vec2d a, Vec2d b, Vec2d tolerance)
{
    if (tolerance[0] == 0.0 && tolerance[1] == 0.0)
        return sameBits (a, b);
    return std::abs (a[0] - b[0]) <= tolerance[0] && std::abs (a[1] - b[1]) <= tolerance[1];
}

enum class Topology
{
    forward,
    feedback,
    sidechain
};

/** The engine's sample step as the algorithm states it, with the knots gliding and the curve
    scanned from them at every sample.
*/
struct ReferenceEngine
{
    explicit ReferenceEngine (const Dsp& dsp)
        : envelope (dsp.envelope)
        , alpha (dsp.automator.alpha)
        , isSymmetric (dsp.spline.isSymmetric)
        , link (dsp.stereoLink)
        , level (dsp.levelMeter)
        , gain (dsp.gainMeter)
        , previousOutput (dsp.feedbackOutput)
    {
        std::copy (std::begin (dsp.spline.knots), std::end (dsp.spline.knots), knots);
        std::copy (std::begin (dsp.automator.targetKnots), std::end (dsp.automator.targetKnots), targets);
    }

    Vec2d step (Vec2d x, Vec2d detector, int numKnots, double smoothing, double linkTarget)
    {
        const Vec2d s (smoothing);
        const auto e = max (envelope.process (detector), Vec2d (0.0));
        const auto toDb = select (envelope.metric != Vec2d (0.0), Vec2d (4.3429448190325175), Vec2d (8.685889638065035));
        const auto levelDb = toDb * log (e + Vec2d (1.1754943508222875e-38));
        link = Vec2d (linkTarget) + s * (link - Vec2d (linkTarget));
        const auto mean = (levelDb + swapLanes (levelDb)) * Vec2d (0.5);
        const auto linked = levelDb + link * (mean - levelDb);
        level = toVumeter (level, linked, s);
        sonra::glideKnots (knots, targets, alpha, numKnots);
        const auto g = min (sonra::evaluate (knots, numKnots, isSymmetric, linked) - linked, Vec2d (Dsp::maxGainDb));
        gain = toVumeter (gain, g, s);
        previousOutput = x * exp (g * Vec2d (0.11512925464970229));
        return previousOutput;
    }

    sonra::GammaEnv<Vec2d> envelope;
    Knot2 knots[Dsp::numKnotSlots];
    Knot2 targets[Dsp::numKnotSlots];
    Vec2d alpha, isSymmetric, link, level, gain, previousOutput;
};

Knot2 randomKnot (std::mt19937& rng, const std::vector<double>& xPool)
{
    std::uniform_int_distribution<size_t> pick (0, xPool.size() - 1);
    std::uniform_real_distribution<double> y (-80.0, 0.0), tangent (0.0, 1.5), smoothness (0.0, 1.0);
    // Lanes differ in every field; x comes from a small pool so that ties occur.
    return { Vec2d (xPool[pick (rng)], xPool[pick (rng)]), Vec2d (y (rng), y (rng)), Vec2d (tangent (rng), tangent (rng)), Vec2d (smoothness (rng), smoothness (rng)) };
}

struct Case
{
    const char* name;
    Topology topology;
    int numKnots;
    double alpha; // glide coefficient; the knots start away from their targets unless settled
    bool settled;
    Vec2d isSymmetric;
    int blockSize;
    // Every so many blocks (0: never) the targets move to new knots, or lane 1's symmetry
    // flips, or one knot fewer or more is in use, in turn: a curve kept from an earlier block
    // must not be taken for the new one.
    int retargetEvery = 0;
};

class EngineFastPath : public testing::TestWithParam<std::tuple<Case, bristo::SimdLevel>>
{
protected:
    void SetUp() override
    {
        if (bristo::simdLevel() != std::get<1> (GetParam()))
            GTEST_SKIP() << "the processor lacks this instruction set";
    }

private:
    // The engines of the test run on this kernel; the limit goes when the test ends.
    bristo::ScopedSimdLimit limit{ std::get<1> (GetParam()) };
};

// The engine prepares the curve once the knots have stopped moving. Whether it starts that way
// or a glide settles inside a block, every output sample, meter and knot must follow the
// per-sample scan: a prepared curve that differed would show as a jump at the switch.
// The SSE2 kernel runs the scan's operations and must give its bits; it is also the one that an
// AVX processor without AVX2 runs, so that level must give them too. The AVX2 and AVX-512
// kernels fuse multiplies and adds, which rounds once where the scan rounds twice. The
// differences stay at the rounding level, since the envelope's one-pole recursions shrink old
// errors every sample and the curve, exp and log are continuous: below 1e-10 of the input
// here. A tolerance of 1e-9 of the input (1e-8 dB for the meters) still catches any jump, and
// the knots, which glide outside the kernels, keep their bits.
TEST_P (EngineFastPath, EveryBlockFollowsThePerSampleScan)
{
    const auto& c = std::get<0> (GetParam());
    const bool fused = std::get<1> (GetParam()) >= bristo::SimdLevel::avx2 && c.topology != Topology::feedback;
    const Vec2d meterTolerance (fused ? 1.0e-8 : 0.0);
    const Vec2d linkTolerance (fused ? 1.0e-15 : 0.0);
    std::mt19937 rng (17);

    auto dsp = std::make_unique<Dsp>();
    sonra::GammaEnvSettings<Vec2d> settings (&dsp->envelope);
    settings.update (0, 6283.185307179586 / 48000.0 / 2.0, 6283.185307179586 / 48000.0 / 40.0, 0.05, 0.2);
    settings.update (1, 6283.185307179586 / 48000.0 / 0.5, 6283.185307179586 / 48000.0 / 120.0, 0.15, 0.0);
    dsp->envelope.setMetric (1, true);

    const std::vector<double> xPool{ -96.0, -60.0, -48.0, -40.0, -30.0, -24.0, -12.0, -6.0, 0.0 };
    for (int k = 0; k < Dsp::numKnotSlots; ++k)
    {
        dsp->automator.targetKnots[k] = randomKnot (rng, xPool);
        dsp->spline.knots[k] = c.settled ? dsp->automator.targetKnots[k] : randomKnot (rng, xPool);
    }
    dsp->automator.alpha = Vec2d (c.alpha);
    dsp->spline.isSymmetric = c.isSymmetric;
    dsp->stereoLink = Vec2d (0.2);
    dsp->levelMeter = Vec2d (-200.0);

    ReferenceEngine reference (*dsp);

    // Bursts over a decaying floor, so that the level sweeps over every segment and the end
    // lines, in both directions.
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::bernoulli_distribution burst (0.003);
    double amplitude = 1.0;
    // A glide towards x = 0 only settles once its distance has shrunk through the subnormals:
    // 0.9^n 100 reaches the smallest subnormal after about 7100 samples.
    const int numBlocks = std::max (12, 9000 / c.blockSize + 1);
    std::vector<Vec2d> input, side;
    for (int i = 0; i < numBlocks * c.blockSize; ++i)
    {
        amplitude = burst (rng) ? 1.0 : amplitude * 0.998;
        input.emplace_back (amplitude * noise (rng), 0.5 * amplitude * noise (rng));
        side.emplace_back (noise (rng) * 0.3, amplitude * noise (rng));
    }

    // The stereo link glides from 0.2 to 0.6; at 0.99 per sample it reaches its fixed point
    // after about 3600 samples, so the later blocks run with a settled link.
    constexpr double smoothing = 0.99;
    constexpr double linkTarget = 0.6;
    Buffer io, sidechain;
    int numKnots = c.numKnots;
    for (int block = 0; block < numBlocks; ++block)
    {
        // One change at a time, so that each must be seen by itself.
        const int change = c.retargetEvery > 0 && block > 0 && block % c.retargetEvery == 0 ? block / c.retargetEvery % 3 : -1;
        if (change == 1)
            for (int k = 0; k < Dsp::numKnotSlots; ++k)
                reference.targets[k] = dsp->automator.targetKnots[k] = randomKnot (rng, xPool);
        if (change == 2)
            reference.isSymmetric = dsp->spline.isSymmetric = Vec2d (dsp->spline.isSymmetric[0], 1.0 - dsp->spline.isSymmetric[1]);
        if (change == 0)
            numKnots = numKnots == c.numKnots ? c.numKnots - 1 : c.numKnots;

        const int start = block * c.blockSize;
        io.setNumSamples (c.blockSize);
        sidechain.setNumSamples (c.blockSize);
        for (int i = 0; i < c.blockSize; ++i)
        {
            io[i] = input[(size_t) (start + i)];
            sidechain[i] = side[(size_t) (start + i)];
        }

        switch (c.topology)
        {
            case Topology::forward:
                dsp->forwardProcess (io, numKnots, smoothing, linkTarget);
                break;
            case Topology::feedback:
                dsp->feedbackProcess (io, numKnots, smoothing, linkTarget);
                break;
            case Topology::sidechain:
                dsp->sidechainProcess (io, sidechain, numKnots, smoothing, linkTarget);
                break;
        }

        for (int i = 0; i < c.blockSize; ++i)
        {
            const auto x = input[(size_t) (start + i)];
            const auto detector = c.topology == Topology::forward    ? x
                                  : c.topology == Topology::feedback ? reference.previousOutput
                                                                     : side[(size_t) (start + i)];
            const auto expected = reference.step (x, detector, numKnots, smoothing, linkTarget);
            const Vec2d tolerance = fused ? abs (x) * Vec2d (1.0e-9) : Vec2d (0.0);
            ASSERT_TRUE (agrees (io[i], expected, tolerance)) << "block " << block << ", sample " << i << ": " << io[i][0] - expected[0] << ", " << io[i][1] - expected[1];
        }

        ASSERT_TRUE (agrees (dsp->levelMeter, reference.level, meterTolerance)) << "block " << block;
        ASSERT_TRUE (agrees (dsp->gainMeter, reference.gain, meterTolerance)) << "block " << block;
        ASSERT_TRUE (agrees (dsp->stereoLink, reference.link, linkTolerance)) << "block " << block;
        for (int k = 0; k < numKnots; ++k)
        {
            const auto& a = dsp->spline.knots[k];
            const auto& b = reference.knots[k];
            ASSERT_TRUE (sameBits (a.x, b.x) && sameBits (a.y, b.y) && sameBits (a.tangent, b.tangent) && sameBits (a.smoothness, b.smoothness))
                << "block " << block << ", knot " << k;
        }
    }

    // The gliding cases must really have reached the prepared curve: their knots now sit on a
    // fixed point of the glide.
    EXPECT_TRUE (sonra::glideIsSettled (dsp->spline.knots, dsp->automator.targetKnots, dsp->automator.alpha, numKnots));
}

const Case cases[] = {
    Case{ "forwardStaticNineKnots", Topology::forward, 9, 0.9, true, Vec2d (0.0), 256 },
    Case{ "forwardStaticOneKnot", Topology::forward, 1, 0.9, true, Vec2d (0.0), 256 },
    Case{ "forwardStaticTwoKnots", Topology::forward, 2, 0.9, true, Vec2d (0.0), 100 },
    Case{ "feedbackStaticFiveKnots", Topology::feedback, 5, 0.9, true, Vec2d (0.0), 256 },
    Case{ "sidechainStaticSevenKnots", Topology::sidechain, 7, 0.9, true, Vec2d (0.0), 77 },
    Case{ "forwardSymmetricLane", Topology::forward, 6, 0.9, true, Vec2d (0.0, 1.0), 256 },
    // 0.9^n shrinks the knot distance below an ulp within a few hundred samples: the glide
    // settles inside the first blocks, mid-block and off the chunk boundaries.
    Case{ "forwardGlideSettlesInsideABlock", Topology::forward, 9, 0.9, false, Vec2d (0.0), 300 },
    Case{ "feedbackGlideSettlesInsideABlock", Topology::feedback, 4, 0.9, false, Vec2d (0.0), 300 },
    Case{ "sidechainGlideSettlesInsideABlock", Topology::sidechain, 8, 0.9, false, Vec2d (0.0), 1000 },
    Case{ "alphaZeroJumpsThenStaysPut", Topology::forward, 9, 0.0, false, Vec2d (0.0), 50 },
    Case{ "slowGlideSpansBlocks", Topology::forward, 3, 0.995, false, Vec2d (0.0), 1024 },
    Case{ "forwardKnotsJumpEveryFewBlocks", Topology::forward, 8, 0.0, true, Vec2d (0.0), 256, 3 },
    Case{ "sidechainKnotsJumpEveryFewBlocks", Topology::sidechain, 5, 0.0, true, Vec2d (0.0, 1.0), 200, 2 },
};

std::string caseName (const testing::TestParamInfo<std::tuple<Case, bristo::SimdLevel>>& info)
{
    return std::string (std::get<0> (info.param).name) + "_" + testsupport::levelName (std::get<1> (info.param));
}

INSTANTIATE_TEST_SUITE_P (TopologiesKnotCountsAndGlides, EngineFastPath, testing::Combine (testing::ValuesIn (cases), testing::Values (bristo::SimdLevel::sse2, bristo::SimdLevel::avx, bristo::SimdLevel::avx2, bristo::SimdLevel::avx512)), caseName);

// The block pipeline reads the knot switches once and hands that reading to loadKnots() and to
// needsReset(): a switch the host flips after the reading changes neither the slot layout nor
// the decision to jump until the next block's reading.
TEST (LoadKnots, SlotLayoutAndJumpFollowTheBlocksReadingOfTheSwitches)
{
    VelmoraAudioProcessor processor;
    auto& spline = *processor.parameters.spline;
    auto dsp = std::make_unique<Dsp>();
    using testsupport::setPlain;

    auto& knot1 = spline.knotParameters[0];
    auto& knot4 = spline.knotParameters[3];
    setPlain (*knot1.channelKnotParameters[0].x, -90.0f);
    setPlain (*knot4.channelKnotParameters[0].y, -40.0f);
    setPlain (*knot4.channelKnotParameters[1].y, -60.0f);

    auto reading = spline.readSwitches();
    while (spline.needsReset (reading))
        reading = spline.readSwitches();
    ASSERT_EQ (dsp->loadKnots (spline, reading), 5);

    // Knot 1 switched on and knot 4 unlinked after the block took its reading.
    setPlain (*knot1.enabled.floatParameter, 1.0f);
    setPlain (*knot4.linked.floatParameter, 0.0f);

    EXPECT_EQ (dsp->loadKnots (spline, reading), 5);
    EXPECT_FALSE (spline.needsReset (reading));
    EXPECT_EQ (dsp->automator.targetKnots[1].y[1], -40.0) << "knot 4 in slot 1, still linked";

    // The next block's reading has both changes.
    reading = spline.readSwitches();
    EXPECT_EQ (dsp->loadKnots (spline, reading), 6);
    EXPECT_TRUE (spline.needsReset (reading));
    EXPECT_EQ (dsp->automator.targetKnots[1].x[0], (double) knot1.channelKnotParameters[0].x->get());
    EXPECT_EQ (dsp->automator.targetKnots[2].y[0], -40.0);
    EXPECT_EQ (dsp->automator.targetKnots[2].y[1], -60.0) << "knot 4 in slot 2, unlinked";
}

bool sameKnot (const Knot2& a, const Knot2& b)
{
    return sameBits (a.x, b.x) && sameBits (a.y, b.y) && sameBits (a.tangent, b.tangent) && sameBits (a.smoothness, b.smoothness);
}

// The plug-in's own set has exactly one knot per slot; another set may have more knots, fixed or
// not. The slots take the fixed knots first, then the enabled knots in order, up to the last
// slot: nothing is written past the knot arrays, into the glide coefficient or the envelope that
// follow them.
TEST (LoadKnots, SetsWithMoreKnotsThanSlotsFillTheSlotsAndNothingBeyond)
{
    struct SetCase
    {
        const char* name;
        int numKnots;
        int numFixed;
    };
    const SetCase sets[] = {
        { "as many knots as slots", Dsp::numKnotSlots - 1, 1 },
        { "more user knots than slots", Dsp::numKnotSlots + 3, 1 },
        { "more fixed knots than slots", 2, Dsp::numKnotSlots + 2 },
    };

    const juce::NormalisableRange<float> levelRange{ -96.0f, 6.0f, 0.01f, 1.0f };
    const juce::NormalisableRange<float> tangentRange{ -20.0f, 20.0f, 0.01f, 1.0f };
    const Knot2 untouched{ Vec2d (1.0, 2.0), Vec2d (3.0, 4.0), Vec2d (5.0, 6.0), Vec2d (7.0, 8.0) };

    for (const auto& c : sets)
    {
        SCOPED_TRACE (c.name);
        ParameterList layout;
        std::vector<SplineParameters::KnotData> fixed;
        for (int k = 0; k < c.numFixed; ++k)
            fixed.push_back ({ -96.0f + (float) k, -90.0f + (float) k, 1.0f, 0.5f });
        SplineParameters spline (
            "", layout, c.numKnots, levelRange, levelRange, tangentRange, [] (int)
            { return true; },
            fixed);

        auto dsp = std::make_unique<Dsp>();
        for (auto& knot : dsp->spline.knots)
            knot = untouched;
        dsp->automator.alpha = Vec2d (0.25, 0.5);
        const auto envelope = dsp->envelope;

        const auto numLoaded = dsp->loadKnots (spline, spline.readSwitches());

        ASSERT_EQ (numLoaded, std::min (c.numFixed + c.numKnots, Dsp::numKnotSlots));
        for (int slot = 0; slot < numLoaded; ++slot)
        {
            SCOPED_TRACE (slot);
            Knot2 expected;
            if (slot < c.numFixed)
            {
                const auto& f = fixed[(size_t) slot];
                expected = { Vec2d ((double) f.x), Vec2d ((double) f.y), Vec2d ((double) f.tangent), Vec2d ((double) f.smoothness) };
            }
            else
            {
                // Linked by default: channel 0's values in both lanes.
                const auto& p = spline.knotParameters[(size_t) (slot - c.numFixed)].channelKnotParameters[0];
                expected = { Vec2d ((double) p.x->get()), Vec2d ((double) p.y->get()), Vec2d ((double) p.tangent->get()), Vec2d ((double) p.smoothness->get()) };
            }
            EXPECT_TRUE (sameKnot (dsp->automator.targetKnots[slot], expected));
            // Only the fixed knots are current at once; the others glide from where they were.
            EXPECT_TRUE (sameKnot (dsp->spline.knots[slot], slot < c.numFixed ? expected : untouched));
        }

        EXPECT_TRUE (sameBits (dsp->automator.alpha, Vec2d (0.25, 0.5)));
        EXPECT_EQ (std::memcmp (&dsp->envelope, &envelope, sizeof envelope), 0);
    }
}

// A reset starts both meters' smoothing afresh, from the same values whatever ran before.
TEST (Reset, PutsTheLevelMeterAtMinus200DbAndTheGainMeterAtZero)
{
    VelmoraAudioProcessor processor;
    auto dsp = std::make_unique<Dsp>();
    dsp->levelMeter = Vec2d (-12.0, -30.0);
    dsp->gainMeter = Vec2d (-6.0, 3.0);

    dsp->reset (processor.parameters);

    EXPECT_TRUE (sameBits (dsp->levelMeter, Vec2d (-200.0)));
    EXPECT_TRUE (sameBits (dsp->gainMeter, Vec2d (0.0)));
}

} // namespace

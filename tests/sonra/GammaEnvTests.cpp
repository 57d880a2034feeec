/*
 * Checks a two-lane envelope follower and the settings object that designs its one-pole
 * multipliers, from the design formulas up to per-sample behaviour. The design tests call the
 * static calculations of Channel directly; the update tests let Settings write through its pointer
 * into an Env and compare single lanes with design(). The processing tests feed samples and
 * compare the output with a scalar model, a hand-computed step or the level it should settle at.
 * An Env carries its states from one process() call to the next, so a test that needs a fresh
 * start calls reset() or builds a new Env.
 */
#include <sonra/GammaEnv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using Env = sonra::GammaEnv<Vec2d>;
using Settings = sonra::GammaEnvSettings<Vec2d>;
using Channel = Settings::ChannelSettings;

// Follows from the half-power condition at w = pi, where cos w = -1: m / (2 - m) = 1 / sqrt 2, so
// m = 2 / (1 + sqrt 2) = 2 sqrt 2 - 2. Tests compare with it by equality, so the literal has to be
// the double the design returns.
constexpr double cap = 0.8284271247461903; // 2 sqrt 2 - 2, the multiplier at w = pi
constexpr double pi = 3.141592653589793;

// Stricter than ==: +0 and -0 differ, and a NaN equals a NaN of the same bits.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

/** Expects actual to round to the printed figure: within half a unit of its last decimal. */
void expectMatchesPrinted (double actual, const std::string& printed)
{
    const auto point = printed.find ('.');
    const int decimals = point == std::string::npos ? 0 : (int) (printed.size() - point - 1);
    // The decimals come from the string itself, so a trailing zero in the figure tightens the
    // check: "0.030514" has 6 decimals and allows 5e-7, "0.0236761" has 7 and allows 5e-8. The
    // last factor keeps a value lying on the edge of the interval from failing through rounding.
    const double tolerance = 0.5 * std::pow (10.0, -decimals) * (1.0 + 1e-9);
    EXPECT_NEAR (actual, std::strtod (printed.c_str(), nullptr), tolerance) << "printed " << printed;
}

// The multipliers of one network: one per set, shared by the four stages of that set, and one for
// the extra pole.
struct Mults
{
    double sets[4];
    double extra;
};

Mults design (double frequency, double delay)
{
    Mults m{};
    Channel::calcMults (frequency, delay, m.sets, m.extra);
    return m;
}

/** Angular frequency per sample of a time in ms at 48 kHz without oversampling. */
double frequencyOf (double milliseconds) { return 6283.185307179586 / 48000.0 / 1.0 / milliseconds; }

// Feeds the same sample numSamples times and returns only the last output. The states stay in env,
// so consecutive calls continue one signal; a count of 0 processes nothing and returns a
// default-constructed Vec2d.
Vec2d run (Env& env, Vec2d x, int numSamples)
{
    Vec2d y;
    for (int i = 0; i < numSamples; ++i)
        y = env.process (x);
    return y;
}

TEST (GammaEnvDesign, WorkedSettingsGiveThePrintedMultipliers)
{
    struct Case
    {
        double delay;
        const char* mults[4];
        const char* extra;
    };
    const Case cases[] = {
        { 0.0, { "0.0236761", "0.0548498", "0.0300858", "0.030514" }, "0.103285" },
        { 0.05, { "0.0201203", "0.079317", "0.031684", "0.0466751" }, "0.315069" },
        { 0.1, { "0.0239304", "0.0425641", "0.0307437", "0.0315084" }, nullptr },
        { 0.2, { "0.0204698", "0.15176", "0.0232997", "0.152515" }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay);
        const auto m = design (0.01, c.delay);
        for (int j = 0; j < 4; ++j)
            expectMatchesPrinted (m.sets[j], c.mults[j]);
        // A null figure marks the rows where the multiplier is limited: 0.01 / 0.00118 is about
        // 8.5, beyond pi, so the result is the cap itself and equality applies instead of a print
        // tolerance.
        if (c.extra != nullptr)
            expectMatchesPrinted (m.extra, c.extra);
        else
            EXPECT_EQ (m.extra, cap); // the extra divisor 0.00118 puts w above pi
    }
}

TEST (GammaEnvDesign, NoDelayGivesThePrintedDivisors)
{
    const auto v = Channel::calcDivisors (0.0);

    expectMatchesPrinted (v.e, "0.417327");
    expectMatchesPrinted (v.f, "0.177222");
    expectMatchesPrinted (v.g, "0.327332");
    expectMatchesPrinted (v.d, "0.322667");
    expectMatchesPrinted (v.p, "0.091638");
}

TEST (GammaEnvDesign, DelayBranchBoundariesFallOnTheirSide)
{
    // The fitted divisors jump at the branch boundaries (by 0.01 to 0.45), while within a
    // branch one ulp of delay moves them by far less than 1e-9: the value at the boundary shows
    // which branch it belongs to.
    struct Case
    {
        const char* name;
        double boundary;
        bool joinsLowerBranch;
        // A pointer to member lets each row name the divisor that jumps at its boundary, so one
        // loop serves them all.
        double Settings::Divisors::*divisor;
    };
    const Case cases[] = {
        { "d at 0.074", 0.074, true, &Settings::Divisors::d },
        { "d at 0.139", 0.139, true, &Settings::Divisors::d },
        { "d at 0.18", 0.18, true, &Settings::Divisors::d },
        { "p at 0.075", 0.075, false, &Settings::Divisors::p },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double at = Channel::calcDivisors (c.boundary).*c.divisor;
        // One ulp to either side is the closest delay that can fall in the neighbouring branch, so
        // a comparison written with < instead of <=, or the reverse, swaps which neighbour the
        // boundary value agrees with.
        const double below = Channel::calcDivisors (std::nextafter (c.boundary, 0.0)).*c.divisor;
        const double above = Channel::calcDivisors (std::nextafter (c.boundary, 1.0)).*c.divisor;
        const double same = c.joinsLowerBranch ? below : above;
        const double other = c.joinsLowerBranch ? above : below;

        EXPECT_NEAR (at, same, 1e-9);
        // Without this second check the first would also pass at a delay where nothing jumps, and
        // would say nothing about the branch taken.
        EXPECT_GT (std::fabs (at - other), 1e-3);
    }
    EXPECT_EQ (Channel::calcDivisors (0.075).p, 0.00118);
}

TEST (GammaEnvDesign, ZeroFrequencyFreezesEveryStage)
{
    // The list holds the branch boundaries and delays between and beyond them, so the zero must
    // come out of every branch. A multiplier of exactly 0 makes state + m (in - state) keep a
    // finite state unchanged; a tiny non-zero one would let it drift.
    for (double delay : { 0.0, 0.03, 0.074, 0.075, 0.1, 0.139, 0.15, 0.18, 0.2, 0.25 })
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay);
        const auto m = design (0.0, delay);
        for (double mult : m.sets)
            EXPECT_EQ (mult, 0.0);
        EXPECT_EQ (m.extra, 0.0);
    }
}

TEST (GammaEnvDesign, MultipliersNeverExceedTheValueAtPi)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double frequency, delay;
    };
    // The first three rows put w above pi for every divisor. The NaN rows demand the cap as well:
    // a NaN multiplier would fail the equality below, so the limit has to catch values that
    // compare false with everything.
    const Case cases[] = { { 10.0, 0.05 }, { 1e300, 0.2 }, { inf, 0.0 }, { nan, 0.1 }, { 0.05, nan } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "frequency " << c.frequency << ", delay " << c.delay);
        const auto m = design (c.frequency, c.delay);
        for (double mult : m.sets)
            EXPECT_EQ (mult, cap);
        EXPECT_EQ (m.extra, cap);
    }
    EXPECT_EQ (Channel::calcOnePoleMult (pi), cap);

    // The multiplier is flat at pi (dt/dw = sin w = 0), so 1e-6 below pi it is within 1e-11
    // of the cap, and below it.
    const double justBelow = Channel::calcOnePoleMult (pi - 1e-6);
    EXPECT_NEAR (justBelow, cap, 1e-11);
    EXPECT_LE (justBelow, cap);
}

TEST (GammaEnvDesign, OnePoleMultiplierPutsTheMinus3dBPointAtW)
{
    for (double w : { 1e-3, 0.01, 0.1, 0.5, 1.0, 2.0, 3.0 })
    {
        SCOPED_TRACE (testing::Message() << "w " << w);
        const double m = Channel::calcOnePoleMult (w);
        // y <- y + m (x - y) is H(z) = m / (1 - (1 - m) / z); |H|^2 at w must be one half.
        // The multiplier (t^2 - 1) and this check (1 + k^2 - 2k cos w) both cancel terms near 1,
        // which costs a relative error of about eps / w^2 each; allow 8 eps / w^2.
        const double k = 1.0 - m;
        // Worked for w = 1: m is about 0.6037 and k about 0.3963, so the power is 0.3644 / (1 +
        // 0.1571 - 0.4283) = 0.3644 / 0.7288 = 0.5.
        const double power = m * m / (1.0 + k * k - 2.0 * k * std::cos (w));
        const double eps = std::numeric_limits<double>::epsilon();
        // The allowance is about 1.8e-9 at w = 1e-3 and shrinks with the square of w; from w = 0.5
        // upwards the floor of 1e-14 takes over.
        EXPECT_NEAR (power, 0.5, std::max (1e-14, 8.0 * eps / (w * w)));
    }
}

TEST (GammaEnvSettingsTest, ConstructionWritesZeroMultipliersToBothLanes)
{
    Env env{};
    // Non-zero values beforehand, because a fresh Env might hold zeros already and the test could
    // not tell whether the constructor wrote them.
    for (int j = 0; j < 4; ++j)
        env.attackMults[j] = env.releaseMults[j] = Vec2d (0.5);
    env.attackExtraMult = env.releaseExtraMult = Vec2d (0.5);

    const Settings settings (&env);

    for (int lane = 0; lane < 2; ++lane)
    {
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (env.attackMults[j][lane], 0.0);
            EXPECT_EQ (env.releaseMults[j][lane], 0.0);
        }
        EXPECT_EQ (env.attackExtraMult[lane], 0.0);
        EXPECT_EQ (env.releaseExtraMult[lane], 0.0);
    }
    EXPECT_EQ (settings.envelope, &env);
}

// Pairs an Env with the Settings that writes to it, and offers a marker value to tell multipliers
// that were written from those left alone.
class GammaEnvSettingsUpdate : public testing::Test
{
protected:
    // Compares doubles by equality: the expected values come from design(), which runs calcMults
    // on the same arguments, so a tolerance would only hide a mixed-up pair.
    static void expectNetworks (const Env& env, int lane, const Mults& attack, const Mults& release)
    {
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (env.attackMults[j][lane], attack.sets[j]) << "attack set " << j;
            EXPECT_EQ (env.releaseMults[j][lane], release.sets[j]) << "release set " << j;
        }
        EXPECT_EQ (env.attackExtraMult[lane], attack.extra);
        EXPECT_EQ (env.releaseExtraMult[lane], release.extra);
    }

    // Writes to the Env behind the back of the settings, whose remembered inputs do not change. A
    // later update() that recomputes overwrites the mark, one that skips the work leaves it
    // standing.
    void markMultipliers (int lane, double value)
    {
        for (int j = 0; j < 4; ++j)
        {
            env.attackMults[j].set (lane, value);
            env.releaseMults[j].set (lane, value);
        }
        env.attackExtraMult.set (lane, value);
        env.releaseExtraMult.set (lane, value);
    }

    // Must stay declared before settings: members are constructed in this order, and the Settings
    // constructor already writes zeros through the pointer.
    Env env{};
    Settings settings{ &env };
};

TEST_F (GammaEnvSettingsUpdate, AttackNetworkGetsTheLowerFrequency)
{
    struct Case
    {
        const char* name;
        double attackMs, releaseMs;
        bool swapped;
    };
    // A shorter time is a higher frequency: 20 ms gives about 0.00654 and 200 ms about 0.00065, so
    // in the first row the release pair goes to the attack network.
    const Case cases[] = {
        { "attack 20 ms, release 200 ms", 20.0, 200.0, true },
        { "attack 200 ms, release 20 ms", 200.0, 20.0, false },
        { "equal times take the release pair", 50.0, 50.0, true },
    };
    // Different delays are what make the tie visible. With equal times the frequencies match, and
    // only the delay shows which pair reached which network; they also show that each delay
    // travels with its own frequency.
    const double attackDelay = 0.05, releaseDelay = 0.2;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", channel " << channel);
            const double a = frequencyOf (c.attackMs), r = frequencyOf (c.releaseMs);
            const int other = 1 - channel;
            // Marked again for each row, so that a write into the wrong lane shows up whatever the
            // earlier rows left there.
            markMultipliers (other, 0.5);

            settings.update (channel, a, r, attackDelay, releaseDelay);

            const auto fromAttack = design (a, attackDelay);
            const auto fromRelease = design (r, releaseDelay);
            if (c.swapped)
                expectNetworks (env, channel, fromRelease, fromAttack);
            else
                expectNetworks (env, channel, fromAttack, fromRelease);
            const Mults marked{ { 0.5, 0.5, 0.5, 0.5 }, 0.5 };
            expectNetworks (env, other, marked, marked);
        }
    }
}

TEST_F (GammaEnvSettingsUpdate, UnchangedValuesRecomputeNothing)
{
    const double a = frequencyOf (5.0), r = frequencyOf (80.0);
    settings.update (1, a, r, 0.1, 0.05);
    markMultipliers (1, 0.5);

    settings.update (1, a, r, 0.1, 0.05);

    const Mults marked{ { 0.5, 0.5, 0.5, 0.5 }, 0.5 };
    expectNetworks (env, 1, marked, marked);
}

TEST_F (GammaEnvSettingsUpdate, ChangingOnlyADelayRecomputesBothNetworks)
{
    const double a = frequencyOf (5.0), r = frequencyOf (80.0);
    settings.update (0, a, r, 0.1, 0.05);
    markMultipliers (0, 0.5);

    settings.update (0, a, r, 0.12, 0.05);

    // The attack time of 5 ms has the higher frequency, so the pairs are swapped and the changed
    // delay feeds the release network. The attack network's inputs are the same as before, yet its
    // marks must be gone too: one change recomputes the whole lane.
    expectNetworks (env, 0, design (r, 0.05), design (a, 0.12));
    // The remembered values keep the order of the arguments, not that of the networks: attackDelay
    // is what the caller passed even when the pairs are swapped.
    EXPECT_EQ (settings.channels[0].attackDelay, 0.12);
    EXPECT_EQ (settings.channels[0].releaseDelay, 0.05);
}

TEST_F (GammaEnvSettingsUpdate, OutOfRangeChannelChangesNothing)
{
    markMultipliers (0, 0.5);
    markMultipliers (1, 0.5);

    // These frequencies would design non-zero multipliers, so a write clamped or wrapped into lane
    // 0 or 1 would replace the marks.
    settings.update (2, 0.1, 0.2, 0.1, 0.1);
    settings.update (-1, 0.1, 0.2, 0.1, 0.1);

    const Mults marked{ { 0.5, 0.5, 0.5, 0.5 }, 0.5 };
    expectNetworks (env, 0, marked, marked);
    expectNetworks (env, 1, marked, marked);
}

/** One lane of the envelope, written out from the wiring description without SIMD. */
struct ReferenceEnvelope
{
    // Four sets of four one-poles in series plus one extra pole. s[k][j] is stage k of set j, and
    // m[j] serves all four stages of that set.
    struct Network
    {
        double s[4][4] = {};
        double extra = 0.0;
        double m[4] = {};
        double extraM = 0.0;

        // Keep this exact form. An algebraically equal one, such as (1 - mult) * state + mult *
        // in, rounds differently and breaks the bit comparison.
        static double onePole (double state, double in, double mult) { return state + mult * (in - state); }

        double run (double in)
        {
            // Taken before anything moves, because the links between sets carry the previous
            // sample's values. A step therefore reaches set 0 at once, the extra pole and set 3
            // one sample later, set 1 after two samples and set 2 after three.
            const double oldExtra = extra, oldSet0 = s[3][0], oldSet1 = s[3][1];
            extra = onePole (extra, oldSet0, extraM);
            const double firstInputs[4] = { in, oldExtra, oldSet1, oldSet0 };
            for (int j = 0; j < 4; ++j)
            {
                // Inside a set each stage reads the value its predecessor has just taken, with no
                // sample of delay. With m = 0.5, a unit step from rest gives 0.5, 0.25, 0.125 and
                // 0.0625 within one sample.
                s[0][j] = onePole (s[0][j], firstInputs[j], m[j]);
                for (int k = 1; k < 4; ++k)
                    s[k][j] = onePole (s[k][j], s[k - 1][j], m[j]);
            }
            // Three sets are added and two terms subtracted, so a network whose states have all
            // settled at L gives L: the gain for a constant input is 1. The order of the terms
            // matters for the bits.
            return s[3][0] + s[3][1] + s[3][2] - s[3][3] - extra;
        }
    };

    double process (double x)
    {
        const double d = rms ? x * x : std::fabs (x);
        const double a = attack.run (d);
        // Runs before the branch is known and advances the release states in any case; if the
        // attack takes over, they are overwritten below.
        const double r = release.run (a);
        // Compares with the previous output, and a tie counts as attack. A NaN from the attack
        // network compares false and takes the release path, which has just been fed that NaN.
        if (a >= output)
        {
            // Holding every release state at a makes the release network's own output equal a, so
            // a later release starts from the last attack level without a jump.
            for (auto& stage : release.s)
                for (auto& value : stage)
                    value = a;
            release.extra = a;
            output = a;
        }
        else
        {
            output = r;
        }
        return output;
    }

    Network attack, release;
    double output = 0.0;
    bool rms = false;
};

void setLaneMultipliers (Env& env, int lane, const ReferenceEnvelope& reference)
{
    for (int j = 0; j < 4; ++j)
    {
        env.attackMults[j].set (lane, reference.attack.m[j]);
        env.releaseMults[j].set (lane, reference.release.m[j]);
    }
    env.attackExtraMult.set (lane, reference.attack.extraM);
    env.releaseExtraMult.set (lane, reference.release.extraM);
}

TEST (GammaEnvProcess, MatchesTheWiringSampleBySample)
{
    std::mt19937 rng (31);
    std::uniform_real_distribution<double> mult (0.0, cap), signal (-2.0, 2.0);
    std::bernoulli_distribution burst (0.02);

    Env env{};
    ReferenceEnvelope reference[2];
    for (int lane = 0; lane < 2; ++lane)
    {
        for (int j = 0; j < 4; ++j)
        {
            reference[lane].attack.m[j] = mult (rng);
            reference[lane].release.m[j] = mult (rng);
        }
        reference[lane].attack.extraM = mult (rng);
        reference[lane].release.extraM = mult (rng);
        // Lane 0 follows the magnitude and lane 1 the square, so both detectors run side by side
        // in the same vector operations.
        reference[lane].rms = lane == 1;
        setLaneMultipliers (env, lane, reference[lane]);
    }
    env.setMetric (1, true);

    // Bursts over a low floor, so that the follower both holds and releases.
    double level[2] = { 0.01, 0.01 };
    for (int i = 0; i < 4000; ++i)
    {
        // A burst comes about once in 50 samples. Between bursts the level decays towards 0.0001 /
        // (1 - 0.99) = 0.01, which is also its start.
        for (double& l : level)
            l = burst (rng) ? 1.0 : l * 0.99 + 0.0001;
        const Vec2d x (level[0] * signal (rng), level[1] * signal (rng));

        const auto y = env.process (x);

        // The same operations in the same order: the bits agree.
        for (int lane = 0; lane < 2; ++lane)
            ASSERT_TRUE (sameBits (y[lane], reference[lane].process (x[lane]))) << "sample " << i << ", lane " << lane;
    }
}

class GammaEnvBehaviour : public testing::Test
{
protected:
    void SetUp() override
    {
        // 1 ms and 10 ms at 48 kHz with different delay amounts in the two lanes.
        settings.update (0, frequencyOf (1.0), frequencyOf (10.0), 0.0, 0.1);
        // In both lanes the 10 ms pair has the lower frequency and so drives the attack network,
        // while the 1 ms pair drives the release network.
        settings.update (1, frequencyOf (1.0), frequencyOf (10.0), 0.2, 0.15);
    }

    Env env{};
    Settings settings{ &env };
};

TEST_F (GammaEnvBehaviour, ConstantInputSettlesAtItsLevel)
{
    struct Case
    {
        const char* name;
        bool rms;
        Vec2d input, expected;
    };
    // The rms metric gives the mean of the square with no root taken: 0.5 settles at 0.25 and
    // -0.25 at 0.0625.
    const Case cases[] = {
        { "peak", false, Vec2d (0.5, -0.25), Vec2d (0.5, 0.25) },
        { "rms", true, Vec2d (0.5, -0.25), Vec2d (0.25, 0.0625) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        env.reset();
        env.setMetric (0, c.rms);
        env.setMetric (1, c.rms);

        // 10 ms is 480 samples; 20000 samples leave the slowest stage less than 1e-12 of its
        // start away.
        const auto y = run (env, c.input, 20000);

        for (int lane = 0; lane < 2; ++lane)
            EXPECT_NEAR (y[lane], c.expected[lane], 1e-12 * c.expected[lane]) << "lane " << lane;
    }
}

TEST (GammaEnvProcess, ZeroSettingsKeepTheOutputAtZero)
{
    Env env{};
    // Constructed only for its effect on env, the zero multipliers. With them no state leaves 0,
    // so even a large input keeps the output there.
    const Settings settings (&env);

    Vec2d y;
    for (int i = 0; i < 100; ++i)
        y = env.process (Vec2d (1.0, -3.0));

    EXPECT_EQ (y[0], 0.0);
    EXPECT_EQ (y[1], 0.0);
}

TEST (GammaEnvProcess, StepDownIsFollowedByTheReleaseNetworkFromTheLastAttackOutput)
{
    // Powers of two keep the hand computation exact once the states have settled at 1.
    constexpr double alpha = 0.5, rho = 0.0625;
    Env env{};
    for (int j = 0; j < 4; ++j)
    {
        env.attackMults[j] = Vec2d (alpha);
        env.releaseMults[j] = Vec2d (rho);
    }
    env.attackExtraMult = Vec2d (alpha);
    env.releaseExtraMult = Vec2d (rho);

    Vec2d y;
    for (int i = 0; i < 400; ++i)
        y = env.process (Vec2d (1.0));
    ASSERT_EQ (y[0], 1.0);

    // From all states at 1 and input 0, the attack set 0 gives 1 - alpha^4 and the other sets
    // still hold 1, so a = 1 - alpha^4 < 1. The release states were held at 1; its set 0 moves
    // towards a by rho^4 of the gap, its other sets still hold 1.
    const double a = 1.0 - std::pow (alpha, 4.0);
    y = env.process (Vec2d (0.0));
    // In numbers: a = 1 - 1/16 = 0.9375, and the release moves by 2^-16 of the gap of 2^-4, giving
    // 1 - 2^-20. A double holds that exactly, hence the equality.
    EXPECT_EQ (y[0], 1.0 + std::pow (rho, 4.0) * (a - 1.0));

    // With the input gone, the release network carries the output all the way down.
    y = env.process (Vec2d (0.0));
    EXPECT_LT (y[0], 1.0 + std::pow (rho, 4.0) * (a - 1.0));
    EXPECT_NEAR (run (env, Vec2d (0.0), 5000)[0], 0.0, 1e-9);
}

TEST_F (GammaEnvBehaviour, LanesNeverInfluenceEachOther)
{
    // The copy shares lane 0 in full, multipliers and states included. Lane 1 then gets another
    // metric, other release multipliers, a signal a million times larger and one NaN, so any
    // crossing between lanes should disturb lane 0.
    Env other = env;
    other.setMetric (1, true);
    for (int j = 0; j < 4; ++j)
        other.releaseMults[j].set (1, 0.3);

    std::mt19937 rng (37);
    std::uniform_real_distribution<double> signal (-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 2000; ++i)
    {
        // Drawn once and given to both envelopes; the lane 1 inputs are drawn separately.
        const double x0 = signal (rng);
        const auto y = env.process (Vec2d (x0, signal (rng)));
        const auto otherY = other.process (Vec2d (x0, i == 500 ? nan : 1e6 * signal (rng)));
        ASSERT_TRUE (sameBits (y[0], otherY[0])) << "sample " << i;
    }
}

TEST_F (GammaEnvBehaviour, ResetClearsStatesAndKeepsMultipliersAndMetric)
{
    env.setMetric (1, true);
    run (env, Vec2d (0.7, -0.4), 300);
    const Env before = env;

    env.reset();

    const Vec2d zero (0.0);
    for (int k = 0; k < 4; ++k)
    {
        for (int j = 0; j < 4; ++j)
        {
            // Compared as bytes because EXPECT_EQ would accept -0 for +0.
            EXPECT_EQ (std::memcmp (&env.attackStages[k][j], &zero, sizeof zero), 0);
            EXPECT_EQ (std::memcmp (&env.releaseStages[k][j], &zero, sizeof zero), 0);
        }
        EXPECT_EQ (std::memcmp (&env.attackMults[k], &before.attackMults[k], sizeof zero), 0);
        EXPECT_EQ (std::memcmp (&env.releaseMults[k], &before.releaseMults[k], sizeof zero), 0);
    }
    EXPECT_EQ (std::memcmp (&env.attackExtra, &zero, sizeof zero), 0);
    EXPECT_EQ (std::memcmp (&env.releaseExtra, &zero, sizeof zero), 0);
    EXPECT_EQ (std::memcmp (&env.output, &zero, sizeof zero), 0);
    EXPECT_EQ (std::memcmp (&env.attackExtraMult, &before.attackExtraMult, sizeof zero), 0);
    EXPECT_EQ (std::memcmp (&env.releaseExtraMult, &before.releaseExtraMult, sizeof zero), 0);
    EXPECT_EQ (env.metric[0], 0.0);
    EXPECT_EQ (env.metric[1], 1.0);
}

TEST_F (GammaEnvBehaviour, NonFiniteInputPoisonsOnlyItsLaneUntilReset)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (double bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (testing::Message() << "input " << bad);
        env.reset();
        run (env, Vec2d (0.3), 200);

        const auto y = env.process (Vec2d (bad, 0.3));
        const auto later = run (env, Vec2d (0.3), 50);

        // The infinity reaches the output at once through set 0. On the next finite sample inf + m
        // (0.3 - inf) is NaN, and from then on no finite input can bring the state back.
        EXPECT_FALSE (std::isfinite (y[0]));
        EXPECT_FALSE (std::isfinite (later[0])); // the states keep it
        EXPECT_TRUE (std::isfinite (later[1]));

        env.reset();
        EXPECT_NEAR (run (env, Vec2d (0.3), 20000)[0], 0.3, 1e-12);
    }
}

/** The output of one lane of a network as GammaEnv sums it from its states. */
double networkOutput (const Vec2d (&s)[4][4], Vec2d extra, int lane)
{
    return s[3][0][lane] + s[3][1][lane] + s[3][2][lane] - s[3][3][lane] - extra[lane];
}

// A metric switch scales the lane's networks so that each network's output, and the output,
// land on the same level in the new domain; the other lane is left alone.
TEST_F (GammaEnvBehaviour, MetricSwitchCarriesTheLaneIntoTheNewDomain)
{
    // A burst and then a fall, so that the networks stand apart, mid-release.
    run (env, Vec2d (0.8, 0.6), 2000);
    run (env, Vec2d (0.2, 0.1), 200);
    const Env peak = env;
    // With all states of a network equal, squaring each state by itself would give the right level
    // too. Only with the stages apart do the checks below tell that from one common factor per
    // network.
    ASSERT_GT (std::abs (peak.attackStages[0][0][0] - peak.attackStages[3][0][0]), 0.05) << "the stages stand apart";
    ASSERT_GT (std::abs (peak.releaseStages[0][0][0] - peak.releaseStages[3][0][0]), 0.01) << "the stages stand apart";

    env.setMetric (0, true);

    // One scaling and one summation of rounding each: a few units in the last place.
    const auto near = [] (double actual, double expected)
    { EXPECT_NEAR (actual, expected, 1e-14 * expected); };
    // Read from the copy taken before the switch. A network at level L needs the factor L to land
    // on L * L, and the attack and release networks generally stand at different levels, so each
    // is checked against its own.
    const auto attackLevel = networkOutput (peak.attackStages, peak.attackExtra, 0);
    const auto releaseLevel = networkOutput (peak.releaseStages, peak.releaseExtra, 0);
    near (env.output[0], peak.output[0] * peak.output[0]);
    near (networkOutput (env.attackStages, env.attackExtra, 0), attackLevel * attackLevel);
    near (networkOutput (env.releaseStages, env.releaseExtra, 0), releaseLevel * releaseLevel);
    EXPECT_EQ (env.metric[0], 1.0);

    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_TRUE (sameBits (env.attackStages[k][j][1], peak.attackStages[k][j][1]));
            EXPECT_TRUE (sameBits (env.releaseStages[k][j][1], peak.releaseStages[k][j][1]));
        }
    EXPECT_TRUE (sameBits (env.output[1], peak.output[1]));

    // Selecting the metric in force changes no bit.
    const Env rms = env;
    // Lane 0 is already on rms and lane 1 still on peak, so neither call is a switch. Scaling
    // again here would square lane 0 a second time.
    env.setMetric (0, true);
    env.setMetric (1, false);
    EXPECT_EQ (std::memcmp (&env, &rms, sizeof env), 0);

    // And back: the root of the power, the same amplitude as before.
    env.setMetric (0, false);
    near (env.output[0], peak.output[0]);
    near (networkOutput (env.attackStages, env.attackExtra, 0), attackLevel);
    // The levels alone would not show a change in the stages' proportions. Dividing by the factor
    // used on the way in must return each state to its old value, within rounding.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR (env.attackStages[k][j][0], peak.attackStages[k][j][0], 1e-14);
}

TEST_F (GammaEnvBehaviour, MetricSwitchOfASilentOrPoisonedLaneKeepsItSo)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Lane 0 ends with all its states at zero, where a ratio of new to old level would be 0 / 0;
    // lane 1 ends with a NaN in its states.
    run (env, Vec2d (0.0, 0.5), 100);
    env.process (Vec2d (0.0, nan));

    env.setMetric (0, true);
    env.setMetric (1, true);

    EXPECT_EQ (env.output[0], 0.0);
    EXPECT_EQ (networkOutput (env.attackStages, env.attackExtra, 0), 0.0);
    EXPECT_TRUE (std::isnan (env.output[1]));
    // Samples after the switch show that the silent lane still runs at exactly zero, next to a
    // lane that stays NaN.
    EXPECT_EQ (run (env, Vec2d (0.0, 0.5), 10)[0], 0.0);
}

} // namespace

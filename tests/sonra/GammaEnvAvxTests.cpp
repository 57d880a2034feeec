#include <bristo/CpuFeatures.h>
#include <sonra/GammaEnvAvx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using Env = sonra::GammaEnv<Vec2d>;

bool sameBits (const void* a, const void* b, std::size_t size)
{
    return std::memcmp (a, b, size) == 0;
}

class GammaEnvAvx : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!bristo::canUse (bristo::SimdLevel::avx))
            GTEST_SKIP() << "the processor lacks AVX";

        // Random multipliers over the whole valid range, different per lane and set; RMS in
        // lane 1 only.
        std::mt19937 rng (53);
        std::uniform_real_distribution<double> mult (0.0, 0.8284271247461903);
        for (int j = 0; j < 4; ++j)
        {
            env.attackMults[j] = Vec2d (mult (rng), mult (rng));
            env.releaseMults[j] = Vec2d (mult (rng), mult (rng));
        }
        env.attackExtraMult = Vec2d (mult (rng), mult (rng));
        env.releaseExtraMult = Vec2d (mult (rng), mult (rng));
        env.setMetric (1, true);

        // Bursts over a decaying floor, so that the follower both holds and releases.
        std::uniform_real_distribution<double> signal (-2.0, 2.0);
        std::bernoulli_distribution burst (0.02);
        double level[2] = { 0.01, 0.01 };
        for (int i = 0; i < 3000; ++i)
        {
            for (double& l : level)
                l = burst (rng) ? 1.0 : l * 0.99 + 0.0001;
            input.emplace_back (level[0] * signal (rng), level[1] * signal (rng));
        }

        // The AVX release step skips the network when both lanes hold: the input must hold in
        // both lanes, in one lane only, and in none, each for a few dozen samples at least.
        auto follower = env;
        int holds[3] = {};
        for (const auto x : input)
        {
            const auto a = follower.attack (x);
            const auto hold = a >= follower.output;
            ++holds[(hold.anyOf() ? 1 : 0) + (hold.allOf() ? 1 : 0)];
            follower.release (a);
        }
        for (const int count : holds)
            ASSERT_GT (count, 20) << "samples holding in no lane, one lane, both lanes: " << holds[0] << ", " << holds[1] << ", " << holds[2];
    }

    Env env{};
    std::vector<Vec2d> input;
};

// The AVX form runs the same operations per lane in the same order, so the whole state and
// every output must have the bits of GammaEnv::attack() and release(), over blocks of any
// length, the output buffer being the input buffer or not.
TEST_F (GammaEnvAvx, BlocksGiveTheBitsOfTheSampleSteps)
{
    auto reference = env;
    std::vector<Vec2d> expected, actual (input.size());
    for (const auto x : input)
        expected.push_back (reference.release (reference.attack (x)));

    const int blockSizes[] = { 1, 0, 7, 64, 1000, 3 };
    size_t start = 0;
    for (int b = 0; start < input.size(); ++b)
    {
        const auto n = std::min ((size_t) blockSizes[b % 6], input.size() - start);
        const bool inPlace = b % 2 == 0;
        if (inPlace)
            std::copy (input.begin() + (long) start, input.begin() + (long) (start + n), actual.begin() + (long) start);
        sonra::GammaEnvAvx::attack (env, inPlace ? &actual[start] : &input[start], &actual[start], (int) n);
        sonra::GammaEnvAvx::release (env, &actual[start], (int) n);
        start += n;
    }

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (sameBits (&actual[i], &expected[i], sizeof (Vec2d))) << "sample " << i;
    EXPECT_TRUE (sameBits (&env, &reference, sizeof (Env)));
}

// process() runs the attack network ahead of the release network; blocks of 0 to 3 samples
// take its start-up and tail paths alone. It must give the bits of the sample steps.
// processFma() and processAvx512() are the same code with fused multiply-adds: one rounding
// per one-pole update instead of two. Each update shrinks the error it inherits by |1 - m|,
// so the difference stays near an ulp of the level per sample of the time constant 1 / m:
// a few ulp of the peak with these multipliers, far inside 1e-12 of it. A slip in the
// network's wiring or the hold switch would be off by a good part of the level.
TEST_F (GammaEnvAvx, OnePassFollowsTheSampleSteps)
{
    using Pass = void (*) (Env&, const Vec2d*, Vec2d*, int) noexcept;
    struct Case
    {
        const char* name;
        Pass pass;
        bool supported;
        bool fused;
    };
    const Case cases[] = {
        { "avx", &sonra::GammaEnvAvx::process, true, false },
        { "fma", &sonra::GammaEnvAvx::processFma, bristo::canUse (bristo::SimdLevel::avx2), true },
        { "avx512", &sonra::GammaEnvAvx::processAvx512, bristo::canUse (bristo::SimdLevel::avx512), true },
        // The engine's form: each network over the whole span, skewed in time.
        { "fma networks", [] (Env& envelope, const Vec2d* in, Vec2d* out, int n) noexcept
          {
              sonra::GammaEnvAvx::attackFma (envelope, in, out, n);
              sonra::GammaEnvAvx::releaseFma (envelope, out, n);
          },
          bristo::canUse (bristo::SimdLevel::avx2),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (!c.supported)
            continue;

        auto env2 = env;
        auto reference = env;
        std::vector<Vec2d> expected, actual (input.size());
        for (const auto x : input)
            expected.push_back (reference.process (x));

        const int blockSizes[] = { 2, 0, 1, 3, 64, 999 };
        size_t start = 0;
        for (int b = 0; start < input.size(); ++b)
        {
            const auto n = std::min ((size_t) blockSizes[b % 6], input.size() - start);
            const bool inPlace = b % 2 == 0;
            if (inPlace)
                std::copy (input.begin() + (long) start, input.begin() + (long) (start + n), actual.begin() + (long) start);
            c.pass (env2, inPlace ? &actual[start] : &input[start], &actual[start], (int) n);
            start += n;
        }

        if (!c.fused)
        {
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_TRUE (sameBits (&actual[i], &expected[i], sizeof (Vec2d))) << "sample " << i;
            EXPECT_TRUE (sameBits (&env2, &reference, sizeof (Env)));
            continue;
        }

        double peak = 0.0;
        for (const auto e : expected)
            peak = std::max ({ peak, std::abs (e[0]), std::abs (e[1]) });
        const double tolerance = 1.0e-12 * peak;
        for (size_t i = 0; i < input.size(); ++i)
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_NEAR (actual[i][lane], expected[i][lane], tolerance) << "sample " << i << ", lane " << lane;
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_NEAR (env2.output[lane], reference.output[lane], tolerance);
    }
}

// release() runs a span on the guess that the hold switch stays open; where the switch would
// have closed, the samples before run again by themselves and the rest a sample at a time.
// Bursts that rise and then fade into silence, in spans of 512 samples, make the guess hold in
// some spans and fail in others, at the first sample or later; either way the outputs and the
// state must have the bits of the sample steps.
TEST_F (GammaEnvAvx, ReleaseGivesTheBitsOfTheSampleStepsWhetherItsGuessHoldsOrNot)
{
    Env follower{};
    sonra::GammaEnvSettings<Vec2d> settings{ &follower };
    const double w = 6283.185307179586 / 48000.0; // one period per millisecond at 48 kHz
    settings.update (0, w / 1.0, w / 5.0, 0.1, 0.0);
    settings.update (1, w / 2.0, w / 8.0, 0.0, 0.2);
    follower.setMetric (1, true);

    std::mt19937 rng (71);
    std::uniform_real_distribution<double> signal (-1.0, 1.0);
    std::vector<Vec2d> bursts;
    for (int i = 0; i < 12000; ++i)
    {
        // Lane 1's bursts come later, so that the switch also closes in one lane only, where
        // the other lane's state carries on.
        const auto envelope = [] (int n)
        { return n % 3000 < 700 ? std::sin (3.14159 * (n % 3000) / 700.0) : 0.0; };
        bursts.emplace_back (envelope (i) * signal (rng), 0.5 * envelope (i + 2600) * signal (rng));
    }

    constexpr int span = 512;
    auto reference = follower;
    std::vector<Vec2d> expected;
    // A guess that fails after a long open stretch runs that stretch again skewed, one that
    // fails soon after the start a sample at a time: both must occur.
    int spansGuessedRight = 0, spansGuessedWrongEarly = 0, spansGuessedWrongLate = 0;
    int firstHeld = -1;
    for (size_t i = 0; i < bursts.size(); ++i)
    {
        const auto a = reference.attack (bursts[i]);
        if (firstHeld < 0 && (a >= reference.output).anyOf())
            firstHeld = (int) (i % span);
        expected.push_back (reference.release (a));
        if ((i + 1) % span == 0)
        {
            ++(firstHeld < 0 ? spansGuessedRight : firstHeld < 32 ? spansGuessedWrongEarly
                                                                  : spansGuessedWrongLate);
            firstHeld = -1;
        }
    }
    ASSERT_GE (spansGuessedRight, 3);
    ASSERT_GE (spansGuessedWrongEarly, 3);
    ASSERT_GE (spansGuessedWrongLate, 3) << "early " << spansGuessedWrongEarly;

    std::vector<Vec2d> actual (bursts.size());
    for (size_t start = 0; start < bursts.size(); start += span)
    {
        const auto n = (int) std::min ((size_t) span, bursts.size() - start);
        sonra::GammaEnvAvx::attack (follower, &bursts[start], &actual[start], n);
        sonra::GammaEnvAvx::release (follower, &actual[start], n);
    }

    for (size_t i = 0; i < bursts.size(); ++i)
        ASSERT_TRUE (sameBits (&actual[i], &expected[i], sizeof (Vec2d))) << "sample " << i;
    EXPECT_TRUE (sameBits (&follower, &reference, sizeof (Env)));
}

TEST_F (GammaEnvAvx, LanesNeverInfluenceEachOther)
{
    // Lane 1 silent or loud: lane 0's outputs keep their bits.
    auto other = env;
    std::vector<Vec2d> quiet, loud;
    for (const auto x : input)
    {
        quiet.emplace_back (x[0], 0.0);
        loud.emplace_back (x[0], 100.0 * x[1]);
    }
    sonra::GammaEnvAvx::attack (env, quiet.data(), quiet.data(), (int) quiet.size());
    sonra::GammaEnvAvx::release (env, quiet.data(), (int) quiet.size());
    sonra::GammaEnvAvx::attack (other, loud.data(), loud.data(), (int) loud.size());
    sonra::GammaEnvAvx::release (other, loud.data(), (int) loud.size());

    for (size_t i = 0; i < input.size(); ++i)
    {
        const double a = quiet[i][0], b = loud[i][0];
        ASSERT_TRUE (sameBits (&a, &b, sizeof a)) << "sample " << i;
    }
}

} // namespace

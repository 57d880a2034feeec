#include <sonra/WideMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

/** Random doubles over the whole range (random bit patterns), audio-like values and the edges. */
std::vector<double> probeValues()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values{ 0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), 1e-310, std::numeric_limits<double>::max(), 1.0, -1.0, 709.7, 710.0, 711.0, -745.0, -750.0, -760.0, 1.1754943508222875e-38 };
    std::mt19937_64 rng (59);
    std::uniform_real_distribution<double> audio (-120.0, 20.0), unit (0.0, 2.0), exponent (-300.0, 300.0);
    // A run of positive normal values only, so that whole registers take log's direct path.
    for (int i = 0; i < 20000; ++i)
        values.push_back (std::pow (10.0, exponent (rng)));
    for (int i = 0; i < 20000; ++i)
    {
        const auto bits = rng();
        double random;
        std::memcpy (&random, &bits, sizeof random);
        values.push_back (random);
        values.push_back (audio (rng));
        values.push_back (unit (rng));
    }
    return values;
}

/** exp and log of four lanes; the AVX2 values stay inside this function. */
__attribute__ ((target ("avx2"))) void wideExpLog (Vec2d lo, Vec2d hi, Vec2d (&results)[4])
{
    const auto x = sonra::wide::combine (lo, hi);
    const auto e = sonra::wide::exp (x);
    const auto l = sonra::wide::log (x);
    results[0] = sonra::wide::lowHalf (e);
    results[1] = sonra::wide::highHalf (e);
    results[2] = sonra::wide::lowHalf (l);
    results[3] = sonra::wide::highHalf (l);
}

/** The same on eight lanes. */
__attribute__ ((target ("avx2,avx512f,avx512vl,avx512dq"), optimize ("fp-contract=off"))) void wide8ExpLog (const Vec2d (&x)[4], Vec2d (&exps)[4], Vec2d (&logs)[4])
{
    const auto v = sonra::wide8::combine (x[0], x[1], x[2], x[3]);
    const auto e = sonra::wide8::exp (v);
    const auto l = sonra::wide8::log (v);
    sonra::wide8::store (exps, e);
    sonra::wide8::store (logs, l);
}

class WideMath : public testing::Test
{
protected:
    void SetUp() override
    {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports ("avx2"))
            GTEST_SKIP() << "the processor lacks AVX2";
    }
};

// The four-lane functions stand in for the two-lane ones in the engine's AVX2 kernel: every
// lane must give the two-lane function's bits, whatever the neighbouring lanes hold (a lane
// that needs the slow path of log sends the whole register there).
TEST_F (WideMath, ExpAndLogGiveTheBitsOfTheTwoLaneFunctions)
{
    const auto values = probeValues();
    for (size_t i = 0; i + 4 <= values.size(); i += 3)
    {
        const Vec2d lo (values[i], values[i + 1]);
        const Vec2d hi (values[i + 2], values[i + 3]);
        const Vec2d expected[] = { exp (lo), exp (hi), log (lo), log (hi) };
        Vec2d actual[4];
        wideExpLog (lo, hi, actual);

        for (int r = 0; r < 4; ++r)
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_TRUE (sameBits (actual[r][lane], expected[r][lane])) << (r < 2 ? "exp" : "log") << " of " << (r % 2 == 0 ? lo : hi)[lane];
    }
}

TEST_F (WideMath, EightLaneExpAndLogGiveTheBitsOfTheTwoLaneFunctions)
{
    if (!__builtin_cpu_supports ("avx512f") || !__builtin_cpu_supports ("avx512vl") || !__builtin_cpu_supports ("avx512dq"))
        GTEST_SKIP() << "the processor lacks AVX-512";

    const auto values = probeValues();
    for (size_t i = 0; i + 8 <= values.size(); i += 5)
    {
        const Vec2d x[4] = { Vec2d (values[i], values[i + 1]), Vec2d (values[i + 2], values[i + 3]), Vec2d (values[i + 4], values[i + 5]), Vec2d (values[i + 6], values[i + 7]) };
        Vec2d exps[4], logs[4];
        wide8ExpLog (x, exps, logs);
        for (int s = 0; s < 4; ++s)
        {
            const Vec2d expected[] = { exp (x[s]), log (x[s]) };
            for (int lane = 0; lane < 2; ++lane)
            {
                ASSERT_TRUE (sameBits (exps[s][lane], expected[0][lane])) << "exp of " << x[s][lane];
                ASSERT_TRUE (sameBits (logs[s][lane], expected[1][lane])) << "log of " << x[s][lane];
            }
        }
    }
}

} // namespace

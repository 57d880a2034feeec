#include <bristo/CpuFeatures.h>
#include <sonra/WideMath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

/** How many doubles lie between a and b; 0 for two NaNs, a huge count for a NaN against a
    number or for values of opposite signs that are not both zero. */
std::uint64_t ulpsBetween (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b) ? 0 : ~std::uint64_t{};
    if (a == b)
        return 0;
    if (std::signbit (a) != std::signbit (b))
        return ~std::uint64_t{};
    std::int64_t ia, ib;
    std::memcpy (&ia, &a, sizeof a);
    std::memcpy (&ib, &b, sizeof b);
    return static_cast<std::uint64_t> (ia > ib ? ia - ib : ib - ia);
}

// The wide functions fuse the polynomials' multiplies and adds, which changes the rounding of
// each step but not the reductions: they may differ from the two-lane functions by an ulp or
// two and must agree exactly on zeros, infinities, NaN and the overflow and underflow edges
// (a wrong branch there is off by far more than 2 ulp).
constexpr std::uint64_t maxUlps = 2;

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
__attribute__ ((target ("avx2,fma"))) void wideExpLog (Vec2d lo, Vec2d hi, Vec2d (&results)[4])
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
__attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq"))) void wide8ExpLog (const Vec2d (&x)[4], Vec2d (&exps)[4], Vec2d (&logs)[4])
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
        if (!bristo::canUse (bristo::SimdLevel::avx2))
            GTEST_SKIP() << "the processor lacks AVX2 or FMA";
    }
};

// The four-lane functions stand in for the two-lane ones in the engine's AVX2 kernel: every
// lane must follow the two-lane function, whatever the neighbouring lanes hold (a lane that
// needs the slow path of log sends the whole register there).
TEST_F (WideMath, ExpAndLogFollowTheTwoLaneFunctions)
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
                ASSERT_LE (ulpsBetween (actual[r][lane], expected[r][lane]), maxUlps) << (r < 2 ? "exp" : "log") << " of " << (r % 2 == 0 ? lo : hi)[lane] << ": " << actual[r][lane] << " against " << expected[r][lane];
    }
}

TEST_F (WideMath, EightLaneExpAndLogFollowTheTwoLaneFunctions)
{
    if (!bristo::canUse (bristo::SimdLevel::avx512))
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
                ASSERT_LE (ulpsBetween (exps[s][lane], expected[0][lane]), maxUlps) << "exp of " << x[s][lane];
                ASSERT_LE (ulpsBetween (logs[s][lane], expected[1][lane]), maxUlps) << "log of " << x[s][lane];
            }
        }
    }
}

} // namespace

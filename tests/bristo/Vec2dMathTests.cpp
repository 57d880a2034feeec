#include <bristo/Vec2d.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

// exp and log are checked against glibc's libm, which is accurate to well under 1 ulp. The
// vector forms promise at most 2 ulp from it over the whole double range, measured on the bit
// patterns so that subnormal results count in subnormal steps.

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t maxUlp = 2;
constexpr int sweepPoints = 1000000;

std::int64_t bitsOf (double x)
{
    std::int64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

double fromBits (std::int64_t b)
{
    double x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// Maps doubles onto integers monotonically, so the difference counts representable values.
std::int64_t ordered (double x)
{
    const std::int64_t b = bitsOf (x);
    return b < 0 ? std::numeric_limits<std::int64_t>::min() - b : b;
}

std::int64_t ulpDistance (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b) ? 0 : std::numeric_limits<std::int64_t>::max();
    const std::int64_t d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

/** Tracks the largest ulp error of one function over a sweep. */
struct WorstError
{
    std::int64_t ulp = 0;
    double argument = 0.0;

    void check (double x, double actual, double expected)
    {
        const std::int64_t d = ulpDistance (actual, expected);
        if (d > ulp)
        {
            ulp = d;
            argument = x;
        }
    }

    void report (const std::string& name) const
    {
        std::cout << "worst " << name << " error: " << ulp << " ulp at x = " << argument << std::endl;
        ::testing::Test::RecordProperty ("worst_ulp_" + name, std::to_string (ulp));
    }
};

// Both lanes are evaluated with different arguments, so a lane mix-up shows as an error.
template <typename VectorFn, typename ScalarFn, typename ArgumentFn>
WorstError sweep (VectorFn&& vectorFn, ScalarFn&& scalarFn, ArgumentFn&& argument, int n)
{
    WorstError worst;
    for (int i = 0; i < n; i += 2)
    {
        const double x0 = argument (i);
        const double x1 = argument (n - 1 - i);
        const Vec2d y = vectorFn (Vec2d (x0, x1));
        worst.check (x0, y[0], scalarFn (x0));
        worst.check (x1, y[1], scalarFn (x1));
    }
    return worst;
}

Vec2d vectorExp (Vec2d x) { return exp (x); }
Vec2d vectorLog (Vec2d x) { return log (x); }
double scalarExp (double x) { return std::exp (x); }
double scalarLog (double x) { return std::log (x); }

TEST (Vec2dExp, StaysWithinTwoUlpOverTheWholeFiniteRange)
{
    // [-745.2, 709.8] holds every argument with a nonzero finite result, the subnormal
    // results below -708.4 included.
    const double lo = -745.2;
    const double hi = 709.8;
    const auto linear = [=] (int i)
    { return lo + (hi - lo) * i / (sweepPoints - 1); };
    const WorstError full = sweep (vectorExp, scalarExp, linear, sweepPoints);
    full.report ("exp");
    EXPECT_LE (full.ulp, maxUlp) << "at x = " << full.argument;

    // Small arguments of both signs, where e^x - 1 is tiny and a sloppy reduction shows.
    const auto small = [] (int i)
    {
        const double magnitude = std::pow (10.0, -300.0 + 300.0 * (i / 2) / (sweepPoints / 2));
        return i % 2 == 0 ? magnitude : -magnitude;
    };
    const WorstError near0 = sweep (vectorExp, scalarExp, small, sweepPoints);
    near0.report ("exp_small_arguments");
    EXPECT_LE (near0.ulp, maxUlp) << "at x = " << near0.argument;
}

TEST (Vec2dLog, StaysWithinTwoUlpFromSubnormalsToDblMax)
{
    // Evenly spaced bit patterns from the smallest subnormal to DBL_MAX cover every binade.
    const std::int64_t first = 1;
    const std::int64_t last = bitsOf (DBL_MAX);
    const auto binades = [=] (int i)
    { return fromBits (first + (last - first) / (sweepPoints - 1) * i); };
    const WorstError full = sweep (vectorLog, scalarLog, binades, sweepPoints);
    full.report ("log");
    EXPECT_LE (full.ulp, maxUlp) << "at x = " << full.argument;

    // Around 1 the result is small and its relative accuracy is hardest to keep.
    const auto nearOne = [] (int i)
    { return 0.5 + 1.5 * i / (sweepPoints - 1); };
    const WorstError one = sweep (vectorLog, scalarLog, nearOne, sweepPoints);
    one.report ("log_near_1");
    EXPECT_LE (one.ulp, maxUlp) << "at x = " << one.argument;
}

struct EdgeCase
{
    double x;
    double expected;
};

// Each case runs in both lanes, next to an ordinary argument in the other lane, so that the
// fix-up of one lane cannot disturb the other.
template <typename VectorFn, typename ScalarFn>
void checkEdgeCases (const EdgeCase* begin, const EdgeCase* end, VectorFn&& vectorFn, ScalarFn&& scalarFn, double ordinary)
{
    for (auto c = begin; c != end; ++c)
    {
        SCOPED_TRACE ("x = " + std::to_string (c->x));
        const Vec2d a = vectorFn (Vec2d (c->x, ordinary));
        const Vec2d b = vectorFn (Vec2d (ordinary, c->x));
        for (double y : { a[0], b[1] })
        {
            if (std::isnan (c->expected))
                EXPECT_TRUE (std::isnan (y)) << y;
            else
                EXPECT_LE (ulpDistance (y, c->expected), maxUlp) << y << " vs " << c->expected;
        }
        EXPECT_LE (ulpDistance (a[1], scalarFn (ordinary)), maxUlp);
        EXPECT_LE (ulpDistance (b[0], scalarFn (ordinary)), maxUlp);
    }
}

TEST (Vec2dExp, EdgeValuesMatchLibm)
{
    const EdgeCase cases[] = {
        { 0.0, 1.0 },
        { -0.0, 1.0 },
        { inf, inf },
        { -inf, 0.0 },
        { nan, nan },
        { 709.78, std::exp (709.78) }, // largest finite results
        { 709.79, inf }, // overflow
        { 1e300, inf },
        { -708.5, std::exp (-708.5) }, // first subnormal results
        { -740.0, std::exp (-740.0) },
        { -745.13, std::exp (-745.13) }, // smallest subnormal
        { -745.2, 0.0 }, // underflow
        { -1e300, 0.0 },
    };
    checkEdgeCases (std::begin (cases), std::end (cases), vectorExp, scalarExp, 0.75);

    // exp(0) is exactly 1, and the subnormal results really are subnormal, not flushed.
    EXPECT_EQ (exp (Vec2d (0.0))[0], 1.0);
    const double subnormal = exp (Vec2d (-740.0))[0];
    EXPECT_GT (subnormal, 0.0);
    EXPECT_LT (subnormal, DBL_MIN);
}

TEST (Vec2dLog, EdgeValuesMatchLibm)
{
    const EdgeCase cases[] = {
        { 0.0, -inf },
        { -0.0, -inf },
        { -1.0, nan },
        { -DBL_MIN, nan },
        { -5e-324, nan },
        { -inf, nan },
        { nan, nan },
        { -nan, nan },
        { inf, inf },
        { 1.0, 0.0 },
        { DBL_MAX, std::log (DBL_MAX) },
        { DBL_MIN, std::log (DBL_MIN) },
        { 5e-324, std::log (5e-324) }, // smallest subnormal
        { 1e-310, std::log (1e-310) },
        { std::nextafter (DBL_MIN, 0.0), std::log (std::nextafter (DBL_MIN, 0.0)) }, // largest subnormal
    };
    checkEdgeCases (std::begin (cases), std::end (cases), vectorLog, scalarLog, 3.0);

    EXPECT_EQ (log (Vec2d (1.0))[0], 0.0);
}

} // namespace

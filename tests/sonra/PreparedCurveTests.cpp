#include <bristo/CpuFeatures.h>
#include <sonra/PreparedCurve.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

using Knot2 = sonra::Knot<Vec2d>;
constexpr int maxKnots = 9;
using Curve = sonra::PreparedCurve<maxKnots>;

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Both NaN counts as the same result: the NaN's payload is not part of the curve.
bool sameResult (double a, double b)
{
    return sameBits (a, b) || (std::isnan (a) && std::isnan (b));
}

// The AVX kernels fuse the segment formula's multiplies and adds: a few ulp of its largest
// term (the level u or the curve value, both in dB) apart from evaluate(). 1e-12 of that is
// ample and still far below the fraction of a dB by which a wrong segment term would be off;
// zeros, infinities and NaN must come out as evaluate() gives them.
bool closeResult (double a, double b, double u)
{
    if (sameResult (a, b))
        return true;
    return std::isfinite (a) && std::isfinite (b) && std::abs (a - b) <= 1.0e-12 * (1.0 + std::abs (u) + std::abs (b));
}

Knot2 broadcast (double x, double y, double tangent, double smoothness)
{
    return { Vec2d (x), Vec2d (y), Vec2d (tangent), Vec2d (smoothness) };
}

Curve prepared (const std::vector<Knot2>& knots, Vec2d isSymmetric = Vec2d (0.0))
{
    Curve curve;
    curve.prepare (knots.data(), (int) knots.size(), isSymmetric);
    return curve;
}

TEST (PreparedCurve, ThreeKnotCurveGivesTheHandComputedLevels)
{
    // (-96, -96), (-20, -20), (0, -10), tangents 1, 1, 0.5, in a shuffled slot order: at
    // u = -10, t = 0.5, the straight line gives -15 and the Hermite segment -13.75. Every value
    // here is exact in binary, so the only error is the rounding of a few operations on
    // numbers below 100: 1e-12 dB is far above it.
    struct Case
    {
        double smoothness, u, expected;
    };
    const Case cases[] = {
        { 1.0, -10.0, -13.75 },
        { 0.0, -10.0, -15.0 },
        { 1.0, 10.0, -5.0 },
        { 1.0, -100.0, -100.0 },
        { 1.0, -20.0, -20.0 },
        { 0.0, -58.0, -58.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "smoothness " << c.smoothness << ", u " << c.u);
        const auto curve = prepared ({ broadcast (0.0, -10.0, 0.5, c.smoothness), broadcast (-96.0, -96.0, 1.0, c.smoothness), broadcast (-20.0, -20.0, 1.0, c.smoothness) });
        const auto f = curve.evaluate (Vec2d (c.u));
        EXPECT_NEAR (f[0], c.expected, 1e-12);
        EXPECT_NEAR (f[1], c.expected, 1e-12);
    }
}

TEST (PreparedCurve, EarlierSlotWinsATieInX)
{
    // Two knots at x = -20 with different y and tangents: the earlier slot is the neighbour at
    // and around -20 and the highest knot above it. Lane 1 has them the other way round.
    const Knot2 first{ Vec2d (-20.0), Vec2d (-20.0, -30.0), Vec2d (1.0, 0.25), Vec2d (0.0) };
    const Knot2 second{ Vec2d (-20.0), Vec2d (-30.0, -20.0), Vec2d (0.25, 1.0), Vec2d (0.0) };
    const auto curve = prepared ({ broadcast (-96.0, -96.0, 1.0, 0.0), first, second });

    // Straight segments (smoothness 0): at -20 the line from (-96, -96) ends on the winner's y;
    // above, the winner's tangent continues it. Tolerance: a few roundings of values below 100.
    const auto at = curve.evaluate (Vec2d (-20.0));
    EXPECT_NEAR (at[0], -20.0, 1e-12);
    EXPECT_NEAR (at[1], -30.0, 1e-12);
    const auto above = curve.evaluate (Vec2d (0.0));
    EXPECT_NEAR (above[0], -20.0 + 1.0 * 20.0, 1e-12);
    EXPECT_NEAR (above[1], -30.0 + 0.25 * 20.0, 1e-12);
}

std::vector<Knot2> randomKnots (std::mt19937& rng, int numKnots, bool ties)
{
    // A small pool of x makes ties likely; lanes draw independently, so they differ in order,
    // in ties and in every value.
    const double pool[] = { -96.0, -60.0, -40.0, -40.0, -12.5, -6.0, 0.0, 3.0 };
    std::uniform_int_distribution<int> pick (0, 7);
    std::uniform_real_distribution<double> level (-120.0, 10.0), tangent (0.0, 2.0), unit (0.0, 1.0);
    const auto x = [&]
    { return ties ? pool[pick (rng)] : level (rng); };

    std::vector<Knot2> knots;
    for (int k = 0; k < numKnots; ++k)
        knots.push_back ({ Vec2d (x(), x()), Vec2d (level (rng), level (rng)), Vec2d (tangent (rng), tangent (rng)), Vec2d (unit (rng), unit (rng)) });
    return knots;
}

/** Random levels, every knot's x and its neighbouring doubles, zeros, infinities and NaN. */
std::vector<Vec2d> probeLevels (std::mt19937& rng, const std::vector<Knot2>& knots)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::uniform_real_distribution<double> level (-150.0, 30.0);
    std::vector<Vec2d> u{ Vec2d (0.0, -0.0), Vec2d (inf, -inf), Vec2d (std::numeric_limits<double>::quiet_NaN(), -inf), Vec2d (-1e300, 1e300) };
    for (const auto& k : knots)
    {
        u.push_back (k.x);
        u.push_back (Vec2d (std::nextafter (k.x[0], -inf), std::nextafter (k.x[1], inf)));
        u.push_back (Vec2d (std::nextafter (k.x[1], inf), std::nextafter (k.x[0], -inf)));
        u.push_back (-k.x[0]);
    }
    for (int i = 0; i < 200; ++i)
        u.push_back (Vec2d (level (rng), level (rng)));
    return u;
}

// The prepared curve replaces the per-sample scan in the engine's loop: for any knots, slot
// order, ties and per-lane flags it must give the scan's bits at every level.
TEST (PreparedCurve, MatchesTheScanBitForBitOnRandomKnots)
{
    std::mt19937 rng (41);
    const Vec2d flags[] = { Vec2d (0.0), Vec2d (1.0, 0.0), Vec2d (0.0, -2.0), Vec2d (1.0) };

    for (int trial = 0; trial < 400; ++trial)
    {
        const int numKnots = 1 + trial % maxKnots;
        const bool ties = trial % 2 == 0;
        const auto isSymmetric = flags[(trial / 2) % 4];
        const auto knots = randomKnots (rng, numKnots, ties);
        const auto curve = prepared (knots, isSymmetric);
        const bool symmetric = (isSymmetric != Vec2d (0.0)).anyOf();
        ASSERT_EQ (curve.hasSymmetricLanes(), symmetric);

        for (const auto u : probeLevels (rng, knots))
        {
            const auto expected = sonra::evaluate (knots.data(), numKnots, isSymmetric, u);
            const auto actual = symmetric ? curve.evaluate<true> (u) : curve.evaluate<false> (u);
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_TRUE (sameResult (actual[lane], expected[lane])) << "trial " << trial << ", lane " << lane << ", u " << u[lane] << ": " << actual[lane] << " vs " << expected[lane];
        }
    }
}

/** evaluatePair on two samples; the AVX2 values stay inside this function. */
__attribute__ ((target ("avx2,fma"))) void evaluatePair (const Curve& curve, Vec2d first, Vec2d second, Vec2d (&results)[2])
{
    const __m256d f = curve.evaluatePair (_mm256_insertf128_pd (_mm256_castpd128_pd256 (first), second, 1));
    results[0] = _mm256_castpd256_pd128 (f);
    results[1] = _mm256_extractf128_pd (f, 1);
}

// The engine's AVX2 kernel evaluates two samples at once: each must follow evaluate(),
// whatever segment the other sample falls in.
TEST (PreparedCurve, PairEvaluationFollowsSingleSamples)
{
    if (!bristo::canUse (bristo::SimdLevel::avx2))
        GTEST_SKIP() << "the processor lacks AVX2 or FMA";

    std::mt19937 rng (61);
    for (int trial = 0; trial < 200; ++trial)
    {
        const int numKnots = 1 + trial % maxKnots;
        const auto knots = randomKnots (rng, numKnots, trial % 2 == 0);
        const auto curve = prepared (knots);
        const auto u = probeLevels (rng, knots);
        for (size_t i = 0; i + 1 < u.size(); ++i)
        {
            Vec2d pair[2];
            evaluatePair (curve, u[i], u[u.size() - 1 - i], pair);
            const Vec2d single[] = { curve.evaluate<false> (u[i]), curve.evaluate<false> (u[u.size() - 1 - i]) };
            for (int s = 0; s < 2; ++s)
                for (int lane = 0; lane < 2; ++lane)
                    ASSERT_TRUE (closeResult (pair[s][lane], single[s][lane], (s == 0 ? u[i] : u[u.size() - 1 - i])[lane])) << "trial " << trial << ", probe " << i << ": " << pair[s][lane] << " against " << single[s][lane];
        }
    }
}

/** evaluateQuad on four samples; the AVX-512 values stay inside this function. */
template <int N>
__attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq"))) void evaluateQuad (const sonra::PreparedCurve<N>& curve, const Vec2d (&u)[4], Vec2d (&results)[4])
{
    alignas (64) Vec2d in[4] = { u[0], u[1], u[2], u[3] };
    alignas (64) Vec2d out[4];
    _mm512_store_pd (reinterpret_cast<double*> (out), curve.evaluateQuad (_mm512_load_pd (reinterpret_cast<const double*> (in))));
    std::copy (std::begin (out), std::end (out), std::begin (results));
}

// Every sample of four, each in its own segment, against evaluate() of the same curve.
template <int N>
void checkQuadEvaluation (std::mt19937& rng)
{
    for (int trial = 0; trial < 200; ++trial)
    {
        const int numKnots = 1 + trial % N;
        const auto knots = randomKnots (rng, numKnots, trial % 2 == 0);
        sonra::PreparedCurve<N> curve;
        curve.prepare (knots.data(), numKnots, Vec2d (0.0));
        const auto u = probeLevels (rng, knots);
        const auto n = u.size();
        for (size_t i = 0; i + 3 < n; ++i)
        {
            const Vec2d quad[] = { u[i], u[n - 1 - i], u[(i * 7) % n], u[(i * 13 + 5) % n] };
            Vec2d results[4];
            evaluateQuad (curve, quad, results);
            for (int s = 0; s < 4; ++s)
            {
                const auto single = curve.template evaluate<false> (quad[s]);
                for (int lane = 0; lane < 2; ++lane)
                    ASSERT_TRUE (closeResult (results[s][lane], single[lane], quad[s][lane])) << N << " slots, trial " << trial << ", probe " << i << ", sample " << s;
            }
        }
    }
}

// The engine's AVX-512 kernel evaluates four samples at once and fetches each segment term
// by a permute from per-lane tables: one table of eight segments up to seven knot slots, two
// above. Each sample must follow evaluate(), whatever segments the others fall in.
TEST (PreparedCurve, QuadEvaluationFollowsSingleSamples)
{
    if (!bristo::canUse (bristo::SimdLevel::avx512))
        GTEST_SKIP() << "the processor lacks AVX-512F, VL or DQ";

    std::mt19937 rng (67);
    checkQuadEvaluation<7> (rng);
    checkQuadEvaluation<9> (rng);
}

TEST (PreparedCurve, PreparingAgainReplacesTheOldKnots)
{
    // A curve object is reused block after block; fewer knots than before must leave no trace
    // of the old segments.
    std::mt19937 rng (43);
    Curve curve;
    const auto many = randomKnots (rng, maxKnots, false);
    curve.prepare (many.data(), maxKnots, Vec2d (0.0));
    const auto one = std::vector<Knot2>{ broadcast (-30.0, -40.0, 0.5, 1.0) };
    curve.prepare (one.data(), 1, Vec2d (0.0));

    // One knot: the line y0 + t0 (u - x0) everywhere, which is exact for these values.
    for (const double u : { -100.0, -30.0, -10.0, 6.0 })
    {
        const auto f = curve.evaluate (Vec2d (u));
        EXPECT_EQ (f[0], -40.0 + 0.5 * (u + 30.0));
        EXPECT_EQ (f[1], -40.0 + 0.5 * (u + 30.0));
    }
}

Vec2d glideStep (Vec2d value, Vec2d target, Vec2d alpha)
{
    return target + alpha * (value - target);
}

// The engine switches to the prepared curve when a glide step changes no bit of any knot; the
// test walks glides step by step and checks the answer against the step itself.
TEST (GlideIsSettled, ExactlyWhenAGlideStepChangesNoBit)
{
    std::mt19937 rng (47);
    for (int trial = 0; trial < 20; ++trial)
    {
        const int numKnots = 1 + trial % maxKnots;
        auto knots = randomKnots (rng, numKnots, false);
        const auto targets = randomKnots (rng, numKnots, false);
        const Vec2d alpha (trial % 3 == 0 ? 0.0 : 0.5, 0.7);

        bool settledOnce = false;
        for (int step = 0; step < 400; ++step)
        {
            const bool settled = sonra::glideIsSettled (knots.data(), targets.data(), alpha, numKnots);
            auto next = knots;
            sonra::glideKnots (next.data(), targets.data(), alpha, numKnots);
            const bool unchanged = std::memcmp (next.data(), knots.data(), sizeof (Knot2) * (size_t) numKnots) == 0;
            ASSERT_EQ (settled, unchanged) << "trial " << trial << ", step " << step;
            ASSERT_FALSE (settledOnce && !settled) << "a settled glide moved again";
            settledOnce = settled;
            knots = next;
        }
        // 0.7^400 is below 1e-61: any start has reached a fixed point by then.
        EXPECT_TRUE (settledOnce) << "trial " << trial;
    }
}

TEST (GlideIsSettled, SignedZerosFollowTheStep)
{
    // A knot equal in value to its target is settled only if the step keeps its bits: a +0
    // knot stays +0 whatever the zero's sign of its target, a -0 knot becomes +0.
    struct Case
    {
        double value, target;
        bool settled;
    };
    const Case cases[] = { { 0.0, -0.0, true }, { -0.0, -0.0, false }, { -0.0, 0.0, false }, { 0.0, 0.0, true }, { -5.0, -5.0, true }, { -5.0, -6.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.value << " towards " << c.target);
        const Knot2 knot = broadcast (c.value, -10.0, 1.0, 1.0);
        const Knot2 target = broadcast (c.target, -10.0, 1.0, 1.0);
        const Vec2d alpha (0.5);
        EXPECT_EQ (sonra::glideIsSettled (&knot, &target, alpha, 1), c.settled);
        EXPECT_EQ (sameBits (glideStep (knot.x, target.x, alpha)[0], c.value), c.settled);
    }
}

} // namespace

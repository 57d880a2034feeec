/*
 * Checks the knot-based curve in three ways: against hand-computed levels, against a branching
 * scalar model, and for the smoothing that moves knots while a block is processed. Helpers build
 * two-lane knots from scalar ones, place them in a spline and run levels through its block
 * evaluation; the model splits the knots back into lanes and repeats the arithmetic. Many
 * comparisons are on raw bits, so the model and the vector code have to perform the same
 * operations in the same order. Random inputs come from fixed seeds. The block tests then tie each
 * compiled variant to the free evaluation function, and the fixture at the end covers gliding
 * knots.
 */
#include <sonra/Spline.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace
{

using Knot2 = sonra::Knot<Vec2d>;
using Spline17 = sonra::Spline<Vec2d, 17>;
using Buffer = bristo::VecBuffer<Vec2d>;

// One lane of a knot. Tests fill it by position in braces, so changing the field order would
// silently reassign their numbers.
struct ScalarKnot
{
    double x, y, tangent, smoothness;
};

// Gives both lanes the same knot, for tests where one scalar expectation serves both.
Knot2 broadcast (ScalarKnot k)
{
    return { Vec2d (k.x), Vec2d (k.y), Vec2d (k.tangent), Vec2d (k.smoothness) };
}

// Gives each lane its own knot, so a single slot can sit at different levels in the two lanes.
Knot2 perLane (ScalarKnot lane0, ScalarKnot lane1)
{
    return { Vec2d (lane0.x, lane1.x), Vec2d (lane0.y, lane1.y), Vec2d (lane0.tangent, lane1.tangent), Vec2d (lane0.smoothness, lane1.smoothness) };
}

// Inverse of perLane for one lane; the scalar model and the lane isolation test use it to take
// knots apart.
ScalarKnot laneOf (const Knot2& k, int lane)
{
    return { k.x[lane], k.y[lane], k.tangent[lane], k.smoothness[lane] };
}

/** The curve as described, one lane, written with branches and without sentinels. */
double referenceCurve (const std::vector<ScalarKnot>& knots, double v, bool symmetric)
{
    // With no knots the level comes back untouched, before any folding, so NaN and -0.0 survive as
    // well.
    if (knots.empty())
        return v;

    // A symmetric curve is evaluated at the magnitude only; the sign is put back on the result at
    // the end.
    const double u = symmetric ? std::fabs (v) : v;
    // Null means that no knot lies on that side of u, which later selects one of the end lines.
    const ScalarKnot* left = nullptr;
    const ScalarKnot* right = nullptr;
    // The search for the ends starts at slot 0 and replaces it only on a strict comparison, so the
    // earliest slot keeps a tie.
    const ScalarKnot* lowest = &knots[0];
    const ScalarKnot* highest = &knots[0];
    for (const auto& k : knots)
    {
        // Strictly below u here, at or above u in the next test: a knot exactly at u is the right
        // neighbour, giving t = 1 and that knot's y. For a NaN level both tests fail, so neither
        // neighbour is set.
        if (k.x < u && (left == nullptr || k.x > left->x))
            left = &k;
        if (k.x >= u && (right == nullptr || k.x < right->x))
            right = &k;
        if (k.x < lowest->x)
            lowest = &k;
        if (k.x > highest->x)
            highest = &k;
    }

    double f;
    // Reached when u is above the highest knot, and also for NaN, which then spreads through the
    // line. With the knot (0, -10), tangent 0.5 and u = 10 this gives -10 + 0.5 * 10 = -5.
    if (right == nullptr)
    {
        f = highest->y + highest->tangent * (u - highest->x);
    }
    else if (left == nullptr)
    {
        // Here u is at or below the lowest knot. At the knot itself the product is zero and the
        // result is its y.
        f = lowest->y + lowest->tangent * (u - lowest->x);
    }
    else
    {
        // Since left->x < u <= right->x, the difference is positive; the floor takes effect only
        // for knots closer together than that constant.
        const double dx = std::max (right->x - left->x, 1.1754943508222875e-38);
        const double dy = right->y - left->y;
        // For (-20, -20) and (0, -10) with tangents 1 and 0.5 at u = -10: dx = 20, dy = 10, t =
        // 0.5 and slope = 0.5. The straight part is -5 - 10 = -15, and the Hermite part is -15 +
        // 0.25 * (0.5 * 10 + 0.5 * 0) = -13.75.
        const double t = (u - left->x) / dx;
        const double slope = dy / dx;
        // Written as slope times u plus an intercept. An algebraically equal form may round
        // differently and break the bitwise comparison with the vector code.
        const double straight = slope * u + (left->y - left->x * slope);
        const double hermite = (1.0 - t) * left->y + t * right->y
                               + t * (1.0 - t) * ((1.0 - t) * (left->tangent * dx - dy) + t * (dy - right->tangent * dx));
        // Smoothness is itself interpolated across the segment, then blends from the straight line
        // at 0 to the Hermite curve at 1.
        const double s = (1.0 - t) * left->smoothness + t * right->smoothness;
        f = straight + s * (hermite - straight);
    }

    // Reading the sign bit, not testing v < 0, makes -0.0 return the negated value of the curve at
    // zero.
    return symmetric && std::signbit (v) ? -f : f;
}

// Takes only the first numKnots slots and keeps their order, on which the model's handling of ties
// depends.
std::vector<ScalarKnot> laneKnots (const Knot2* knots, int numKnots, int lane)
{
    std::vector<ScalarKnot> result;
    for (int k = 0; k < numKnots; ++k)
        result.push_back (laneOf (knots[k], lane));
    return result;
}

// The size has to be set before the samples are written by index.
Buffer makeBuffer (const std::vector<Vec2d>& samples)
{
    Buffer buffer;
    buffer.setNumSamples ((int) samples.size());
    for (int i = 0; i < (int) samples.size(); ++i)
        buffer[i] = samples[(size_t) i];
    return buffer;
}

// Stricter than ==, because 0.0 and -0.0 differ, yet a NaN matches another NaN with the same bits.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

/** Curve values at u in both lanes through the block evaluation of the largest variant. */
std::vector<Vec2d> curveAt (Spline17& spline, int numKnots, const std::vector<Vec2d>& u)
{
    // The output is handed over without a size. Callers index the result by the positions of u, so
    // they rely on processBlock_ sizing it to match the input.
    const auto input = makeBuffer (u);
    Buffer output;
    spline.processBlock_<17> (input, output, numKnots, sonra::FakeAutomator{});
    std::vector<Vec2d> result;
    for (int i = 0; i < output.getNumSamples(); ++i)
        result.push_back (output[i]);
    return result;
}

// Takes up to 17 knots, the capacity of the spline. Slots past the given knots keep their
// value-initialised state, and so does isSymmetric until a test sets it.
Spline17 makeSpline (const std::vector<Knot2>& knots)
{
    Spline17 spline{};
    std::copy (knots.begin(), knots.end(), spline.knots);
    return spline;
}

// The knots (-96, -96), (-20, -20) and (0, -10) with tangents 1, 1, 0.5.
std::vector<Knot2> threeKnots (double smoothness)
{
    // All three knots share one smoothness, so the interpolated blend is that same value at every
    // level between them.
    return { broadcast ({ -96.0, -96.0, 1.0, smoothness }), broadcast ({ -20.0, -20.0, 1.0, smoothness }), broadcast ({ 0.0, -10.0, 0.5, smoothness }) };
}

std::vector<Knot2> randomKnots (std::mt19937& rng, int numKnots)
{
    // The lanes are drawn separately, so the neighbours of a level may sit in different slots in
    // lane 0 and lane 1.
    std::uniform_real_distribution<double> level (-120.0, 10.0), tangent (0.0, 2.0), unit (0.0, 1.0);
    std::vector<Knot2> knots;
    for (int k = 0; k < numKnots; ++k)
        knots.push_back (perLane ({ level (rng), level (rng), tangent (rng), unit (rng) }, { level (rng), level (rng), tangent (rng), unit (rng) }));
    return knots;
}

/** Random levels around and beyond the knots, plus every knot's x exactly (to hit u == x). */
std::vector<Vec2d> probeLevels (std::mt19937& rng, const std::vector<Knot2>& knots, int numRandom)
{
    // Reaches 30 below and 20 above the range randomKnots draws x from, so both end lines are
    // exercised along with the segments.
    std::uniform_real_distribution<double> level (-150.0, 30.0);
    std::vector<Vec2d> u;
    for (const auto& k : knots)
        u.push_back (k.x);
    for (int i = 0; i < numRandom; ++i)
        u.push_back (Vec2d (level (rng), level (rng)));
    return u;
}

// The cases at -20 and 0 land exactly on a knot. It counts as the right neighbour with t = 1, so
// both curve shapes yield its y and smoothness has no effect.
TEST (SplineCurve, ThreeKnotCurvePassesThroughTheHandComputedLevels)
{
    struct Case
    {
        double u, smoothness, expected;
    };
    // t = 0.5 between (-20, -20) and (0, -10): straight line -15, Hermite -13.75. Beyond the
    // ends the curve follows the end knots' tangents.
    const Case cases[] = {
        { -10.0, 1.0, -13.75 },
        { -10.0, 0.0, -15.0 },
        { -10.0, 0.5, -14.375 },
        { 10.0, 1.0, -5.0 },
        { -100.0, 1.0, -100.0 },
        { -20.0, 1.0, -20.0 },
        { -20.0, 0.0, -20.0 },
        { 0.0, 1.0, -10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "u " << c.u << ", smoothness " << c.smoothness);
        auto spline = makeSpline (threeKnots (c.smoothness));
        const auto y = curveAt (spline, 3, { Vec2d (c.u) });
        // Every intermediate value here is a short dyadic fraction, so no rounding happens.
        EXPECT_EQ (y[0][0], c.expected);
        EXPECT_EQ (y[0][1], c.expected);
    }
}

// A lone knot is both the lowest and the highest, so the levels on either side use the same line
// and smoothness plays no part. At u = 0 that is -25 + 0.4 * 30 = -13. The expectation is written
// in the form the curve uses, because 0.4 is not exact in binary and EXPECT_EQ allows no rounding
// difference.
TEST (SplineCurve, OneKnotGivesTheLineThroughItAlongItsTangent)
{
    const ScalarKnot knot{ -30.0, -25.0, 0.4, 0.7 };
    auto spline = makeSpline ({ broadcast (knot) });
    const std::vector<Vec2d> u{ Vec2d (-200.0, -30.0), Vec2d (-30.5, 0.0), Vec2d (12.25, -29.999) };

    const auto y = curveAt (spline, 1, u);

    for (size_t i = 0; i < u.size(); ++i)
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_EQ (y[i][lane], knot.y + knot.tangent * (u[i][lane] - knot.x)) << "u " << u[i][lane];
}

TEST (SplineCurve, ZeroActiveKnotsPassTheInputThrough)
{
    std::mt19937 rng (7);
    // All 17 slots hold random knots although none is active, so reading one by mistake would show
    // in the output.
    auto spline = makeSpline (randomKnots (rng, 17));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Vec2d> u{ Vec2d (-3.0, 4.0), Vec2d (nan, -0.0), Vec2d (1e300, -1e-300) };
    const auto input = makeBuffer (u);

    // Starts with 10 samples against an input of 3, so the pass-through path has to resize the
    // output too.
    Buffer separate;
    separate.setNumSamples (10);
    spline.processBlock_<17> (input, separate, 0, sonra::FakeAutomator{});

    // Input and output are the same buffer here, and the samples must still come through
    // unchanged.
    auto inPlace = makeBuffer (u);
    spline.processBlock_<17> (inPlace, inPlace, 0, sonra::FakeAutomator{});

    ASSERT_EQ (separate.getNumSamples(), (int) u.size());
    ASSERT_EQ (inPlace.getNumSamples(), (int) u.size());
    for (int i = 0; i < (int) u.size(); ++i)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_TRUE (sameBits (separate[i][lane], u[(size_t) i][lane])) << "sample " << i;
            EXPECT_TRUE (sameBits (inPlace[i][lane], u[(size_t) i][lane])) << "sample " << i;
        }
    }
}

TEST (SplineCurve, DefaultKnotsGiveTheIdentity)
{
    // The fixed knot, then eight knots spread over the diagonal, computed in float as the
    // parameters are.
    std::vector<Knot2> knots{ broadcast ({ -96.0, -96.0, 1.0, 1.0 }) };
    for (int n = 1; n <= 8; ++n)
    {
        // Rounding in float moves a level slightly, but x and y take the same rounded value, so
        // the knot stays on the diagonal. The levels run from about -84.67 for n = 1 to about
        // -5.33 for n = 8.
        const double level = (double) (-96.0f + 102.0f * ((float) n / 9.0f));
        knots.push_back (broadcast ({ level, level, 1.0, 1.0 }));
    }
    auto spline = makeSpline (knots);

    std::vector<Vec2d> u;
    for (const auto& k : knots)
        u.push_back (k.x);
    // The sweep passes both end knots, and the lanes are offset by 0.1 so that they do not
    // evaluate identical levels.
    for (double level = -150.0; level <= 30.0; level += 0.37)
        u.push_back (Vec2d (level, level - 0.1));

    const auto y = curveAt (spline, 9, u);

    // Straight and Hermite parts coincide with the diagonal; what is left is a handful of
    // roundings of values below 160 in magnitude (ulp 2.8e-14), far below 1e-12.
    for (size_t i = 0; i < u.size(); ++i)
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_NEAR (y[i][lane], u[i][lane], 1e-12);
}

TEST (SplineCurve, EarlierSlotWinsATieInX)
{
    // Each case makes the tie decide a different one of the four knots the scan looks for. For the
    // highest knot, u = -16 gives -30 + 0.25 * 4 = -29, or -10 + 1 = -9 when swapped.
    struct Case
    {
        const char* role;
        double u;
        ScalarKnot other;
        double expected, expectedSwapped;
    };
    // Slots 0 and 1 share x = -20 with y -30 and -10 (or swapped), tangent 0.25, smoothness 0;
    // slot 2 holds one more knot. Whichever tied knot the scan takes, the result is exact.
    const Case cases[] = {
        { "right neighbour", -20.0, { -40.0, -40.0, 1.0, 0.0 }, -30.0, -10.0 },
        { "highest knot", -16.0, { -40.0, -40.0, 1.0, 0.0 }, -29.0, -9.0 },
        { "left neighbour", -10.0, { 0.0, 0.0, 1.0, 0.0 }, -15.0, -5.0 },
        { "lowest knot", -24.0, { 0.0, 0.0, 1.0, 0.0 }, -31.0, -11.0 },
    };

    for (const auto& c : cases)
    {
        for (bool swapped : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.role << (swapped ? ", swapped" : ""));
            auto first = broadcast ({ -20.0, -30.0, 0.25, 0.0 });
            auto second = broadcast ({ -20.0, -10.0, 0.25, 0.0 });
            // Swapping the slots must swap the result, which shows that the position decides and
            // not the y value.
            if (swapped)
                std::swap (first, second);
            auto spline = makeSpline ({ first, second, broadcast (c.other) });

            const auto y = curveAt (spline, 3, { Vec2d (c.u) });

            EXPECT_EQ (y[0][0], swapped ? c.expectedSwapped : c.expected);
        }
    }
}

TEST (SplineCurve, SlotOrderDoesNotChangeTheCurve)
{
    std::mt19937 rng (11);
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE (trial);
        // Counts run from 2 to 9; a single knot would have no order to change.
        const int numKnots = 2 + trial % 8;
        const auto knots = randomKnots (rng, numKnots); // continuous x: no ties
        auto shuffled = knots;
        std::shuffle (shuffled.begin(), shuffled.end(), rng);
        auto original = makeSpline (knots);
        auto permuted = makeSpline (shuffled);
        const auto u = probeLevels (rng, knots, 50);

        const auto expected = curveAt (original, numKnots, u);
        const auto actual = curveAt (permuted, numKnots, u);

        // The same neighbours are found whatever the order, so the same operations run.
        for (size_t i = 0; i < u.size(); ++i)
            for (int lane = 0; lane < 2; ++lane)
                EXPECT_TRUE (sameBits (actual[i][lane], expected[i][lane])) << "u " << u[i][lane];
    }
}

// Lane 0 is kept the same in both runs while knots, levels and symmetry of lane 1 all change; lane
// 0 must then agree to the last bit.
TEST (SplineCurve, LanesDoNotInfluenceEachOther)
{
    std::mt19937 rng (13);
    const auto knots = randomKnots (rng, 6);
    auto other = knots;
    // Lane 1 now holds the same knot in every slot, so all its x values tie while lane 0 keeps
    // distinct ones.
    for (auto& k : other)
        k = perLane (laneOf (k, 0), { -50.0, 3.0, -7.0, 0.1 });
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto u = probeLevels (rng, knots, 40);
    auto otherU = u;
    // Every third sample puts NaN beside a normal level; the others are negated and tripled, which
    // usually selects different neighbours in lane 1.
    for (size_t i = 0; i < otherU.size(); ++i)
        otherU[i] = Vec2d (u[i][0], i % 3 == 0 ? nan : -u[i][1] * 3.0);

    auto spline = makeSpline (knots);
    auto otherSpline = makeSpline (other);
    otherSpline.isSymmetric = Vec2d (0.0, 1.0);
    const auto expected = curveAt (spline, 6, u);
    const auto actual = curveAt (otherSpline, 6, otherU);

    for (size_t i = 0; i < u.size(); ++i)
        EXPECT_TRUE (sameBits (actual[i][0], expected[i][0])) << "u " << u[i][0];
}

TEST (SplineCurve, VectorEvaluationMatchesTheScalarCurveOnRandomKnots)
{
    std::mt19937 rng (17);
    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE (trial);
        // Forty trials cycle through 1 to 17 knots, so each count occurs at least twice.
        const int numKnots = 1 + trial % 17;
        const auto knots = randomKnots (rng, numKnots);
        // The value -2.0 is deliberate: any non-zero entry has to switch symmetry on for its lane.
        // The two periods make both lanes, one lane or neither symmetric, with both at trials 0,
        // 12, 24 and 36.
        const Vec2d isSymmetric (trial % 3 == 0 ? 1.0 : 0.0, trial % 4 == 0 ? -2.0 : 0.0);
        const auto u = probeLevels (rng, knots, 40);

        for (const auto& v : u)
        {
            const auto y = sonra::evaluate (knots.data(), numKnots, isSymmetric, v);
            // The reference runs the same operations in the same order, so the bits agree.
            for (int lane = 0; lane < 2; ++lane)
                EXPECT_TRUE (sameBits (y[lane], referenceCurve (laneKnots (knots.data(), numKnots, lane), v[lane], isSymmetric[lane] != 0.0)))
                    << "lane " << lane << ", u " << v[lane];
        }
    }
}

// A template argument cannot come from a runtime loop index, so the pack supplies each knot count
// as a constant and the fold compares every entry with the member function for its own index.
template <int... M>
bool tableHoldsEveryVariant (const Spline17::DispatchTable<>& table, std::integer_sequence<int, M...>)
{
    return ((table[(size_t) M] == &Spline17::processBlock_<M, sonra::FakeAutomator>) &&...);
}

TEST (SplineBlock, DispatchTableHoldsTheVariantForEachKnotCount)
{
    const auto table = Spline17::makeDispatchTable();

    // One entry for each count from 0 to 17. This has to be an ASSERT, since the next check
    // indexes the table up to 17.
    ASSERT_EQ (table.size(), 18u);
    EXPECT_TRUE (tableHoldsEveryVariant (table, std::make_integer_sequence<int, 18>{}));
}

TEST (SplineBlock, EveryVariantMatchesTheGenericEvaluation)
{
    std::mt19937 rng (19);
    const auto table = Spline17::makeDispatchTable();
    for (int variant = 0; variant <= 17; ++variant)
    {
        for (int trial = 0; trial < 4; ++trial)
        {
            // A variant's number is the upper limit for the active knots, so smaller counts,
            // including zero, are tried on it too.
            const int numKnots = std::uniform_int_distribution<int> (0, variant) (rng);
            SCOPED_TRACE (testing::Message() << "variant " << variant << ", " << numKnots << " knots");
            // Every slot is filled, also those beyond numKnots, so a variant that let an inactive
            // knot take part would give a different result.
            auto spline = makeSpline (randomKnots (rng, 17));
            spline.isSymmetric = Vec2d (trial == 1 ? 1.0 : 0.0, trial == 2 ? 1.0 : 0.0);
            // Kept as the source of the expected values and to show afterwards that processing
            // left the knots alone.
            const auto before = spline;
            const auto u = probeLevels (rng, std::vector<Knot2> (spline.knots, spline.knots + numKnots), 64);
            const auto input = makeBuffer (u);
            Buffer output;

            (spline.*table[(size_t) variant]) (input, output, numKnots, sonra::FakeAutomator{});

            ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const auto expected = sonra::evaluate (before.knots, numKnots, before.isSymmetric, input[i]);
                for (int lane = 0; lane < 2; ++lane)
                    EXPECT_TRUE (sameBits (output[i][lane], expected[lane])) << "u " << input[i][lane];
            }
            // FakeAutomator must not move knots, so all 17 slots are compared as raw memory,
            // inactive ones included.
            for (int k = 0; k < 17; ++k)
                EXPECT_EQ (std::memcmp (&spline.knots[k], &before.knots[k], sizeof (Knot2)), 0) << "static knot " << k << " changed";
        }
    }
}

TEST (SplineCurve, SymmetricCurveIsOdd)
{
    std::mt19937 rng (23);
    const auto knots = randomKnots (rng, 7);
    auto plain = makeSpline (knots);
    auto odd = makeSpline (knots);
    odd.isSymmetric = Vec2d (1.0);

    // Zero is added explicitly so that its negation, -0.0, is among the negative levels; a curve
    // that tested v < 0 would miss the sign there.
    std::vector<Vec2d> positive{ Vec2d (0.0) };
    for (const auto& v : probeLevels (rng, knots, 40))
        positive.push_back (abs (v));
    std::vector<Vec2d> negative;
    for (const auto& v : positive)
        negative.push_back (-v);

    // The plain curve at the magnitudes is the yardstick: the symmetric one must equal it for
    // positive levels and be its exact negation for negative ones.
    const auto reference = curveAt (plain, 7, positive);
    const auto atPositive = curveAt (odd, 7, positive);
    const auto atNegative = curveAt (odd, 7, negative);

    for (size_t i = 0; i < positive.size(); ++i)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_TRUE (sameBits (atPositive[i][lane], reference[i][lane])) << "v " << positive[i][lane];
            EXPECT_TRUE (sameBits (atNegative[i][lane], -reference[i][lane])) << "v " << negative[i][lane];
        }
    }
}

// Infinite levels follow the end lines, and NaN fails every comparison yet must still come out as
// NaN. The ordinary level -10 shares a register with infinity and has to keep its usual -13.75.
TEST (SplineCurve, NonFiniteLevelsGiveTheEndLinesValues)
{
    auto spline = makeSpline (threeKnots (1.0));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const auto y = curveAt (spline, 3, { Vec2d (inf, -10.0), Vec2d (-inf, nan), Vec2d (nan, -inf) });

    EXPECT_EQ (y[0][0], inf); // the highest knot's line rises for ever
    EXPECT_EQ (y[0][1], -13.75);
    EXPECT_EQ (y[1][0], -inf);
    EXPECT_TRUE (std::isnan (y[1][1]));
    EXPECT_TRUE (std::isnan (y[2][0]));
    EXPECT_EQ (y[2][1], -inf);
}

// Sets up a spline at one random set of knots and an automator aiming at another. Each test
// chooses alpha itself before processing, and capacity 9 with 3 active knots leaves inactive slots
// to watch.
class SmoothingAutomatorTest : public testing::Test
{
protected:
    static constexpr int numKnots = 3;
    using Spline9 = sonra::Spline<Vec2d, 9>;
    using Automator9 = sonra::SmoothingAutomator<Vec2d, 9>;

    void SetUp() override
    {
        std::mt19937 rng (29);
        const auto start = randomKnots (rng, numKnots);
        const auto target = randomKnots (rng, numKnots);
        std::copy (start.begin(), start.end(), spline.knots);
        std::copy (target.begin(), target.end(), automator.targetKnots);
        // Three knot positions plus 29 random levels make a block of 32 samples.
        input = makeBuffer (probeLevels (rng, start, 29));
    }

    /** value <- target + alpha (value - target), applied `steps` times to every field. */
    static Knot2 glided (Knot2 value, const Knot2& target, Vec2d alpha, int steps)
    {
        // Alpha is the share of the distance that remains after a step, separately for each lane:
        // from 10 towards 0, alpha 0.9 gives 9 and then 8.1, alpha 0.5 gives 5 and then 2.5.
        auto step = [alpha] (Vec2d v, Vec2d t)
        { return t + alpha * (v - t); };
        // Steps are repeated instead of using a power of alpha, because the rounding of every step
        // must match for the bitwise checks.
        for (int i = 0; i < steps; ++i)
            value = { step (value.x, target.x), step (value.y, target.y), step (value.tangent, target.tangent), step (value.smoothness, target.smoothness) };
        return value;
    }

    static void expectSameKnot (const Knot2& actual, const Knot2& expected)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_TRUE (sameBits (actual.x[lane], expected.x[lane]));
            EXPECT_TRUE (sameBits (actual.y[lane], expected.y[lane]));
            EXPECT_TRUE (sameBits (actual.tangent[lane], expected.tangent[lane]));
            EXPECT_TRUE (sameBits (actual.smoothness[lane], expected.smoothness[lane]));
        }
    }

    // Processing with the automator writes the glided knots back here, so tests that need the
    // starting knots copy them first.
    Spline9 spline{};
    Automator9 automator{};
    Buffer input;
};

TEST_F (SmoothingAutomatorTest, AlphaZeroJumpsToTheTargets)
{
    // With alpha 0 a step reduces to the target itself, so the first sample is already evaluated
    // on the target knots.
    automator.alpha = Vec2d (0.0);
    Buffer output;

    spline.processBlock_<numKnots> (input, output, numKnots, automator);

    for (int k = 0; k < numKnots; ++k)
        expectSameKnot (spline.knots[k], automator.targetKnots[k]);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto expected = sonra::evaluate (automator.targetKnots, numKnots, Vec2d (0.0), input[i]);
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_TRUE (sameBits (output[i][lane], expected[lane]));
    }
}

TEST_F (SmoothingAutomatorTest, KnotsGlideOneStepPerSampleBeforeEachEvaluation)
{
    automator.alpha = Vec2d (0.9, 0.5);
    Knot2 start[numKnots];
    std::copy (spline.knots, spline.knots + numKnots, start);
    // The first slot past the active ones; it must come out of the block unchanged.
    const Knot2 untouched = spline.knots[numKnots];
    Buffer output;

    spline.processBlock_<9> (input, output, numKnots, automator);

    const int numSamples = input.getNumSamples();
    for (int i = 0; i < numSamples; ++i)
    {
        Knot2 expectedKnots[numKnots];
        // Sample i is compared after i + 1 steps, since the knots move before each evaluation:
        // sample 0 already sees them one step along.
        for (int k = 0; k < numKnots; ++k)
            expectedKnots[k] = glided (start[k], automator.targetKnots[k], automator.alpha, i + 1);
        const auto expected = sonra::evaluate (expectedKnots, numKnots, Vec2d (0.0), input[i]);
        for (int lane = 0; lane < 2; ++lane)
            EXPECT_TRUE (sameBits (output[i][lane], expected[lane])) << "sample " << i;
    }
    // The glide continues in the next block from where this one stopped.
    for (int k = 0; k < numKnots; ++k)
        expectSameKnot (spline.knots[k], glided (start[k], automator.targetKnots[k], automator.alpha, numSamples));
    expectSameKnot (spline.knots[numKnots], untouched);
}

TEST_F (SmoothingAutomatorTest, GlideMovesOnlyTheActiveKnotsByTheFormula)
{
    automator.alpha = Vec2d (0.25, 0.75);
    Knot2 knots[numKnots];
    std::copy (spline.knots, spline.knots + numKnots, knots);

    // Calls the glide directly on a copy with two of three knots active. The spline's own knots
    // stay as the starting values, and the third one, whose target differs, would reveal a step
    // too many.
    automator.glide (knots, 2);

    for (int k = 0; k < 2; ++k)
        expectSameKnot (knots[k], glided (spline.knots[k], automator.targetKnots[k], automator.alpha, 1));
    expectSameKnot (knots[2], spline.knots[2]);
}

} // namespace

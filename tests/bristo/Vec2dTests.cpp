/*
 * Compares the two-lane double vector and its mask type with plain scalar C++, lane by lane.
 * Operators and comparisons sit in tables beside their scalar counterparts and run over shared
 * operand pairs. Exact bit patterns are used where == is too weak, as with -0.0, NaN and masks. A
 * mask lane is expected to be all ones or all zeros, and such masks then steer select and
 * flipSign. The lanes usually get different values, so an operation that mixes or swaps them gives
 * a wrong result.
 */
#include <bristo/Vec2d.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The pattern of a true mask lane. Read as a double it is a NaN, which does not equal itself, so
// masks are compared as integers.
constexpr std::uint64_t allSet = ~std::uint64_t{ 0 };

std::uint64_t bitsOf (double x)
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Masks can be passed as well, through their conversion to __m128d. _mm_store_pd requires the
// 16-byte alignment of the array and puts the low lane into d[0].
std::uint64_t laneBits (__m128d v, int lane)
{
    alignas (16) double d[2];
    _mm_store_pd (d, v);
    return bitsOf (d[lane]);
}

// Lane-wise SSE2 arithmetic is IEEE-exact, so each lane must carry the very bits of the scalar
// operation (any NaN counts as the same result).
void expectSameDouble (double expected, double actual)
{
    if (std::isnan (expected))
        EXPECT_TRUE (std::isnan (actual)) << actual;
    else
        EXPECT_EQ (bitsOf (expected), bitsOf (actual)) << expected << " vs " << actual;
}

// Lane pairs chosen so the two lanes differ in sign, size and special values.
const std::vector<std::pair<Vec2d, Vec2d>>& operandPairs()
{
    // Several pairs push results to their limits: 1e300 * 1e10 overflows to infinity, -inf - -inf
    // gives NaN, -1.0 / 0.0 gives -inf and 5e-324 / 2.0 rounds to zero. The signed zeros compare
    // equal, so they show which operand min and max return.
    static const std::vector<std::pair<Vec2d, Vec2d>> pairs{
        { Vec2d (1.5, -2.25), Vec2d (0.5, 4.0) },
        { Vec2d (-0.0, 0.0), Vec2d (0.0, -0.0) },
        { Vec2d (3.0, 3.0), Vec2d (3.0, -3.0) },
        { Vec2d (1e300, -1e-300), Vec2d (1e10, 7.0) },
        { Vec2d (inf, -inf), Vec2d (1.0, -inf) },
        { Vec2d (nan, 2.0), Vec2d (2.0, nan) },
        { Vec2d (5e-324, -1.0), Vec2d (2.0, 0.0) },
    };
    return pairs;
}

TEST (Vec2d, ConstructorsPlaceValuesInTheirLanes)
{
    const Vec2d zero;
    // Compared as bits so that a lane holding -0.0 would fail.
    EXPECT_EQ (bitsOf (zero[0]), 0u);
    EXPECT_EQ (bitsOf (zero[1]), 0u);

    const Vec2d broadcast (-3.5);
    EXPECT_EQ (broadcast[0], -3.5);
    EXPECT_EQ (broadcast[1], -3.5);

    const Vec2d pair (1.0, 2.0);
    EXPECT_EQ (pair[0], 1.0);
    EXPECT_EQ (pair[1], 2.0);

    // _mm_set_pd takes the high lane first: lane 0 must be the second argument.
    const Vec2d fromRegister (_mm_set_pd (8.0, 7.0));
    EXPECT_EQ (fromRegister[0], 7.0);
    EXPECT_EQ (fromRegister[1], 8.0);
    // The cast back to the raw register must keep lane 1 in the high half.
    EXPECT_EQ (laneBits (static_cast<__m128d> (pair), 1), bitsOf (2.0));

    // size() counts lanes, while the alignment below is the register width in bytes: 2 lanes of 8
    // bytes give 16, and 8 lanes give 64.
    static_assert (Vec2d::size() == 2 && Vec4d::size() == 4 && Vec8d::size() == 8);
    static_assert (alignof (Vec2d) == 16 && alignof (Vec4d) == 32 && alignof (Vec8d) == 64);
}

TEST (Vec2d, SetChangesOnlyTheNamedLane)
{
    Vec2d v (1.0, 2.0);
    v.set (0, -5.0);
    EXPECT_EQ (v[0], -5.0);
    EXPECT_EQ (v[1], 2.0);
    v.set (1, 9.0);
    EXPECT_EQ (v[0], -5.0);
    EXPECT_EQ (v[1], 9.0);
}

TEST (Vec2d, LoadsAndStoresKeepLaneOrder)
{
    // The array starts on a 16-byte boundary, so memory + 2 is aligned as well, while memory + 1
    // and memory + 3 are 8 bytes off. The aligned calls use the first kind of address and the
    // plain calls the second.
    alignas (16) double memory[5] = { 1.0, 2.0, 3.0, 4.0, 5.0 };

    const Vec2d aligned = Vec2d::loadAligned (memory + 2);
    EXPECT_EQ (aligned[0], 3.0);
    EXPECT_EQ (aligned[1], 4.0);

    const Vec2d unaligned = Vec2d::load (memory + 1);
    EXPECT_EQ (unaligned[0], 2.0);
    EXPECT_EQ (unaligned[1], 3.0);

    Vec2d (-1.0, -2.0).storeAligned (memory);
    Vec2d (-3.0, -4.0).store (memory + 3);
    // Element 2 lies between the two stores and must stay 3.0, which shows that neither spills
    // over its two lanes.
    const double expected[5] = { -1.0, -2.0, 3.0, -3.0, -4.0 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (memory[i], expected[i]) << "element " << i;
}

TEST (Vec2d, ArithmeticMatchesScalarArithmeticInEachLane)
{
    struct Op
    {
        const char* name;
        std::function<Vec2d (Vec2d, Vec2d)> vector;
        std::function<double (double, double)> scalar;
    };

    // Compound assignments work on the lambda's own copy of a, so the shared operands stay
    // unchanged for the next entry. Unary entries take b and ignore it to fit the common
    // signature.
    const std::vector<Op> ops{
        { "+", [] (Vec2d a, Vec2d b)
          { return a + b; },
          [] (double a, double b)
          { return a + b; } },
        { "-", [] (Vec2d a, Vec2d b)
          { return a - b; },
          [] (double a, double b)
          { return a - b; } },
        { "*", [] (Vec2d a, Vec2d b)
          { return a * b; },
          [] (double a, double b)
          { return a * b; } },
        { "/", [] (Vec2d a, Vec2d b)
          { return a / b; },
          [] (double a, double b)
          { return a / b; } },
        { "+=", [] (Vec2d a, Vec2d b)
          { return a += b; },
          [] (double a, double b)
          { return a + b; } },
        { "-=", [] (Vec2d a, Vec2d b)
          { return a -= b; },
          [] (double a, double b)
          { return a - b; } },
        { "*=", [] (Vec2d a, Vec2d b)
          { return a *= b; },
          [] (double a, double b)
          { return a * b; } },
        { "/=", [] (Vec2d a, Vec2d b)
          { return a /= b; },
          [] (double a, double b)
          { return a / b; } },
        { "min", [] (Vec2d a, Vec2d b)
          { return min (a, b); },
          [] (double a, double b)
          { return a < b ? a : b; } },
        { "max", [] (Vec2d a, Vec2d b)
          { return max (a, b); },
          [] (double a, double b)
          { return a > b ? a : b; } },
        { "unary -", [] (Vec2d a, Vec2d)
          { return -a; },
          [] (double a, double)
          { return -a; } },
        { "abs", [] (Vec2d a, Vec2d)
          { return abs (a); },
          [] (double a, double)
          { return std::fabs (a); } },
        { "sqrt", [] (Vec2d a, Vec2d)
          { return sqrt (a); },
          [] (double a, double)
          { return std::sqrt (a); } },
    };

    // min and max follow the SSE rule: the second operand unless the first is strictly
    // smaller (larger), so a NaN in either lane yields the second operand.
    for (const auto& op : ops)
    {
        for (const auto& [a, b] : operandPairs())
        {
            SCOPED_TRACE (std::string (op.name) + " on (" + std::to_string (a[0]) + ", " + std::to_string (a[1]) + "), ("
                          + std::to_string (b[0]) + ", " + std::to_string (b[1]) + ")");
            // Both sides may be NaN, as for sqrt of the -2.25 lane; expectSameDouble accepts that
            // whatever the NaN's bits are.
            const Vec2d result = op.vector (a, b);
            for (int lane = 0; lane < 2; ++lane)
                expectSameDouble (op.scalar (a[lane], b[lane]), result[lane]);
        }
    }
}

TEST (Vec2d, BroadcastScalarOperandsWorkOnBothSides)
{
    const Vec2d v (2.0, -4.0);
    // Lane 0 gives 1 + 1 - 1 = 1 and lane 1 gives -2 + 1 + 2 = 1. The scalar stands to the right
    // of *, + and /, and to the left of *.
    const Vec2d r = v * 0.5 + 1.0 - 2.0 * v / 4.0;
    EXPECT_EQ (r[0], 1.0);
    EXPECT_EQ (r[1], 1.0);
    // True through lane 1 alone, since 2.0 < 0.0 is false.
    EXPECT_TRUE ((v < 0.0).anyOf());
}

TEST (Vec2d, ComparisonsGiveAllBitsMasksLikeScalarComparisons)
{
    struct Cmp
    {
        const char* name;
        std::function<Vec2db (Vec2d, Vec2d)> vector;
        std::function<bool (double, double)> scalar;
    };

    // The NaN pairs keep these apart: with a NaN operand, != is true and the other five are false,
    // so > cannot be computed as the opposite of <=. The signed-zero pair must count as equal.
    const std::vector<Cmp> comparisons{
        { "<", [] (Vec2d a, Vec2d b)
          { return a < b; },
          [] (double a, double b)
          { return a < b; } },
        { "<=", [] (Vec2d a, Vec2d b)
          { return a <= b; },
          [] (double a, double b)
          { return a <= b; } },
        { ">", [] (Vec2d a, Vec2d b)
          { return a > b; },
          [] (double a, double b)
          { return a > b; } },
        { ">=", [] (Vec2d a, Vec2d b)
          { return a >= b; },
          [] (double a, double b)
          { return a >= b; } },
        { "==", [] (Vec2d a, Vec2d b)
          { return a == b; },
          [] (double a, double b)
          { return a == b; } },
        { "!=", [] (Vec2d a, Vec2d b)
          { return a != b; },
          [] (double a, double b)
          { return a != b; } },
    };

    for (const auto& cmp : comparisons)
    {
        for (const auto& [a, b] : operandPairs())
        {
            SCOPED_TRACE (std::string (cmp.name) + " on (" + std::to_string (a[0]) + ", " + std::to_string (a[1]) + "), ("
                          + std::to_string (b[0]) + ", " + std::to_string (b[1]) + ")");
            const Vec2db mask = cmp.vector (a, b);
            const bool expected[2] = { cmp.scalar (a[0], b[0]), cmp.scalar (a[1], b[1]) };
            // The full 64 bits are compared because a partly set lane could mix bits of two
            // operands in a bitwise blend.
            for (int lane = 0; lane < 2; ++lane)
                EXPECT_EQ (laneBits (mask, lane), expected[lane] ? allSet : 0u) << "lane " << lane;
            EXPECT_EQ (mask.anyOf(), expected[0] || expected[1]);
            EXPECT_EQ (mask.allOf(), expected[0] && expected[1]);
        }
    }
}

TEST (Vec2db, LogicOperatorsFollowTruthTablesPerLane)
{
    // Lane 0 / lane 1 of a and b cover all four input combinations across the two masks.
    const Vec2db a = Vec2d (1.0, 1.0) < Vec2d (2.0, 0.0); // (true, false)
    const Vec2db b = Vec2d (1.0, 1.0) < Vec2d (2.0, 2.0); // (true, true)
    const Vec2db none = Vec2d (1.0) > Vec2d (2.0); // (false, false)

    auto expectLanes = [] (Vec2db m, bool lane0, bool lane1)
    {
        EXPECT_EQ (laneBits (m, 0), lane0 ? allSet : 0u);
        EXPECT_EQ (laneBits (m, 1), lane1 ? allSet : 0u);
    };

    expectLanes (a & b, true, false);
    expectLanes (a & none, false, false);
    expectLanes (a | none, true, false);
    // a and b differ in lane 1 alone, so xor leaves just that lane set.
    expectLanes (a ^ b, false, true);
    expectLanes (~a, false, true);
    expectLanes (~none, true, true);
    // _mm_set_epi64x also takes the high lane first, so -1, which has all bits set, goes to lane
    // 1.
    expectLanes (Vec2db (_mm_castsi128_pd (_mm_set_epi64x (-1, 0))), false, true);

    // One true lane is enough for anyOf but not for allOf.
    EXPECT_TRUE (a.anyOf());
    EXPECT_FALSE (a.allOf());
    EXPECT_TRUE (b.allOf());
    EXPECT_FALSE (none.anyOf());
    EXPECT_FALSE (Vec2db().anyOf());
}

TEST (Vec2d, SelectTakesFirstOperandWhereMaskIsSet)
{
    const Vec2d a (1.0, 2.0);
    const Vec2d b (-1.0, -2.0);

    // Lane 0 tests 0.0 > 0.5, which is false, and takes b; lane 1 takes a. The next select
    // reverses the mask, so both lanes are seen taking either operand.
    const Vec2d s0 = select (Vec2d (0.0, 1.0) > 0.5, a, b);
    EXPECT_EQ (s0[0], -1.0);
    EXPECT_EQ (s0[1], 2.0);

    const Vec2d s1 = select (Vec2d (1.0, 0.0) > 0.5, a, b);
    EXPECT_EQ (s1[0], 1.0);
    EXPECT_EQ (s1[1], -2.0);

    // Bits pass through unchanged, NaN payloads and negative zero included.
    const Vec2d special (-0.0, nan);
    // The broadcast comparison is true in both lanes, so both values of special must come through.
    const Vec2d s2 = select (Vec2d (1.0) > 0.0, special, b);
    EXPECT_EQ (bitsOf (s2[0]), bitsOf (-0.0));
    EXPECT_EQ (bitsOf (s2[1]), bitsOf (nan));
}

TEST (Vec2d, SignBitIsSetForEveryNegativeEncoding)
{
    struct Case
    {
        double x;
        bool negative;
    };
    // -0.0 and -nan are the cases that a test for x < 0.0 would miss: both compare false although
    // their sign bit is set.
    const Case cases[] = {
        { 1.0, false },
        { -1.0, true },
        { 0.0, false },
        { -0.0, true },
        { inf, false },
        { -inf, true },
        { -5e-324, true },
        { nan, false },
        { -nan, true },
        { -1e300, true },
    };

    // Pair every case with every other so both lanes see each value next to each other value.
    for (const auto& c0 : cases)
    {
        for (const auto& c1 : cases)
        {
            SCOPED_TRACE (std::to_string (c0.x) + ", " + std::to_string (c1.x));
            const Vec2db m = signBit (Vec2d (c0.x, c1.x));
            // The sign has to fill the whole lane, since the result serves as a mask and not as a
            // lone top bit.
            EXPECT_EQ (laneBits (m, 0), c0.negative ? allSet : 0u);
            EXPECT_EQ (laneBits (m, 1), c1.negative ? allSet : 0u);
        }
    }
}

TEST (Vec2d, FlipSignTogglesOnlyTheSignBitWhereMasked)
{
    const Vec2d x (-0.0, 3.0);
    const Vec2db lane0 = Vec2d (1.0, 0.0) > 0.5;

    const Vec2d flipped = flipSign (x, lane0);
    // -0.0 must turn into +0.0. == would accept either, so the bits are compared.
    EXPECT_EQ (bitsOf (flipped[0]), bitsOf (0.0));
    EXPECT_EQ (flipped[1], 3.0);

    // 0.0 > 1.0 is false in both lanes, so its complement is a mask that flips both.
    const Vec2d both = flipSign (Vec2d (2.5, -inf), ~(Vec2d (0.0) > 1.0));
    EXPECT_EQ (both[0], -2.5);
    EXPECT_EQ (both[1], inf);

    // Symmetric use: |x| with its own sign restored gives x back.
    const Vec2d y (-7.25, 4.5);
    // In lane 0, abs gives 7.25 and the set mask flips it back to -7.25; in lane 1 the mask is
    // clear and 4.5 stays as it is.
    const Vec2d restored = flipSign (abs (y), signBit (y));
    EXPECT_EQ (restored[0], -7.25);
    EXPECT_EQ (restored[1], 4.5);
}

TEST (Vec2d, SwapLanesAndHorizontalAdd)
{
    const Vec2d swapped = swapLanes (Vec2d (1.0, -2.0));
    EXPECT_EQ (swapped[0], -2.0);
    EXPECT_EQ (swapped[1], 1.0);

    // 1e-20 is far below half a rounding step of 0.25, so the sum rounds to 0.25 on both sides.
    EXPECT_EQ (horizontalAdd (Vec2d (0.25, 1e-20)), 0.25 + 1e-20);
    EXPECT_EQ (horizontalAdd (Vec2d (-3.0, 3.0)), 0.0);
    // Infinities of opposite sign have no defined sum, and IEEE addition gives NaN.
    EXPECT_TRUE (std::isnan (horizontalAdd (Vec2d (inf, -inf))));
}

} // namespace

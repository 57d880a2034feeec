#pragma once

#include "Spline.h"

#include <bristo/Vec2d.h>

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <limits>

namespace sonra
{

/** True if one glide step towards the targets would leave the first numKnots knots bit for
    bit as they are. The step is then a fixed point: every later step with the same targets and
    alpha changes nothing either, so the knots can be treated as static and a PreparedCurve
    used for them.
*/
template <class Vec>
[[nodiscard]] inline bool glideIsSettled (const Knot<Vec>* knots, const Knot<Vec>* targets, Vec alpha, int numKnots) noexcept
{
    const auto sameBits = [] (Vec a, Vec b)
    { return std::memcmp (&a, &b, sizeof (Vec)) == 0; };
    const auto settled = [&] (Vec value, Vec target)
    { return sameBits (target + alpha * (value - target), value); };

    for (int k = 0; k < numKnots; ++k)
    {
        const auto& knot = knots[k];
        const auto& target = targets[k];
        if (!(settled (knot.x, target.x) && settled (knot.y, target.y) && settled (knot.tangent, target.tangent)
              && settled (knot.smoothness, target.smoothness)))
            return false;
    }
    return true;
}

/** The gain curve of a fixed set of knots, prepared for fast evaluation on two lanes.

    prepare() sorts each lane's knots once, keeps one knot per distinct x (the earliest slot, as
    the scan of evaluate() does on ties) and stores, per segment between neighbours, every term
    of the segment formula that does not depend on the input. An evaluation then counts the
    knots below the input to find its segment, fetches that segment's terms per lane and runs
    the remaining arithmetic in the same order as evaluate(), so the results have the same bits
    for every input, including the end lines, infinities and NaN (the AVX kernels below fuse
    multiplies and adds and so agree within rounding).

    Meant for sample loops whose knots stay put for a block; prepare() is cheap enough to run
    once per block. Allocates nothing. N is the largest number of active knots.
*/
template <int N>
class PreparedCurve
{
public:
    static_assert (N >= 1, "a curve needs at least one knot slot");

private:
    static constexpr auto numSlots = static_cast<std::size_t> (N);

public:
    /** Prepares the curve through the first numActiveKnots knots (clamped to 1..N). */
    void prepare (const Knot<Vec2d>* knots, int numActiveKnots, Vec2d isSymmetric) noexcept
    {
        const int numKnots = numActiveKnots < 1 ? 1 : (numActiveKnots > N ? N : numActiveKnots);
        symmetric = isSymmetric != Vec2d (0.0);
        anySymmetric = symmetric.anyOf();

        double xs[2][numSlots];
        double lo[2][3], hi[2][3];
        for (int lane = 0; lane < 2; ++lane)
            prepareLane (knots, numKnots, lane, xs[lane], lo[lane], hi[lane]);

        for (int k = 0; k < N; ++k)
            sortedX[k] = Vec2d (xs[0][k], xs[1][k]);

        // The same terms by term, lane and segment, for evaluateQuad(); entries past the last
        // segment repeat it.
        for (int term = 0; term < numTerms; ++term)
            for (int lane = 0; lane < 2; ++lane)
                for (int k = 0; k < tableSize; ++k)
                    termTables[term][lane][k] = segments[lane][k <= N ? k : N].terms[term];

        xLo = Vec2d (lo[0][0], lo[1][0]);
        yLo = Vec2d (lo[0][1], lo[1][1]);
        tLo = Vec2d (lo[0][2], lo[1][2]);
        xHi = Vec2d (hi[0][0], hi[1][0]);
        yHi = Vec2d (hi[0][1], hi[1][1]);
        tHi = Vec2d (hi[0][2], hi[1][2]);
    }

    /** True if some lane is odd (isSymmetric nonzero); then evaluate<true> must be used. */
    [[nodiscard]] bool hasSymmetricLanes() const noexcept { return anySymmetric; }

    /** The curve at v, both lanes. With mayBeSymmetric false the isSymmetric flags are taken
        to be zero (see hasSymmetricLanes()), which saves the sign handling.
    */
    template <bool mayBeSymmetric = true>
    [[nodiscard]] Vec2d evaluate (Vec2d v) const noexcept
    {
        const Vec2d u = mayBeSymmetric ? select (symmetric, abs (v), v) : v;

        // Segment index per lane: the number of distinct knot x below u. Padding slots hold
        // +inf and never count.
        __m128i count = _mm_setzero_si128();
        for (int k = 0; k < N; ++k)
            count = _mm_sub_epi64 (count, _mm_castpd_si128 (sortedX[k] < u));

        const auto index0 = static_cast<std::size_t> (_mm_cvtsi128_si64 (count));
        const auto index1 = static_cast<std::size_t> (_mm_cvtsi128_si64 (_mm_unpackhi_epi64 (count, count)));
        const double* s0 = segments[0][index0].terms;
        const double* s1 = segments[1][index1].terms;

        // Each record holds its terms in pairs; one unpack turns two lanes' pairs into two vectors.
        const auto pair = [s0, s1] (int offset, Vec2d& first, Vec2d& second)
        {
            const __m128d a = _mm_load_pd (s0 + offset);
            const __m128d b = _mm_load_pd (s1 + offset);
            first = _mm_unpacklo_pd (a, b);
            second = _mm_unpackhi_pd (a, b);
        };
        Vec2d xl, dx, slope, intercept, yl, yr, bendLeft, bendRight, sl, sr;
        pair (0, xl, dx);
        pair (2, slope, intercept);
        pair (4, yl, yr);
        pair (6, bendLeft, bendRight);
        pair (8, sl, sr);

        // The operations of evaluate() in its order, on the stored terms.
        const Vec2d one (1.0);
        const Vec2d t = (u - xl) / dx;
        const Vec2d straight = slope * u + intercept;
        const Vec2d s = one - t;
        const Vec2d hermite = s * yl + t * yr + t * s * (s * bendLeft + t * bendRight);
        const Vec2d smoothness = s * sl + t * sr;
        const Vec2d inside = straight + smoothness * (hermite - straight);

        const Vec2d above = yHi + tHi * (u - xHi);
        const Vec2d below = yLo + tLo * (u - xLo);

        const Vec2d f = select (u > xHi, above, select (u > xLo, inside, below));
        if constexpr (mayBeSymmetric)
            return flipSign (f, symmetric & signBit (v));
        else
            return f;
    }

    /** The polynomial terms of a segment per lane, for two samples at once: lanes 0 and 2
        from lane 0's segment, 1 and 3 from lane 1's. */
    struct PairTerms
    {
        __m256d t[8];
    };

    /** The curve at two samples at once, lanes 0 and 1 from the first, 2 and 3 from the
        second, as evaluate<false>() on each but with the segment formula as a polynomial and
        fused multiply-adds, so within rounding of it. For lanes whose isSymmetric flag is zero
        (see hasSymmetricLanes()). Call only where the processor supports AVX2 and FMA.
    */
    [[nodiscard]] __attribute__ ((target ("avx2,fma"))) __m256d evaluatePair (__m256d u) const noexcept
    {
        // Two counts, even and odd knots, halve the chain of additions.
        __m256i counts[2] = { _mm256_setzero_si256(), _mm256_setzero_si256() };
        for (std::size_t k = 0; k < numSlots; ++k)
            counts[k % 2] = _mm256_sub_epi64 (counts[k % 2], _mm256_castpd_si256 (_mm256_cmp_pd (_mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&sortedX[k])), u, _CMP_LT_OS)));
        const __m256i count = _mm256_add_epi64 (counts[0], counts[1]);

        const __m128i first = _mm256_castsi256_si128 (count);
        const __m128i second = _mm256_extracti128_si256 (count, 1);
        const auto* const p0 = polynomials[0][static_cast<std::size_t> (_mm_cvtsi128_si64 (first))].terms;
        const auto* const p1 = polynomials[1][static_cast<std::size_t> (_mm_extract_epi64 (first, 1))].terms;
        const auto* const p2 = polynomials[0][static_cast<std::size_t> (_mm_cvtsi128_si64 (second))].terms;
        const auto* const p3 = polynomials[1][static_cast<std::size_t> (_mm_extract_epi64 (second, 1))].terms;

        // Each pair of terms: (first sample's lane 0, second sample's lane 0) and the same for
        // lane 1, then one unpack gives each term for all four lanes.
        PairTerms terms;
        for (int offset = 0; offset < numPolyTerms; offset += 2)
        {
            const __m256d lane0 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_load_pd (p0 + offset)), _mm_load_pd (p2 + offset), 1);
            const __m256d lane1 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_load_pd (p1 + offset)), _mm_load_pd (p3 + offset), 1);
            terms.t[offset] = _mm256_unpacklo_pd (lane0, lane1);
            terms.t[offset + 1] = _mm256_unpackhi_pd (lane0, lane1);
        }
        return evaluatePair (terms, u);
    }

    /** The index of the segment that lane's value u falls in: the number of distinct knot x
        below u. Samples of one lane with the same index share their segment's terms. */
    [[nodiscard]] std::size_t segmentIndex (int lane, double u) const noexcept
    {
        std::size_t count = 0;
        for (std::size_t k = 0; k < numSlots; ++k)
            count += sortedX[k][lane] < u ? 1u : 0u;
        return count;
    }

    /** The terms of segment index0 in lane 0 and index1 in lane 1, for evaluatePair (terms, u)
        on samples that all fall in those segments. */
    [[nodiscard]] __attribute__ ((target ("avx2,fma"))) PairTerms pairTerms (std::size_t index0, std::size_t index1) const noexcept
    {
        PairTerms terms;
        const auto* const p0 = polynomials[0][index0].terms;
        const auto* const p1 = polynomials[1][index1].terms;
        for (int term = 0; term < numPolyTerms; ++term)
        {
            const __m128d lanes = _mm_setr_pd (p0[term], p1[term]);
            terms.t[term] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (lanes), lanes, 1);
        }
        return terms;
    }

    /** evaluatePair() with the segment terms given: the same operations, so the same bits. */
    [[nodiscard]] __attribute__ ((target ("avx2,fma"))) __m256d evaluatePair (const PairTerms& terms, __m256d u) const noexcept
    {
        const auto& t = terms.t;

        // The segment formula as a polynomial in t, by Horner: no division and a third of the
        // operations of evaluate()'s form.
        const __m256d tt = _mm256_mul_pd (_mm256_sub_pd (u, t[0]), t[1]);
        __m256d inside = _mm256_add_pd (_mm256_mul_pd (t[6], tt), t[5]);
        inside = _mm256_add_pd (_mm256_mul_pd (inside, tt), t[4]);
        inside = _mm256_add_pd (_mm256_mul_pd (inside, tt), t[3]);
        inside = _mm256_add_pd (_mm256_mul_pd (inside, tt), t[2]);

        const __m256d xHi4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&xHi));
        const __m256d xLo4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&xLo));
        const __m256d yHi4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&yHi));
        const __m256d yLo4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&yLo));
        const __m256d tHi4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&tHi));
        const __m256d tLo4 = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (&tLo));
        const __m256d above = _mm256_add_pd (yHi4, _mm256_mul_pd (tHi4, _mm256_sub_pd (u, xHi4)));
        const __m256d below = _mm256_add_pd (yLo4, _mm256_mul_pd (tLo4, _mm256_sub_pd (u, xLo4)));

        const __m256d insideOrBelow = _mm256_blendv_pd (below, inside, _mm256_cmp_pd (u, xLo4, _CMP_GT_OS));
        return _mm256_blendv_pd (insideOrBelow, above, _mm256_cmp_pd (u, xHi4, _CMP_GT_OS));
    }

    /** The curve at four samples at once, sample k in lanes 2k and 2k + 1, as evaluatePair().
        For lanes whose isSymmetric flag is zero. Each term reaches its lanes through one
        two-table permute per segment table instead of a load and shuffle per lane. Call only
        where the processor supports AVX-512F, VL and DQ.
    */
    [[nodiscard]] __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq"))) __m512d evaluateQuad (__m512d u) const noexcept
    {
        const __m512i one = _mm512_set1_epi64 (1);
        __m512i counts[2] = { _mm512_setzero_si512(), _mm512_setzero_si512() };
        for (std::size_t k = 0; k < numSlots; ++k)
        {
            const __m512d x = _mm512_maskz_broadcast_f64x2 (0xff, sortedX[k]);
            const __mmask8 below = _mm512_cmp_pd_mask (x, u, _CMP_LT_OS);
            counts[k % 2] = _mm512_mask_add_epi64 (counts[k % 2], below, counts[k % 2], one);
        }
        const __m512i count = _mm512_add_epi64 (counts[0], counts[1]);

        // Odd lanes read the second table of a pair: bit 3 of the permute index.
        const __m512i laneBit = _mm512_set_epi64 (8, 0, 8, 0, 8, 0, 8, 0);
        const __m512i index = _mm512_or_si512 (_mm512_and_si512 (count, _mm512_set1_epi64 (7)), laneBit);
        [[maybe_unused]] const __mmask8 upper = _mm512_cmpgt_epi64_mask (count, _mm512_set1_epi64 (7));

        __m512d t[numTerms];
        for (int term = 0; term < numTerms; ++term)
        {
            const auto& table = termTables[term];
            t[term] = _mm512_permutex2var_pd (_mm512_load_pd (table[0]), index, _mm512_load_pd (table[1]));
            if constexpr (tableSize > 8)
                t[term] = _mm512_mask_blend_pd (upper, t[term], _mm512_permutex2var_pd (_mm512_load_pd (table[0] + 8), index, _mm512_load_pd (table[1] + 8)));
        }
        const __m512d xl = t[0], dx = t[1], slope = t[2], intercept = t[3], yl = t[4], yr = t[5];
        const __m512d bendLeft = t[6], bendRight = t[7], sl = t[8], sr = t[9];

        // The operations of evaluate() in its order.
        const __m512d tt = _mm512_div_pd (_mm512_sub_pd (u, xl), dx);
        const __m512d straight = _mm512_add_pd (_mm512_mul_pd (slope, u), intercept);
        const __m512d s = _mm512_sub_pd (_mm512_set1_pd (1.0), tt);
        const __m512d bend = _mm512_add_pd (_mm512_mul_pd (s, bendLeft), _mm512_mul_pd (tt, bendRight));
        const __m512d hermite = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (s, yl), _mm512_mul_pd (tt, yr)), _mm512_mul_pd (_mm512_mul_pd (tt, s), bend));
        const __m512d smoothness = _mm512_add_pd (_mm512_mul_pd (s, sl), _mm512_mul_pd (tt, sr));
        const __m512d inside = _mm512_add_pd (straight, _mm512_mul_pd (smoothness, _mm512_sub_pd (hermite, straight)));

        const __m512d xHi8 = _mm512_maskz_broadcast_f64x2 (0xff, xHi);
        const __m512d xLo8 = _mm512_maskz_broadcast_f64x2 (0xff, xLo);
        const __m512d above = _mm512_add_pd (_mm512_maskz_broadcast_f64x2 (0xff, yHi), _mm512_mul_pd (_mm512_maskz_broadcast_f64x2 (0xff, tHi), _mm512_sub_pd (u, xHi8)));
        const __m512d below = _mm512_add_pd (_mm512_maskz_broadcast_f64x2 (0xff, yLo), _mm512_mul_pd (_mm512_maskz_broadcast_f64x2 (0xff, tLo), _mm512_sub_pd (u, xLo8)));

        const __m512d insideOrBelow = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (u, xLo8, _CMP_GT_OS), below, inside);
        return _mm512_mask_blend_pd (_mm512_cmp_pd_mask (u, xHi8, _CMP_GT_OS), insideOrBelow, above);
    }

private:
    static constexpr int numTerms = 10;

    // Segment indices run from 0 to N; a table pair holds them for both lanes, eight per
    // permute.
    static constexpr int tableSize = N < 8 ? 8 : 16;

    // Terms of the segment whose right neighbour is the knot at this index: xl, dx, the
    // straight line's slope and intercept, yl, yr, the two Hermite bend terms
    // (tl dx - dy, dy - tr dx) and the two smoothness values. Index 0 and the indices past the
    // last distinct knot belong to the end lines; they hold harmless finite values.
    struct alignas (16) Segment
    {
        double terms[static_cast<std::size_t> (numTerms)];
    };

    static constexpr int numPolyTerms = 8;

    // The segment formula of the same segment as a polynomial in t: xl, 1 / dx, then the
    // coefficients of t^0 to t^4 (and one zero of padding). With the straight line
    // yl + dy t, the Hermite bend D(t) = bl t + (br - 2 bl) t^2 + (bl - br) t^3 and the
    // smoothness sl + (sr - sl) t, the segment is yl + dy t + smoothness D(t).
    struct alignas (16) Polynomial
    {
        double terms[static_cast<std::size_t> (numPolyTerms)];
    };

    static Polynomial polynomialOf (const Segment& segment) noexcept
    {
        const auto& [xl, dx, slope, intercept, yl, yr, bl, br, sl, sr] = segment.terms;
        static_cast<void> (slope);
        static_cast<void> (intercept);
        const double dy = yr - yl;
        const double ds = sr - sl;
        const double d2 = br - 2.0 * bl;
        const double d3 = bl - br;
        return { { xl, 1.0 / dx, yl, dy + sl * bl, sl * d2 + ds * bl, sl * d3 + ds * d2, ds * d3, 0.0 } };
    }

    void prepareLane (const Knot<Vec2d>* knots, int numKnots, int lane, double* xs, double* lo, double* hi) noexcept
    {
        // Stable insertion sort of the slots by x, so equal x keep their slot order.
        int order[numSlots];
        for (int k = 0; k < numKnots; ++k)
        {
            const double x = knots[k].x[lane];
            int pos = k;
            while (pos > 0 && knots[order[pos - 1]].x[lane] > x)
            {
                order[pos] = order[pos - 1];
                --pos;
            }
            order[pos] = k;
        }

        // The earliest slot stands for every knot at its x.
        int distinct[numSlots];
        int numDistinct = 0;
        for (int k = 0; k < numKnots; ++k)
            if (numDistinct == 0 || knots[order[k]].x[lane] != knots[distinct[numDistinct - 1]].x[lane])
                distinct[numDistinct++] = order[k];

        const auto field = [knots, lane] (int slot, Vec2d Knot<Vec2d>::*member)
        { return (knots[slot].*member)[lane]; };

        const int first = distinct[0];
        const int last = distinct[numDistinct - 1];
        lo[0] = field (first, &Knot<Vec2d>::x);
        lo[1] = field (first, &Knot<Vec2d>::y);
        lo[2] = field (first, &Knot<Vec2d>::tangent);
        hi[0] = field (last, &Knot<Vec2d>::x);
        hi[1] = field (last, &Knot<Vec2d>::y);
        hi[2] = field (last, &Knot<Vec2d>::tangent);

        for (int k = 0; k < N; ++k)
            xs[k] = k < numDistinct ? field (distinct[k], &Knot<Vec2d>::x) : std::numeric_limits<double>::infinity();

        for (int k = 1; k < numDistinct; ++k)
        {
            const int left = distinct[k - 1];
            const int right = distinct[k];
            const double xl = field (left, &Knot<Vec2d>::x);
            const double yl = field (left, &Knot<Vec2d>::y);
            const double tl = field (left, &Knot<Vec2d>::tangent);
            const double xr = field (right, &Knot<Vec2d>::x);
            const double yr = field (right, &Knot<Vec2d>::y);
            const double tr = field (right, &Knot<Vec2d>::tangent);

            // As evaluate() computes them; _mm_max_sd keeps its NaN rule.
            const double dx = _mm_cvtsd_f64 (_mm_max_sd (_mm_set_sd (xr - xl), _mm_set_sd (1.1754943508222875e-38)));
            const double dy = yr - yl;
            const double slope = dy / dx;
            auto& terms = segments[lane][k].terms;
            terms[0] = xl;
            terms[1] = dx;
            terms[2] = slope;
            terms[3] = yl - xl * slope;
            terms[4] = yl;
            terms[5] = yr;
            terms[6] = tl * dx - dy;
            terms[7] = dy - tr * dx;
            terms[8] = field (left, &Knot<Vec2d>::smoothness);
            terms[9] = field (right, &Knot<Vec2d>::smoothness);
        }

        // The end-line indices are selected away; give them a unit segment so that their
        // arithmetic stays finite and cheap.
        const Segment unit{ { 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 } };
        segments[lane][0] = unit;
        for (int k = numDistinct; k <= N; ++k)
            segments[lane][k] = unit;

        for (std::size_t k = 0; k <= numSlots; ++k)
            polynomials[lane][k] = polynomialOf (segments[lane][k]);
    }

    Vec2d sortedX[numSlots];
    Vec2d xLo, yLo, tLo, xHi, yHi, tHi;
    Vec2db symmetric;
    bool anySymmetric = false;
    Segment segments[2][numSlots + 1];
    Polynomial polynomials[2][numSlots + 1];
    alignas (64) double termTables[static_cast<std::size_t> (numTerms)][2][static_cast<std::size_t> (tableSize)];
};

} // namespace sonra

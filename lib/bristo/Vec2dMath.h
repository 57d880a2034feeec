#pragma once

#include "Vec2d.h"

#include <limits>

// The reductions below depend on the exact order of rounding steps, and the edge values on
// infinities and NaNs; value-changing optimisations would silently break both.
#if defined(__FAST_MATH__)
#error "Vec2dMath.h must not be compiled with -ffast-math"
#endif

// Included at the end of Vec2d.h: exp and log on both lanes at once, SSE2 only (no FMA).
// Both stay within 2 ulp of a correctly rounded result over the whole double range and give
// the libm values at the edges.

namespace bristo::detail
{

// ln 2 split for Cody-Waite reduction: ln2Hi has only 29 significant bits, so k * ln2Hi is
// exact for every exponent k a double can have; ln2Lo is the rest of ln 2 rounded to double.
inline constexpr double ln2Hi = 0.6931471806019545;
inline constexpr double ln2Lo = -4.2009150726810846e-11;
inline constexpr double log2e = 1.4426950408889634;

// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer (ties to even) that
// then sits in the low bits of the sum's bit pattern.
inline constexpr double roundingShifter = 6755399441055744.0;

inline __m128i bits (Vec2d x) noexcept { return _mm_castpd_si128 (x); }
inline Vec2d fromBits (__m128i x) noexcept { return _mm_castsi128_pd (x); }

/** 2^k per lane for the int32 k held in the low dword of each 64-bit lane, -1022 <= k <= 1023. */
inline Vec2d pow2 (__m128i k) noexcept
{
    return fromBits (_mm_slli_epi64 (_mm_add_epi32 (k, _mm_set1_epi32 (1023)), 52));
}

/** log(x) for a positive normal xs = x * 2^-exponentBias (the bias as int32 in the high dword
    of each lane). */
inline Vec2d logOfNormal (Vec2d xs, __m128i exponentBias) noexcept
{
    // xs = 2^k m with m in [sqrt(1/2), sqrt(2)): subtracting the bits of sqrt(1/2) makes the
    // exponent field of the difference k, and removing that field from xs leaves m.
    const __m128i ix = bits (xs);
    const __m128i t = _mm_sub_epi64 (ix, _mm_set1_epi64x (0x3fe6a09e667f3bcdLL));
    const __m128i highWords = _mm_add_epi32 (_mm_srai_epi32 (t, 20), exponentBias);
    const Vec2d k = _mm_cvtepi32_pd (_mm_shuffle_epi32 (highWords, _MM_SHUFFLE (3, 1, 3, 1)));
    const __m128i exponentField = _mm_and_si128 (t, _mm_set1_epi64x (static_cast<long long> (0xfff0000000000000ULL)));
    const Vec2d m = fromBits (_mm_sub_epi64 (ix, exponentField));

    // log(1 + f) = 2 atanh(s) = 2s + s R(z) with s = f / (2 + f), |s| <= 0.1716, z = s^2.
    // Written as f - (f^2/2 - s (f^2/2 + R)) so that the large terms f and f^2/2 stay exact-ish
    // and the approximation error only enters a small correction. R(z) = 2z/3 + 2z^2/5 + ... is
    // z P(z) with P a degree-6 minimax fit (scripts/derive_exp_log_coefficients.py), error below
    // 2^-57.9. Estrin's scheme keeps the dependency chain short.
    const Vec2d f = m - 1.0;
    const Vec2d s = f / (m + 1.0); // m + 1 rounds exactly like 2 + f but need not wait for f
    const Vec2d hfsq = Vec2d (0.5) * f * f;
    const Vec2d z = s * s;
    const Vec2d z2 = z * z;
    const Vec2d z4 = z2 * z2;
    const Vec2d a0 = Vec2d (0.6666666666666734) + z * 0.39999999999414676;
    const Vec2d a1 = Vec2d (0.28571428742388205) + z * 0.22222198573132546;
    const Vec2d a2 = Vec2d (0.18183564328532595) + z * 0.15314050495786896;
    const Vec2d P = (a0 + a1 * z2) + (a2 + z2 * 0.1479595022294881) * z4;
    // s (f^2/2 + R) + k ln2Lo, grouped so that only two operations wait for P.
    const Vec2d correction = (s * z) * P + (s * hfsq + k * ln2Lo);
    return k * ln2Hi - ((hfsq - correction) - f);
}

} // namespace bristo::detail

/** e^x per lane. Overflow gives +inf, results below the normal range round gracefully through
    the subnormals to 0, exp(-inf) = 0 and NaN stays NaN. */
inline Vec2d exp (Vec2d x) noexcept
{
    using namespace bristo::detail;

    // Beyond these bounds the result is inf or 0 anyway; clamping keeps k in int range. The
    // bound comes first in max/min so that a NaN argument passes through.
    const Vec2d xc = _mm_min_pd (_mm_set1_pd (710.0), _mm_max_pd (_mm_set1_pd (-750.0), x));

    // x = k ln2 + r with k = round(x / ln2), |r| <= ln2 / 2 (plus rounding).
    const Vec2d shifted = xc * log2e + roundingShifter;
    const Vec2d k = shifted - roundingShifter;
    const Vec2d r = (xc - k * ln2Hi) - k * ln2Lo;

    // With r coth(r/2) = 2 + z P(z), z = r^2 and c = r - z P(z): e^r = 1 - ((r c) / (c - 2) - r).
    // P is a degree-4 minimax fit (scripts/derive_exp_log_coefficients.py), error below 2^-58.8;
    // the quotient is O(r^2), so its rounding hardly reaches the result.
    const Vec2d z = r * r;
    const Vec2d z2 = z * z;
    const Vec2d P = (Vec2d (0.16666666666666602) + z * -0.002777777777701583)
                    + z2 * ((Vec2d (6.613756321569647e-05) + z * -1.6533902379014774e-06) + z2 * 4.1381437645766215e-08);
    const Vec2d c = r - z * P;
    const Vec2d p = Vec2d (1.0) - ((r * c) / (c - 2.0) - r);

    // 2^k as two factors 2^(k/2) and 2^(k - k/2), both normal for every k here, so results in
    // the subnormal range are rounded only once, by the last multiplication.
    const __m128i ki = bits (shifted);
    const __m128i k1 = _mm_srai_epi32 (ki, 1);
    const __m128i k2 = _mm_sub_epi32 (ki, k1);
    return p * pow2 (k1) * pow2 (k2);
}

/** Natural logarithm per lane, with log(0) = -inf, log(negative) = NaN, log(NaN) = NaN,
    log(+inf) = +inf; subnormal arguments are scaled exactly before the reduction. */
inline Vec2d log (Vec2d x) noexcept
{
    using namespace bristo::detail;

    constexpr double inf = std::numeric_limits<double>::infinity();

    // Audio levels are positive normal numbers, whose high words h lie in [0x00100000, 0x7ff00000):
    // h + 0x7ff00000 wraps exactly those to the most negative int32 values. The lane fix-ups
    // below are only paid for when some lane is outside.
    const __m128i highWordsShifted = _mm_add_epi32 (bits (x), _mm_set1_epi32 (0x7ff00000));
    const Vec2db normal (_mm_castsi128_pd (_mm_cmplt_epi32 (highWordsShifted, _mm_set1_epi32 (static_cast<int> (0xffe00000)))));
    if (__builtin_expect (normal.allOf(), 1))
        return logOfNormal (x, _mm_setzero_si128());

    // Subnormals are scaled into the normal range by 2^54 and the exponent corrected.
    const Vec2db subnormal = x < Vec2d (std::numeric_limits<double>::min());
    const __m128i bias = _mm_and_si128 (_mm_castpd_si128 (subnormal), _mm_set1_epi32 (-54));
    const Vec2d y = logOfNormal (select (subnormal, x * 18014398509481984.0, x), bias);

    Vec2d result = select (x == Vec2d (inf), Vec2d (inf), y);
    result = select (x == Vec2d (0.0), Vec2d (-inf), result);
    return select (Vec2db (_mm_cmpnge_pd (x, _mm_setzero_pd())), Vec2d (std::numeric_limits<double>::quiet_NaN()), result);
}

#pragma once

#include <bristo/Vec2d.h>

#include <immintrin.h>

namespace sonra::wide
{

/* exp and log of Vec2dMath.h on four lanes at once (two stereo samples in one AVX2 register),
    for the engine's kernel that the processor picks at run time.

    Every lane goes through the operations of the two-lane functions in the same order, but the
    compiler fuses multiplies and adds where it can: one rounding instead of two, so the results
    agree with the two-lane functions within a few ulp rather than bit for bit. See Vec2dMath.h
    for the reductions and the polynomials. Call only where the processor supports AVX2 and FMA.
*/
struct Vec4
{
    __m256d m;
};

__attribute__ ((target ("avx2,fma"))) inline __m256d set1 (double x) noexcept
{
    return _mm256_set1_pd (x);
}

/** Two two-lane values as one four-lane value: lo in lanes 0 and 1, hi in lanes 2 and 3. */
__attribute__ ((target ("avx2,fma"))) inline __m256d combine (Vec2d lo, Vec2d hi) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (lo), hi, 1);
}

__attribute__ ((target ("avx2,fma"))) inline Vec2d lowHalf (__m256d x) noexcept
{
    return _mm256_castpd256_pd128 (x);
}

__attribute__ ((target ("avx2,fma"))) inline Vec2d highHalf (__m256d x) noexcept
{
    return _mm256_extractf128_pd (x, 1);
}

/** Two consecutive two-lane values from memory of any alignment. */
__attribute__ ((target ("avx2,fma"))) inline __m256d load (const Vec2d* p) noexcept
{
    return _mm256_loadu_pd (reinterpret_cast<const double*> (p));
}

__attribute__ ((target ("avx2,fma"))) inline void store (Vec2d* p, __m256d x) noexcept
{
    _mm256_storeu_pd (reinterpret_cast<double*> (p), x);
}

namespace detail
{
// The constants of Vec2dMath.h.
inline constexpr double ln2Hi = 0.6931471806019545;
inline constexpr double ln2Lo = -4.2009150726810846e-11;
inline constexpr double log2e = 1.4426950408889634;
inline constexpr double roundingShifter = 6755399441055744.0;

__attribute__ ((target ("avx2,fma"))) inline __m256d pow2 (__m256i k) noexcept
{
    return _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi32 (k, _mm256_set1_epi32 (1023)), 52));
}
} // namespace detail

/** e^x per lane, with the bits of exp (Vec2d). */
__attribute__ ((target ("avx2,fma"))) inline __m256d exp (__m256d x) noexcept
{
    using namespace detail;

    const __m256d xc = _mm256_min_pd (set1 (710.0), _mm256_max_pd (set1 (-750.0), x));

    const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (xc, set1 (log2e)), set1 (roundingShifter));
    const __m256d k = _mm256_sub_pd (shifted, set1 (roundingShifter));
    const __m256d r = _mm256_sub_pd (_mm256_sub_pd (xc, _mm256_mul_pd (k, set1 (ln2Hi))), _mm256_mul_pd (k, set1 (ln2Lo)));

    const __m256d z = _mm256_mul_pd (r, r);
    const __m256d z2 = _mm256_mul_pd (z, z);
    const __m256d P = _mm256_add_pd (_mm256_add_pd (set1 (0.16666666666666602), _mm256_mul_pd (z, set1 (-0.002777777777701583))),
                                     _mm256_mul_pd (z2, _mm256_add_pd (_mm256_add_pd (set1 (6.613756321569647e-05), _mm256_mul_pd (z, set1 (-1.6533902379014774e-06))), _mm256_mul_pd (z2, set1 (4.1381437645766215e-08)))));
    const __m256d c = _mm256_sub_pd (r, _mm256_mul_pd (z, P));
    const __m256d p = _mm256_sub_pd (set1 (1.0), _mm256_sub_pd (_mm256_div_pd (_mm256_mul_pd (r, c), _mm256_sub_pd (c, set1 (2.0))), r));

    const __m256i ki = _mm256_castpd_si256 (shifted);
    const __m256i k1 = _mm256_srai_epi32 (ki, 1);
    const __m256i k2 = _mm256_sub_epi32 (ki, k1);
    return _mm256_mul_pd (_mm256_mul_pd (p, pow2 (k1)), pow2 (k2));
}

/** Natural logarithm per lane, with the bits of log (Vec2d). */
__attribute__ ((target ("avx2,fma"))) inline __m256d log (__m256d x) noexcept
{
    using namespace detail;

    // Positive normal numbers take the direct path, as in log (Vec2d); anything else goes
    // through the two-lane function, which handles the edge values.
    const __m256i highWordsShifted = _mm256_add_epi32 (_mm256_castpd_si256 (x), _mm256_set1_epi32 (0x7ff00000));
    const __m256i normal = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (static_cast<int> (0xffe00000)), highWordsShifted);
    // The high dword of each lane decides, as the two-lane function reads it.
    if (__builtin_expect ((_mm256_movemask_ps (_mm256_castsi256_ps (normal)) & 0xaa) != 0xaa, 0))
        return combine (::log (lowHalf (x)), ::log (highHalf (x)));

    const __m256i ix = _mm256_castpd_si256 (x);
    const __m256i t = _mm256_sub_epi64 (ix, _mm256_set1_epi64x (0x3fe6a09e667f3bcdLL));
    const __m256i highWords = _mm256_srai_epi32 (t, 20);
    const __m256i gathered = _mm256_permute4x64_epi64 (_mm256_shuffle_epi32 (highWords, _MM_SHUFFLE (3, 1, 3, 1)), _MM_SHUFFLE (3, 1, 2, 0));
    const __m256d k = _mm256_cvtepi32_pd (_mm256_castsi256_si128 (gathered));
    const __m256i exponentField = _mm256_and_si256 (t, _mm256_set1_epi64x (static_cast<long long> (0xfff0000000000000ULL)));
    const __m256d m = _mm256_castsi256_pd (_mm256_sub_epi64 (ix, exponentField));

    const __m256d f = _mm256_sub_pd (m, set1 (1.0));
    const __m256d s = _mm256_div_pd (f, _mm256_add_pd (m, set1 (1.0)));
    const __m256d hfsq = _mm256_mul_pd (_mm256_mul_pd (set1 (0.5), f), f);
    const __m256d z = _mm256_mul_pd (s, s);
    const __m256d z2 = _mm256_mul_pd (z, z);
    const __m256d z4 = _mm256_mul_pd (z2, z2);
    const __m256d a0 = _mm256_add_pd (set1 (0.6666666666666734), _mm256_mul_pd (z, set1 (0.39999999999414676)));
    const __m256d a1 = _mm256_add_pd (set1 (0.28571428742388205), _mm256_mul_pd (z, set1 (0.22222198573132546)));
    const __m256d a2 = _mm256_add_pd (set1 (0.18183564328532595), _mm256_mul_pd (z, set1 (0.15314050495786896)));
    const __m256d P = _mm256_add_pd (_mm256_add_pd (a0, _mm256_mul_pd (a1, z2)), _mm256_mul_pd (_mm256_add_pd (a2, _mm256_mul_pd (z2, set1 (0.1479595022294881))), z4));
    const __m256d correction = _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (s, z), P), _mm256_add_pd (_mm256_mul_pd (s, hfsq), _mm256_mul_pd (k, set1 (ln2Lo))));
    return _mm256_sub_pd (_mm256_mul_pd (k, set1 (ln2Hi)), _mm256_sub_pd (_mm256_sub_pd (hfsq, correction), f));
}

} // namespace sonra::wide

namespace sonra::wide8
{

/* exp and log of Vec2dMath.h on eight lanes (four stereo samples in one AVX-512 register), for
   the engine's AVX-512 kernel. As in sonra::wide, every lane goes through the two-lane
   operations in the same order, with fused multiply-adds where the compiler forms them, so the
   results agree with the two-lane functions within a few ulp. Call only where the processor
   supports AVX-512F, VL and DQ.
   The zero-masked forms with every lane set are the plain operations; GCC's plain forms
   start from an undefined register, which its uninitialized-value warning trips over. */

#define SONRA_WIDE8 __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq")))

SONRA_WIDE8 inline __m512d set1 (double x) noexcept
{
    return _mm512_set1_pd (x);
}

/** Four consecutive two-lane values from memory of any alignment. */
SONRA_WIDE8 inline __m512d load (const Vec2d* p) noexcept
{
    return _mm512_loadu_pd (reinterpret_cast<const double*> (p));
}

SONRA_WIDE8 inline void store (Vec2d* p, __m512d x) noexcept
{
    _mm512_storeu_pd (reinterpret_cast<double*> (p), x);
}

/** Two-lane value k (0 to 3) of x. */
template <int k>
SONRA_WIDE8 inline Vec2d part (__m512d x) noexcept
{
    return _mm256_extractf128_pd (_mm512_maskz_extractf64x4_pd (0xf, x, k / 2), k % 2);
}

/** Four two-lane values as one eight-lane value, a in lanes 0 and 1. */
SONRA_WIDE8 inline __m512d combine (Vec2d a, Vec2d b, Vec2d c, Vec2d d) noexcept
{
    const __m256d low = _mm256_insertf128_pd (_mm256_castpd128_pd256 (a), b, 1);
    const __m256d high = _mm256_insertf128_pd (_mm256_castpd128_pd256 (c), d, 1);
    return _mm512_maskz_insertf64x4 (0xff, _mm512_castpd256_pd512 (low), high, 1);
}

SONRA_WIDE8 inline __m512d pow2 (__m512i k) noexcept
{
    return _mm512_castsi512_pd (_mm512_maskz_slli_epi64 (0xff, _mm512_add_epi32 (k, _mm512_set1_epi32 (1023)), 52));
}

/** e^x per lane, with the bits of exp (Vec2d). */
SONRA_WIDE8 inline __m512d exp (__m512d x) noexcept
{
    using namespace wide::detail;

    const __m512d xc = _mm512_maskz_min_pd (0xff, set1 (710.0), _mm512_maskz_max_pd (0xff, set1 (-750.0), x));

    const __m512d shifted = _mm512_add_pd (_mm512_mul_pd (xc, set1 (log2e)), set1 (roundingShifter));
    const __m512d k = _mm512_sub_pd (shifted, set1 (roundingShifter));
    const __m512d r = _mm512_sub_pd (_mm512_sub_pd (xc, _mm512_mul_pd (k, set1 (ln2Hi))), _mm512_mul_pd (k, set1 (ln2Lo)));

    const __m512d z = _mm512_mul_pd (r, r);
    const __m512d z2 = _mm512_mul_pd (z, z);
    const __m512d P = _mm512_add_pd (_mm512_add_pd (set1 (0.16666666666666602), _mm512_mul_pd (z, set1 (-0.002777777777701583))),
                                     _mm512_mul_pd (z2, _mm512_add_pd (_mm512_add_pd (set1 (6.613756321569647e-05), _mm512_mul_pd (z, set1 (-1.6533902379014774e-06))), _mm512_mul_pd (z2, set1 (4.1381437645766215e-08)))));
    const __m512d c = _mm512_sub_pd (r, _mm512_mul_pd (z, P));
    const __m512d p = _mm512_sub_pd (set1 (1.0), _mm512_sub_pd (_mm512_div_pd (_mm512_mul_pd (r, c), _mm512_sub_pd (c, set1 (2.0))), r));

    const __m512i ki = _mm512_castpd_si512 (shifted);
    const __m512i k1 = _mm512_maskz_srai_epi32 (0xffff, ki, 1);
    const __m512i k2 = _mm512_sub_epi32 (ki, k1);
    return _mm512_mul_pd (_mm512_mul_pd (p, pow2 (k1)), pow2 (k2));
}

/** Natural logarithm per lane, with the bits of log (Vec2d). */
SONRA_WIDE8 inline __m512d log (__m512d x) noexcept
{
    using namespace wide::detail;

    // Positive normal numbers take the direct path; a register with any other lane goes
    // through the two-lane function, which handles the edge values.
    const __m512i highWordsShifted = _mm512_add_epi32 (_mm512_castpd_si512 (x), _mm512_set1_epi32 (0x7ff00000));
    const __mmask16 normal = _mm512_cmpgt_epi32_mask (_mm512_set1_epi32 (static_cast<int> (0xffe00000)), highWordsShifted);
    if (__builtin_expect ((normal & 0xaaaa) != 0xaaaa, 0))
        return combine (::log (part<0> (x)), ::log (part<1> (x)), ::log (part<2> (x)), ::log (part<3> (x)));

    const __m512i ix = _mm512_castpd_si512 (x);
    const __m512i t = _mm512_sub_epi64 (ix, _mm512_set1_epi64 (0x3fe6a09e667f3bcdLL));
    const __m512i highWords = _mm512_maskz_srai_epi32 (0xffff, t, 20);
    const __m512i oddDwords = _mm512_set_epi32 (15, 13, 11, 9, 7, 5, 3, 1, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512d k = _mm512_maskz_cvtepi32_pd (0xff, _mm512_maskz_extracti64x4_epi64 (0xf, _mm512_maskz_permutexvar_epi32 (0xffff, oddDwords, highWords), 0));
    const __m512i exponentField = _mm512_and_si512 (t, _mm512_set1_epi64 (static_cast<long long> (0xfff0000000000000ULL)));
    const __m512d m = _mm512_castsi512_pd (_mm512_sub_epi64 (ix, exponentField));

    const __m512d f = _mm512_sub_pd (m, set1 (1.0));
    const __m512d s = _mm512_div_pd (f, _mm512_add_pd (m, set1 (1.0)));
    const __m512d hfsq = _mm512_mul_pd (_mm512_mul_pd (set1 (0.5), f), f);
    const __m512d z = _mm512_mul_pd (s, s);
    const __m512d z2 = _mm512_mul_pd (z, z);
    const __m512d z4 = _mm512_mul_pd (z2, z2);
    const __m512d a0 = _mm512_add_pd (set1 (0.6666666666666734), _mm512_mul_pd (z, set1 (0.39999999999414676)));
    const __m512d a1 = _mm512_add_pd (set1 (0.28571428742388205), _mm512_mul_pd (z, set1 (0.22222198573132546)));
    const __m512d a2 = _mm512_add_pd (set1 (0.18183564328532595), _mm512_mul_pd (z, set1 (0.15314050495786896)));
    const __m512d P = _mm512_add_pd (_mm512_add_pd (a0, _mm512_mul_pd (a1, z2)), _mm512_mul_pd (_mm512_add_pd (a2, _mm512_mul_pd (z2, set1 (0.1479595022294881))), z4));
    const __m512d correction = _mm512_add_pd (_mm512_mul_pd (_mm512_mul_pd (s, z), P), _mm512_add_pd (_mm512_mul_pd (s, hfsq), _mm512_mul_pd (k, set1 (ln2Lo))));
    return _mm512_sub_pd (_mm512_mul_pd (k, set1 (ln2Hi)), _mm512_sub_pd (_mm512_sub_pd (hfsq, correction), f));
}

#undef SONRA_WIDE8

} // namespace sonra::wide8

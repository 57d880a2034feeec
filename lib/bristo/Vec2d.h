#pragma once

#include <emmintrin.h>

/** A two-lane mask produced by comparing Vec2d values: all 64 bits of a lane are set where
    the comparison holds and clear where it does not.
*/
class Vec2db
{
public:
    Vec2db() noexcept
        : m (_mm_setzero_pd())
    {
    }
    explicit Vec2db (__m128d x) noexcept
        : m (x)
    {
    }
    operator __m128d() const noexcept { return m; }

    /** True if at least one lane is set. */
    [[nodiscard]] bool anyOf() const noexcept { return _mm_movemask_pd (m) != 0; }
    /** True if both lanes are set. */
    [[nodiscard]] bool allOf() const noexcept { return _mm_movemask_pd (m) == 3; }

private:
    __m128d m;
};

inline Vec2db operator& (Vec2db a, Vec2db b) noexcept { return Vec2db (_mm_and_pd (a, b)); }
inline Vec2db operator| (Vec2db a, Vec2db b) noexcept { return Vec2db (_mm_or_pd (a, b)); }
inline Vec2db operator^ (Vec2db a, Vec2db b) noexcept { return Vec2db (_mm_xor_pd (a, b)); }
inline Vec2db operator~(Vec2db a) noexcept
{
    return Vec2db (_mm_xor_pd (a, _mm_castsi128_pd (_mm_set1_epi32 (-1))));
}

/** Two IEEE doubles processed together in one SSE2 register.

    Lane 0 carries channel 0 (left or mid), lane 1 channel 1 (right or side), so a stereo
    signal is processed with one instruction per operation and sample instant.
*/
class alignas (16) Vec2d
{
public:
    Vec2d() noexcept
        : m (_mm_setzero_pd())
    {
    }
    Vec2d (double x) noexcept
        : m (_mm_set1_pd (x))
    {
    }
    Vec2d (double lane0, double lane1) noexcept
        : m (_mm_setr_pd (lane0, lane1))
    {
    }
    Vec2d (__m128d x) noexcept
        : m (x)
    {
    }
    operator __m128d() const noexcept { return m; }

    /** Loads two consecutive doubles from 16-byte aligned memory. */
    [[nodiscard]] static Vec2d loadAligned (const double* p) noexcept { return _mm_load_pd (p); }
    /** Loads two consecutive doubles from memory of any alignment. */
    [[nodiscard]] static Vec2d load (const double* p) noexcept { return _mm_loadu_pd (p); }
    void storeAligned (double* p) const noexcept { _mm_store_pd (p, m); }
    void store (double* p) const noexcept { _mm_storeu_pd (p, m); }

    [[nodiscard]] double operator[] (int lane) const noexcept
    {
        return _mm_cvtsd_f64 (lane == 0 ? m : _mm_unpackhi_pd (m, m));
    }

    void set (int lane, double value) noexcept
    {
        const __m128d v = _mm_set_sd (value);
        m = lane == 0 ? _mm_move_sd (m, v) : _mm_unpacklo_pd (m, v);
    }

    static constexpr int size() noexcept { return 2; }

    Vec2d& operator+= (Vec2d x) noexcept
    {
        m = _mm_add_pd (m, x);
        return *this;
    }

    Vec2d& operator-= (Vec2d x) noexcept
    {
        m = _mm_sub_pd (m, x);
        return *this;
    }

    Vec2d& operator*= (Vec2d x) noexcept
    {
        m = _mm_mul_pd (m, x);
        return *this;
    }

    Vec2d& operator/= (Vec2d x) noexcept
    {
        m = _mm_div_pd (m, x);
        return *this;
    }

private:
    __m128d m;
};

inline Vec2d operator+ (Vec2d a, Vec2d b) noexcept { return _mm_add_pd (a, b); }
inline Vec2d operator- (Vec2d a, Vec2d b) noexcept { return _mm_sub_pd (a, b); }
inline Vec2d operator* (Vec2d a, Vec2d b) noexcept { return _mm_mul_pd (a, b); }
inline Vec2d operator/ (Vec2d a, Vec2d b) noexcept { return _mm_div_pd (a, b); }
inline Vec2d operator- (Vec2d a) noexcept { return _mm_xor_pd (a, _mm_set1_pd (-0.0)); }

inline Vec2db operator<(Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmplt_pd (a, b)); }
inline Vec2db operator<= (Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmple_pd (a, b)); }
inline Vec2db operator> (Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmpgt_pd (a, b)); }
inline Vec2db operator>= (Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmpge_pd (a, b)); }
inline Vec2db operator== (Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmpeq_pd (a, b)); }
// Unordered: NaN compares unequal to everything, as with scalar doubles.
inline Vec2db operator!= (Vec2d a, Vec2d b) noexcept { return Vec2db (_mm_cmpneq_pd (a, b)); }

/** Per lane: a where the mask is set, else b. */
inline Vec2d select (Vec2db mask, Vec2d a, Vec2d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

inline Vec2d abs (Vec2d x) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), x); }
// min and max return b in a lane where either operand is NaN (the SSE rule).
inline Vec2d min (Vec2d a, Vec2d b) noexcept { return _mm_min_pd (a, b); }
inline Vec2d max (Vec2d a, Vec2d b) noexcept { return _mm_max_pd (a, b); }
inline Vec2d sqrt (Vec2d x) noexcept { return _mm_sqrt_pd (x); }

/** Set where the sign bit of the lane is set, which includes -0.0 and negative NaNs. */
inline Vec2db signBit (Vec2d x) noexcept
{
    // SSE2 has no 64-bit arithmetic shift: smear the sign within each high dword, then copy
    // the high dword over the low one.
    const __m128i high = _mm_srai_epi32 (_mm_castpd_si128 (x), 31);
    return Vec2db (_mm_castsi128_pd (_mm_shuffle_epi32 (high, _MM_SHUFFLE (3, 3, 1, 1))));
}

/** Flips the sign bit of x in the lanes where the mask is set. */
inline Vec2d flipSign (Vec2d x, Vec2db where) noexcept
{
    return _mm_xor_pd (x, _mm_and_pd (where, _mm_set1_pd (-0.0)));
}

/** (lane 1, lane 0). */
inline Vec2d swapLanes (Vec2d x) noexcept { return _mm_shuffle_pd (x, x, 1); }

[[nodiscard]] inline double horizontalAdd (Vec2d x) noexcept
{
    return _mm_cvtsd_f64 (_mm_add_sd (x, _mm_unpackhi_pd (x, x)));
}

/** Four doubles; only used as the element type of the wide buffer lists. */
class alignas (32) Vec4d
{
public:
    static constexpr int size() noexcept { return 4; }

    double v[4] = {};
};

/** Eight doubles; only used as the element type of the wide buffer lists. */
class alignas (64) Vec8d
{
public:
    static constexpr int size() noexcept { return 8; }

    double v[8] = {};
};

#include "Vec2dMath.h"

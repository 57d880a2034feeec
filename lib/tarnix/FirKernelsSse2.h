#pragma once

#include <emmintrin.h>

namespace tarnix
{

namespace detail
{

/** A symmetric FIR of even length 2M, evaluated two outputs per SSE2 register:
    y[j] = sum over i < M of g[i] (x[j - i] + x[j - (2M - 1) + i]).
    x points at the newest input of output 0; gPairs holds each of the M unique taps twice.
    The sink receives pairs (j, y[j], y[j + 1]) and, for an odd count, a last single value. */
template <int fixedOrder, typename Sink>
inline void symmetricFir (const double* x, int count, const double* gPairs, int runtimeOrder, Sink& sink) noexcept
{
    const int order = fixedOrder > 0 ? fixedOrder : runtimeOrder;
    const int back = 2 * order - 1;
    int j = 0;

    for (; j + 8 <= count; j += 8)
    {
        __m128d a0 = _mm_setzero_pd();
        __m128d a1 = _mm_setzero_pd();
        __m128d a2 = _mm_setzero_pd();
        __m128d a3 = _mm_setzero_pd();
        const double* p = x + j;
        const double* q = x + j - back;

        for (int i = 0; i < order; ++i)
        {
            const __m128d g = _mm_load_pd (gPairs + 2 * i);
            const double* pp = p - i;
            const double* qi = q + i;
            a0 = _mm_add_pd (a0, _mm_mul_pd (g, _mm_add_pd (_mm_loadu_pd (pp), _mm_loadu_pd (qi))));
            a1 = _mm_add_pd (a1, _mm_mul_pd (g, _mm_add_pd (_mm_loadu_pd (pp + 2), _mm_loadu_pd (qi + 2))));
            a2 = _mm_add_pd (a2, _mm_mul_pd (g, _mm_add_pd (_mm_loadu_pd (pp + 4), _mm_loadu_pd (qi + 4))));
            a3 = _mm_add_pd (a3, _mm_mul_pd (g, _mm_add_pd (_mm_loadu_pd (pp + 6), _mm_loadu_pd (qi + 6))));
        }

        sink.pair (j, a0);
        sink.pair (j + 2, a1);
        sink.pair (j + 4, a2);
        sink.pair (j + 6, a3);
    }

    // The remainder sums in the same order as the loop above, so every output is bit-identical
    // wherever a block boundary falls.
    for (; j + 2 <= count; j += 2)
    {
        __m128d a0 = _mm_setzero_pd();
        const double* p = x + j;
        const double* q = x + j - back;

        for (int i = 0; i < order; ++i)
            a0 = _mm_add_pd (a0, _mm_mul_pd (_mm_load_pd (gPairs + 2 * i), _mm_add_pd (_mm_loadu_pd (p - i), _mm_loadu_pd (q + i))));

        sink.pair (j, a0);
    }

    if (j < count)
    {
        double acc = 0.0;

        for (int i = 0; i < order; ++i)
            acc += gPairs[2 * i] * (x[j - i] + x[j - back + i]);

        sink.single (j, acc);
    }
}

} // namespace detail

} // namespace tarnix

#pragma once

// Part of Dsp.cpp: the gain passes of the AVX2 kernel, with fused multiply-adds.

#include "DspKernels.h"

#include <sonra/WideMath.h>

namespace
{
// The linked levels of the envelope outputs, two samples at a time; with linkSettled the
// link is at its fixed point and stays as it is.
template <bool linkSettled>
__attribute__ ((target ("avx2,fma"))) inline void linkedLevelsAvx2 (GainStage& g, const Vec2d* values, Vec2d* levels, int n) noexcept
{
    using namespace sonra::wide;
    const __m256d toDb = combine (g.toDb, g.toDb);
    int i = 0;
    for (; i + 1 < n; i += 2)
    {
        const __m256d e = _mm256_max_pd (load (values + i), _mm256_setzero_pd());
        const __m256d levelDb = _mm256_mul_pd (toDb, log (_mm256_add_pd (e, set1 (logFloor))));

        __m256d link;
        if constexpr (linkSettled)
        {
            link = combine (g.link, g.link);
        }
        else
        {
            const Vec2d first = g.linkTarget + g.s * (g.link - g.linkTarget);
            g.link = g.linkTarget + g.s * (first - g.linkTarget);
            link = combine (first, g.link);
        }
        const __m256d mean = _mm256_mul_pd (_mm256_add_pd (levelDb, _mm256_permute_pd (levelDb, 0x5)), set1 (0.5));
        store (levels + i, _mm256_add_pd (levelDb, _mm256_mul_pd (link, _mm256_sub_pd (mean, levelDb))));
    }
    for (; i < n; ++i)
        levels[i] = g.linked (values[i]);
}

// The curve pass of the AVX2 and AVX-512 kernels: values[i] = the gain in dB at levels[i],
// two samples at a time where the curve allows it.
template <class CurveAt>
__attribute__ ((target ("avx2,fma"))) inline void curvePassAvx2 (const Vec2d* levels, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide;
    int i = 0;
    if constexpr (EvaluatesPairs<std::decay_t<CurveAt>>::value)
    {
        const int numPairs = n / 2;
        typename std::decay_t<decltype (curveAt.curve)>::PairTerms terms;
        if (numPairs > 0 && curveAt.inOneSegment (levels, 2 * numPairs, terms))
        {
            for (; i + 1 < n; i += 2)
            {
                const __m256d linkedDb = load (levels + i);
                store (values + i, _mm256_min_pd (_mm256_sub_pd (curveAt.pair (terms, linkedDb), linkedDb), _mm256_set1_pd (maxGainDb)));
            }
        }
        for (; i + 1 < n; i += 2)
        {
            const __m256d linkedDb = load (levels + i);
            store (values + i, _mm256_min_pd (_mm256_sub_pd (curveAt.pair (linkedDb), linkedDb), _mm256_set1_pd (maxGainDb)));
        }
    }
    for (; i < n; ++i)
        values[i] = min (curveAt (levels[i]) - levels[i], Vec2d (maxGainDb));
}

// The level and gain meters over a chunk, the level in the low half of a register and the
// gain in the high half. A meter's step y <- (y - x) s + x waits on the step before; four
// steps at a time, as y <- s^4 y + (1 - s) (((x0 s + x1) s + x2) s + x3), wait on one
// multiply-add per four samples. The meters only show, so rounding differently from the
// step-by-step form does not matter.
__attribute__ ((target ("avx2,fma"))) inline void metersAvx2 (GainStage& g, const Vec2d* levels, const Vec2d* gains, int n) noexcept
{
    using namespace sonra::wide;
    const __m256d s = combine (g.s, g.s);
    const __m256d s4 = _mm256_mul_pd (_mm256_mul_pd (s, s), _mm256_mul_pd (s, s));
    const __m256d oneMinusS = _mm256_sub_pd (set1 (1.0), s);
    __m256d meters = combine (g.level, g.gain);

    int i = 0;
    for (; i + 3 < n; i += 4)
    {
        __m256d sum = combine (levels[i], gains[i]);
        for (int k = 1; k < 4; ++k)
            sum = _mm256_add_pd (_mm256_mul_pd (sum, s), combine (levels[i + k], gains[i + k]));
        meters = _mm256_add_pd (_mm256_mul_pd (s4, meters), _mm256_mul_pd (oneMinusS, sum));
    }

    g.level = lowHalf (meters);
    g.gain = highHalf (meters);
    for (; i < n; ++i)
    {
        g.level = toVumeter (g.level, levels[i], g.s);
        g.gain = toVumeter (g.gain, gains[i], g.s);
    }
}

// Two samples per step in four-lane registers where the work allows it (log, link, curve,
// exp). The meters' recursions, which nothing in the signal path waits for, run in the last
// pass, where they overlap with exp; a stereo link that has reached its target is a fixed
// point and is not recomputed. Same operations per lane, with fused multiply-adds: within
// rounding of the SSE2 passes.
template <class CurveAt>
__attribute__ ((flatten, target ("avx2,fma"))) void runGainPassesAvx2 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide;
    auto g = stage;
    ChunkScratch levelScratch;
    auto* const levels = levelScratch.get();

    if (linkIsSettled (g))
        linkedLevelsAvx2<true> (g, values, levels, n);
    else
        linkedLevelsAvx2<false> (g, values, levels, n);

    curvePassAvx2 (levels, values, n, curveAt);

    int i = 0;
    for (; i + 1 < n; i += 2)
        store (io + i, _mm256_mul_pd (load (io + i), exp (_mm256_mul_pd (load (values + i), set1 (dbToGain)))));
    for (; i < n; ++i)
        io[i] = GainStage::applied (io[i], values[i]);

    metersAvx2 (g, levels, values, n);
    stage = g;
}
} // namespace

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
    {
        const __m256d gainDb = load (values + i);
        store (io + i, _mm256_mul_pd (load (io + i), exp (_mm256_mul_pd (gainDb, set1 (dbToGain)))));
        g.level = toVumeter (toVumeter (g.level, levels[i], g.s), levels[i + 1], g.s);
        g.gain = toVumeter (toVumeter (g.gain, lowHalf (gainDb), g.s), highHalf (gainDb), g.s);
    }
    for (; i < n; ++i)
    {
        io[i] = GainStage::applied (io[i], values[i]);
        g.level = toVumeter (g.level, levels[i], g.s);
        g.gain = toVumeter (g.gain, values[i], g.s);
    }

    stage = g;
}
} // namespace

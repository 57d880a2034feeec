#pragma once

// Part of Dsp.cpp: the gain passes of the AVX-512 kernel, which finishes each pass with the
// AVX2 kernel's code.

#include "DspKernelsAvx2.h"

#include <sonra/WideMath.h>

namespace
{
#define VELMORA_AVX512 __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq")))

// linkedLevelsAvx2() four samples at a time in eight-lane registers.
template <bool linkSettled>
VELMORA_AVX512 inline void linkedLevelsAvx512 (GainStage& g, const Vec2d* values, Vec2d* levels, int n) noexcept
{
    using namespace sonra::wide8;
    const __m512d toDb = combine (g.toDb, g.toDb, g.toDb, g.toDb);
    const __m512d settledLink = combine (g.link, g.link, g.link, g.link);
    int i = 0;
    for (; i + 3 < n; i += 4)
    {
        const __m512d e = _mm512_maskz_max_pd (0xff, load (values + i), _mm512_setzero_pd());
        const __m512d levelDb = _mm512_mul_pd (toDb, log (_mm512_add_pd (e, set1 (logFloor))));

        __m512d link = settledLink;
        if constexpr (!linkSettled)
        {
            Vec2d links[4];
            for (auto& l : links)
                l = g.link = g.linkTarget + g.s * (g.link - g.linkTarget);
            link = combine (links[0], links[1], links[2], links[3]);
        }
        const __m512d mean = _mm512_mul_pd (_mm512_add_pd (levelDb, _mm512_maskz_permute_pd (0xff, levelDb, 0x55)), set1 (0.5));
        store (levels + i, _mm512_add_pd (levelDb, _mm512_mul_pd (link, _mm512_sub_pd (mean, levelDb))));
    }
    for (; i < n; ++i)
        levels[i] = g.linked (values[i]);
}

// curvePassAvx2() four samples at a time where the curve allows it, with the meters' two
// recursions. They wait on themselves every sample and so take longer than exp per sample;
// here they run beside the heavier curve work, and the exp pass is left to its own.
template <class CurveAt>
VELMORA_AVX512 inline void curvePassAvx512 (GainStage& g, const Vec2d* levels, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide8;
    int i = 0;
    if constexpr (EvaluatesPairs<std::decay_t<CurveAt>>::value)
    {
        for (; i + 3 < n; i += 4)
        {
            const __m512d linkedDb = load (levels + i);
            store (values + i, _mm512_maskz_min_pd (0xff, _mm512_sub_pd (curveAt.quad (linkedDb), linkedDb), set1 (maxGainDb)));
            for (int k = 0; k < 4; ++k)
            {
                g.level = toVumeter (g.level, levels[i + k], g.s);
                g.gain = toVumeter (g.gain, values[i + k], g.s);
            }
        }
    }
    curvePassAvx2 (levels + i, values + i, n - i, curveAt);
    for (; i < n; ++i)
    {
        g.level = toVumeter (g.level, levels[i], g.s);
        g.gain = toVumeter (g.gain, values[i], g.s);
    }
}

// The AVX2 passes with AVX-512's 32 registers, the level, curve and gain passes four samples
// at a time in eight-lane registers.
template <class CurveAt>
__attribute__ ((flatten)) VELMORA_AVX512 void runGainPassesAvx512 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide8;
    auto g = stage;
    ChunkScratch levelScratch;
    auto* const levels = levelScratch.get();

    if (linkIsSettled (g))
        linkedLevelsAvx512<true> (g, values, levels, n);
    else
        linkedLevelsAvx512<false> (g, values, levels, n);

    curvePassAvx512 (g, levels, values, n, curveAt);

    int i = 0;
    for (; i + 3 < n; i += 4)
        store (io + i, _mm512_mul_pd (load (io + i), exp (_mm512_mul_pd (load (values + i), set1 (dbToGain)))));
    for (; i < n; ++i)
        io[i] = GainStage::applied (io[i], values[i]);

    stage = g;
}

#undef VELMORA_AVX512
} // namespace

#pragma once

// Part of Dsp.cpp, the only file that includes it (hence the unnamed namespace): what the
// engine's sample-loop kernels share.

#include "Decibels.h"
#include "Dsp.h"

#include <immintrin.h>
#include <type_traits>

namespace
{
constexpr double maxGainDb = VelmoraAudioProcessor::Dsp::maxGainDb;

// The passes over the samples run over chunks of at most this many samples.
constexpr int maxChunk = 64;

/** Room for the samples of one chunk. Plain doubles: an array of Vec2d would be zeroed by its
    constructor at every call, which costs more than a short pass. */
struct alignas (64) ChunkScratch
{
    double raw[2 * maxChunk];

    [[nodiscard]] Vec2d* get() noexcept { return reinterpret_cast<Vec2d*> (raw); }
};

// The AVX2 kernel runs the attack network over spans of at most this many samples.
constexpr int maxSpan = 512;

/** Room for the attack network's outputs over one span, as ChunkScratch. */
struct alignas (64) SpanScratch
{
    double raw[2 * maxSpan];

    [[nodiscard]] Vec2d* get() noexcept { return reinterpret_cast<Vec2d*> (raw); }
};

/** A prepared curve without odd lanes, which the AVX2 kernel can evaluate two samples at a time. */
template <int numKnots>
struct PlainCurve
{
    const sonra::PreparedCurve<numKnots>& curve;

    Vec2d operator() (Vec2d level) const noexcept { return curve.template evaluate<false> (level); }
    __attribute__ ((target ("avx2,fma"))) __m256d pair (__m256d levels) const noexcept { return curve.evaluatePair (levels); }
    __attribute__ ((target ("avx2,fma"))) __m256d pair (const typename sonra::PreparedCurve<numKnots>::PairTerms& terms, __m256d levels) const noexcept { return curve.evaluatePair (terms, levels); }

    /** True if each lane's levels[0, n) lie in one segment of the curve, whose terms then go
        to terms. The envelope moves slowly, so a chunk mostly does, and evaluatePair() then
        needs no per-sample segment search or gathering. */
    __attribute__ ((target ("avx2,fma"))) bool inOneSegment (const Vec2d* levels, int n, typename sonra::PreparedCurve<numKnots>::PairTerms& terms) const noexcept
    {
        __m128d lowest = levels[0], highest = levels[0], unordered = _mm_setzero_pd();
        for (int i = 1; i < n; ++i)
        {
            lowest = _mm_min_pd (lowest, levels[i]);
            highest = _mm_max_pd (highest, levels[i]);
            unordered = _mm_or_pd (unordered, _mm_cmpunord_pd (levels[i], levels[i]));
        }
        // A NaN level takes the search, which sends it where evaluate() does.
        unordered = _mm_or_pd (unordered, _mm_cmpunord_pd (levels[0], levels[0]));
        if (_mm_movemask_pd (unordered) != 0)
            return false;

        const Vec2d lo (lowest), hi (highest);
        const auto index0 = curve.segmentIndex (0, lo[0]);
        const auto index1 = curve.segmentIndex (1, lo[1]);
        if (index0 != curve.segmentIndex (0, hi[0]) || index1 != curve.segmentIndex (1, hi[1]))
            return false;

        terms = curve.pairTerms (index0, index1);
        return true;
    }
    __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq"))) __m512d quad (__m512d levels) const noexcept { return curve.evaluateQuad (levels); }
};

template <class CurveAt>
struct EvaluatesPairs : std::false_type
{
};

template <int numKnots>
struct EvaluatesPairs<PlainCurve<numKnots>> : std::true_type
{
};

/** The steps after the envelope: level in dB, stereo link, meters, curve and gain. */
struct GainStage
{
    Vec2d link, level, gain;
    Vec2d s, linkTarget, toDb;

    /** The level in dB with the stereo link applied; the level meter is left to the caller. */
    Vec2d linked (Vec2d envelopeOutput) noexcept
    {
        // The envelope can dip just below zero after a falling edge; that is silence, not NaN.
        const auto e = max (envelopeOutput, Vec2d (0.0));
        const auto levelDb = toDb * log (e + Vec2d (logFloor));

        link = linkTarget + s * (link - linkTarget);
        const auto mean = (levelDb + swapLanes (levelDb)) * Vec2d (0.5);
        return levelDb + link * (mean - levelDb);
    }

    Vec2d linkedLevel (Vec2d envelopeOutput) noexcept
    {
        const auto linkedDb = linked (envelopeOutput);
        level = toVumeter (level, linkedDb, s);
        return linkedDb;
    }

    template <class CurveAt>
    Vec2d gainOf (Vec2d linkedDb, CurveAt& curveAt) noexcept
    {
        const auto gainDb = min (curveAt (linkedDb) - linkedDb, Vec2d (maxGainDb));
        gain = toVumeter (gain, gainDb, s);
        return gainDb;
    }

    static Vec2d applied (Vec2d x, Vec2d gainDb) noexcept { return x * exp (gainDb * Vec2d (dbToGain)); }

    // A whole sample step is one long chain of dependent operations, too long for the
    // processor to overlap with the next sample's; in passes over a chunk each pass is short
    // enough per sample that several samples are in flight at once. values holds the envelope
    // outputs on entry.
    template <class CurveAt>
    void runPasses (Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = linkedLevel (values[i]);
        for (int i = 0; i < n; ++i)
            values[i] = gainOf (values[i], curveAt);
        for (int i = 0; i < n; ++i)
            io[i] = applied (io[i], values[i]);
    }
};

inline bool linkIsSettled (const GainStage& g) noexcept
{
    const Vec2d step = g.linkTarget + g.s * (g.link - g.linkTarget);
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castpd_si128 (step), _mm_castpd_si128 (g.link))) == 0xffff;
}
} // namespace

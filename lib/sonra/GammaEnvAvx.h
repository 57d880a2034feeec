#pragma once

#include "GammaEnv.h"

#include <immintrin.h>

namespace sonra
{

/** The envelope follower's two halves over blocks of samples, in 256-bit AVX registers.

    GammaEnv<Vec2d> keeps its stages stage-major, so one 256-bit register holds stage k of two
    neighbouring sets, both lanes: the four sets of a network take two registers per stage
    instead of four. Every lane sees the operations of GammaEnv::attack() and release() in the
    same order, without fused multiply-adds, so the results have the same bits; only the
    instruction count and with it the time per sample drop.

    Call these only where isSupported() says so; the build's baseline stays SSE2.
*/
struct GammaEnvAvx
{
    using Env = GammaEnv<Vec2d>;

    /** True if the processor and the operating system support AVX. */
    [[nodiscard]] static bool isSupported() noexcept { return __builtin_cpu_supports ("avx"); }

    /** output[i] = envelope.attack (input[i]) for i < numSamples; output may be input. */
    __attribute__ ((target ("avx"))) static void attack (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        Network network (envelope.attackStages, envelope.attackMults, envelope.attackExtra, envelope.attackExtraMult);
        const __m128d rms = _mm_cmpneq_pd (envelope.metric, _mm_setzero_pd());

        for (int i = 0; i < numSamples; ++i)
            output[i] = network.run (detect (input[i], rms));
        network.store (envelope.attackStages, envelope.attackExtra);
    }

    /** io[i] = envelope.release (io[i]) for i < numSamples. */
    __attribute__ ((target ("avx"))) static void release (Env& envelope, Vec2d* io, int numSamples) noexcept
    {
        Network network (envelope.releaseStages, envelope.releaseMults, envelope.releaseExtra, envelope.releaseExtraMult);
        __m128d output = envelope.output;

        for (int i = 0; i < numSamples; ++i)
            io[i] = network.release (io[i], output);
        network.store (envelope.releaseStages, envelope.releaseExtra);
        envelope.output = output;
    }

    /** output[i] = envelope.process (input[i]) for i < numSamples; output may be input.

        The attack network runs two samples ahead of the release network, so that its work
        fills the time the release network spends waiting on its hold switch.
    */
    __attribute__ ((target ("avx"))) static void process (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        Network attackNetwork (envelope.attackStages, envelope.attackMults, envelope.attackExtra, envelope.attackExtraMult);
        Network releaseNetwork (envelope.releaseStages, envelope.releaseMults, envelope.releaseExtra, envelope.releaseExtraMult);
        const __m128d rms = _mm_cmpneq_pd (envelope.metric, _mm_setzero_pd());
        __m128d previous = envelope.output;

        // pending0 and pending1: the attack outputs of samples i and i + 1.
        __m128d pending0 = _mm_setzero_pd(), pending1 = _mm_setzero_pd();
        if (numSamples > 0)
            pending0 = attackNetwork.run (detect (input[0], rms));
        if (numSamples > 1)
            pending1 = attackNetwork.run (detect (input[1], rms));

        int i = 0;
        for (; i + 2 < numSamples; ++i)
        {
            // input[i + 2] is read before output[i] is written: output may be input.
            const __m128d next = attackNetwork.run (detect (input[i + 2], rms));
            output[i] = releaseNetwork.release (pending0, previous);
            pending0 = pending1;
            pending1 = next;
        }
        for (; i < numSamples; ++i)
        {
            output[i] = releaseNetwork.release (pending0, previous);
            pending0 = pending1;
        }

        attackNetwork.store (envelope.attackStages, envelope.attackExtra);
        releaseNetwork.store (envelope.releaseStages, envelope.releaseExtra);
        envelope.output = previous;
    }

private:
    // The metric of GammaEnv::attack(): x squared in RMS lanes, |x| in peak lanes.
    __attribute__ ((target ("avx"))) static __m128d detect (__m128d x, __m128d rms) noexcept
    {
        return _mm_blendv_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), x), _mm_mul_pd (x, x), rms);
    }

    // One network: s01[k] holds stage k of sets 0 and 1, s23[k] of sets 2 and 3.
    struct Network
    {
        __attribute__ ((target ("avx"))) Network (const Vec2d (&stages)[4][4], const Vec2d (&mults)[4], Vec2d extraState, Vec2d extraMultiplier) noexcept
            : extra (extraState)
            , extraMult (extraMultiplier)
        {
            for (int k = 0; k < 4; ++k)
            {
                s01[k] = _mm256_loadu_pd (reinterpret_cast<const double*> (&stages[k][0]));
                s23[k] = _mm256_loadu_pd (reinterpret_cast<const double*> (&stages[k][2]));
            }
            m01 = _mm256_loadu_pd (reinterpret_cast<const double*> (&mults[0]));
            m23 = _mm256_loadu_pd (reinterpret_cast<const double*> (&mults[2]));
        }

        __attribute__ ((target ("avx"))) void store (Vec2d (&stages)[4][4], Vec2d& extraState) const noexcept
        {
            for (int k = 0; k < 4; ++k)
            {
                _mm256_storeu_pd (reinterpret_cast<double*> (&stages[k][0]), s01[k]);
                _mm256_storeu_pd (reinterpret_cast<double*> (&stages[k][2]), s23[k]);
            }
            extraState = extra;
        }

        __attribute__ ((target ("avx"))) static __m256d onePole (__m256d state, __m256d in, __m256d m) noexcept
        {
            return _mm256_add_pd (state, _mm256_mul_pd (m, _mm256_sub_pd (in, state)));
        }

        // GammaEnv's runNetwork: set inputs (in, old extra) and (old set 1, old set 0).
        __attribute__ ((target ("avx"))) __m128d run (__m128d in) noexcept
        {
            const __m256d oldLast01 = s01[3];
            const __m128d oldSet0 = _mm256_castpd256_pd128 (oldLast01);
            const __m128d oldExtra = extra;

            extra = _mm_add_pd (extra, _mm_mul_pd (extraMult, _mm_sub_pd (oldSet0, extra)));

            __m256d y01 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), oldExtra, 1);
            __m256d y23 = _mm256_permute2f128_pd (oldLast01, oldLast01, 0x01);
            for (int k = 0; k < 4; ++k)
            {
                y01 = onePole (s01[k], y01, m01);
                y23 = onePole (s23[k], y23, m23);
                s01[k] = y01;
                s23[k] = y23;
            }

            const __m128d set0 = _mm256_castpd256_pd128 (y01);
            const __m128d set1 = _mm256_extractf128_pd (y01, 1);
            const __m128d set2 = _mm256_castpd256_pd128 (y23);
            const __m128d set3 = _mm256_extractf128_pd (y23, 1);
            return _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_add_pd (set0, set1), set2), set3), extra);
        }

        // The release network's step with the hold switch of GammaEnv::release(); output is
        // the previous output on entry and the new one on return.
        __attribute__ ((target ("avx"))) __m128d release (__m128d a, __m128d& output) noexcept
        {
            const __m128d released = run (a);
            const __m128d mask = _mm_cmpge_pd (a, output);
            hold (mask, a);
            output = _mm_blendv_pd (released, a, mask);
            return output;
        }

        // Every stage and the extra stage take a where the mask is set.
        __attribute__ ((target ("avx"))) void hold (__m128d mask, __m128d a) noexcept
        {
            const __m256d wideMask = _mm256_insertf128_pd (_mm256_castpd128_pd256 (mask), mask, 1);
            const __m256d wideA = _mm256_insertf128_pd (_mm256_castpd128_pd256 (a), a, 1);
            for (int k = 0; k < 4; ++k)
            {
                s01[k] = _mm256_blendv_pd (s01[k], wideA, wideMask);
                s23[k] = _mm256_blendv_pd (s23[k], wideA, wideMask);
            }
            extra = _mm_blendv_pd (extra, a, mask);
        }

        __m256d s01[4], s23[4];
        __m256d m01, m23;
        __m128d extra, extraMult;
    };
};

} // namespace sonra

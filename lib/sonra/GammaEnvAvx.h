#pragma once

#include "GammaEnv.h"

#include <immintrin.h>

#include <algorithm>

namespace sonra
{

/** The envelope follower's two halves over blocks of samples, in 256-bit AVX registers.

    GammaEnv<Vec2d> keeps its stages stage-major, so one 256-bit register holds stage k of two
    neighbouring sets, both lanes: the four sets of a network take two registers per stage
    instead of four. Every lane sees the operations of GammaEnv::attack() and release() in the
    same order, so attack(), release() and process() give the same bits; only the instruction
    count and with it the time per sample drop. processFma() and processAvx512() are process()
    with the one-pole updates fused into multiply-adds: one rounding less per update and a
    shorter chain from one sample's state to the next, so they agree with GammaEnv within
    rounding rather than bit for bit.

    Call these only where bristo::canUse() says so: attack(), release() and process() need
    SimdLevel::avx, processFma() avx2 and processAvx512() avx512. The build's baseline stays
    SSE2.
*/
struct GammaEnvAvx
{
    using Env = GammaEnv<Vec2d>;

    /** output[i] = envelope.attack (input[i]) for i < numSamples; output may be input.

        The network's updates run skewed in time (see SkewedNetwork), so that one step's
        updates do not wait on each other: the same operations on the same values as a
        sample at a time, in another order.
    */
    __attribute__ ((target ("avx"))) static void attack (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        SkewedNetwork network (envelope.attackStages, envelope.attackMults, envelope.attackExtra, envelope.attackExtraMult);
        network.run (Detected{ input, _mm_cmpneq_pd (envelope.metric, _mm_setzero_pd()) }, output, numSamples);
        network.store (envelope.attackStages, envelope.attackExtra);
    }

    /** io[i] = envelope.release (io[i]) for i < numSamples.

        While the level falls the hold switch stays open, and the release network is a plain
        filter that can run skewed in time as the attack network does. A span that starts
        with the switch open is run so on a guess that it stays open, then checked sample by
        sample against the switch's condition; where it would have closed, the samples before
        run again by themselves and the rest a sample at a time. Either way the bits are those
        of the sample steps.
    */
    __attribute__ ((target ("avx"))) static void release (Env& envelope, Vec2d* io, int numSamples) noexcept
    {
        for (int start = 0; start < numSamples; start += maxGuessedSpan)
            releaseSpan (envelope, io + start, std::min (maxGuessedSpan, numSamples - start));
    }

    /** output[i] = envelope.process (input[i]) for i < numSamples; output may be input.

        The attack network runs two samples ahead of the release network, so that its work
        fills the time the release network spends waiting on its hold switch.
    */
    __attribute__ ((target ("avx"))) static void process (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        Network attackNetwork (envelope.attackStages, envelope.attackMults, envelope.attackExtra, envelope.attackExtraMult);
        WideRelease releaseNetwork (envelope);
        const __m128d rms = _mm_cmpneq_pd (envelope.metric, _mm_setzero_pd());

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
            output[i] = releaseNetwork.step (pending0);
            pending0 = pending1;
            pending1 = next;
        }
        for (; i < numSamples; ++i)
        {
            output[i] = releaseNetwork.step (pending0);
            pending0 = pending1;
        }

        attackNetwork.store (envelope.attackStages, envelope.attackExtra);
        releaseNetwork.store (envelope);
    }

    /** process() with fused multiply-adds. */
    __attribute__ ((target ("avx2,fma"), flatten)) static void processFma (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        process (envelope, input, output, numSamples);
    }

    /** attack() and release() with fused multiply-adds, as processFma() computes them. The
        skewed attack network starts and ends each call with a few masked steps, so it pays to
        run it over long spans. */
    __attribute__ ((target ("avx2,fma"), flatten)) static void attackFma (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        attack (envelope, input, output, numSamples);
    }

    __attribute__ ((target ("avx2,fma"), flatten)) static void releaseFma (Env& envelope, Vec2d* io, int numSamples) noexcept
    {
        release (envelope, io, numSamples);
    }

    /** processFma() compiled for AVX-512VL: the same 256-bit operations, but 32 registers
        hold both networks without spilling.
    */
    __attribute__ ((target ("avx2,fma,avx512f,avx512vl"), flatten)) static void processAvx512 (Env& envelope, const Vec2d* input, Vec2d* output, int numSamples) noexcept
    {
        process (envelope, input, output, numSamples);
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

        __m256d s01[4], s23[4];
        __m256d m01, m23;
        __m128d extra, extraMult;
    };

    // The spans that release() runs on a guess: long enough to pay for the skewed network's
    // first and last steps, short enough for a copy on the stack.
    static constexpr int minGuessedSpan = 32;
    static constexpr int maxGuessedSpan = 512;

    __attribute__ ((target ("avx"))) static void releaseSpan (Env& envelope, Vec2d* io, int numSamples) noexcept
    {
        if (numSamples >= minGuessedSpan && _mm_movemask_pd (_mm_cmpge_pd (io[0], envelope.output)) == 0)
        {
            // Plain doubles: an array of Vec2d would be zeroed by its constructor first.
            alignas (32) double attackedSamples[2 * maxGuessedSpan];
            auto* const attacked = reinterpret_cast<Vec2d*> (attackedSamples);
            std::copy (io, io + numSamples, attacked);

            SkewedNetwork network (envelope.releaseStages, envelope.releaseMults, envelope.releaseExtra, envelope.releaseExtraMult);
            network.run (Plain{ attacked }, io, numSamples);

            // The guess holds if no sample's attack output reaches the previous output.
            int open = 1;
            while (open < numSamples && _mm_movemask_pd (_mm_cmpge_pd (attacked[open], io[open - 1])) == 0)
                ++open;

            if (open == numSamples)
            {
                network.store (envelope.releaseStages, envelope.releaseExtra);
                envelope.output = io[numSamples - 1];
                return;
            }

            // The outputs before the sample where the switch closes are right, but the state
            // after them is not at hand. A long enough stretch of them runs again by itself,
            // skewed, which costs less than its sample steps; the rest goes a sample at a time.
            std::copy (attacked + open, attacked + numSamples, io + open);
            if (open >= minGuessedSpan)
            {
                SkewedNetwork again (envelope.releaseStages, envelope.releaseMults, envelope.releaseExtra, envelope.releaseExtraMult);
                again.run (Plain{ attacked }, io, open);
                again.store (envelope.releaseStages, envelope.releaseExtra);
                envelope.output = io[open - 1];
                stepSamples (envelope, io + open, numSamples - open);
                return;
            }
            std::copy (attacked, attacked + open, io);
        }

        stepSamples (envelope, io, numSamples);
    }

    __attribute__ ((target ("avx"))) static void stepSamples (Env& envelope, Vec2d* io, int numSamples) noexcept
    {
        WideRelease network (envelope);
        for (int i = 0; i < numSamples; ++i)
            io[i] = network.step (io[i]);
        network.store (envelope);
    }

    // The inputs of the skewed networks: the detector's metric of the input, or the samples
    // as they are.
    struct Detected
    {
        const Vec2d* input;
        __m128d rms;

        __attribute__ ((target ("avx"))) __m128d operator() (int i) const noexcept { return detect (input[i], rms); }
    };

    struct Plain
    {
        const Vec2d* input;

        __attribute__ ((target ("avx"))) __m128d operator() (int i) const noexcept { return input[i]; }
    };

    // A network (GammaEnv's runNetwork) with its one-pole updates skewed in time. Within a
    // sample the four stages of a set run in series and the sets feed each other with one
    // sample of delay, so a sample's updates form a long chain, and the processor can overlap
    // only a few samples' chains. Here step i updates stage k of set 0 for sample i - k, of
    // sets 1 and 3 for sample i - 3 - k, of set 2 for sample i - 6 - k, and the extra stage
    // for sample i - 3: every input an update needs was written by the step before, so the
    // updates of one step are independent. Sets 0 and 2 share registers, and so do sets 1
    // and 3, whose updates run for the same sample. A sample's output is summed at step
    // i = sample + depth.
    struct SkewedNetwork
    {
        static constexpr int depth = 9;
        static constexpr int ringSize = 8; // a ring of the last steps' stage outputs, at least depth - 3 long

        __attribute__ ((target ("avx"))) SkewedNetwork (const Vec2d (&stages)[4][4], const Vec2d (&mults)[4], Vec2d extraState, Vec2d extraMultiplier) noexcept
            : extra (extraState)
            , extraMult (extraMultiplier)
        {
            for (int k = 0; k < 4; ++k)
            {
                s02[k] = pair (stages[k][0], stages[k][2]);
                s13[k] = pair (stages[k][1], stages[k][3]);
            }
            m02 = pair (mults[0], mults[2]);
            m13 = pair (mults[1], mults[3]);
        }

        __attribute__ ((target ("avx"))) void store (Vec2d (&stages)[4][4], Vec2d& extraState) const noexcept
        {
            for (int k = 0; k < 4; ++k)
            {
                stages[k][0] = _mm256_castpd256_pd128 (s02[k]);
                stages[k][2] = _mm256_extractf128_pd (s02[k], 1);
                stages[k][1] = _mm256_castpd256_pd128 (s13[k]);
                stages[k][3] = _mm256_extractf128_pd (s13[k], 1);
            }
            extraState = extra;
        }

        /** output[i] = the network's output for inputAt (i), i < numSamples; output may be
            the input, which is read ahead of the output. */
        template <class Input>
        __attribute__ ((target ("avx"))) void run (const Input& inputAt, Vec2d* output, int numSamples) noexcept
        {
            // The first and last steps hold updates of samples outside the span; they are masked.
            const int numSteps = numSamples + depth;
            int i = 0;
            for (; i < std::min (depth, numSteps); ++i)
                step<true> (inputAt, output, i, numSamples);
            for (; i < numSamples; ++i)
                step<false> (inputAt, output, i, numSamples);
            for (; i < numSteps; ++i)
                step<true> (inputAt, output, i, numSamples);
        }

    private:
        __attribute__ ((target ("avx"))) static __m256d pair (__m128d low, __m128d high) noexcept
        {
            return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
        }

        __attribute__ ((target ("avx"))) static __m256d laneMask (bool low, bool high) noexcept
        {
            return _mm256_castsi256_pd (_mm256_set_epi64x (high ? -1 : 0, high ? -1 : 0, low ? -1 : 0, low ? -1 : 0));
        }

        // One step. With masked set, the updates of samples outside [0, n) leave their
        // states as they are and nothing of them is stored.
        template <bool masked, class Input>
        __attribute__ ((target ("avx"))) void step (const Input& inputAt, Vec2d* output, int i, int n) noexcept
        {
            const auto valid = [n] (int sample)
            { return !masked || (sample >= 0 && sample < n); };

            // Set 0 reads the input, set 2 the output of set 1; set 1 reads the extra stage,
            // set 3 and the extra stage the output of set 0.
            const __m128d in = valid (i) ? inputAt (i) : _mm_setzero_pd();
            const __m256d in02 = pair (in, _mm256_castpd256_pd128 (s13[3]));
            const __m256d in13 = pair (extra, _mm256_castpd256_pd128 (s02[3]));
            const __m128d newExtra = _mm_add_pd (extra, _mm_mul_pd (extraMult, _mm_sub_pd (_mm256_castpd256_pd128 (s02[3]), extra)));

            __m256d new02[4], new13[4];
            new02[0] = Network::onePole (s02[0], in02, m02);
            new13[0] = Network::onePole (s13[0], in13, m13);
            for (int k = 1; k < 4; ++k)
            {
                new02[k] = Network::onePole (s02[k], s02[k - 1], m02);
                new13[k] = Network::onePole (s13[k], s13[k - 1], m13);
            }

            if constexpr (masked)
            {
                for (int k = 0; k < 4; ++k)
                {
                    s02[k] = _mm256_blendv_pd (s02[k], new02[k], laneMask (valid (i - k), valid (i - 6 - k)));
                    s13[k] = _mm256_blendv_pd (s13[k], new13[k], laneMask (valid (i - 3 - k), valid (i - 3 - k)));
                }
                if (valid (i - 3))
                    extra = newExtra;
            }
            else
            {
                for (int k = 0; k < 4; ++k)
                {
                    s02[k] = new02[k];
                    s13[k] = new13[k];
                }
                extra = newExtra;
            }

            // set 0 + set 1 + set 2 - set 3 - extra, in GammaEnv's order, from the ring.
            if (valid (i - 3))
            {
                set0[(i - 3) % ringSize] = _mm256_castpd256_pd128 (s02[3]);
                extras[(i - 3) % ringSize] = extra;
            }
            if (valid (i - 6))
                sets13[(i - 6) % ringSize] = s13[3];
            const int sample = i - depth;
            if (sample >= 0 && valid (sample))
            {
                const auto slot = sample % ringSize;
                const __m256d s13Out = sets13[slot];
                const __m128d sum = _mm_add_pd (_mm_add_pd (set0[slot], _mm256_castpd256_pd128 (s13Out)), _mm256_extractf128_pd (s02[3], 1));
                output[sample] = _mm_sub_pd (_mm_sub_pd (sum, _mm256_extractf128_pd (s13Out, 1)), extras[slot]);
            }
        }

        __m256d s02[4], s13[4];
        __m256d m02, m13;
        __m128d extra, extraMult;
        __m128d set0[ringSize], extras[ringSize];
        __m256d sets13[ringSize];
    };

    // The release network with its hold switch, with the extra stage, the output and the
    // sums kept in both halves of a register: the switch's compare then needs no lane moves
    // on the way from one sample's output to the next sample's states.
    struct WideRelease
    {
        __attribute__ ((target ("avx"))) explicit WideRelease (const Env& envelope) noexcept
        {
            for (int k = 0; k < 4; ++k)
            {
                s01[k] = _mm256_loadu_pd (reinterpret_cast<const double*> (&envelope.releaseStages[k][0]));
                s23[k] = _mm256_loadu_pd (reinterpret_cast<const double*> (&envelope.releaseStages[k][2]));
            }
            m01 = _mm256_loadu_pd (reinterpret_cast<const double*> (&envelope.releaseMults[0]));
            m23 = _mm256_loadu_pd (reinterpret_cast<const double*> (&envelope.releaseMults[2]));
            extra = both (envelope.releaseExtra);
            extraMult = both (envelope.releaseExtraMult);
            output = both (envelope.output);
        }

        __attribute__ ((target ("avx"))) void store (Env& envelope) const noexcept
        {
            for (int k = 0; k < 4; ++k)
            {
                _mm256_storeu_pd (reinterpret_cast<double*> (&envelope.releaseStages[k][0]), s01[k]);
                _mm256_storeu_pd (reinterpret_cast<double*> (&envelope.releaseStages[k][2]), s23[k]);
            }
            envelope.releaseExtra = _mm256_castpd256_pd128 (extra);
            envelope.output = _mm256_castpd256_pd128 (output);
        }

        __attribute__ ((target ("avx"))) static __m256d both (__m128d x) noexcept
        {
            return _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), x, 1);
        }

        // GammaEnv::release(): the network on a, then the hold switch.
        __attribute__ ((target ("avx"))) __m128d step (__m128d attackOutput) noexcept
        {
            const __m256d a = both (attackOutput);
            const __m256d hold = _mm256_cmp_pd (a, output, _CMP_GE_OS);
            const int held = _mm256_movemask_pd (hold);

            // Held in both lanes, the switch overwrites every state and the output with a:
            // the network's results would be thrown away. Held in none, it changes nothing.
            // Either lasts for long runs of samples, so the branches are well predicted.
            if (held == 0xf)
            {
                for (int k = 0; k < 4; ++k)
                {
                    s01[k] = a;
                    s23[k] = a;
                }
                extra = a;
                output = a;
                return attackOutput;
            }

            const __m256d oldLast01 = s01[3];
            const __m256d oldExtra = extra;
            extra = Network::onePole (extra, _mm256_permute2f128_pd (oldLast01, oldLast01, 0x00), extraMult);

            // Set inputs (a, old extra) and (old set 1, old set 0).
            __m256d y01 = _mm256_blend_pd (a, oldExtra, 0xc);
            __m256d y23 = _mm256_permute2f128_pd (oldLast01, oldLast01, 0x01);
            for (int k = 0; k < 4; ++k)
            {
                y01 = Network::onePole (s01[k], y01, m01);
                y23 = Network::onePole (s23[k], y23, m23);
                s01[k] = y01;
                s23[k] = y23;
            }

            // set 0 + set 1 + set 2 - set 3 - extra in both halves; the first sum is
            // (set 0 + set 1, set 1 + set 0), the same value twice.
            const __m256d pairSum = _mm256_add_pd (y01, _mm256_permute2f128_pd (y01, y01, 0x01));
            const __m256d withSet2 = _mm256_add_pd (pairSum, _mm256_permute2f128_pd (y23, y23, 0x00));
            const __m256d released = _mm256_sub_pd (_mm256_sub_pd (withSet2, _mm256_permute2f128_pd (y23, y23, 0x11)), extra);

            if (held == 0)
            {
                output = released;
                return _mm256_castpd256_pd128 (output);
            }

            for (int k = 0; k < 4; ++k)
            {
                s01[k] = _mm256_blendv_pd (s01[k], a, hold);
                s23[k] = _mm256_blendv_pd (s23[k], a, hold);
            }
            extra = _mm256_blendv_pd (extra, a, hold);
            output = _mm256_blendv_pd (released, a, hold);
            return _mm256_castpd256_pd128 (output);
        }

        __m256d s01[4], s23[4];
        __m256d m01, m23, extra, extraMult, output;
    };
};

} // namespace sonra

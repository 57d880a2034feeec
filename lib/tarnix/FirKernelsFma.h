/*
 * Computes a symmetric FIR of 2 * order taps with AVX2 and fused multiply-adds: output j is the
 * sum over i < order of gPairs[2 * i] * (x[j - i] + x[j - (2 * order - 1) + i]). One template
 * handles short filters, and a macro generates two kernels for long ones. The entry points walk
 * the outputs in ascending order, widest blocks first and then narrower remainders, and hand
 * results to sink as pairs or a final single value. They keep no state between calls, so the
 * caller supplies the 2 * order - 1 inputs before x. gPairs must be 16-byte aligned and hold each
 * coefficient twice.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <immintrin.h>

namespace tarnix
{

namespace detail
{

/** symmetricFir() four outputs per register with fused multiply-adds, for the short filters
    of the upper stages (compiled for AVX2 alone and only called at bristo::SimdLevel::avx2
    and up). Every output is summed in the same order wherever it falls in a block. */
template <int fixedOrder, typename Sink>
__attribute__ ((target ("avx2,fma"))) inline void symmetricFirAvx2Short (const double* x, int count, const double* gPairs, int runtimeOrder, Sink& sink) noexcept
{
    // A positive fixedOrder turns the tap count into a compile-time constant, which is what allows
    // the tap loop to be unrolled completely; with fixedOrder 0 the run-time value is taken
    // instead. When fixedOrder is positive, runtimeOrder is ignored, so both have to agree or the
    // wrong number of taps is summed.
    const int order = fixedOrder > 0 ? fixedOrder : runtimeOrder;
    // Distance from the newest to the oldest input of one output. For order 7 it is 13: output j
    // adds x[j] + x[j - 13] for tap 0, x[j - 1] + x[j - 12] for tap 1, and so on to x[j - 6] + x[j
    // - 7] for tap 6, so 14 inputs need 7 multiplications. Output 0 therefore reads down to
    // x[-13], which must be valid memory.
    const int back = 2 * order - 1;
    // The three loops below share j, each continuing where the one before stopped. With count = 39
    // the wide loop covers outputs 0 to 31, the pair loop 32 to 37 and the last branch output 38.
    // With count = 0 none of them runs and sink is not called.
    int j = 0;

    // The newest input read in a pass is x[j + 15], at tap 0, so the condition also keeps the
    // loads from running past x[count - 1].
    for (; j + 16 <= count; j += 16)
    {
        // Four accumulators of four lanes each hold the 16 outputs. They do not depend on one
        // another, so the multiply-adds of one tap can overlap in the pipeline, while inside each
        // lane the taps are still added strictly one after the other. Splitting the taps of one
        // output over several accumulators here would change its rounding compared with the
        // remainder loops.
        __m256d a0 = _mm256_setzero_pd();
        __m256d a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd();
        __m256d a3 = _mm256_setzero_pd();
        // p starts at the newest input of output j and moves back with i, while q starts at the
        // oldest and moves forward. They end on neighbouring samples in the middle of the window,
        // so each input is used exactly once per output.
        const double* p = x + j;
        const double* q = x + j - back;

        // Unrolled whole (GCC stops short of it from 10 taps on by itself).
#pragma GCC unroll 16
        for (int i = 0; i < order; ++i)
        {
            // Reads only the first value of the coefficient pair and copies it to all four lanes.
            // The two-lane loop further down loads both values of the pair, so they have to be
            // equal for the two paths to agree.
            const __m256d g = _mm256_broadcast_sd (gPairs + 2 * i);
            const double* pp = p - i;
            const double* qq = q + i;
            // Lane k of a0 belongs to output j + k. Both windows slide forward with the output
            // index, so two plain loads line up without any shuffling. For j = 16, order 7 and i =
            // 2 the loads fetch x[14] to x[17] and x[5] to x[8]; lane 1 gets x[15] + x[6], just
            // what output 17 needs for tap 2. The loads are unaligned because the addresses move
            // by one sample per tap.
            a0 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp), _mm256_loadu_pd (qq)), a0);
            a1 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 4), _mm256_loadu_pd (qq + 4)), a1);
            a2 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 8), _mm256_loadu_pd (qq + 8)), a2);
            a3 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 12), _mm256_loadu_pd (qq + 12)), a3);
        }

        // sink takes two lanes at a time, so each register is split: the cast yields the low half,
        // the first two outputs, and the extract the high half, the next two. The index passed
        // along must match the half, as a1 starts at j + 4, a2 at j + 8 and a3 at j + 12.
        sink.pair (j, _mm256_castpd256_pd128 (a0));
        sink.pair (j + 2, _mm256_extractf128_pd (a0, 1));
        sink.pair (j + 4, _mm256_castpd256_pd128 (a1));
        sink.pair (j + 6, _mm256_extractf128_pd (a1, 1));
        sink.pair (j + 8, _mm256_castpd256_pd128 (a2));
        sink.pair (j + 10, _mm256_extractf128_pd (a2, 1));
        sink.pair (j + 12, _mm256_castpd256_pd128 (a3));
        sink.pair (j + 14, _mm256_extractf128_pd (a3, 1));
    }

    // At most 15 outputs are left here, so this loop runs at most seven times.
    for (; j + 2 <= count; j += 2)
    {
        __m128d a0 = _mm_setzero_pd();
        const double* p = x + j;
        const double* q = x + j - back;

        // Must walk the taps in the same ascending order, from a zero accumulator, as the wide
        // loop; otherwise an output could differ in its last bits depending on how the stream is
        // cut into calls. The aligned load is what demands a 16-byte aligned gPairs.
        for (int i = 0; i < order; ++i)
            a0 = _mm_fmadd_pd (_mm_load_pd (gPairs + 2 * i), _mm_add_pd (_mm_loadu_pd (p - i), _mm_loadu_pd (q + i)), a0);

        sink.pair (j, a0);
    }

    // One output remains when count is odd. It gets its own path because a two-lane load at tap 0
    // would also read x[count], one past the last input the caller has to provide.
    if (j < count)
    {
        __m128d acc = _mm_setzero_pd();

        // Scalar form of the same sum, fused as well: a separately rounded multiplication and
        // addition could give a different last bit than the vector loops.
        for (int i = 0; i < order; ++i)
            acc = _mm_fmadd_sd (_mm_load_sd (gPairs + 2 * i), _mm_add_sd (_mm_load_sd (x + j - i), _mm_load_sd (x + j - back + i)), acc);

        sink.single (j, _mm_cvtsd_f64 (acc));
    }
}
// The long filter next to the base rate, four outputs per register with fused multiply-adds.
//
// Blocks of 4 * numBlocks consecutive outputs are computed together. Their input windows for
// taps i and i + 4 overlap in all but one register per side, so the taps are walked in four
// interleaved strides (i = r, r + 4, r + 8, ...) and each step loads one new register per
// side. Successive steps of a stride rotate over four accumulator sets, enough independent
// chains to keep both multiply-add units busy despite their latency. Any block width and the
// two-lane remainder sum every output in exactly the same order, so the stream is
// bit-identical wherever a block boundary falls.
//
// The same code is compiled twice: for AVX2 (16 registers: two blocks fit) and for AVX2 with
// the 32 registers of AVX-512VL (four blocks fit, which halves the loads per output). Lambdas
// would not inherit the target attributes, hence the macros.
#define TARNIX_FIR_ROTATING_STEP(set)                                                       \
    {                                                                                       \
        const __m256d g = _mm256_broadcast_sd (gPairs + 2 * i);                             \
        _Pragma ("GCC unroll 8") for (int b = 0; b < numBlocks; ++b)                        \
            acc[set][b] = _mm256_fmadd_pd (g, _mm256_add_pd (pw[b], qw[b]), acc[set][b]);   \
                                                                                            \
        if ((i += 4) >= order)                                                              \
            break;                                                                          \
                                                                                            \
        _Pragma ("GCC unroll 8") for (int b = numBlocks - 1; b > 0; --b) pw[b] = pw[b - 1]; \
        pw[0] = _mm256_loadu_pd (p - i);                                                    \
        _Pragma ("GCC unroll 8") for (int b = 0; b + 1 < numBlocks; ++b) qw[b] = qw[b + 1]; \
        qw[numBlocks - 1] = _mm256_loadu_pd (q + i + 4 * (numBlocks - 1));                  \
    }

// Each expansion defines name##Block, which computes 4 * numBlocks outputs into y, and the driver
// called name. When i grows by 4, pw[b] must become the old pw[b - 1] and qw[b] the old qw[b + 1],
// hence the opposite shift directions and one fresh load per side. A step applies its tap before
// testing i, so std::min (4, order) keeps strides from starting beyond the last tap. The step is a
// bare block because its break has to leave the for (;;) loop. The remainder's k & 3 and the
// grouping of the final sum must mirror the block version.
#define TARNIX_FIR_DEFINE_ROTATING_KERNEL(name, targets, blocksPerStep)                                                                                            \
    template <int numBlocks>                                                                                                                                       \
    __attribute__ ((target (targets))) inline void name##Block (const double* p, const double* q, const double* gPairs, int order, __m256d* y) noexcept            \
    {                                                                                                                                                              \
        __m256d acc[4][(std::size_t) numBlocks];                                                                                                                   \
        _Pragma ("GCC unroll 8") for (int set = 0; set < 4; ++set)                                                                                                 \
            _Pragma ("GCC unroll 8") for (int b = 0; b < numBlocks; ++b) acc[set][b] = _mm256_setzero_pd();                                                        \
                                                                                                                                                                   \
        for (int r = 0; r < std::min (4, order); ++r)                                                                                                              \
        {                                                                                                                                                          \
            /* pw[b] holds x[j - i + 4b], qw[b] holds x[j - back + i + 4b]. */                                                                                     \
            __m256d pw[(std::size_t) numBlocks];                                                                                                                   \
            __m256d qw[(std::size_t) numBlocks];                                                                                                                   \
            _Pragma ("GCC unroll 8") for (int b = 0; b < numBlocks; ++b)                                                                                           \
            {                                                                                                                                                      \
                pw[b] = _mm256_loadu_pd (p - r + 4 * b);                                                                                                           \
                qw[b] = _mm256_loadu_pd (q + r + 4 * b);                                                                                                           \
            }                                                                                                                                                      \
                                                                                                                                                                   \
            for (int i = r;;)                                                                                                                                      \
            {                                                                                                                                                      \
                TARNIX_FIR_ROTATING_STEP (0)                                                                                                                       \
                TARNIX_FIR_ROTATING_STEP (1)                                                                                                                       \
                TARNIX_FIR_ROTATING_STEP (2)                                                                                                                       \
                TARNIX_FIR_ROTATING_STEP (3)                                                                                                                       \
            }                                                                                                                                                      \
        }                                                                                                                                                          \
                                                                                                                                                                   \
        _Pragma ("GCC unroll 8") for (int b = 0; b < numBlocks; ++b)                                                                                               \
            y[b] = _mm256_add_pd (_mm256_add_pd (acc[0][b], acc[1][b]), _mm256_add_pd (acc[2][b], acc[3][b]));                                                     \
    }                                                                                                                                                              \
                                                                                                                                                                   \
    template <typename Sink>                                                                                                                                       \
    __attribute__ ((target (targets))) inline void name (const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept                         \
    {                                                                                                                                                              \
        const int back = 2 * order - 1;                                                                                                                            \
        int j = 0;                                                                                                                                                 \
        __m256d y[blocksPerStep];                                                                                                                                  \
                                                                                                                                                                   \
        for (; j + 4 * blocksPerStep <= count; j += 4 * blocksPerStep)                                                                                             \
        {                                                                                                                                                          \
            name##Block<blocksPerStep> (x + j, x + j - back, gPairs, order, y);                                                                                    \
            _Pragma ("GCC unroll 8") for (int b = 0; b < blocksPerStep; ++b)                                                                                       \
            {                                                                                                                                                      \
                sink.pair (j + 4 * b, _mm256_castpd256_pd128 (y[b]));                                                                                              \
                sink.pair (j + 4 * b + 2, _mm256_extractf128_pd (y[b], 1));                                                                                        \
            }                                                                                                                                                      \
        }                                                                                                                                                          \
                                                                                                                                                                   \
        for (; j + 4 <= count; j += 4)                                                                                                                             \
        {                                                                                                                                                          \
            name##Block<1> (x + j, x + j - back, gPairs, order, y);                                                                                                \
            sink.pair (j, _mm256_castpd256_pd128 (y[0]));                                                                                                          \
            sink.pair (j + 2, _mm256_extractf128_pd (y[0], 1));                                                                                                    \
        }                                                                                                                                                          \
                                                                                                                                                                   \
        for (; j < count; j += 2)                                                                                                                                  \
        {                                                                                                                                                          \
            const bool single = j + 1 == count;                                                                                                                    \
            const double* p = x + j;                                                                                                                               \
            const double* q = x + j - back;                                                                                                                        \
            __m128d acc[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };                                                           \
                                                                                                                                                                   \
            for (int r = 0; r < std::min (4, order); ++r)                                                                                                          \
            {                                                                                                                                                      \
                for (int i = r, k = 0; i < order; i += 4, ++k)                                                                                                     \
                {                                                                                                                                                  \
                    const __m128d g = _mm_load_pd (gPairs + 2 * i);                                                                                                \
                    const __m128d term = single ? _mm_add_sd (_mm_load_sd (p - i), _mm_load_sd (q + i)) : _mm_add_pd (_mm_loadu_pd (p - i), _mm_loadu_pd (q + i)); \
                    acc[k & 3] = _mm_fmadd_pd (g, term, acc[k & 3]);                                                                                               \
                }                                                                                                                                                  \
            }                                                                                                                                                      \
                                                                                                                                                                   \
            const __m128d sum = _mm_add_pd (_mm_add_pd (acc[0], acc[1]), _mm_add_pd (acc[2], acc[3]));                                                             \
                                                                                                                                                                   \
            if (single)                                                                                                                                            \
                sink.single (j, _mm_cvtsd_f64 (sum));                                                                                                              \
            else                                                                                                                                                   \
                sink.pair (j, sum);                                                                                                                                \
        }                                                                                                                                                          \
    }

// The last argument is the number of four-output blocks per main pass: 8 outputs for AVX2, 16 for
// the AVX-512VL variant. Two blocks need 8 accumulators, 4 window registers, the coefficient and a
// temporary sum, 14 of 16 registers; four blocks need 16 + 8 + 2 = 26 of 32. For count = 39 the
// first kernel makes four passes and the second two, both reaching output 32; one single block,
// one pair and one single value finish either. In that last value only the low lane is loaded, so
// x[count] stays untouched.
TARNIX_FIR_DEFINE_ROTATING_KERNEL (symmetricFirAvx2, "avx2,fma", 2)
TARNIX_FIR_DEFINE_ROTATING_KERNEL (symmetricFirAvx512, "avx2,fma,avx512f,avx512vl", 4)

#undef TARNIX_FIR_DEFINE_ROTATING_KERNEL
#undef TARNIX_FIR_ROTATING_STEP

} // namespace detail

} // namespace tarnix

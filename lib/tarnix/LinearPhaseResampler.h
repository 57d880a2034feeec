#pragma once

#include "Fft.h"

#include <bristo/AlignedStorage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnix
{

namespace detail
{

/** Modified Bessel function of the first kind, order 0, by its power series
    I0(x) = sum ((x/2)^k / k!)^2; the terms fall fast enough for the window's beta (< 40). */
[[nodiscard]] inline double besselI0 (double x) noexcept
{
    const double q = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;

    for (int k = 1; k < 500; ++k)
    {
        term *= q / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;

        if (term < sum * 1.0e-17)
            break;
    }

    return sum;
}

/** Kaiser's beta for a stop band attenuation above 50 dB. */
[[nodiscard]] inline double kaiserBeta (double attenuationDb) noexcept
{
    return 0.1102 * (attenuationDb - 8.7);
}

/** Half-band order M (the filter spans -2M .. 2M with 2M nonzero side taps) for a transition
    width given as a fraction of the filter's own sample rate: Kaiser's length estimate
    N - 1 = (A - 7.95) / (14.36 df). */
[[nodiscard]] inline int kaiserHalfBandOrder (double transitionWidth, double attenuationDb) noexcept
{
    const double span = (attenuationDb - 7.95) / (14.36 * transitionWidth);
    return std::max (1, static_cast<int> (std::ceil (span / 4.0)));
}

/** The 2M nonzero side taps of a Kaiser-windowed half-band low-pass (cut-off at a quarter of
    its sample rate), in time order: entry i sits at offset 2i - (2M - 1) from the centre,
    whose own tap is 0.5. The taps are scaled to sum to exactly 0.5, so the DC gain is 1;
    every other off-centre tap is zero by construction and is not stored. */
[[nodiscard]] inline std::vector<double> kaiserHalfBand (int order, double beta)
{
    const int numTaps = 2 * order;
    const double i0Beta = besselI0 (beta);
    const double halfWidth = 2.0 * order;
    constexpr double pi = 3.14159265358979323846;

    std::vector<double> taps (static_cast<std::size_t> (numTaps));
    double sum = 0.0;

    // Filled from the centre outwards so that mirrored taps are bit-identical.
    for (int i = 0; i < order; ++i)
    {
        const int m = 2 * i + 1;
        const double r = m / halfWidth;
        const double window = besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        const double sinc = std::sin (0.5 * pi * m) / (pi * m);
        const double tap = sinc * window;
        taps[static_cast<std::size_t> (order - 1 - i)] = tap;
        taps[static_cast<std::size_t> (order + i)] = tap;
        sum += 2.0 * tap;
    }

    for (auto& tap : taps)
        tap *= 0.5 / sum;

    return taps;
}

/** Largest magnitude of a half-band's response from stopEdge to the Nyquist frequency
    (fractions of its rate), sampled pointsPerPeriod times per period of its fastest cosine.
    The cosines of the odd multiples follow cos ((m + 2) w) = 2 cos (2w) cos (m w) - cos ((m - 2) w),
    whose rounding error (about M ulp) stays far below the levels checked. */
[[nodiscard]] inline double halfBandStopBandPeak (const std::vector<double>& taps, double stopEdge, int pointsPerPeriod)
{
    constexpr double pi = 3.14159265358979323846;
    const int order = static_cast<int> (taps.size()) / 2;
    const double* side = taps.data() + order;
    const int numPoints = static_cast<int> (std::ceil ((0.5 - stopEdge) * pointsPerPeriod * (2 * order - 1))) + pointsPerPeriod;
    double peak = 0.0;

    for (int k = 0; k <= numPoints; ++k)
    {
        const double w = 2.0 * pi * (stopEdge + (0.5 - stopEdge) * k / numPoints);
        const double twoCos2w = 2.0 * std::cos (2.0 * w);
        double previous = std::cos (-w);
        double current = std::cos (w);
        double h = 0.5;

        for (int i = 0; i < order; ++i)
        {
            h += 2.0 * side[i] * current;
            const double next = twoCos2w * current - previous;
            previous = current;
            current = next;
        }

        peak = std::max (peak, std::abs (h));
    }

    return peak;
}

/** The shortest Kaiser half-band that reaches the attenuation over its stop band: Kaiser's
    formulas are only estimates at these extreme attenuations, so length and beta are checked
    against the evaluated response (with a 1 dB margin for the sampled peak). A coarse scan,
    which can only underestimate the peak, rejects most candidates cheaply. */
[[nodiscard]] inline std::vector<double> designHalfBand (double transitionWidth, double attenuationDb)
{
    const double stopEdge = 0.25 + 0.5 * transitionWidth;
    const double limit = std::pow (10.0, -(attenuationDb + 1.0) / 20.0);

    for (int order = std::max (1, kaiserHalfBandOrder (transitionWidth, attenuationDb) - 2);; ++order)
    {
        for (double designDb = attenuationDb; designDb <= attenuationDb + 16.0; designDb += 2.0)
        {
            auto taps = kaiserHalfBand (order, kaiserBeta (designDb));

            if (halfBandStopBandPeak (taps, stopEdge, 4) <= limit && halfBandStopBandPeak (taps, stopEdge, 16) <= limit)
                return taps;
        }
    }
}

/** designHalfBand() remembered per transition width, since every channel and every engine
    rebuild asks for the same few filters. Called at construction only, never on the audio
    thread. */
[[nodiscard]] inline std::vector<double> cachedHalfBand (double transitionWidth, double attenuationDb)
{
    static std::mutex mutex;
    static std::map<std::pair<double, double>, std::vector<double>> designs;

    const std::lock_guard<std::mutex> lock (mutex);
    const auto key = std::make_pair (transitionWidth, attenuationDb);
    auto found = designs.find (key);

    if (found == designs.end())
        found = designs.emplace (key, designHalfBand (transitionWidth, attenuationDb)).first;

    return found->second;
}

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

#if defined(__GNUC__) && defined(__x86_64__) && !defined(TARNIX_FIR_SSE2_ONLY)
// Define TARNIX_FIR_SSE2_ONLY to build without the AVX2 and AVX-512 kernels.
#define TARNIX_FIR_AVX2 1

/** True when the processor runs AVX2 and FMA, checked once. */
[[nodiscard]] inline bool cpuHasAvx2Fma() noexcept
{
    // The explicit init makes the check safe even from static initialisers.
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"));
    return supported;
}

/** symmetricFir() four outputs per register with fused multiply-adds, for the short filters
    of the upper stages (compiled for AVX2 alone and only called after cpuHasAvx2Fma()).
    Every output is summed in the same order wherever it falls in a block. */
template <int fixedOrder, typename Sink>
__attribute__ ((target ("avx2,fma"))) inline void symmetricFirAvx2Short (const double* x, int count, const double* gPairs, int runtimeOrder, Sink& sink) noexcept
{
    const int order = fixedOrder > 0 ? fixedOrder : runtimeOrder;
    const int back = 2 * order - 1;
    int j = 0;

    for (; j + 16 <= count; j += 16)
    {
        __m256d a0 = _mm256_setzero_pd();
        __m256d a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd();
        __m256d a3 = _mm256_setzero_pd();
        const double* p = x + j;
        const double* q = x + j - back;

        // Unrolled whole (GCC stops short of it from 10 taps on by itself).
#pragma GCC unroll 16
        for (int i = 0; i < order; ++i)
        {
            const __m256d g = _mm256_broadcast_sd (gPairs + 2 * i);
            const double* pp = p - i;
            const double* qq = q + i;
            a0 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp), _mm256_loadu_pd (qq)), a0);
            a1 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 4), _mm256_loadu_pd (qq + 4)), a1);
            a2 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 8), _mm256_loadu_pd (qq + 8)), a2);
            a3 = _mm256_fmadd_pd (g, _mm256_add_pd (_mm256_loadu_pd (pp + 12), _mm256_loadu_pd (qq + 12)), a3);
        }

        sink.pair (j, _mm256_castpd256_pd128 (a0));
        sink.pair (j + 2, _mm256_extractf128_pd (a0, 1));
        sink.pair (j + 4, _mm256_castpd256_pd128 (a1));
        sink.pair (j + 6, _mm256_extractf128_pd (a1, 1));
        sink.pair (j + 8, _mm256_castpd256_pd128 (a2));
        sink.pair (j + 10, _mm256_extractf128_pd (a2, 1));
        sink.pair (j + 12, _mm256_castpd256_pd128 (a3));
        sink.pair (j + 14, _mm256_extractf128_pd (a3, 1));
    }

    for (; j + 2 <= count; j += 2)
    {
        __m128d a0 = _mm_setzero_pd();
        const double* p = x + j;
        const double* q = x + j - back;

        for (int i = 0; i < order; ++i)
            a0 = _mm_fmadd_pd (_mm_load_pd (gPairs + 2 * i), _mm_add_pd (_mm_loadu_pd (p - i), _mm_loadu_pd (q + i)), a0);

        sink.pair (j, a0);
    }

    if (j < count)
    {
        __m128d acc = _mm_setzero_pd();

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

TARNIX_FIR_DEFINE_ROTATING_KERNEL (symmetricFirAvx2, "avx2,fma", 2)
TARNIX_FIR_DEFINE_ROTATING_KERNEL (symmetricFirAvx512, "avx2,fma,avx512f,avx512vl", 4)

#undef TARNIX_FIR_DEFINE_ROTATING_KERNEL
#undef TARNIX_FIR_ROTATING_STEP

/** True when the processor (and the system) runs AVX-512F and VL, checked once. */
[[nodiscard]] inline bool cpuHasAvx512Vl() noexcept
{
    static const bool supported = cpuHasAvx2Fma() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
    return supported;
}
#endif

/** Instruction sets the FIR kernels can use, in increasing order. */
enum class SimdLevel
{
    sse2,
    avx2,
    avx512
};

/** The widest instruction set this processor offers the FIR kernels. */
[[nodiscard]] inline SimdLevel bestSimdLevel() noexcept
{
#if TARNIX_FIR_AVX2
    if (cpuHasAvx512Vl())
        return SimdLevel::avx512;

    if (cpuHasAvx2Fma())
        return SimdLevel::avx2;
#endif
    return SimdLevel::sse2;
}

template <int fixedOrder, typename Sink>
inline void symmetricFirFor (SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
#if TARNIX_FIR_AVX2
    if constexpr (fixedOrder > 0)
    {
        if (level != SimdLevel::sse2)
        {
            symmetricFirAvx2Short<fixedOrder> (x, count, gPairs, order, sink);
            return;
        }
    }
    else
    {
        if (level == SimdLevel::avx512)
        {
            symmetricFirAvx512 (x, count, gPairs, order, sink);
            return;
        }

        if (level == SimdLevel::avx2)
        {
            symmetricFirAvx2 (x, count, gPairs, order, sink);
            return;
        }
    }
#else
    (void) level;
#endif
    symmetricFir<fixedOrder> (x, count, gPairs, order, sink);
}

/** Runs the symmetric FIR with the widest kernel the given level allows. The short filters
    of the upper stages, which run at the highest rates, get kernels with their length fixed
    at compile time so that the tap loop unrolls. */
template <typename Sink>
inline void runSymmetricFir (SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
    switch (order)
    {
        case 7:
            symmetricFirFor<7> (level, x, count, gPairs, order, sink);
            break;
        case 8:
            symmetricFirFor<8> (level, x, count, gPairs, order, sink);
            break;
        case 9:
            symmetricFirFor<9> (level, x, count, gPairs, order, sink);
            break;
        case 10:
            symmetricFirFor<10> (level, x, count, gPairs, order, sink);
            break;
        case 11:
            symmetricFirFor<11> (level, x, count, gPairs, order, sink);
            break;
        case 12:
            symmetricFirFor<12> (level, x, count, gPairs, order, sink);
            break;
        case 13:
            symmetricFirFor<13> (level, x, count, gPairs, order, sink);
            break;
        case 14:
            symmetricFirFor<14> (level, x, count, gPairs, order, sink);
            break;
        default:
            symmetricFirFor<0> (level, x, count, gPairs, order, sink);
            break;
    }
}

/** Stages up to this order (the short ones, with kernels of fixed length) always run the
    direct sums. */
inline constexpr int maxDirectOnlyOrder = 14;

/** Aligned sample storage that grows but never shrinks. */
inline void ensureSize (bristo::AlignedVector<double>& v, std::size_t n)
{
    if (v.size() < n)
        v.resize (n, 0.0);
}

/** The long symmetric FIR of runSymmetricFir() by overlap-save FFT convolution, for the
    stage next to the base rate, where the direct sums cost M multiply-adds per output: at
    M = 152 the convolution of a 512-sample stereo call takes about 40 % of their time.

    The output range of a call is cut into segments; two segments of the same signal (or
    the same segment of both channels of a pair) travel as the real and imaginary part of
    one complex FFT (the filter is real, so the parts never mix), each with the 2M - 1
    inputs before it, zero-padded to the transform size. The filter's spectrum, scaled by
    1 / size, is computed at construction for every size worth having (once for all
    instances with the same taps); each call picks the size with the fewest butterflies for
    its length. Outputs agree with the direct sums within rounding (a few ulp of the
    signal's peak times log2 (size), measured below 2e-15 for a peak of 1), not bit for bit,
    so they depend slightly on how a stream is split and on whether a channel runs alone or
    in a pair. Construction allocates; run() and runPair() do not. */
class FftSymmetricFir
{
public:
    /** Calls shorter than this run the direct kernels. Measured for the 304-tap base-rate
        stage at t = 4 % (AVX2, pairs): one transform of 512 points (209 outputs each) takes
        1.7 us for 128 to 192 outputs against 2.9 and 3.6 us for the direct sums of both
        channels; 64 outputs take 1.7 against 1.5 us. A single signal runs two segments per
        transform, so it breaks even at about twice the count. */
    static constexpr int minFftCount = 224;

    /** The same for runPair(), which gets twice the outputs per transform. */
    static constexpr int minFftPairCount = minFftCount / 2;

    FftSymmetricFir (const double* gPairs, int order, int maxCount, bool allowAvx)
        : length (2 * order)
    {
        std::vector<double> taps (static_cast<std::size_t> (length));

        for (int i = 0; i < order; ++i)
            taps[static_cast<std::size_t> (i)] = taps[static_cast<std::size_t> (length - 1 - i)] = gPairs[2 * i];

        // From the smallest size that leaves a useful run of outputs per segment, up to one
        // that covers the longest call in a single transform.
        int log2Size = 1;

        while ((1 << log2Size) < length + 63)
            ++log2Size;

        for (;; ++log2Size)
        {
            sizes.push_back (sharedSize (log2Size, taps, allowAvx));

            if (2 * sizes.back()->valid (length) >= maxCount || log2Size >= 13)
                break;
        }

        const auto largest = static_cast<std::size_t> (sizes.back()->fft.getSize());
        workRe.resize (largest);
        workIm.resize (largest);
        outRe.resize (largest);
        outIm.resize (largest);
    }

    /** y[j] = sum over t < 2M of h[t] x[j - t] for j < count, handed to sink as pairs
        (j, y[j], y[j + 1]) and single values; x points at the newest input of output 0 and
        the 2M - 1 inputs before it must be readable. */
    template <typename Sink>
    void run (const double* x, int count, Sink& sink) noexcept
    {
        const Size& chosen = choose (count, 2);
        const int valid = chosen.valid (length);
        const int numTransforms = (count + 2 * valid - 1) / (2 * valid);
        const int segment = (count + 2 * numTransforms - 1) / (2 * numTransforms);
        const int history = length - 1;

        for (int a = 0; a < count; a += 2 * segment)
        {
            const int lengthA = std::min (segment, count - a);
            const int b = a + lengthA;
            const int lengthB = std::max (0, std::min (segment, count - b));
            convolve (chosen, x + a - history, lengthA + history, x + b - history, lengthB > 0 ? lengthB + history : 0);
            emit (outRe.data() + history, a, lengthA, sink);
            emit (outIm.data() + history, b, lengthB, sink);
        }
    }

    /** run() for two signals at once, x and otherX (the two channels of a stereo pair), each
        segment of one travelling with the same segment of the other: twice the outputs per
        transform of a single signal split in two, for calls half as long. */
    template <typename Sink, typename OtherSink>
    void runPair (const double* x, const double* otherX, int count, Sink& sink, OtherSink& otherSink) noexcept
    {
        const Size& chosen = choose (count, 1);
        const int valid = chosen.valid (length);
        const int numTransforms = (count + valid - 1) / valid;
        const int segment = (count + numTransforms - 1) / numTransforms;
        const int history = length - 1;

        for (int a = 0; a < count; a += segment)
        {
            const int segmentLength = std::min (segment, count - a);
            convolve (chosen, x + a - history, segmentLength + history, otherX + a - history, segmentLength + history);
            emit (outRe.data() + history, a, segmentLength, sink);
            emit (outIm.data() + history, a, segmentLength, otherSink);
        }
    }

private:
    struct Size
    {
        Size (int log2Size, const std::vector<double>& taps, bool allowAvx)
            : fft (log2Size, allowAvx)
        {
            const auto n = static_cast<std::size_t> (fft.getSize());
            std::vector<double> h (taps.size());

            for (std::size_t t = 0; t < taps.size(); ++t)
                h[t] = taps[t] / static_cast<double> (n);

            spectrumRe.resize (n);
            spectrumIm.resize (n);
            fft.forward (h.data(), static_cast<int> (h.size()), nullptr, 0, spectrumRe.data(), spectrumIm.data());
        }

        [[nodiscard]] int valid (int filterLength) const noexcept { return fft.getSize() - filterLength + 1; }

        Fft fft;
        bristo::AlignedVector<double> spectrumRe; // in the layout Fft::forward() leaves
        bristo::AlignedVector<double> spectrumIm;
    };

    int length;
    std::vector<std::shared_ptr<const Size>> sizes;
    bristo::AlignedVector<double> workRe;
    bristo::AlignedVector<double> workIm;
    bristo::AlignedVector<double> outRe; // the last convolution of the real parts, natural order
    bristo::AlignedVector<double> outIm; // and of the imaginary parts

    /** The transform and filter spectrum for a size, shared by every channel and resampler
        with the same taps (they are read only), since each engine builds ten or more alike.
        Called at construction only, never on the audio thread. */
    [[nodiscard]] static std::shared_ptr<const Size> sharedSize (int log2Size, const std::vector<double>& taps, bool allowAvx)
    {
        static std::mutex mutex;
        static std::map<std::tuple<std::vector<double>, int, bool>, std::shared_ptr<const Size>> made;

        const std::lock_guard<std::mutex> lock (mutex);
        auto& size = made[std::make_tuple (taps, log2Size, allowAvx)];

        if (size == nullptr)
            size = std::make_shared<const Size> (log2Size, taps, allowAvx);

        return size;
    }

    /** Convolves inA samples from xa (real part) and inB <= inA from xb (imaginary part),
        zero-padded, into outRe and outIm. */
    void convolve (const Size& chosen, const double* xa, int inA, const double* xb, int inB) noexcept
    {
        chosen.fft.convolve (xa, inA, xb, inB, chosen.spectrumRe.data(), chosen.spectrumIm.data(), workRe.data(), workIm.data(), outRe.data(), outIm.data());
    }

    /** The size with the fewest butterflies (transforms times n log2 n) for count outputs,
        segmentsPerTransform of them per transform. */
    [[nodiscard]] const Size& choose (int count, int segmentsPerTransform) const noexcept
    {
        const Size* best = sizes.front().get();
        double bestCost = 0.0;

        for (const auto& size : sizes)
        {
            const int perTransform = segmentsPerTransform * size->valid (length);
            const int numTransforms = (count + perTransform - 1) / perTransform;
            const double cost = static_cast<double> (numTransforms) * size->fft.getSize() * (size->fft.getLog2Size() + 1);

            if (size == sizes.front() || cost < bestCost)
            {
                best = size.get();
                bestCost = cost;
            }
        }

        return *best;
    }

    /** Hands the count outputs of one segment, at y, to sink from output index first on. */
    template <typename Sink>
    static void emit (const double* y, int first, int count, Sink& sink) noexcept
    {
        int m = 0;

        for (; m + 2 <= count; m += 2)
            sink.pair (first + m, _mm_loadu_pd (y + m));

        if (m < count)
            sink.single (first + m, y[m]);
    }
};

#ifndef TARNIX_FIR_FFT
#define TARNIX_FIR_FFT 1
#endif

/** Whether resamplers run their long stage by FFT convolution unless told otherwise: yes,
    since it makes the engine's linear-phase round trip 2.3 times as fast at 2x and 1.6
    times at 4x.
    Build with TARNIX_FIR_FFT=0 for the direct sums, whose streams are bit-identical however
    they are split into calls. */
inline constexpr bool fftConvolutionByDefault = TARNIX_FIR_FFT != 0;

/** One 2x half-band interpolation stage. Each input x[n] yields v[2n], the windowed-sinc
    phase over x[n] .. x[n - 2M + 1], and v[2n + 1] = x[n - M + 1], the centre tap (gain 2
    makes it exactly 1). Its delay is 2M - 1 samples at its output rate. */
class HalfBandInterpolator
{
public:
    HalfBandInterpolator (const std::vector<double>& sideTaps, int maxInputLength, bool fftConvolution = false)
        : order (static_cast<int> (sideTaps.size()) / 2)
        , history (2 * order - 1)
    {
        // Gain 2 restores the level lost to the zeros between the input samples.
        for (int i = 0; i < order; ++i)
        {
            gPairs.push_back (2.0 * sideTaps[static_cast<std::size_t> (i)]);
            gPairs.push_back (2.0 * sideTaps[static_cast<std::size_t> (i)]);
        }

        if (fftConvolution && order > maxDirectOnlyOrder)
            fft = std::make_unique<FftSymmetricFir> (gPairs.data(), order, maxInputLength, simd != SimdLevel::sse2);

        reserve (maxInputLength);
    }

    void reserve (int maxInputLength) { ensureSize (input, static_cast<std::size_t> (history + maxInputLength)); }

    [[nodiscard]] int getDelay() const noexcept { return 2 * order - 1; }

    /** Where the next block's n input samples go; valid for n up to the reserved length. */
    [[nodiscard]] double* inputSlot() noexcept { return input.data() + history; }

    /** Turns the n samples written to inputSlot() into 2n samples at out. */
    void process (int n, double* out) noexcept
    {
        const double* x = input.data() + history;
        Sink sink{ x - (order - 1), out };

        if (fft != nullptr && n >= FftSymmetricFir::minFftCount)
            fft->run (x, n, sink);
        else
            runSymmetricFir (simd, x, n, gPairs.data(), order, sink);

        std::memmove (input.data(), input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
    }

    /** process() for this stage and other (same taps) on n inputs each, through one FFT
        convolution where it pays. */
    void processPair (HalfBandInterpolator& other, int n, double* out, double* otherOut) noexcept
    {
        if (fft == nullptr || n < FftSymmetricFir::minFftPairCount || other.order != order)
        {
            process (n, out);
            other.process (n, otherOut);
            return;
        }

        const double* x = input.data() + history;
        const double* otherX = other.input.data() + history;
        Sink sink{ x - (order - 1), out };
        Sink otherSink{ otherX - (order - 1), otherOut };
        fft->runPair (x, otherX, n, sink, otherSink);
        std::memmove (input.data(), input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
        std::memmove (other.input.data(), other.input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
    }

    void clear() noexcept { std::fill (input.begin(), input.end(), 0.0); }

private:
    struct Sink
    {
        const double* centre;
        double* out;

        void pair (int j, __m128d sinc) noexcept
        {
            const __m128d c = _mm_loadu_pd (centre + j);
            _mm_storeu_pd (out + 2 * j, _mm_unpacklo_pd (sinc, c));
            _mm_storeu_pd (out + 2 * j + 2, _mm_unpackhi_pd (sinc, c));
        }

        void single (int j, double sinc) noexcept
        {
            out[2 * j] = sinc;
            out[2 * j + 1] = centre[j];
        }
    };

    int order;
    int history;
    SimdLevel simd = bestSimdLevel();
    bristo::AlignedVector<double> gPairs;
    bristo::AlignedVector<double> input;
    std::unique_ptr<FftSymmetricFir> fft;
};

/** One 2x half-band decimation stage. It emits y[n] when input u[2n] arrives:
    y[n] = sum of the side taps over u[2n - 1], u[2n - 3], ... plus 0.5 u[2n - 2M], that is the
    half-band low-pass delayed by one extra input sample, so its delay is exactly M samples
    at its output rate. A pure pre-delay at the input rate can be added to make the delay
    of a whole cascade a multiple of its factor. */
class HalfBandDecimator
{
public:
    HalfBandDecimator (const std::vector<double>& sideTaps, int maxInputLength, int preDelayLength, bool fftConvolution = false)
        : order (static_cast<int> (sideTaps.size()) / 2)
        , preDelay (preDelayLength)
    {
        for (int i = 0; i < order; ++i)
        {
            gPairs.push_back (sideTaps[static_cast<std::size_t> (i)]);
            gPairs.push_back (sideTaps[static_cast<std::size_t> (i)]);
        }

        if (fftConvolution && order > maxDirectOnlyOrder)
            fft = std::make_unique<FftSymmetricFir> (gPairs.data(), order, maxInputLength / 2 + 1, simd != SimdLevel::sse2);

        reserve (maxInputLength);
        clear();
    }

    void reserve (int maxInputLength)
    {
        const auto n = static_cast<std::size_t> (maxInputLength);
        ensureSize (delayLine, static_cast<std::size_t> (preDelay));
        ensureSize (odd, static_cast<std::size_t> (2 * order) + n / 2 + 1);
        ensureSize (even, static_cast<std::size_t> (order) + n / 2 + 1);
    }

    /** Delay in samples at the input rate, pre-delay included. */
    [[nodiscard]] int getDelay() const noexcept { return 2 * order + preDelay; }

    /** Consumes n input samples and writes one output per input at an even index to out;
        returns that count. */
    int process (const double* in, int n, double* out) noexcept
    {
        if (n <= 0)
            return 0;

        int newOdd = 0;
        const int newEven = gather (in, n, newOdd);
        Sink sink{ even.data(), out };

        if (fft != nullptr && newEven >= FftSymmetricFir::minFftCount)
            fft->run (newestOdd(), newEven, sink);
        else
            runSymmetricFir (simd, newestOdd(), newEven, gPairs.data(), order, sink);

        finish (newOdd, newEven);
        return newEven;
    }

    /** True when other (same taps) has taken the same number of inputs since clear(), so
        that both emit their outputs for the same inputs. */
    [[nodiscard]] bool isInStepWith (const HalfBandDecimator& other) const noexcept
    {
        return other.order == order && other.preDelay == preDelay && other.numOdd == numOdd && other.nextIsOdd == nextIsOdd;
    }

    /** process() for this stage and other, which must be in step with it, on n inputs each,
        through one FFT convolution where it pays; returns the count each wrote. */
    int processPair (HalfBandDecimator& other, const double* in, const double* otherIn, int n, double* out, double* otherOut) noexcept
    {
        if (fft == nullptr || n <= 0)
        {
            const int count = process (in, n, out);
            (void) other.process (otherIn, n, otherOut);
            return count;
        }

        int newOdd = 0;
        int otherNewOdd = 0;
        const int newEven = gather (in, n, newOdd);
        (void) other.gather (otherIn, n, otherNewOdd);
        Sink sink{ even.data(), out };
        Sink otherSink{ other.even.data(), otherOut };

        if (newEven >= FftSymmetricFir::minFftPairCount)
        {
            fft->runPair (newestOdd(), other.newestOdd(), newEven, sink, otherSink);
        }
        else
        {
            runSymmetricFir (simd, newestOdd(), newEven, gPairs.data(), order, sink);
            runSymmetricFir (simd, other.newestOdd(), newEven, other.gPairs.data(), order, otherSink);
        }

        finish (newOdd, newEven);
        other.finish (otherNewOdd, newEven);
        return newEven;
    }

    void clear() noexcept
    {
        std::fill (delayLine.begin(), delayLine.end(), 0.0);
        std::fill (odd.begin(), odd.end(), 0.0);
        std::fill (even.begin(), even.end(), 0.0);
        numOdd = 2 * order;
        nextIsOdd = false;
    }

private:
    struct Sink
    {
        const double* centre;
        double* out;

        void pair (int j, __m128d sinc) noexcept
        {
            _mm_storeu_pd (out + j, _mm_add_pd (sinc, _mm_mul_pd (_mm_set1_pd (0.5), _mm_loadu_pd (centre + j))));
        }

        void single (int j, double sinc) noexcept { out[j] = sinc + 0.5 * centre[j]; }
    };

    int order;
    int preDelay;
    SimdLevel simd = bestSimdLevel();
    int numOdd = 0; // odd samples kept: u[2n - 1] back to u[2n - 4M + 1] for the next even u[2n], or one more
    bool nextIsOdd = false;
    bristo::AlignedVector<double> gPairs;
    bristo::AlignedVector<double> delayLine;
    bristo::AlignedVector<double> odd;
    bristo::AlignedVector<double> even;
    std::unique_ptr<FftSymmetricFir> fft;

    /** Takes n > 0 inputs (behind the pre-delay) into the phase buffers; returns how many
        outputs they complete and adds the new odd samples to newOdd. */
    int gather (const double* in, int n, int& newOdd) noexcept
    {
        int newEven = 0;

        if (preDelay == 0)
        {
            split (in, n, newOdd, newEven);
        }
        else
        {
            const int fromLine = std::min (preDelay, n);
            split (delayLine.data(), fromLine, newOdd, newEven);
            split (in, n - fromLine, newOdd, newEven);

            if (n >= preDelay)
            {
                std::memcpy (delayLine.data(), in + n - preDelay, static_cast<std::size_t> (preDelay) * sizeof (double));
            }
            else
            {
                std::memmove (delayLine.data(), delayLine.data() + n, static_cast<std::size_t> (preDelay - n) * sizeof (double));
                std::memcpy (delayLine.data() + preDelay - n, in, static_cast<std::size_t> (n) * sizeof (double));
            }
        }

        return newEven;
    }

    /** odd[2M - 1 + j] is u[2n - 1] for the j-th new even sample u[2n]. */
    [[nodiscard]] const double* newestOdd() const noexcept { return odd.data() + 2 * order - 1; }

    /** Drops the samples the emitted outputs no longer need. */
    void finish (int newOdd, int newEven) noexcept
    {
        numOdd += newOdd;
        std::memmove (odd.data(), odd.data() + newEven, static_cast<std::size_t> (numOdd - newEven) * sizeof (double));
        numOdd -= newEven;
        std::memmove (even.data(), even.data() + newEven, static_cast<std::size_t> (order) * sizeof (double));
    }

    /** Appends n input samples behind the kept ones: odd-indexed ones carry the windowed
        sinc, even-indexed ones the centre tap. */
    void split (const double* u, int n, int& newOdd, int& newEven) noexcept
    {
        if (n <= 0)
            return;

        double* o = odd.data() + numOdd + newOdd;
        double* e = even.data() + order + newEven;
        int i = 0;

        if (nextIsOdd)
        {
            *o++ = u[i++];
            ++newOdd;
        }

        const int numPairs = (n - i) / 2;
        int k = 0;

        for (; k + 2 <= numPairs; k += 2)
        {
            const __m128d first = _mm_loadu_pd (u + i + 2 * k);
            const __m128d second = _mm_loadu_pd (u + i + 2 * k + 2);
            _mm_storeu_pd (e + k, _mm_unpacklo_pd (first, second));
            _mm_storeu_pd (o + k, _mm_unpackhi_pd (first, second));
        }

        for (; k < numPairs; ++k)
        {
            e[k] = u[i + 2 * k];
            o[k] = u[i + 2 * k + 1];
        }

        newEven += numPairs;
        newOdd += numPairs;
        i += 2 * numPairs;
        nextIsOdd = i < n;

        if (nextIsOdd)
        {
            e[numPairs] = u[i];
            ++newEven;
        }
    }
};

} // namespace detail

/** Linear-phase FIR sample-rate converter for the ratios 2^k and 2^-k, k = 0 .. 5.

    Design: a cascade of 2x half-band stages, Kaiser-windowed sincs designed in double
    precision for 180 dB stop band attenuation. With t the transition band in percent, the
    stage next to the base rate passes (1 - t/100) and stops from (1 + t/100) of the base
    Nyquist frequency: both edges are symmetric around a quarter of the 2x rate, which is
    exactly the half-band shape. The stages further up only have to remove the images of
    that band around the Nyquist frequency of the rate below them, so they are much wider
    and shorter. A downsampler runs the same stages in reverse order.

    Every stage is evaluated in polyphase form: the zero taps of the half-band are skipped,
    the centre phase is a plain delay, and the symmetric sinc phase adds mirrored sample
    pairs before multiplying. The impulse response is therefore exactly symmetric. The
    sums run on SSE2, or on AVX2 with fused multiply-adds, using the 32 registers of
    AVX-512VL for the long stage where present (checked at run time); each path gives the
    same stream however the input is split.
    With t = 4 the stages have 152, 13, 9, 8 and 7 unique taps (base-rate stage first).

    With fftConvolution (the default, fftConvolutionByDefault), the long stage runs by
    overlap-save FFT convolution for calls long enough to gain from it (FftSymmetricFir), on
    whole calls rather than sub-blocks, and processPair() runs the two channels of a stereo
    pair through one complex transform. The stream, latency and start-up are those of the
    direct sums within rounding (1e-12 of the input's peak, measured 2e-15), no longer bit
    for bit however the input is split. In a pair the channels share the transform's
    rounding, so a non-finite sample in one makes the other's outputs of that call
    non-finite too; clear() recovers both. (The plug-in turns non-finite input samples into
    silence before they reach the resamplers.) Without fftConvolution every path gives the
    same stream bit for bit however the input is split.

    The output is time-aligned to the input: the filter's start-up delay is swallowed, so
    output sample j of an upsampler lies at input time j / factor and output j of a
    downsampler at input time j * factor, however the input is split into calls.
    An upsampler emits nothing for its first floor (D / factor) inputs (D its delay at the
    output rate); a downsampler's delay, counted in its input samples, is padded to a
    multiple of the factor, and it emits nothing for exactly that many inputs.

    Not thread-safe. process() allocates only for a call longer than the maximum input length.
*/
class LinearPhaseResampler
{
public:
    /** Stop band attenuation of every stage, in dB. */
    static constexpr double attenuationDb = 180.0;

    /** The narrowest and widest transition bands the design accepts, in percent. */
    static constexpr double minTransitionBand = 0.5;
    static constexpr double maxTransitionBand = 45.0;

    /** srcRate and dstRate only matter through their ratio, rounded to the nearest power
        of two between 1/32 and 32 (a ratio that is not a positive number means 1). */
    LinearPhaseResampler (double srcRate, double dstRate, int maxInputLength, double transitionBandPercent, bool fftConvolution = detail::fftConvolutionByDefault)
        : maxInLen (std::max (1, maxInputLength))
        , useFft (fftConvolution)
    {
        const double ratio = dstRate / srcRate;
        const double octaves = std::isfinite (ratio) && ratio > 0.0 ? std::log2 (ratio) : 0.0;
        const int k = static_cast<int> (std::lround (std::clamp (octaves, -5.0, 5.0)));
        numStages = std::abs (k);
        factor = 1 << numStages;
        upsampling = k > 0;
        subBlock = upsampling ? std::max (1, topRateBlock / factor) : topRateBlock;

        const double t = 0.01 * std::clamp (transitionBandPercent, minTransitionBand, maxTransitionBand);
        designKey = std::llround (t * 1.0e12);

        if (upsampling)
            buildUpsampler (t);
        else if (numStages > 0)
            buildDownsampler (t);

        ensureSize (output, static_cast<std::size_t> (getMaxOutLen (maxInLen)));
        clear();
    }

    LinearPhaseResampler (const LinearPhaseResampler&) = delete;
    LinearPhaseResampler& operator= (const LinearPhaseResampler&) = delete;

    /** Resamples length input samples. Returns how many output samples are now at output,
        which points into this object's memory and stays valid until the next call. */
    int process (const double* input, int length, double*& out) noexcept
    {
        out = output.data();

        if (length <= 0)
            return 0;

        if (length > maxInLen)
            grow (length);

        const int produced = run (input, length, output.data());
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        out = output.data() + skipped;
        return produced - skipped;
    }

    /** process() straight into dest, which must have room for getMaxOutLen (length)
        samples; saves the copy out of this object's memory. Returns the count written. */
    int processInto (const double* input, int length, double* dest) noexcept
    {
        if (length <= 0)
            return 0;

        const int produced = run (input, length, dest);
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;

        if (skipped > 0)
            std::memmove (dest, dest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));

        return produced - skipped;
    }

    /** True when processPair() and processPairInto() can run this resampler together with
        other: both built alike with FFT convolution and fed the same lengths since clear(). */
    [[nodiscard]] bool canPairWith (const LinearPhaseResampler& other) const noexcept
    {
        if (&other == this || !useFft || !other.useFft || numStages == 0 || other.upsampling != upsampling || other.numStages != numStages
            || other.subBlock != subBlock || other.samplesToSkip != samplesToSkip || other.designKey != designKey)
            return false;

        for (std::size_t s = 0; s < decimators.size(); ++s)
            if (!decimators[s].isInStepWith (other.decimators[s]))
                return false;

        return true;
    }

    /** process() for this resampler and other (see canPairWith()) on the two channels of a
        stereo pair: their long stages share one FFT convolution. Both emit the returned count,
        at out and otherOut, each in its own resampler's memory. */
    int processPair (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double*& out, double*& otherOut) noexcept
    {
        out = output.data();
        otherOut = other.output.data();

        if (length <= 0)
            return 0;

        if (length > maxInLen)
            grow (length);

        if (length > other.maxInLen)
            other.grow (length);

        const int produced = runPair (other, input, otherInput, length, output.data(), other.output.data());
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        other.samplesToSkip -= skipped;
        out = output.data() + skipped;
        otherOut = other.output.data() + skipped;
        return produced - skipped;
    }

    /** processInto() for a pair as in processPair(). */
    int processPairInto (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double* dest, double* otherDest) noexcept
    {
        if (length <= 0)
            return 0;

        const int produced = runPair (other, input, otherInput, length, dest, otherDest);
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        other.samplesToSkip -= skipped;

        if (skipped > 0)
        {
            std::memmove (dest, dest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));
            std::memmove (otherDest, otherDest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));
        }

        return produced - skipped;
    }

    /** Returns the filters to silence and restarts the start-up delay. */
    void clear() noexcept
    {
        for (auto& stage : interpolators)
            stage.clear();

        for (auto& stage : decimators)
            stage.clear();

        samplesToSkip = startupSkip;
    }

    /** The largest output of one call with at most n input samples. */
    [[nodiscard]] int getMaxOutLen (int n) const noexcept
    {
        if (n <= 0)
            return 0;

        return upsampling ? n * factor : (n + factor - 1) / factor;
    }

    /** Output rate / input rate as built. */
    [[nodiscard]] double getRatio() const noexcept { return upsampling ? factor : 1.0 / factor; }

    /** The cascade's delay in output samples (upsampler) or input samples (downsampler,
        a multiple of the factor); the probe count of an upsampler is this / factor,
        truncated, that of a downsampler this value itself. */
    [[nodiscard]] int getDelay() const noexcept { return upsampling ? startupSkip : startupSkip * factor; }

    /** Number of nonzero side taps of each stage, base-rate stage first. */
    [[nodiscard]] std::vector<int> getStageTapCounts() const
    {
        std::vector<int> counts;

        for (const auto& taps : stageTaps)
            counts.push_back (static_cast<int> (taps.size()));

        return counts;
    }

    /** Side taps of stage s (base-rate stage first), as designed. */
    [[nodiscard]] const std::vector<double>& getStageTaps (int s) const { return stageTaps[static_cast<std::size_t> (s)]; }

private:
    /** Samples at the higher rate per internal sub-block. */
    static constexpr int topRateBlock = 2048;

    /** Base-rate samples per piece for the long stage when it runs by FFT convolution: it
        then takes whole calls (up to this length) instead of the top-rate sub-blocks, so that
        its transforms fill up at every factor. */
    static constexpr int longStageBlock = 1024;

    /** Resamples length > 0 input samples to target, start-up samples included; returns
        their count. */
    int run (const double* input, int length, double* target) noexcept
    {
        if (numStages == 0)
        {
            std::memcpy (target, input, static_cast<std::size_t> (length) * sizeof (double));
            return length;
        }

        return upsampling ? upsample (nullptr, input, nullptr, length, target, nullptr) : downsample (nullptr, input, nullptr, length, target, nullptr);
    }

    /** run() for this resampler and other; only the long stage runs as a pair. */
    int runPair (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        return upsampling ? upsample (&other, input, otherInput, length, target, otherTarget) : downsample (&other, input, otherInput, length, target, otherTarget);
    }

    // The cascade for this channel and, where other is given, the same count of its channel.
    int upsample (LinearPhaseResampler* other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        // Sub-blocks keep the intermediate signals small enough to stay in the cache. The FFT
        // path runs the long stage on longer pieces into longStageSignal first.
        const bool separateLongStage = useFft && numStages > 1;
        const int piece = separateLongStage ? std::max (subBlock, longStageBlock) : subBlock;
        const std::size_t firstShort = separateLongStage ? 1 : 0;
        int produced = 0;

        for (int pieceStart = 0; pieceStart < length; pieceStart += piece)
        {
            const int pieceLength = std::min (piece, length - pieceStart);
            const double* shortInput = input + pieceStart;
            const double* otherShortInput = other != nullptr ? otherInput + pieceStart : nullptr;
            int shortLength = pieceLength;

            if (separateLongStage)
            {
                copyTo (interpolators.front().inputSlot(), shortInput, pieceLength);

                if (other != nullptr)
                    copyTo (other->interpolators.front().inputSlot(), otherShortInput, pieceLength);

                interpolateLong (other, pieceLength, longStageSignal.data(), other != nullptr ? other->longStageSignal.data() : nullptr);
                shortInput = longStageSignal.data();
                otherShortInput = other != nullptr ? other->longStageSignal.data() : nullptr;
                shortLength = 2 * pieceLength;
            }

            const int step = separateLongStage ? 2 * subBlock : subBlock;

            for (int start = 0; start < shortLength; start += step)
            {
                int n = std::min (step, shortLength - start);
                copyTo (interpolators[firstShort].inputSlot(), shortInput + start, n);

                if (other != nullptr)
                    copyTo (other->interpolators[firstShort].inputSlot(), otherShortInput + start, n);

                for (std::size_t s = firstShort; s < interpolators.size(); ++s)
                {
                    const bool last = s + 1 == interpolators.size();
                    double* dest = last ? target + produced : interpolators[s + 1].inputSlot();
                    double* otherDest = other == nullptr ? nullptr : (last ? otherTarget + produced : other->interpolators[s + 1].inputSlot());

                    if (s == 0)
                    {
                        interpolateLong (other, n, dest, otherDest);
                    }
                    else
                    {
                        interpolators[s].process (n, dest);

                        if (other != nullptr)
                            other->interpolators[s].process (n, otherDest);
                    }

                    n *= 2;
                }

                produced += n;
            }
        }

        return produced;
    }

    int downsample (LinearPhaseResampler* other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        // The FFT path gathers the long stage's input over longer pieces and runs it once
        // per piece.
        const bool separateLongStage = useFft && numStages > 1;
        const int piece = separateLongStage ? longStageBlock * factor : subBlock;
        const std::size_t numShort = separateLongStage ? decimators.size() - 1 : decimators.size();
        int produced = 0;

        for (int pieceStart = 0; pieceStart < length; pieceStart += piece)
        {
            const int pieceLength = std::min (piece, length - pieceStart);
            int gathered = 0;

            for (int start = 0; start < pieceLength; start += subBlock)
            {
                const double* source = input + pieceStart + start;
                const double* otherSource = other != nullptr ? otherInput + pieceStart + start : nullptr;
                int n = std::min (subBlock, pieceLength - start);

                for (std::size_t s = 0; s < numShort; ++s)
                {
                    const bool last = s + 1 == numShort;
                    double* dest = !last ? scratch[s].data() : (separateLongStage ? longStageSignal.data() + gathered : target + produced);
                    double* otherDest = nullptr;

                    if (other != nullptr)
                        otherDest = !last ? other->scratch[s].data() : (separateLongStage ? other->longStageSignal.data() + gathered : otherTarget + produced);

                    if (s + 1 == decimators.size())
                    {
                        n = decimateLong (other, source, otherSource, n, dest, otherDest);
                    }
                    else
                    {
                        if (other != nullptr)
                            (void) other->decimators[s].process (otherSource, n, otherDest);

                        n = decimators[s].process (source, n, dest);
                    }

                    source = dest;
                    otherSource = otherDest;
                }

                if (separateLongStage)
                    gathered += n;
                else
                    produced += n;
            }

            if (separateLongStage)
                produced += decimateLong (other, longStageSignal.data(), other != nullptr ? other->longStageSignal.data() : nullptr, gathered, target + produced, other != nullptr ? otherTarget + produced : nullptr);
        }

        return produced;
    }

    void interpolateLong (LinearPhaseResampler* other, int n, double* dest, double* otherDest) noexcept
    {
        if (other != nullptr)
            interpolators.front().processPair (other->interpolators.front(), n, dest, otherDest);
        else
            interpolators.front().process (n, dest);
    }

    int decimateLong (LinearPhaseResampler* other, const double* source, const double* otherSource, int n, double* dest, double* otherDest) noexcept
    {
        if (other != nullptr)
            return decimators.back().processPair (other->decimators.back(), source, otherSource, n, dest, otherDest);

        return decimators.back().process (source, n, dest);
    }

    static void copyTo (double* dest, const double* source, int n) noexcept
    {
        if (dest != source)
            std::memcpy (dest, source, static_cast<std::size_t> (n) * sizeof (double));
    }

    int maxInLen;
    bool useFft;
    long long designKey = 0; // t in units of 1e-12: equal keys and factors mean equal filters
    int subBlock = topRateBlock; // input samples per sub-block
    int numStages = 0;
    int factor = 1;
    bool upsampling = false;
    int startupSkip = 0;
    int samplesToSkip = 0;
    std::vector<std::vector<double>> stageTaps; // base-rate stage first
    std::vector<detail::HalfBandInterpolator> interpolators; // in processing order
    std::vector<detail::HalfBandDecimator> decimators; // in processing order
    std::vector<bristo::AlignedVector<double>> scratch; // between decimators
    bristo::AlignedVector<double> output;
    bristo::AlignedVector<double> longStageSignal; // the FFT path's long-stage output (up) or input (down)

    /** Transition width of stage s (0 = next to the base rate) as a fraction of its rate. */
    [[nodiscard]] static double stageTransitionWidth (int s, double t) noexcept
    {
        if (s == 0)
            return 0.5 * t;

        // Stage s runs at 2^(s+1) times the base rate: it passes up to (1 + t) of the base
        // Nyquist frequency and stops from the image of that edge.
        return 0.5 - (1.0 + t) / static_cast<double> (2 << s);
    }

    void designStages (double t)
    {
        for (int s = 0; s < numStages; ++s)
            stageTaps.push_back (detail::cachedHalfBand (stageTransitionWidth (s, t), attenuationDb));
    }

    void buildUpsampler (double t)
    {
        designStages (t);
        int delay = 0;

        for (int s = 0; s < numStages; ++s)
        {
            // On the FFT path the long stage takes pieces of up to longStageBlock inputs.
            const int stageInput = s == 0 && useFft ? std::max (subBlock, longStageBlock) : subBlock << s;
            interpolators.emplace_back (stageTaps[static_cast<std::size_t> (s)], stageInput, useFft);
            // Stage s's delay counts at rate 2^(s+1); bring it to the top rate.
            delay += interpolators.back().getDelay() << (numStages - 1 - s);
        }

        startupSkip = delay;

        if (useFft && numStages > 1)
            ensureSize (longStageSignal, static_cast<std::size_t> (2 * std::max (subBlock, longStageBlock)));
    }

    void buildDownsampler (double t)
    {
        designStages (t);
        int delay = 0;

        for (int s = 0; s < numStages; ++s)
            delay += static_cast<int> (stageTaps[static_cast<std::size_t> (s)].size()) << (numStages - 1 - s);

        // A pre-delay at the input rate makes the whole delay a multiple of the factor, so
        // that some output lands exactly on input time 0.
        const int preDelay = (factor - delay % factor) % factor;

        // On the FFT path the long stage takes what a piece of longStageBlock * factor inputs
        // yields in sub-blocks of subBlock, where each stage may emit one sample more than
        // half its input per sub-block.
        const bool separateLongStage = useFft && numStages > 1;
        const int gathered = 2 * longStageBlock + numStages * factor;

        for (int s = numStages - 1; s >= 0; --s)
        {
            const int stageInput = s == 0 && separateLongStage ? gathered : stageInputLength (numStages - 1 - s);
            decimators.emplace_back (stageTaps[static_cast<std::size_t> (s)], stageInput, s == numStages - 1 ? preDelay : 0, useFft);
        }

        scratch.resize (static_cast<std::size_t> (numStages - 1));
        reserveScratch();

        if (separateLongStage)
            ensureSize (longStageSignal, static_cast<std::size_t> (gathered));
        startupSkip = (delay + preDelay) / factor;
    }

    void grow (int length)
    {
        maxInLen = length;
        ensureSize (output, static_cast<std::size_t> (getMaxOutLen (maxInLen)));
    }

    /** Most inputs the decimator at processing position s gets from one sub-block. */
    [[nodiscard]] int stageInputLength (int s) const noexcept { return ((subBlock + (1 << s) - 1) >> s) + 1; }

    void reserveScratch()
    {
        for (std::size_t s = 0; s < scratch.size(); ++s)
            ensureSize (scratch[s], static_cast<std::size_t> (stageInputLength (static_cast<int> (s) + 1)));
    }

    static void ensureSize (bristo::AlignedVector<double>& v, std::size_t n) { detail::ensureSize (v, n); }
};

} // namespace tarnix

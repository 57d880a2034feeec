#pragma once

#include <bristo/AlignedStorage.h>

#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>

namespace tarnix
{

#if defined(__GNUC__) && defined(__x86_64__) && !defined(TARNIX_FIR_SSE2_ONLY)
// TARNIX_FIR_SSE2_ONLY also builds the transform without its AVX2 passes.
#define TARNIX_FFT_AVX2 1
#endif

/** In-place complex FFT of a power-of-two size in double precision, data interleaved as
    (re, im) pairs, 16-byte aligned.

    forward() takes natural order and leaves the spectrum in bit-reversed order (radix-2
    decimation in frequency); inverse() takes bit-reversed order and returns natural order
    (decimation in time), unscaled, so inverse (forward (x)) = size * x. Skipping the
    reordering is what a convolution wants: its spectra are only multiplied point by point.

    The twiddles are computed from their angles at construction, which allocates; forward()
    and inverse() allocate nothing and keep no state, so one object may serve any number of
    buffers. The AVX2/FMA passes run where the processor has them (checked at run time).
*/
class Fft
{
public:
    explicit Fft (int log2SizeToUse, bool allowAvx = true)
        : log2Size (log2SizeToUse)
        , size (1 << log2SizeToUse)
        , useAvx (allowAvx && avxAvailable())
    {
        constexpr double pi = 3.14159265358979323846;
        const auto entries = static_cast<std::size_t> (2 * size);
        realParts.resize (entries, 0.0);
        imagParts.resize (entries, 0.0);

        // Span s uses exp (-i pi k / s), k < s, at entry s + k: (wr, wr) and (-wi, wi).
        for (int span = 1; span < size; span *= 2)
        {
            for (int k = 0; k < span; ++k)
            {
                const double angle = -pi * k / span;
                const auto e = static_cast<std::size_t> (2 * (span + k));
                realParts[e] = realParts[e + 1] = std::cos (angle);
                imagParts[e] = -std::sin (angle);
                imagParts[e + 1] = std::sin (angle);
            }
        }
    }

    [[nodiscard]] int getSize() const noexcept { return size; }
    [[nodiscard]] int getLog2Size() const noexcept { return log2Size; }

    /** True when the processor runs AVX2 and FMA, checked once. */
    [[nodiscard]] static bool avxAvailable() noexcept
    {
#if TARNIX_FFT_AVX2
        static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"));
        return supported;
#else
        return false;
#endif
    }

    /** The index of natural-order bin k in the order forward() leaves. */
    [[nodiscard]] int bitReversed (int k) const noexcept
    {
        int r = 0;

        for (int b = 0; b < log2Size; ++b)
            r |= ((k >> b) & 1) << (log2Size - 1 - b);

        return r;
    }

    /** X[k] = sum x[n] exp (-2 pi i n k / size), left at index bitReversed (k). */
    void forward (double* data) const noexcept
    {
        for (int span = size / 2; span >= 1; span /= 2)
        {
#if TARNIX_FFT_AVX2
            if (useAvx && span >= 4)
            {
                forwardPassAvx (data, span);
                continue;
            }

            if (useAvx && span == 2)
            {
                forwardLastPassesAvx (data);
                break;
            }
#endif
            forwardPass (data, span);
        }
    }

    /** x[n] = sum X[k] exp (2 pi i n k / size) from X[k] at index bitReversed (k). */
    void inverse (double* data) const noexcept
    {
        int span = 1;

#if TARNIX_FFT_AVX2
        if (useAvx && size >= 4)
        {
            inverseFirstPassesAvx (data);
            span = 4;
        }
#endif

        for (; span < size; span *= 2)
        {
#if TARNIX_FFT_AVX2
            if (useAvx && span >= 2)
            {
                inversePassAvx (data, span);
                continue;
            }
#endif
            inversePass (data, span);
        }
    }

private:
    int log2Size;
    int size;
    bool useAvx;
    bristo::AlignedVector<double> realParts; // (wr, wr) per twiddle
    bristo::AlignedVector<double> imagParts; // (-wi, wi) per twiddle

    [[nodiscard]] static __m128d swapHalves (__m128d v) noexcept { return _mm_shuffle_pd (v, v, 1); }

    // (a, b) -> (a + b, (a - b) w).
    void forwardPass (double* data, int span) const noexcept
    {
        const double* wr = realParts.data() + 2 * span;
        const double* wi = imagParts.data() + 2 * span;

        for (int block = 0; block < size; block += 2 * span)
        {
            double* p = data + 2 * block;
            double* q = p + 2 * span;

            for (int k = 0; k < span; ++k)
            {
                const __m128d a = _mm_load_pd (p + 2 * k);
                const __m128d b = _mm_load_pd (q + 2 * k);
                const __m128d d = _mm_sub_pd (a, b);
                _mm_store_pd (p + 2 * k, _mm_add_pd (a, b));

                if (span == 1)
                    _mm_store_pd (q, d);
                else
                    _mm_store_pd (q + 2 * k, _mm_add_pd (_mm_mul_pd (d, _mm_load_pd (wr + 2 * k)), _mm_mul_pd (swapHalves (d), _mm_load_pd (wi + 2 * k))));
            }
        }
    }

    // (a, b) -> (a + b conj (w), a - b conj (w)), undoing forwardPass() up to a factor 2.
    void inversePass (double* data, int span) const noexcept
    {
        const double* wr = realParts.data() + 2 * span;
        const double* wi = imagParts.data() + 2 * span;

        for (int block = 0; block < size; block += 2 * span)
        {
            double* p = data + 2 * block;
            double* q = p + 2 * span;

            for (int k = 0; k < span; ++k)
            {
                const __m128d a = _mm_load_pd (p + 2 * k);
                __m128d b = _mm_load_pd (q + 2 * k);

                if (span > 1)
                    b = _mm_sub_pd (_mm_mul_pd (b, _mm_load_pd (wr + 2 * k)), _mm_mul_pd (swapHalves (b), _mm_load_pd (wi + 2 * k)));

                _mm_store_pd (p + 2 * k, _mm_add_pd (a, b));
                _mm_store_pd (q + 2 * k, _mm_sub_pd (a, b));
            }
        }
    }

#if TARNIX_FFT_AVX2
    // Two butterflies per register, for spans of two and more.
    __attribute__ ((target ("avx2,fma"))) void forwardPassAvx (double* data, int span) const noexcept
    {
        const double* wr = realParts.data() + 2 * span;
        const double* wi = imagParts.data() + 2 * span;

        for (int block = 0; block < size; block += 2 * span)
        {
            double* p = data + 2 * block;
            double* q = p + 2 * span;

            for (int k = 0; k < span; k += 2)
            {
                const __m256d a = _mm256_loadu_pd (p + 2 * k);
                const __m256d b = _mm256_loadu_pd (q + 2 * k);
                const __m256d d = _mm256_sub_pd (a, b);
                _mm256_storeu_pd (p + 2 * k, _mm256_add_pd (a, b));
                const __m256d swapped = _mm256_permute_pd (d, 5);
                _mm256_storeu_pd (q + 2 * k, _mm256_fmadd_pd (d, _mm256_loadu_pd (wr + 2 * k), _mm256_mul_pd (swapped, _mm256_loadu_pd (wi + 2 * k))));
            }
        }
    }

    __attribute__ ((target ("avx2,fma"))) void inversePassAvx (double* data, int span) const noexcept
    {
        const double* wr = realParts.data() + 2 * span;
        const double* wi = imagParts.data() + 2 * span;

        for (int block = 0; block < size; block += 2 * span)
        {
            double* p = data + 2 * block;
            double* q = p + 2 * span;

            for (int k = 0; k < span; k += 2)
            {
                const __m256d a = _mm256_loadu_pd (p + 2 * k);
                const __m256d bIn = _mm256_loadu_pd (q + 2 * k);
                const __m256d swapped = _mm256_permute_pd (bIn, 5);
                const __m256d b = _mm256_fmsub_pd (bIn, _mm256_loadu_pd (wr + 2 * k), _mm256_mul_pd (swapped, _mm256_loadu_pd (wi + 2 * k)));
                _mm256_storeu_pd (p + 2 * k, _mm256_add_pd (a, b));
                _mm256_storeu_pd (q + 2 * k, _mm256_sub_pd (a, b));
            }
        }
    }

    // The spans 2 and 1 of forward() in one pass over groups of four, whose twiddles are
    // 1 and -i: (a0, a1, a2, a3) -> (s0 + s1, s0 - s1, d0 + d1, d0 - d1) with s = a0,1 + a2,3
    // and d = (a0 - a2, -i (a1 - a3)).
    __attribute__ ((target ("avx2,fma"))) void forwardLastPassesAvx (double* data) const noexcept
    {
        const __m256d negateLast = _mm256_set_pd (-0.0, 0.0, 0.0, 0.0);

        for (int k = 0; k < size; k += 4)
        {
            double* p = data + 2 * k;
            const __m256d a = _mm256_loadu_pd (p);
            const __m256d b = _mm256_loadu_pd (p + 4);
            const __m256d sum = _mm256_add_pd (a, b);
            const __m256d difference = _mm256_sub_pd (a, b);
            const __m256d rotated = _mm256_xor_pd (_mm256_permute_pd (difference, 5), negateLast);
            const __m256d d = _mm256_blend_pd (difference, rotated, 12);
            const __m256d t = _mm256_permute2f128_pd (sum, d, 0x20);
            const __m256d u = _mm256_permute2f128_pd (sum, d, 0x31);
            const __m256d plus = _mm256_add_pd (t, u);
            const __m256d minus = _mm256_sub_pd (t, u);
            _mm256_storeu_pd (p, _mm256_permute2f128_pd (plus, minus, 0x20));
            _mm256_storeu_pd (p + 4, _mm256_permute2f128_pd (plus, minus, 0x31));
        }
    }

    // The spans 1 and 2 of inverse() in one pass, mirroring forwardLastPassesAvx().
    __attribute__ ((target ("avx2,fma"))) void inverseFirstPassesAvx (double* data) const noexcept
    {
        const __m256d negateThird = _mm256_set_pd (0.0, -0.0, 0.0, 0.0);

        for (int k = 0; k < size; k += 4)
        {
            double* p = data + 2 * k;
            const __m256d y01 = _mm256_loadu_pd (p);
            const __m256d y23 = _mm256_loadu_pd (p + 4);
            const __m256d t = _mm256_permute2f128_pd (y01, y23, 0x20);
            const __m256d u = _mm256_permute2f128_pd (y01, y23, 0x31);
            const __m256d plus = _mm256_add_pd (t, u);
            const __m256d minus = _mm256_sub_pd (t, u);
            const __m256d a = _mm256_permute2f128_pd (plus, minus, 0x20);
            const __m256d b = _mm256_permute2f128_pd (plus, minus, 0x31);
            const __m256d rotated = _mm256_xor_pd (_mm256_permute_pd (b, 5), negateThird);
            const __m256d c = _mm256_blend_pd (b, rotated, 12);
            _mm256_storeu_pd (p, _mm256_add_pd (a, c));
            _mm256_storeu_pd (p + 4, _mm256_sub_pd (a, c));
        }
    }
#endif
};

} // namespace tarnix

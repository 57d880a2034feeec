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
#if TARNIX_FFT_AVX2
        if (useAvx && size >= 4)
        {
            forwardSpansAvx (data);
            forwardLastPassesAvx (data);
            return;
        }
#endif
        for (int span = size / 2; span >= 1; span /= 2)
            forwardPass (data, span);
    }

    /** x[n] = sum X[k] exp (2 pi i n k / size) from X[k] at index bitReversed (k). */
    void inverse (double* data) const noexcept
    {
#if TARNIX_FFT_AVX2
        if (useAvx && size >= 4)
        {
            inverseFirstPassesAvx (data);
            inverseSpansAvx (data);
            return;
        }
#endif
        for (int span = 1; span < size; span *= 2)
            inversePass (data, span);
    }

    /** Turns a spectrum as forward() leaves it into the two tables convolve() multiplies
        by, 2 size doubles each: (re, re) and (-im, im) per bin, in the order convolve() holds
        the bins (forward()'s order, or with the middle two of every four swapped on AVX2). */
    void prepareSpectrum (const double* spectrum, double* spectrumReal, double* spectrumImag) const noexcept
    {
        for (int k = 0; k < size; ++k)
        {
            const int group = k & ~3;
            const int within = k & 3;
            const int from = useAvx && size >= 4 && (within == 1 || within == 2) ? group + 3 - within : k;
            const double re = spectrum[2 * from];
            const double im = spectrum[2 * from + 1];
            spectrumReal[2 * k] = spectrumReal[2 * k + 1] = re;
            spectrumImag[2 * k] = -im;
            spectrumImag[2 * k + 1] = im;
        }
    }

    /** inverse (forward (data) times a spectrum), the spectrum given by prepareSpectrum().
        On AVX2 the product sits between the last forward and the first inverse butterflies,
        in registers. */
    void convolve (double* data, const double* spectrumReal, const double* spectrumImag) const noexcept
    {
#if TARNIX_FFT_AVX2
        if (useAvx && size >= 4)
        {
            forwardSpansAvx (data);
            middlePassesAvx (data, spectrumReal, spectrumImag);
            inverseSpansAvx (data);
            return;
        }
#endif
        forward (data);

        for (int k = 0; k < 2 * size; k += 2)
        {
            const __m128d v = _mm_load_pd (data + k);
            _mm_store_pd (data + k, _mm_add_pd (_mm_mul_pd (v, _mm_load_pd (spectrumReal + k)), _mm_mul_pd (swapHalves (v), _mm_load_pd (spectrumImag + k))));
        }

        inverse (data);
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
    // v w and v conj (w) for two complex values, w given as (wr, wr) and (-wi, wi).
    __attribute__ ((target ("avx2,fma"))) static __m256d rotate (__m256d v, const double* wr, const double* wi) noexcept
    {
        return _mm256_fmadd_pd (v, _mm256_loadu_pd (wr), _mm256_mul_pd (_mm256_permute_pd (v, 5), _mm256_loadu_pd (wi)));
    }

    __attribute__ ((target ("avx2,fma"))) static __m256d rotateBack (__m256d v, const double* wr, const double* wi) noexcept
    {
        return _mm256_fmsub_pd (v, _mm256_loadu_pd (wr), _mm256_mul_pd (_mm256_permute_pd (v, 5), _mm256_loadu_pd (wi)));
    }

    // The passes of spans s and s / 2 in one sweep (s >= 4), with the same arithmetic as
    // two forwardPassAvx() calls but half the memory traffic.
    __attribute__ ((target ("avx2,fma"))) void forwardTwoPassesAvx (double* data, int span) const noexcept
    {
        const int half = span / 2;
        const double* wr = realParts.data() + 2 * span;
        const double* wi = imagParts.data() + 2 * span;
        const double* hr = realParts.data() + 2 * half;
        const double* hi = imagParts.data() + 2 * half;

        for (int block = 0; block < size; block += 2 * span)
        {
            double* p0 = data + 2 * block;
            double* p1 = p0 + 2 * half;
            double* p2 = p0 + 2 * span;
            double* p3 = p2 + 2 * half;

            for (int k = 0; k < half; k += 2)
            {
                const int e = 2 * k;
                const __m256d a0 = _mm256_loadu_pd (p0 + e);
                const __m256d a1 = _mm256_loadu_pd (p1 + e);
                const __m256d a2 = _mm256_loadu_pd (p2 + e);
                const __m256d a3 = _mm256_loadu_pd (p3 + e);
                const __m256d s0 = _mm256_add_pd (a0, a2);
                const __m256d d0 = rotate (_mm256_sub_pd (a0, a2), wr + e, wi + e);
                const __m256d s1 = _mm256_add_pd (a1, a3);
                const __m256d d1 = rotate (_mm256_sub_pd (a1, a3), wr + e + 2 * half, wi + e + 2 * half);
                _mm256_storeu_pd (p0 + e, _mm256_add_pd (s0, s1));
                _mm256_storeu_pd (p1 + e, rotate (_mm256_sub_pd (s0, s1), hr + e, hi + e));
                _mm256_storeu_pd (p2 + e, _mm256_add_pd (d0, d1));
                _mm256_storeu_pd (p3 + e, rotate (_mm256_sub_pd (d0, d1), hr + e, hi + e));
            }
        }
    }

    // The passes of spans s and 2 s of inverse() in one sweep (s >= 4).
    __attribute__ ((target ("avx2,fma"))) void inverseTwoPassesAvx (double* data, int span) const noexcept
    {
        const int twice = 2 * span;
        const double* sr = realParts.data() + 2 * span;
        const double* si = imagParts.data() + 2 * span;
        const double* wr = realParts.data() + 2 * twice;
        const double* wi = imagParts.data() + 2 * twice;

        for (int block = 0; block < size; block += 2 * twice)
        {
            double* p0 = data + 2 * block;
            double* p1 = p0 + 2 * span;
            double* p2 = p0 + 2 * twice;
            double* p3 = p2 + 2 * span;

            for (int k = 0; k < span; k += 2)
            {
                const int e = 2 * k;
                const __m256d y0 = _mm256_loadu_pd (p0 + e);
                const __m256d b1 = rotateBack (_mm256_loadu_pd (p1 + e), sr + e, si + e);
                const __m256d y2 = _mm256_loadu_pd (p2 + e);
                const __m256d b3 = rotateBack (_mm256_loadu_pd (p3 + e), sr + e, si + e);
                const __m256d c0 = _mm256_add_pd (y0, b1);
                const __m256d c1 = _mm256_sub_pd (y0, b1);
                const __m256d c2 = rotateBack (_mm256_add_pd (y2, b3), wr + e, wi + e);
                const __m256d c3 = rotateBack (_mm256_sub_pd (y2, b3), wr + e + 2 * span, wi + e + 2 * span);
                _mm256_storeu_pd (p0 + e, _mm256_add_pd (c0, c2));
                _mm256_storeu_pd (p2 + e, _mm256_sub_pd (c0, c2));
                _mm256_storeu_pd (p1 + e, _mm256_add_pd (c1, c3));
                _mm256_storeu_pd (p3 + e, _mm256_sub_pd (c1, c3));
            }
        }
    }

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

    // forward() down to span 4: two spans at a time, one alone first if their number is odd.
    __attribute__ ((target ("avx2,fma"))) void forwardSpansAvx (double* data) const noexcept
    {
        int span = size / 2;

        if ((log2Size - 2) % 2 != 0)
        {
            forwardPassAvx (data, span);
            span /= 2;
        }

        for (; span >= 4; span /= 4)
            forwardTwoPassesAvx (data, span);
    }

    // inverse() from span 4 up, mirroring forwardSpansAvx().
    __attribute__ ((target ("avx2,fma"))) void inverseSpansAvx (double* data) const noexcept
    {
        int span = 4;

        for (; 2 * span < size; span *= 4)
            inverseTwoPassesAvx (data, span);

        if (span < size)
            inversePassAvx (data, span);
    }

    // Spans 2 and 1 on a group of four values in two registers, leaving the results in the
    // order (0, 2) and (1, 3); lastForwardGroup() restores the order.
    __attribute__ ((target ("avx2,fma"))) static void lastForwardGroupSwapped (__m256d& a, __m256d& b) noexcept
    {
        const __m256d negateLast = _mm256_set_pd (-0.0, 0.0, 0.0, 0.0);
        const __m256d sum = _mm256_add_pd (a, b);
        const __m256d difference = _mm256_sub_pd (a, b);
        const __m256d rotated = _mm256_xor_pd (_mm256_permute_pd (difference, 5), negateLast);
        const __m256d d = _mm256_blend_pd (difference, rotated, 12);
        const __m256d t = _mm256_permute2f128_pd (sum, d, 0x20);
        const __m256d u = _mm256_permute2f128_pd (sum, d, 0x31);
        a = _mm256_add_pd (t, u);
        b = _mm256_sub_pd (t, u);
    }

    __attribute__ ((target ("avx2,fma"))) static void lastForwardGroup (__m256d& a, __m256d& b) noexcept
    {
        lastForwardGroupSwapped (a, b);
        const __m256d plus = a;
        a = _mm256_permute2f128_pd (plus, b, 0x20);
        b = _mm256_permute2f128_pd (plus, b, 0x31);
    }

    // Spans 1 and 2 of inverse() on a group of four in the order (0, 2) and (1, 3), undoing
    // lastForwardGroupSwapped() up to a factor 4; firstInverseGroup() takes natural order.
    __attribute__ ((target ("avx2,fma"))) static void firstInverseGroupSwapped (__m256d& t, __m256d& u) noexcept
    {
        const __m256d negateThird = _mm256_set_pd (0.0, -0.0, 0.0, 0.0);
        const __m256d plus = _mm256_add_pd (t, u);
        const __m256d minus = _mm256_sub_pd (t, u);
        const __m256d a = _mm256_permute2f128_pd (plus, minus, 0x20);
        const __m256d b = _mm256_permute2f128_pd (plus, minus, 0x31);
        const __m256d rotated = _mm256_xor_pd (_mm256_permute_pd (b, 5), negateThird);
        const __m256d c = _mm256_blend_pd (b, rotated, 12);
        t = _mm256_add_pd (a, c);
        u = _mm256_sub_pd (a, c);
    }

    __attribute__ ((target ("avx2,fma"))) static void firstInverseGroup (__m256d& y01, __m256d& y23) noexcept
    {
        const __m256d y = y01;
        y01 = _mm256_permute2f128_pd (y, y23, 0x20);
        y23 = _mm256_permute2f128_pd (y, y23, 0x31);
        firstInverseGroupSwapped (y01, y23);
    }

    // The last forward spans, the product with the spectrum and the first inverse spans in
    // one pass.
    __attribute__ ((target ("avx2,fma"))) void middlePassesAvx (double* data, const double* spectrumReal, const double* spectrumImag) const noexcept
    {
        for (int k = 0; k < 2 * size; k += 8)
        {
            __m256d a = _mm256_loadu_pd (data + k);
            __m256d b = _mm256_loadu_pd (data + k + 4);
            lastForwardGroupSwapped (a, b);
            a = rotate (a, spectrumReal + k, spectrumImag + k);
            b = rotate (b, spectrumReal + k + 4, spectrumImag + k + 4);
            firstInverseGroupSwapped (a, b);
            _mm256_storeu_pd (data + k, a);
            _mm256_storeu_pd (data + k + 4, b);
        }
    }

    // The spans 2 and 1 of forward() in one pass over groups of four, whose twiddles are
    // 1 and -i: (a0, a1, a2, a3) -> (s0 + s1, s0 - s1, d0 + d1, d0 - d1) with s = a0,1 + a2,3
    // and d = (a0 - a2, -i (a1 - a3)).
    __attribute__ ((target ("avx2,fma"))) void forwardLastPassesAvx (double* data) const noexcept
    {
        for (int k = 0; k < 2 * size; k += 8)
        {
            __m256d a = _mm256_loadu_pd (data + k);
            __m256d b = _mm256_loadu_pd (data + k + 4);
            lastForwardGroup (a, b);
            _mm256_storeu_pd (data + k, a);
            _mm256_storeu_pd (data + k + 4, b);
        }
    }

    // The spans 1 and 2 of inverse() in one pass, mirroring forwardLastPassesAvx().
    __attribute__ ((target ("avx2,fma"))) void inverseFirstPassesAvx (double* data) const noexcept
    {
        for (int k = 0; k < 2 * size; k += 8)
        {
            __m256d a = _mm256_loadu_pd (data + k);
            __m256d b = _mm256_loadu_pd (data + k + 4);
            firstInverseGroup (a, b);
            _mm256_storeu_pd (data + k, a);
            _mm256_storeu_pd (data + k + 4, b);
        }
    }
#endif
};

} // namespace tarnix

#pragma once

#include <bristo/AlignedStorage.h>
#include <bristo/CpuFeatures.h>

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace tarnix
{

/** Complex FFT of a power-of-two size (16 and up) in double precision, for convolutions.

    Real and imaginary parts live in separate arrays (split format). The first radix-4 pass
    splits the signal into four quarter-size transforms that then run side by side, one in
    each lane of a four-double vector, so every later pass is plain vertical arithmetic with
    one twiddle per row: no shuffles, no interleaving, and three complex multiplies per four
    points (radix 4, with one radix-2 pass where log2 (size) is odd). Only the first pass
    and its mirror in inverse() transpose 4 x 4 blocks.

    forward() takes natural order and leaves the spectrum in that lane layout: bin k at index
    indexOfBin (k) of both arrays. inverse() takes the layout and returns natural order,
    unscaled, so inverse (forward (x)) = size * x. A convolution never needs the bins in
    order: its spectra are only multiplied point by point, and convolve() does that between
    the last forward and the first inverse butterflies, in registers.

    The twiddles are computed at construction, which allocates; the transforms allocate
    nothing and keep no state, so one object may serve any number of buffers. The AVX2/FMA
    passes run where bristo::simdLevel() allows them when the transform is made and allowAvx
    is set, otherwise the same passes in plain code, which round differently.
*/
class Fft
{
public:
    /** The smallest size: four lanes of at least four rows. */
    static constexpr int minLog2Size = 4;

    explicit Fft (int log2SizeToUse, bool allowAvx = true)
        : log2Size (std::max (minLog2Size, log2SizeToUse))
        , size (1 << log2Size)
        , rows (size / 4)
        , radix2Rows (log2Size % 2 != 0 ? rows / 2 : 0)
        , useAvx (allowAvx && bristo::canUse (bristo::SimdLevel::avx2))
    {
        // The first pass multiplies row m of quarter j by exp (-2 pi i j m / size).
        for (int j = 1; j <= 3; ++j)
        {
            auto& re = firstRe[j - 1];
            auto& im = firstIm[j - 1];
            re.resize (static_cast<std::size_t> (rows));
            im.resize (static_cast<std::size_t> (rows));

            for (int m = 0; m < rows; ++m)
                setTwiddle (j * m, size, re[static_cast<std::size_t> (m)], im[static_cast<std::size_t> (m)]);
        }

        // The radix-2 pass over rows (k, k + h): exp (-2 pi i k / 2h).
        radix2Twiddles.resize (static_cast<std::size_t> (2 * std::max (1, radix2Rows)));

        for (int k = 0; k < radix2Rows; ++k)
            setTwiddle (k, 2 * radix2Rows, radix2Twiddles[static_cast<std::size_t> (2 * k)], radix2Twiddles[static_cast<std::size_t> (2 * k + 1)]);

        // A radix-4 pass of quarter s keeps (w^k, w^2k, w^3k), w = exp (-2 pi i / 4s), for
        // k < s at entry 6 (s + k); the quarters fall by four, so the ranges never overlap.
        const int topQuarter = blockRows() / 4;
        radix4Twiddles.resize (static_cast<std::size_t> (12 * topQuarter));

        for (int s = topQuarter; s >= 1; s /= 4)
        {
            for (int k = 0; k < s; ++k)
            {
                double* w = radix4Twiddles.data() + 6 * (s + k);

                for (int j = 1; j <= 3; ++j)
                    setTwiddle (j * k, 4 * s, w[2 * j - 2], w[2 * j - 1]);
            }
        }
    }

    [[nodiscard]] int getSize() const noexcept { return size; }
    [[nodiscard]] int getLog2Size() const noexcept { return log2Size; }

    /** Where forward() leaves natural-order bin k: in radix-2 terms the spectrum ends up in
        bit-reversed order along position ell * size / 4 + p, stored at index 4 p + ell. */
    [[nodiscard]] int indexOfBin (int k) const noexcept
    {
        int position = 0;

        for (int b = 0; b < log2Size; ++b)
            position |= ((k >> b) & 1) << (log2Size - 1 - b);

        return 4 * (position % rows) + position / rows;
    }

    /** X[k] = sum x[n] exp (-2 pi i n k / size) into outRe and outIm (size each) at
        indexOfBin (k). x[n] has real part re[n] for n < reLength and imaginary part im[n]
        for n < imLength, zero beyond (both lengths at most the size). */
    void forward (const double* re, int reLength, const double* im, int imLength, double* outRe, double* outIm) const noexcept
    {
        if (useAvx)
        {
            firstPassAvx (re, reLength, im, imLength, outRe, outIm);
            forwardPassesAvx (outRe, outIm, 1);
            return;
        }

        firstPass (re, reLength, im, imLength, outRe, outIm);
        forwardPasses (outRe, outIm, 1);
    }

    /** x[n] = sum X[k] exp (2 pi i n k / size) into outRe and outIm in natural order, from
        X[k] at indexOfBin (k) of re and im, which are overwritten. */
    void inverse (double* re, double* im, double* outRe, double* outIm) const noexcept
    {
        if (useAvx)
        {
            inversePassesAvx (re, im, 1);
            lastPassAvx (re, im, outRe, outIm);
            return;
        }

        inversePasses (re, im, 1);
        lastPass (re, im, outRe, outIm);
    }

    /** inverse (forward (x) times a spectrum) in one go: x as in forward(), the spectrum as
        forward() leaves it, workRe and workIm size doubles each of scratch, the result in
        natural order at outRe and outIm. */
    void convolve (const double* re, int reLength, const double* im, int imLength, const double* spectrumRe, const double* spectrumIm, double* workRe, double* workIm, double* outRe, double* outIm) const noexcept
    {
        if (useAvx)
        {
            firstPassAvx (re, reLength, im, imLength, workRe, workIm);
            forwardPassesAvx (workRe, workIm, 4);
            middlePassAvx (workRe, workIm, spectrumRe, spectrumIm);
            inversePassesAvx (workRe, workIm, 4);
            lastPassAvx (workRe, workIm, outRe, outIm);
            return;
        }

        firstPass (re, reLength, im, imLength, workRe, workIm);
        forwardPasses (workRe, workIm, 4);
        middlePass (workRe, workIm, spectrumRe, spectrumIm);
        inversePasses (workRe, workIm, 4);
        lastPass (workRe, workIm, outRe, outIm);
    }

private:
    int log2Size;
    int size;
    int rows; // four lanes each
    int radix2Rows; // half the rows where log2 (size) is odd, else 0
    bool useAvx;
    bristo::AlignedVector<double> firstRe[3]; // per row, for quarters 1, 2, 3
    bristo::AlignedVector<double> firstIm[3];
    bristo::AlignedVector<double> radix2Twiddles; // (re, im) per row
    bristo::AlignedVector<double> radix4Twiddles; // see the constructor

    /** Rows per block of the radix-4 passes: all of them, or half after the radix-2 pass. */
    [[nodiscard]] int blockRows() const noexcept { return radix2Rows > 0 ? radix2Rows : rows; }

    static void setTwiddle (int numerator, int denominator, double& re, double& im) noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        const double angle = -2.0 * pi * static_cast<double> (numerator % denominator) / static_cast<double> (denominator);
        re = std::cos (angle);
        im = std::sin (angle);
    }

    //==============================================================================
    // The plain passes, one lane at a time. Each mirrors its AVX2 version below.

    struct Complex
    {
        double re;
        double im;
    };

    [[nodiscard]] static Complex add (Complex a, Complex b) noexcept { return { a.re + b.re, a.im + b.im }; }
    [[nodiscard]] static Complex sub (Complex a, Complex b) noexcept { return { a.re - b.re, a.im - b.im }; }
    [[nodiscard]] static Complex mul (Complex a, double wr, double wi) noexcept { return { a.re * wr - a.im * wi, a.re * wi + a.im * wr }; }
    [[nodiscard]] static Complex mulConj (Complex a, double wr, double wi) noexcept { return { a.re * wr + a.im * wi, a.im * wr - a.re * wi }; }

    // (a0, a1, a2, a3) -> (t0 + t2, t0 - t2, t1 - i t3, t1 + i t3) with t0,1 = a0 +- a2 and
    // t2,3 = a1 +- a3: two radix-2 passes before their twiddles.
    static void butterfly (Complex* a) noexcept
    {
        const Complex t0 = add (a[0], a[2]);
        const Complex t1 = sub (a[0], a[2]);
        const Complex t2 = add (a[1], a[3]);
        const Complex t3 = sub (a[1], a[3]);
        a[0] = add (t0, t2);
        a[1] = sub (t0, t2);
        a[2] = { t1.re + t3.im, t1.im - t3.re };
        a[3] = { t1.re - t3.im, t1.im + t3.re };
    }

    // butterfly() undone up to a factor 4, after its twiddles are undone.
    static void butterflyBack (Complex* b) noexcept
    {
        const Complex a = add (b[0], b[1]);
        const Complex c = sub (b[0], b[1]);
        const Complex d = add (b[2], b[3]);
        const Complex e = sub (b[2], b[3]);
        b[0] = add (a, d);
        b[2] = sub (a, d);
        b[1] = { c.re - e.im, c.im + e.re };
        b[3] = { c.re + e.im, c.im - e.re };
    }

    [[nodiscard]] static double padded (const double* x, int length, int n) noexcept { return n < length ? x[n] : 0.0; }

    void firstPass (const double* re, int reLength, const double* im, int imLength, double* outRe, double* outIm) const noexcept
    {
        for (int m = 0; m < rows; ++m)
        {
            Complex a[4];

            for (int q = 0; q < 4; ++q)
                a[q] = { padded (re, reLength, m + q * rows), padded (im, imLength, m + q * rows) };

            butterfly (a);
            const auto at = static_cast<std::size_t> (m);
            a[1] = mul (a[1], firstRe[1][at], firstIm[1][at]);
            a[2] = mul (a[2], firstRe[0][at], firstIm[0][at]);
            a[3] = mul (a[3], firstRe[2][at], firstIm[2][at]);

            for (int lane = 0; lane < 4; ++lane)
            {
                outRe[4 * m + lane] = a[lane].re;
                outIm[4 * m + lane] = a[lane].im;
            }
        }
    }

    void lastPass (const double* re, const double* im, double* outRe, double* outIm) const noexcept
    {
        for (int m = 0; m < rows; ++m)
        {
            const auto at = static_cast<std::size_t> (m);
            Complex b[4];

            for (int lane = 0; lane < 4; ++lane)
                b[lane] = { re[4 * m + lane], im[4 * m + lane] };

            b[1] = mulConj (b[1], firstRe[1][at], firstIm[1][at]);
            b[2] = mulConj (b[2], firstRe[0][at], firstIm[0][at]);
            b[3] = mulConj (b[3], firstRe[2][at], firstIm[2][at]);
            butterflyBack (b);

            for (int q = 0; q < 4; ++q)
            {
                outRe[m + q * rows] = b[q].re;
                outIm[m + q * rows] = b[q].im;
            }
        }
    }

    // The passes after the first, down to the radix-4 pass of quarter lastQuarter.
    void forwardPasses (double* re, double* im, int lastQuarter) const noexcept
    {
        if (radix2Rows > 0)
        {
            for (int k = 0; k < radix2Rows; ++k)
            {
                const double wr = radix2Twiddles[static_cast<std::size_t> (2 * k)];
                const double wi = radix2Twiddles[static_cast<std::size_t> (2 * k + 1)];

                for (int lane = 0; lane < 4; ++lane)
                {
                    const int p = 4 * k + lane;
                    const int q = p + 4 * radix2Rows;
                    const Complex a{ re[p], im[p] };
                    const Complex b{ re[q], im[q] };
                    const Complex d = mul (sub (a, b), wr, wi);
                    re[p] = a.re + b.re;
                    im[p] = a.im + b.im;
                    re[q] = d.re;
                    im[q] = d.im;
                }
            }
        }

        for (int s = blockRows() / 4; s >= lastQuarter; s /= 4)
            radix4Pass (re, im, s, false);
    }

    void inversePasses (double* re, double* im, int firstQuarter) const noexcept
    {
        for (int s = firstQuarter; s <= blockRows() / 4; s *= 4)
            radix4Pass (re, im, s, true);

        if (radix2Rows > 0)
        {
            for (int k = 0; k < radix2Rows; ++k)
            {
                const double wr = radix2Twiddles[static_cast<std::size_t> (2 * k)];
                const double wi = radix2Twiddles[static_cast<std::size_t> (2 * k + 1)];

                for (int lane = 0; lane < 4; ++lane)
                {
                    const int p = 4 * k + lane;
                    const int q = p + 4 * radix2Rows;
                    const Complex a{ re[p], im[p] };
                    const Complex b = mulConj ({ re[q], im[q] }, wr, wi);
                    re[p] = a.re + b.re;
                    im[p] = a.im + b.im;
                    re[q] = a.re - b.re;
                    im[q] = a.im - b.im;
                }
            }
        }
    }

    void radix4Pass (double* re, double* im, int s, bool backwards) const noexcept
    {
        for (int block = 0; block < rows; block += 4 * s)
        {
            for (int k = 0; k < s; ++k)
            {
                const double* w = radix4Twiddles.data() + 6 * (s + k);

                for (int lane = 0; lane < 4; ++lane)
                {
                    Complex a[4];

                    for (int j = 0; j < 4; ++j)
                        a[j] = { re[4 * (block + k + j * s) + lane], im[4 * (block + k + j * s) + lane] };

                    // Output j * s carries the twiddle power of output j of the transform
                    // of size 4: (0, 2, 1, 3).
                    if (backwards)
                    {
                        a[1] = mulConj (a[1], w[2], w[3]);
                        a[2] = mulConj (a[2], w[0], w[1]);
                        a[3] = mulConj (a[3], w[4], w[5]);
                        butterflyBack (a);
                    }
                    else
                    {
                        butterfly (a);
                        a[1] = mul (a[1], w[2], w[3]);
                        a[2] = mul (a[2], w[0], w[1]);
                        a[3] = mul (a[3], w[4], w[5]);
                    }

                    for (int j = 0; j < 4; ++j)
                    {
                        re[4 * (block + k + j * s) + lane] = a[j].re;
                        im[4 * (block + k + j * s) + lane] = a[j].im;
                    }
                }
            }
        }
    }

    // The forward pass of quarter 1 (no twiddles), the product and its inverse.
    void middlePass (double* re, double* im, const double* spectrumRe, const double* spectrumIm) const noexcept
    {
        for (int block = 0; block < rows; block += 4)
        {
            for (int lane = 0; lane < 4; ++lane)
            {
                Complex a[4];

                for (int j = 0; j < 4; ++j)
                    a[j] = { re[4 * (block + j) + lane], im[4 * (block + j) + lane] };

                butterfly (a);

                for (int j = 0; j < 4; ++j)
                {
                    const int at = 4 * (block + j) + lane;
                    a[j] = mul (a[j], spectrumRe[at], spectrumIm[at]);
                }

                butterflyBack (a);

                for (int j = 0; j < 4; ++j)
                {
                    re[4 * (block + j) + lane] = a[j].re;
                    im[4 * (block + j) + lane] = a[j].im;
                }
            }
        }
    }

    //==============================================================================
    // The same passes four lanes per register.

    struct Vector
    {
        __m256d re;
        __m256d im;
    };

    __attribute__ ((target ("avx2,fma"))) static Vector loadRow (const double* re, const double* im, int row) noexcept
    {
        return { _mm256_loadu_pd (re + 4 * row), _mm256_loadu_pd (im + 4 * row) };
    }

    __attribute__ ((target ("avx2,fma"))) static void storeRow (double* re, double* im, int row, Vector v) noexcept
    {
        _mm256_storeu_pd (re + 4 * row, v.re);
        _mm256_storeu_pd (im + 4 * row, v.im);
    }

    __attribute__ ((target ("avx2,fma"))) static Vector add (Vector a, Vector b) noexcept { return { _mm256_add_pd (a.re, b.re), _mm256_add_pd (a.im, b.im) }; }
    __attribute__ ((target ("avx2,fma"))) static Vector sub (Vector a, Vector b) noexcept { return { _mm256_sub_pd (a.re, b.re), _mm256_sub_pd (a.im, b.im) }; }

    __attribute__ ((target ("avx2,fma"))) static Vector mul (Vector a, __m256d wr, __m256d wi) noexcept
    {
        return { _mm256_fmsub_pd (a.re, wr, _mm256_mul_pd (a.im, wi)), _mm256_fmadd_pd (a.re, wi, _mm256_mul_pd (a.im, wr)) };
    }

    __attribute__ ((target ("avx2,fma"))) static Vector mulConj (Vector a, __m256d wr, __m256d wi) noexcept
    {
        return { _mm256_fmadd_pd (a.re, wr, _mm256_mul_pd (a.im, wi)), _mm256_fmsub_pd (a.im, wr, _mm256_mul_pd (a.re, wi)) };
    }

    __attribute__ ((target ("avx2,fma"))) static Vector mulBroadcast (Vector a, const double* w) noexcept
    {
        return mul (a, _mm256_broadcast_sd (w), _mm256_broadcast_sd (w + 1));
    }

    __attribute__ ((target ("avx2,fma"))) static Vector mulConjBroadcast (Vector a, const double* w) noexcept
    {
        return mulConj (a, _mm256_broadcast_sd (w), _mm256_broadcast_sd (w + 1));
    }

    __attribute__ ((target ("avx2,fma"))) static void butterfly (Vector* a) noexcept
    {
        const Vector t0 = add (a[0], a[2]);
        const Vector t1 = sub (a[0], a[2]);
        const Vector t2 = add (a[1], a[3]);
        const Vector t3 = sub (a[1], a[3]);
        a[0] = add (t0, t2);
        a[1] = sub (t0, t2);
        a[2] = { _mm256_add_pd (t1.re, t3.im), _mm256_sub_pd (t1.im, t3.re) };
        a[3] = { _mm256_sub_pd (t1.re, t3.im), _mm256_add_pd (t1.im, t3.re) };
    }

    __attribute__ ((target ("avx2,fma"))) static void butterflyBack (Vector* b) noexcept
    {
        const Vector a = add (b[0], b[1]);
        const Vector c = sub (b[0], b[1]);
        const Vector d = add (b[2], b[3]);
        const Vector e = sub (b[2], b[3]);
        b[0] = add (a, d);
        b[2] = sub (a, d);
        b[1] = { _mm256_sub_pd (c.re, e.im), _mm256_add_pd (c.im, e.re) };
        b[3] = { _mm256_add_pd (c.re, e.im), _mm256_sub_pd (c.im, e.re) };
    }

    // Rows of a 4 x 4 block of doubles become its columns.
    __attribute__ ((target ("avx2,fma"))) static void transpose (__m256d* r) noexcept
    {
        const __m256d t0 = _mm256_unpacklo_pd (r[0], r[1]);
        const __m256d t1 = _mm256_unpackhi_pd (r[0], r[1]);
        const __m256d t2 = _mm256_unpacklo_pd (r[2], r[3]);
        const __m256d t3 = _mm256_unpackhi_pd (r[2], r[3]);
        r[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }

    // x[n .. n + 3], zero from length on.
    __attribute__ ((target ("avx2,fma"))) static __m256d loadPadded (const double* x, int length, int n) noexcept
    {
        if (n + 4 <= length)
            return _mm256_loadu_pd (x + n);

        if (n >= length)
            return _mm256_setzero_pd();

        alignas (32) double v[4] = { 0.0, 0.0, 0.0, 0.0 };

        for (int i = 0; n + i < length; ++i)
            v[i] = x[n + i];

        return _mm256_load_pd (v);
    }

    __attribute__ ((target ("avx2,fma"))) void firstPassAvx (const double* re, int reLength, const double* im, int imLength, double* outRe, double* outIm) const noexcept
    {
        for (int m = 0; m < rows; m += 4)
        {
            Vector a[4];

            for (int q = 0; q < 4; ++q)
                a[q] = { loadPadded (re, reLength, m + q * rows), loadPadded (im, imLength, m + q * rows) };

            butterfly (a);
            a[1] = mul (a[1], _mm256_loadu_pd (firstRe[1].data() + m), _mm256_loadu_pd (firstIm[1].data() + m));
            a[2] = mul (a[2], _mm256_loadu_pd (firstRe[0].data() + m), _mm256_loadu_pd (firstIm[0].data() + m));
            a[3] = mul (a[3], _mm256_loadu_pd (firstRe[2].data() + m), _mm256_loadu_pd (firstIm[2].data() + m));
            __m256d r[4] = { a[0].re, a[1].re, a[2].re, a[3].re };
            __m256d i[4] = { a[0].im, a[1].im, a[2].im, a[3].im };
            transpose (r);
            transpose (i);

            for (int row = 0; row < 4; ++row)
                storeRow (outRe, outIm, m + row, { r[row], i[row] });
        }
    }

    __attribute__ ((target ("avx2,fma"))) void lastPassAvx (const double* re, const double* im, double* outRe, double* outIm) const noexcept
    {
        for (int m = 0; m < rows; m += 4)
        {
            __m256d r[4];
            __m256d i[4];

            for (int row = 0; row < 4; ++row)
            {
                r[row] = _mm256_loadu_pd (re + 4 * (m + row));
                i[row] = _mm256_loadu_pd (im + 4 * (m + row));
            }

            transpose (r);
            transpose (i);
            Vector b[4] = { { r[0], i[0] }, { r[1], i[1] }, { r[2], i[2] }, { r[3], i[3] } };
            b[1] = mulConj (b[1], _mm256_loadu_pd (firstRe[1].data() + m), _mm256_loadu_pd (firstIm[1].data() + m));
            b[2] = mulConj (b[2], _mm256_loadu_pd (firstRe[0].data() + m), _mm256_loadu_pd (firstIm[0].data() + m));
            b[3] = mulConj (b[3], _mm256_loadu_pd (firstRe[2].data() + m), _mm256_loadu_pd (firstIm[2].data() + m));
            butterflyBack (b);

            for (int q = 0; q < 4; ++q)
            {
                _mm256_storeu_pd (outRe + m + q * rows, b[q].re);
                _mm256_storeu_pd (outIm + m + q * rows, b[q].im);
            }
        }
    }

    __attribute__ ((target ("avx2,fma"))) void radix4PassAvx (double* re, double* im, int s) const noexcept
    {
        for (int block = 0; block < rows; block += 4 * s)
        {
            for (int k = 0; k < s; ++k)
            {
                const double* w = radix4Twiddles.data() + 6 * (s + k);
                const int r0 = block + k;
                Vector a[4] = { loadRow (re, im, r0), loadRow (re, im, r0 + s), loadRow (re, im, r0 + 2 * s), loadRow (re, im, r0 + 3 * s) };
                butterfly (a);
                storeRow (re, im, r0, a[0]);
                storeRow (re, im, r0 + s, mulBroadcast (a[1], w + 2));
                storeRow (re, im, r0 + 2 * s, mulBroadcast (a[2], w));
                storeRow (re, im, r0 + 3 * s, mulBroadcast (a[3], w + 4));
            }
        }
    }

    __attribute__ ((target ("avx2,fma"))) void radix4PassBackAvx (double* re, double* im, int s) const noexcept
    {
        for (int block = 0; block < rows; block += 4 * s)
        {
            for (int k = 0; k < s; ++k)
            {
                const double* w = radix4Twiddles.data() + 6 * (s + k);
                const int r0 = block + k;
                Vector b[4] = { loadRow (re, im, r0), mulConjBroadcast (loadRow (re, im, r0 + s), w + 2), mulConjBroadcast (loadRow (re, im, r0 + 2 * s), w), mulConjBroadcast (loadRow (re, im, r0 + 3 * s), w + 4) };
                butterflyBack (b);

                for (int j = 0; j < 4; ++j)
                    storeRow (re, im, r0 + j * s, b[j]);
            }
        }
    }

    __attribute__ ((target ("avx2,fma"))) void forwardPassesAvx (double* re, double* im, int lastQuarter) const noexcept
    {
        for (int k = 0; k < radix2Rows; ++k)
        {
            const Vector a = loadRow (re, im, k);
            const Vector b = loadRow (re, im, k + radix2Rows);
            storeRow (re, im, k, add (a, b));
            storeRow (re, im, k + radix2Rows, mulBroadcast (sub (a, b), radix2Twiddles.data() + 2 * k));
        }

        for (int s = blockRows() / 4; s >= lastQuarter; s /= 4)
            radix4PassAvx (re, im, s);
    }

    __attribute__ ((target ("avx2,fma"))) void inversePassesAvx (double* re, double* im, int firstQuarter) const noexcept
    {
        for (int s = firstQuarter; s <= blockRows() / 4; s *= 4)
            radix4PassBackAvx (re, im, s);

        for (int k = 0; k < radix2Rows; ++k)
        {
            const Vector a = loadRow (re, im, k);
            const Vector b = mulConjBroadcast (loadRow (re, im, k + radix2Rows), radix2Twiddles.data() + 2 * k);
            storeRow (re, im, k, add (a, b));
            storeRow (re, im, k + radix2Rows, sub (a, b));
        }
    }

    __attribute__ ((target ("avx2,fma"))) void middlePassAvx (double* re, double* im, const double* spectrumRe, const double* spectrumIm) const noexcept
    {
        for (int block = 0; block < rows; block += 4)
        {
            Vector a[4];

            for (int j = 0; j < 4; ++j)
                a[j] = loadRow (re, im, block + j);

            butterfly (a);

            for (int j = 0; j < 4; ++j)
            {
                const int at = 4 * (block + j);
                a[j] = mul (a[j], _mm256_loadu_pd (spectrumRe + at), _mm256_loadu_pd (spectrumIm + at));
            }

            butterflyBack (a);

            for (int j = 0; j < 4; ++j)
                storeRow (re, im, block + j, a[j]);
        }
    }
};

} // namespace tarnix

#include <bristo/CpuFeatures.h>
#include <tarnix/Fft.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

using Complex = std::complex<double>;

// A direct DFT in long double, with the angle reduced exactly (n k mod size), so that the
// reference is far more accurate than the transform it checks.
std::vector<Complex> directDft (const std::vector<Complex>& x, int sign)
{
    const auto size = static_cast<long long> (x.size());
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<Complex> result (x.size());

    for (long long k = 0; k < size; ++k)
    {
        std::complex<long double> sum = 0.0L;

        for (long long n = 0; n < size; ++n)
        {
            const long double angle = sign * 2.0L * pi * static_cast<long double> ((n * k) % size) / static_cast<long double> (size);
            sum += std::complex<long double> (x[static_cast<std::size_t> (n)].real(), x[static_cast<std::size_t> (n)].imag()) * std::complex<long double> (std::cos (angle), std::sin (angle));
        }

        result[static_cast<std::size_t> (k)] = Complex (static_cast<double> (sum.real()), static_cast<double> (sum.imag()));
    }

    return result;
}

std::vector<Complex> randomSignal (int size, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<Complex> x (static_cast<std::size_t> (size));

    for (auto& v : x)
        v = Complex (uniform (rng), uniform (rng));

    return x;
}

struct Split
{
    explicit Split (std::size_t n)
        : re (n)
        , im (n)
    {
    }

    bristo::AlignedVector<double> re;
    bristo::AlignedVector<double> im;
};

Split split (const std::vector<Complex>& x)
{
    Split data (x.size());

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        data.re[i] = x[i].real();
        data.im[i] = x[i].imag();
    }

    return data;
}

struct FftCase
{
    int log2Size;
    bool allowAvx;
};

class FftSize : public ::testing::TestWithParam<FftCase>
{
};

// The transform's error grows like log2 (size) ulp of the largest output (each radix-4 pass
// rounds about as much as the two radix-2 passes it replaces); outputs of size-point sums of
// values below sqrt 2 reach sqrt (2) size, so 8 log2 (size) ulp of sqrt (2) size leaves room
// for the twiddles' own rounding.
double tolerance (int log2Size)
{
    return 8.0 * log2Size * std::numeric_limits<double>::epsilon() * std::sqrt (2.0) * (1 << log2Size);
}

TEST_P (FftSize, ForwardMatchesADirectDftOfTheZeroPaddedInputAtIndexOfBin)
{
    // The real and imaginary parts end at different lengths, which forward() pads with zeros.
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const int size = fft.getSize();
    const int reLength = size - size / 4 - 3;
    const int imLength = size / 2 + 1;
    auto x = randomSignal (size, 11u + static_cast<unsigned> (log2Size));

    for (int n = 0; n < size; ++n)
        x[static_cast<std::size_t> (n)] = Complex (n < reLength ? x[static_cast<std::size_t> (n)].real() : 0.0, n < imLength ? x[static_cast<std::size_t> (n)].imag() : 0.0);

    const auto expected = directDft (x, -1);
    const auto input = split (x);
    Split spectrum (x.size());
    fft.forward (input.re.data(), reLength, input.im.data(), imLength, spectrum.re.data(), spectrum.im.data());

    for (int k = 0; k < size; ++k)
    {
        const auto at = static_cast<std::size_t> (fft.indexOfBin (k));
        ASSERT_NEAR (spectrum.re[at], expected[static_cast<std::size_t> (k)].real(), tolerance (log2Size)) << k;
        ASSERT_NEAR (spectrum.im[at], expected[static_cast<std::size_t> (k)].imag(), tolerance (log2Size)) << k;
    }
}

TEST_P (FftSize, IndexOfBinIsAPermutation)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    std::vector<int> hits (static_cast<std::size_t> (fft.getSize()), 0);

    for (int k = 0; k < fft.getSize(); ++k)
        ++hits[static_cast<std::size_t> (fft.indexOfBin (k))];

    EXPECT_EQ (std::count (hits.begin(), hits.end(), 1), fft.getSize());
}

TEST_P (FftSize, InverseMatchesADirectInverseDftFromIndexOfBin)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const int size = fft.getSize();
    const auto spectrum = randomSignal (size, 101u + static_cast<unsigned> (log2Size));
    const auto expected = directDft (spectrum, 1);
    Split data (spectrum.size());

    for (int k = 0; k < size; ++k)
    {
        const auto at = static_cast<std::size_t> (fft.indexOfBin (k));
        data.re[at] = spectrum[static_cast<std::size_t> (k)].real();
        data.im[at] = spectrum[static_cast<std::size_t> (k)].imag();
    }

    Split result (spectrum.size());
    fft.inverse (data.re.data(), data.im.data(), result.re.data(), result.im.data());

    for (int n = 0; n < size; ++n)
    {
        ASSERT_NEAR (result.re[static_cast<std::size_t> (n)], expected[static_cast<std::size_t> (n)].real(), tolerance (log2Size)) << n;
        ASSERT_NEAR (result.im[static_cast<std::size_t> (n)], expected[static_cast<std::size_t> (n)].imag(), tolerance (log2Size)) << n;
    }
}

TEST_P (FftSize, InverseOfForwardIsSizeTimesTheInput)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const int size = fft.getSize();
    const auto x = randomSignal (size, 7u);
    const auto input = split (x);
    Split spectrum (x.size()), result (x.size());
    fft.forward (input.re.data(), size, input.im.data(), size, spectrum.re.data(), spectrum.im.data());
    fft.inverse (spectrum.re.data(), spectrum.im.data(), result.re.data(), result.im.data());
    const double scale = size;

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (result.re[i] / scale, x[i].real(), 2.0 * tolerance (log2Size) / scale) << i;
        ASSERT_NEAR (result.im[i] / scale, x[i].imag(), 2.0 * tolerance (log2Size) / scale) << i;
    }
}

TEST_P (FftSize, ConvolveIsSizeTimesTheCircularConvolution)
{
    // convolve() with the spectrum of h (from forward()) against the circular convolution
    // summed directly in long double. Each output sums size products of values below
    // sqrt (2) in magnitude, so it is below 2 size; the transforms round as above.
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const int size = fft.getSize();
    const auto x = randomSignal (size, 5u);
    const auto h = randomSignal (size, 6u);
    const auto filter = split (h);
    Split spectrum (h.size());
    fft.forward (filter.re.data(), size, filter.im.data(), size, spectrum.re.data(), spectrum.im.data());

    const auto input = split (x);
    Split work (x.size()), result (x.size());
    fft.convolve (input.re.data(), size, input.im.data(), size, spectrum.re.data(), spectrum.im.data(), work.re.data(), work.im.data(), result.re.data(), result.im.data());

    for (int n = 0; n < size; ++n)
    {
        std::complex<long double> sum = 0.0L;

        for (int t = 0; t < size; ++t)
        {
            const auto& a = h[static_cast<std::size_t> (t)];
            const auto& b = x[static_cast<std::size_t> ((n - t + size) % size)];
            sum += std::complex<long double> (a.real(), a.imag()) * std::complex<long double> (b.real(), b.imag());
        }

        const double scale = size;
        ASSERT_NEAR (result.re[static_cast<std::size_t> (n)] / scale, static_cast<double> (sum.real()), 4.0 * tolerance (log2Size)) << n;
        ASSERT_NEAR (result.im[static_cast<std::size_t> (n)] / scale, static_cast<double> (sum.imag()), 4.0 * tolerance (log2Size)) << n;
    }
}

// Sizes from the smallest to past the ones the resampler uses, with an even and an odd
// log2 (size) each (the latter add a radix-2 pass), with and without the AVX2 passes
// (without, or where the processor lacks AVX2, the plain passes run).
INSTANTIATE_TEST_SUITE_P (Sizes, FftSize, ::testing::Values (FftCase{ 4, true }, FftCase{ 4, false }, FftCase{ 5, true }, FftCase{ 5, false }, FftCase{ 6, true }, FftCase{ 7, false }, FftCase{ 9, true }, FftCase{ 9, false }, FftCase{ 10, true }, FftCase{ 10, false }, FftCase{ 11, true }));

bool sameBits (const bristo::AlignedVector<double>& a, const bristo::AlignedVector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

TEST (FftKernels, ATransformMadeUnderTheSse2LimitRunsThePlainPasses)
{
    // The plain passes and the AVX2/FMA ones round differently, so the bits tell which ran: a
    // transform made under the limit gives exactly those of one built without AVX, and where
    // the processor has AVX2 one made without the limit gives others.
    for (int log2Size : { 9, 10 })
    {
        SCOPED_TRACE (log2Size);
        const auto x = randomSignal (1 << log2Size, 21u);
        const auto input = split (x);
        const auto spectrumOf = [&] (const tarnix::Fft& fft)
        {
            Split spectrum (x.size());
            fft.forward (input.re.data(), fft.getSize(), input.im.data(), fft.getSize(), spectrum.re.data(), spectrum.im.data());
            return spectrum;
        };

        const auto plain = spectrumOf (tarnix::Fft (log2Size, false));
        const auto limited = [&]
        {
            const bristo::ScopedSimdLimit limit (bristo::SimdLevel::sse2);
            return spectrumOf (tarnix::Fft (log2Size));
        }();
        EXPECT_TRUE (sameBits (limited.re, plain.re) && sameBits (limited.im, plain.im));

        if (bristo::canUse (bristo::SimdLevel::avx2))
        {
            const auto fused = spectrumOf (tarnix::Fft (log2Size));
            EXPECT_FALSE (sameBits (fused.re, plain.re) && sameBits (fused.im, plain.im));
        }
    }
}

} // namespace

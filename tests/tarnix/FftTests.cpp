#include <tarnix/Fft.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

bristo::AlignedVector<double> interleave (const std::vector<Complex>& x)
{
    bristo::AlignedVector<double> data (2 * x.size());

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        data[2 * i] = x[i].real();
        data[2 * i + 1] = x[i].imag();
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

// A radix-2 transform's error grows like log2 (size) ulp of the largest output; outputs of
// size-point sums of values below sqrt 2 reach sqrt (2) size, so 8 log2 (size) ulp of
// sqrt (2) size leaves room for the twiddles' own rounding.
double tolerance (int log2Size)
{
    return 8.0 * log2Size * std::numeric_limits<double>::epsilon() * std::sqrt (2.0) * (1 << log2Size);
}

TEST_P (FftSize, ForwardMatchesADirectDftInBitReversedOrder)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const auto x = randomSignal (fft.getSize(), 11u + static_cast<unsigned> (log2Size));
    const auto expected = directDft (x, -1);
    auto data = interleave (x);
    fft.forward (data.data());

    for (int k = 0; k < fft.getSize(); ++k)
    {
        const auto at = static_cast<std::size_t> (2 * fft.bitReversed (k));
        ASSERT_NEAR (data[at], expected[static_cast<std::size_t> (k)].real(), tolerance (log2Size)) << k;
        ASSERT_NEAR (data[at + 1], expected[static_cast<std::size_t> (k)].imag(), tolerance (log2Size)) << k;
    }
}

TEST_P (FftSize, InverseMatchesADirectInverseDftFromBitReversedOrder)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const auto spectrum = randomSignal (fft.getSize(), 101u + static_cast<unsigned> (log2Size));
    const auto expected = directDft (spectrum, 1);
    bristo::AlignedVector<double> data (static_cast<std::size_t> (2 * fft.getSize()));

    for (int k = 0; k < fft.getSize(); ++k)
    {
        const auto at = static_cast<std::size_t> (2 * fft.bitReversed (k));
        data[at] = spectrum[static_cast<std::size_t> (k)].real();
        data[at + 1] = spectrum[static_cast<std::size_t> (k)].imag();
    }

    fft.inverse (data.data());

    for (int n = 0; n < fft.getSize(); ++n)
    {
        ASSERT_NEAR (data[static_cast<std::size_t> (2 * n)], expected[static_cast<std::size_t> (n)].real(), tolerance (log2Size)) << n;
        ASSERT_NEAR (data[static_cast<std::size_t> (2 * n + 1)], expected[static_cast<std::size_t> (n)].imag(), tolerance (log2Size)) << n;
    }
}

TEST_P (FftSize, InverseOfForwardIsSizeTimesTheInput)
{
    const auto [log2Size, allowAvx] = GetParam();
    const tarnix::Fft fft (log2Size, allowAvx);
    const auto x = randomSignal (fft.getSize(), 7u);
    auto data = interleave (x);
    fft.forward (data.data());
    fft.inverse (data.data());
    const double scale = fft.getSize();

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (data[2 * i] / scale, x[i].real(), 2.0 * tolerance (log2Size) / scale) << i;
        ASSERT_NEAR (data[2 * i + 1] / scale, x[i].imag(), 2.0 * tolerance (log2Size) / scale) << i;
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
    auto spectrum = interleave (h);
    fft.forward (spectrum.data());
    bristo::AlignedVector<double> spectrumReal (spectrum.size()), spectrumImag (spectrum.size());
    fft.prepareSpectrum (spectrum.data(), spectrumReal.data(), spectrumImag.data());

    auto data = interleave (x);
    fft.convolve (data.data(), spectrumReal.data(), spectrumImag.data());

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
        ASSERT_NEAR (data[static_cast<std::size_t> (2 * n)] / scale, static_cast<double> (sum.real()), 4.0 * tolerance (log2Size)) << n;
        ASSERT_NEAR (data[static_cast<std::size_t> (2 * n + 1)] / scale, static_cast<double> (sum.imag()), 4.0 * tolerance (log2Size)) << n;
    }
}

// Every size from the smallest to past the ones the resampler uses, with and without the
// AVX2 passes (the latter fall back to SSE2 where the processor lacks AVX2).
INSTANTIATE_TEST_SUITE_P (Sizes, FftSize, ::testing::Values (FftCase{ 1, true }, FftCase{ 2, true }, FftCase{ 2, false }, FftCase{ 3, true }, FftCase{ 3, false }, FftCase{ 5, true }, FftCase{ 5, false }, FftCase{ 9, true }, FftCase{ 9, false }, FftCase{ 10, true }, FftCase{ 11, false }));

} // namespace

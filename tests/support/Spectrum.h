#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

/** Spectrum measurements for the resampler tests.

    The signals are sums of exact-bin sines (an integer number of periods in the analysed
    window), so a plain rectangular window leaks nothing: in steady state every bin that no
    tone, image or alias falls on reads zero down to the rounding floor of the transform
    (about -300 dB for the sizes used here). That floor lies far below the 135 to 180 dB the
    filters must reach, so levels can be read straight off the bins.
*/
namespace testsupport
{

inline constexpr double pi = 3.14159265358979323846;

[[nodiscard]] inline bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

/** In-place iterative radix-2 decimation-in-time FFT (forward, no scaling).
    Twiddles are computed directly for every index rather than by recurrence, so their error
    does not accumulate with the transform size.
*/
inline void fft (std::vector<std::complex<double>>& data)
{
    const int n = static_cast<int> (data.size());
    assert (isPowerOfTwo (n));

    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap (data[(size_t) i], data[(size_t) j]);
    }

    std::vector<std::complex<double>> twiddles ((size_t) (n / 2));
    for (int k = 0; k < n / 2; ++k)
        twiddles[(size_t) k] = std::polar (1.0, -2.0 * pi * k / n);

    for (int len = 2; len <= n; len <<= 1)
    {
        const int half = len / 2;
        const int stride = n / len;
        for (int start = 0; start < n; start += len)
        {
            for (int k = 0; k < half; ++k)
            {
                const auto a = data[(size_t) (start + k)];
                const auto b = data[(size_t) (start + k + half)] * twiddles[(size_t) (k * stride)];
                data[(size_t) (start + k)] = a + b;
                data[(size_t) (start + k + half)] = a - b;
            }
        }
    }
}

/** Sine amplitude per bin 0 .. n/2 of n real samples (n a power of two).
    Scaled so that A·sin on bin k, 0 < k < n/2, reads A at bin k; bins 0 and n/2 read the
    amplitude of their constant or alternating component.
*/
[[nodiscard]] inline std::vector<double> amplitudeSpectrum (const double* x, int n)
{
    assert (isPowerOfTwo (n));
    std::vector<std::complex<double>> data ((size_t) n);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = x[i];
    fft (data);

    std::vector<double> amplitudes ((size_t) (n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        const double scale = (k == 0 || k == n / 2) ? 1.0 / n : 2.0 / n;
        amplitudes[(size_t) k] = std::abs (data[(size_t) k]) * scale;
    }
    return amplitudes;
}

[[nodiscard]] inline std::vector<double> amplitudeSpectrum (const std::vector<double>& x)
{
    return amplitudeSpectrum (x.data(), static_cast<int> (x.size()));
}

/** numSamples samples of amplitude · sin (2π · bin · i / period + phase).
    The phase index is reduced modulo the period in integers so that long signals keep full
    precision.
*/
[[nodiscard]] inline std::vector<double> exactBinSine (int numSamples, int period, int bin, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<double> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto index = (static_cast<std::int64_t> (bin) * i) % period;
        x[(size_t) i] = amplitude * std::sin (2.0 * pi * static_cast<double> (index) / period + phase);
    }
    return x;
}

/** Unit-amplitude exact-bin sines at the given bins, summed; the tone at bin k starts at phase
    k · phasePerBin. */
[[nodiscard]] inline std::vector<double> sumOfExactBinSines (int numSamples, int period, const std::vector<int>& bins, double phasePerBin)
{
    std::vector<double> x ((size_t) numSamples, 0.0);
    for (int bin : bins)
    {
        const auto tone = exactBinSine (numSamples, period, bin, 1.0, phasePerBin * bin);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += tone[i];
    }
    return x;
}

/** Amplitude in dB (20 log10); zero maps to -400 dB so that comparisons stay finite. */
[[nodiscard]] inline double toDb (double amplitude) noexcept
{
    return amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : -400.0;
}

/** Largest amplitude in the bins firstBin .. lastBin (inclusive, clamped to the spectrum),
    skipping the bins listed in skip.
*/
[[nodiscard]] inline double maxAmplitude (const std::vector<double>& spectrum, int firstBin, int lastBin, const std::vector<int>& skip = {})
{
    double result = 0.0;
    const int last = std::min (lastBin, static_cast<int> (spectrum.size()) - 1);
    for (int k = std::max (firstBin, 0); k <= last; ++k)
    {
        bool skipped = false;
        for (int s : skip)
            skipped = skipped || s == k;
        if (!skipped)
            result = std::max (result, spectrum[(size_t) k]);
    }
    return result;
}

} // namespace testsupport

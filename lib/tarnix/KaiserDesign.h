#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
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

} // namespace detail

} // namespace tarnix

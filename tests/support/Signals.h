#pragma once

#include <bristo/InterleavedBuffer.h>
#include <bristo/ScalarBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

/** Test signals and the views that read them back out of the sample buffers, shared by the
    oversampling tests. */
namespace testsupport
{

/** Uniform white noise in [-1, 1); the same seed gives the same signal. */
inline std::vector<double> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x ((std::size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** Channel ch of the first n samples of an interleaved buffer. */
inline std::vector<double> channelOf (const bristo::InterleavedBuffer<double>& buffer, int ch, int n)
{
    std::vector<double> x ((std::size_t) n);
    const double* data = buffer.getBuffer2 (ch / 2).get();
    for (int i = 0; i < n; ++i)
        x[(std::size_t) i] = data[2 * i + ch % 2];
    return x;
}

/** Channel ch of the first n samples of a per-channel buffer. */
inline std::vector<double> channelOf (const bristo::ScalarBuffer<double>& buffer, int ch, int n)
{
    return std::vector<double> (buffer[ch], buffer[ch] + n);
}

/** The largest sample-wise distance of two signals, which must be of one length; infinite
    where either holds a non-finite sample the other does not match. */
inline double maxAbsDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ (a.size(), b.size());
    double result = 0.0;
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        const double d = std::abs (a[i] - b[i]);
        result = std::isnan (d) ? HUGE_VAL : std::max (result, d);
        if (std::isinf (result))
            break;
    }
    return result;
}

} // namespace testsupport

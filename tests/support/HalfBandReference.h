#pragma once

#include <cstddef>
#include <vector>

namespace testsupport
{

/** A plain scalar model of the polyphase half-band filter, for checking the SIMD stages.

    It evaluates H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2 directly at the higher rate, A0 built from
    the even-indexed coefficients and A1 from the odd-indexed ones, each section
    (a + z^-2) / (1 + a z^-2) as its own difference equation. Upsampling stuffs zeros and
    filters; downsampling filters and keeps every second output. It shares no code and no
    structure with the polyphase implementation beyond the transfer function itself.
*/
class HalfBandReference
{
public:
    explicit HalfBandReference (const std::vector<double>& coefs)
    {
        for (std::size_t i = 0; i < coefs.size(); ++i)
            (i % 2 == 0 ? path0 : path1).push_back (Section{ coefs[i] });
    }

    /** One sample at the higher rate. */
    double process (double x)
    {
        double y0 = x;
        for (auto& section : path0)
            y0 = section.process (y0);

        double y1 = delayed;
        for (auto& section : path1)
            y1 = section.process (y1);

        delayed = x;
        return 0.5 * (y0 + y1);
    }

    /** Zero stuffing with gain 2, then the filter: two outputs per input. */
    std::vector<double> upsample (const std::vector<double>& x)
    {
        std::vector<double> y;
        y.reserve (2 * x.size());
        for (double v : x)
        {
            y.push_back (process (2.0 * v));
            y.push_back (process (0.0));
        }
        return y;
    }

    /** The filter, keeping the output at the second sample of every input pair. */
    std::vector<double> downsample (const std::vector<double>& x)
    {
        std::vector<double> y;
        y.reserve (x.size() / 2);
        for (std::size_t i = 0; i + 1 < x.size(); i += 2)
        {
            process (x[i]);
            y.push_back (process (x[i + 1]));
        }
        return y;
    }

private:
    struct Section
    {
        double a;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double process (double x)
        {
            const double y = a * (x - y2) + x2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    std::vector<Section> path0;
    std::vector<Section> path1;
    double delayed = 0.0;
};

} // namespace testsupport

#pragma once

#include "Fft.h"

#include <bristo/AlignedStorage.h>
#include <bristo/CpuFeatures.h>

#include <algorithm>
#include <emmintrin.h>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace tarnix
{

namespace detail
{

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

        // The transforms are shared, so they are looked up by the passes they will really run.
        const bool avx = allowAvx && bristo::canUse (bristo::SimdLevel::avx2);

        for (;; ++log2Size)
        {
            sizes.push_back (sharedSize (log2Size, taps, avx));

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

} // namespace detail

} // namespace tarnix

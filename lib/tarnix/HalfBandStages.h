#pragma once

#include "FftConvolution.h"
#include "FirKernels.h"

#include <bristo/AlignedStorage.h>
#include <bristo/CpuFeatures.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <vector>

namespace tarnix
{

namespace detail
{

/** Stages up to this order (the short ones, with kernels of fixed length) always run the
    direct sums. */
inline constexpr int maxDirectOnlyOrder = 14;

/** Aligned sample storage that grows but never shrinks. */
inline void ensureSize (bristo::AlignedVector<double>& v, std::size_t n)
{
    if (v.size() < n)
        v.resize (n, 0.0);
}

/** One 2x half-band interpolation stage. Each input x[n] yields v[2n], the windowed-sinc
    phase over x[n] .. x[n - 2M + 1], and v[2n + 1] = x[n - M + 1], the centre tap (gain 2
    makes it exactly 1). Its delay is 2M - 1 samples at its output rate. */
class HalfBandInterpolator
{
public:
    HalfBandInterpolator (const std::vector<double>& sideTaps, int maxInputLength, bool fftConvolution = false)
        : order (static_cast<int> (sideTaps.size()) / 2)
        , history (2 * order - 1)
    {
        // Gain 2 restores the level lost to the zeros between the input samples.
        for (int i = 0; i < order; ++i)
        {
            gPairs.push_back (2.0 * sideTaps[static_cast<std::size_t> (i)]);
            gPairs.push_back (2.0 * sideTaps[static_cast<std::size_t> (i)]);
        }

        if (fftConvolution && order > maxDirectOnlyOrder)
            fft = std::make_unique<FftSymmetricFir> (gPairs.data(), order, maxInputLength, simd >= bristo::SimdLevel::avx2);

        reserve (maxInputLength);
    }

    void reserve (int maxInputLength) { ensureSize (input, static_cast<std::size_t> (history + maxInputLength)); }

    [[nodiscard]] int getDelay() const noexcept { return 2 * order - 1; }

    /** Where the next block's n input samples go; valid for n up to the reserved length. */
    [[nodiscard]] double* inputSlot() noexcept { return input.data() + history; }

    /** Turns the n samples written to inputSlot() into 2n samples at out. */
    void process (int n, double* out) noexcept
    {
        const double* x = input.data() + history;
        Sink sink{ x - (order - 1), out };

        if (fft != nullptr && n >= FftSymmetricFir::minFftCount)
            fft->run (x, n, sink);
        else
            runSymmetricFir (simd, x, n, gPairs.data(), order, sink);

        std::memmove (input.data(), input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
    }

    /** process() for this stage and other (same taps) on n inputs each, through one FFT
        convolution where it pays. */
    void processPair (HalfBandInterpolator& other, int n, double* out, double* otherOut) noexcept
    {
        if (fft == nullptr || n < FftSymmetricFir::minFftPairCount || other.order != order)
        {
            process (n, out);
            other.process (n, otherOut);
            return;
        }

        const double* x = input.data() + history;
        const double* otherX = other.input.data() + history;
        Sink sink{ x - (order - 1), out };
        Sink otherSink{ otherX - (order - 1), otherOut };
        fft->runPair (x, otherX, n, sink, otherSink);
        std::memmove (input.data(), input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
        std::memmove (other.input.data(), other.input.data() + n, static_cast<std::size_t> (history) * sizeof (double));
    }

    void clear() noexcept { std::fill (input.begin(), input.end(), 0.0); }

    /** True if other keeps as long a history, so that copyStateFrom() takes it. */
    [[nodiscard]] bool hasSizesOf (const HalfBandInterpolator& other) const noexcept
    {
        const auto length = static_cast<std::size_t> (history);
        return other.history == history && other.order == order && other.input.size() >= length && input.size() >= length;
    }

    /** Takes over the history of other, a stage with the same taps; false, changing nothing,
        if it keeps another (see hasSizesOf()). */
    bool copyStateFrom (const HalfBandInterpolator& other) noexcept
    {
        if (!hasSizesOf (other))
            return false;
        std::copy (other.input.begin(), other.input.begin() + history, input.begin());
        return true;
    }

private:
    struct Sink
    {
        const double* centre;
        double* out;

        void pair (int j, __m128d sinc) noexcept
        {
            const __m128d c = _mm_loadu_pd (centre + j);
            _mm_storeu_pd (out + 2 * j, _mm_unpacklo_pd (sinc, c));
            _mm_storeu_pd (out + 2 * j + 2, _mm_unpackhi_pd (sinc, c));
        }

        void single (int j, double sinc) noexcept
        {
            out[2 * j] = sinc;
            out[2 * j + 1] = centre[j];
        }
    };

    int order;
    int history;
    bristo::SimdLevel simd = bristo::simdLevel(); // the kernels' level, read when the stage is made
    bristo::AlignedVector<double> gPairs;
    bristo::AlignedVector<double> input;
    std::unique_ptr<FftSymmetricFir> fft;
};

/** One 2x half-band decimation stage. It emits y[n] when input u[2n] arrives:
    y[n] = sum of the side taps over u[2n - 1], u[2n - 3], ... plus 0.5 u[2n - 2M], that is the
    half-band low-pass delayed by one extra input sample, so its delay is exactly M samples
    at its output rate. A pure pre-delay at the input rate can be added to make the delay
    of a whole cascade a multiple of its factor. */
class HalfBandDecimator
{
public:
    HalfBandDecimator (const std::vector<double>& sideTaps, int maxInputLength, int preDelayLength, bool fftConvolution = false)
        : order (static_cast<int> (sideTaps.size()) / 2)
        , preDelay (preDelayLength)
    {
        for (int i = 0; i < order; ++i)
        {
            gPairs.push_back (sideTaps[static_cast<std::size_t> (i)]);
            gPairs.push_back (sideTaps[static_cast<std::size_t> (i)]);
        }

        if (fftConvolution && order > maxDirectOnlyOrder)
            fft = std::make_unique<FftSymmetricFir> (gPairs.data(), order, maxInputLength / 2 + 1, simd >= bristo::SimdLevel::avx2);

        reserve (maxInputLength);
        clear();
    }

    void reserve (int maxInputLength)
    {
        const auto n = static_cast<std::size_t> (maxInputLength);
        ensureSize (delayLine, static_cast<std::size_t> (preDelay));
        ensureSize (odd, static_cast<std::size_t> (2 * order) + n / 2 + 1);
        ensureSize (even, static_cast<std::size_t> (order) + n / 2 + 1);
    }

    /** Delay in samples at the input rate, pre-delay included. */
    [[nodiscard]] int getDelay() const noexcept { return 2 * order + preDelay; }

    /** Consumes n input samples and writes one output per input at an even index to out;
        returns that count. */
    int process (const double* in, int n, double* out) noexcept
    {
        if (n <= 0)
            return 0;

        int newOdd = 0;
        const int newEven = gather (in, n, newOdd);
        Sink sink{ even.data(), out };

        if (fft != nullptr && newEven >= FftSymmetricFir::minFftCount)
            fft->run (newestOdd(), newEven, sink);
        else
            runSymmetricFir (simd, newestOdd(), newEven, gPairs.data(), order, sink);

        finish (newOdd, newEven);
        return newEven;
    }

    /** True when other (same taps) has taken the same number of inputs since clear(), so
        that both emit their outputs for the same inputs. */
    [[nodiscard]] bool isInStepWith (const HalfBandDecimator& other) const noexcept
    {
        return other.order == order && other.preDelay == preDelay && other.numOdd == numOdd && other.nextIsOdd == nextIsOdd;
    }

    /** process() for this stage and other, which must be in step with it, on n inputs each,
        through one FFT convolution where it pays; returns the count each wrote. */
    int processPair (HalfBandDecimator& other, const double* in, const double* otherIn, int n, double* out, double* otherOut) noexcept
    {
        if (fft == nullptr || n <= 0)
        {
            const int count = process (in, n, out);
            (void) other.process (otherIn, n, otherOut);
            return count;
        }

        int newOdd = 0;
        int otherNewOdd = 0;
        const int newEven = gather (in, n, newOdd);
        (void) other.gather (otherIn, n, otherNewOdd);
        Sink sink{ even.data(), out };
        Sink otherSink{ other.even.data(), otherOut };

        if (newEven >= FftSymmetricFir::minFftPairCount)
        {
            fft->runPair (newestOdd(), other.newestOdd(), newEven, sink, otherSink);
        }
        else
        {
            runSymmetricFir (simd, newestOdd(), newEven, gPairs.data(), order, sink);
            runSymmetricFir (simd, other.newestOdd(), newEven, other.gPairs.data(), order, otherSink);
        }

        finish (newOdd, newEven);
        other.finish (otherNewOdd, newEven);
        return newEven;
    }

    void clear() noexcept
    {
        std::fill (delayLine.begin(), delayLine.end(), 0.0);
        std::fill (odd.begin(), odd.end(), 0.0);
        std::fill (even.begin(), even.end(), 0.0);
        numOdd = 2 * order;
        nextIsOdd = false;
    }

    /** True if other is built alike: copyStateFrom() then takes its state. */
    [[nodiscard]] bool hasSizesOf (const HalfBandDecimator& other) const noexcept
    {
        return other.order == order && other.preDelay == preDelay && other.delayLine.size() == delayLine.size() && other.odd.size() == odd.size()
               && other.even.size() == even.size();
    }

    /** Takes over the state of other, a stage built alike; false, changing nothing, if it is
        not (see hasSizesOf()). */
    bool copyStateFrom (const HalfBandDecimator& other) noexcept
    {
        if (!hasSizesOf (other))
            return false;
        std::copy (other.delayLine.begin(), other.delayLine.end(), delayLine.begin());
        std::copy (other.odd.begin(), other.odd.end(), odd.begin());
        std::copy (other.even.begin(), other.even.end(), even.begin());
        numOdd = other.numOdd;
        nextIsOdd = other.nextIsOdd;
        return true;
    }

private:
    struct Sink
    {
        const double* centre;
        double* out;

        void pair (int j, __m128d sinc) noexcept
        {
            _mm_storeu_pd (out + j, _mm_add_pd (sinc, _mm_mul_pd (_mm_set1_pd (0.5), _mm_loadu_pd (centre + j))));
        }

        void single (int j, double sinc) noexcept { out[j] = sinc + 0.5 * centre[j]; }
    };

    int order;
    int preDelay;
    bristo::SimdLevel simd = bristo::simdLevel(); // the kernels' level, read when the stage is made
    int numOdd = 0; // odd samples kept: u[2n - 1] back to u[2n - 4M + 1] for the next even u[2n], or one more
    bool nextIsOdd = false;
    bristo::AlignedVector<double> gPairs;
    bristo::AlignedVector<double> delayLine;
    bristo::AlignedVector<double> odd;
    bristo::AlignedVector<double> even;
    std::unique_ptr<FftSymmetricFir> fft;

    /** Takes n > 0 inputs (behind the pre-delay) into the phase buffers; returns how many
        outputs they complete and adds the new odd samples to newOdd. */
    int gather (const double* in, int n, int& newOdd) noexcept
    {
        int newEven = 0;

        if (preDelay == 0)
        {
            split (in, n, newOdd, newEven);
        }
        else
        {
            const int fromLine = std::min (preDelay, n);
            split (delayLine.data(), fromLine, newOdd, newEven);
            split (in, n - fromLine, newOdd, newEven);

            if (n >= preDelay)
            {
                std::memcpy (delayLine.data(), in + n - preDelay, static_cast<std::size_t> (preDelay) * sizeof (double));
            }
            else
            {
                std::memmove (delayLine.data(), delayLine.data() + n, static_cast<std::size_t> (preDelay - n) * sizeof (double));
                std::memcpy (delayLine.data() + preDelay - n, in, static_cast<std::size_t> (n) * sizeof (double));
            }
        }

        return newEven;
    }

    /** odd[2M - 1 + j] is u[2n - 1] for the j-th new even sample u[2n]. */
    [[nodiscard]] const double* newestOdd() const noexcept { return odd.data() + 2 * order - 1; }

    /** Drops the samples the emitted outputs no longer need. */
    void finish (int newOdd, int newEven) noexcept
    {
        numOdd += newOdd;
        std::memmove (odd.data(), odd.data() + newEven, static_cast<std::size_t> (numOdd - newEven) * sizeof (double));
        numOdd -= newEven;
        std::memmove (even.data(), even.data() + newEven, static_cast<std::size_t> (order) * sizeof (double));
    }

    /** Appends n input samples behind the kept ones: odd-indexed ones carry the windowed
        sinc, even-indexed ones the centre tap. */
    void split (const double* u, int n, int& newOdd, int& newEven) noexcept
    {
        if (n <= 0)
            return;

        double* o = odd.data() + numOdd + newOdd;
        double* e = even.data() + order + newEven;
        int i = 0;

        if (nextIsOdd)
        {
            *o++ = u[i++];
            ++newOdd;
        }

        const int numPairs = (n - i) / 2;
        int k = 0;

        for (; k + 2 <= numPairs; k += 2)
        {
            const __m128d first = _mm_loadu_pd (u + i + 2 * k);
            const __m128d second = _mm_loadu_pd (u + i + 2 * k + 2);
            _mm_storeu_pd (e + k, _mm_unpacklo_pd (first, second));
            _mm_storeu_pd (o + k, _mm_unpackhi_pd (first, second));
        }

        for (; k < numPairs; ++k)
        {
            e[k] = u[i + 2 * k];
            o[k] = u[i + 2 * k + 1];
        }

        newEven += numPairs;
        newOdd += numPairs;
        i += 2 * numPairs;
        nextIsOdd = i < n;

        if (nextIsOdd)
        {
            e[numPairs] = u[i];
            ++newEven;
        }
    }
};

} // namespace detail

} // namespace tarnix

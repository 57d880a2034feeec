#pragma once

#include "LinearPhaseResampler.h"

#include <bristo/ScalarBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarnix
{

/** Per-channel linear-phase FIR resampling for the oversampling engine: one
    LinearPhaseResampler per channel, the rate, the block sizing and the latency probe.

    Inputs longer than maxSamplesPerBlock are fed to the resamplers in chunks of at most that
    length. Built and rebuilt on the thread that builds the engine, processed on the audio
    thread; not thread-safe.

    There is no virtual destructor: owners keep and delete the concrete type, and the
    destructor here is protected so that deleting through this base does not compile.
*/
class FirResamplerBase
{
public:
    FirResamplerBase (int numChannelsToUse, double transitionBandPercent, int maxSamplesPerBlockToUse, double rateToUse)
        : rate (rateToUse)
        , numChannels (numChannelsToUse)
        , maxSamplesPerBlock (maxSamplesPerBlockToUse)
        , transitionBand (transitionBandPercent)
        , preparedInputSamples (maxSamplesPerBlockToUse)
    {
    }

    FirResamplerBase (const FirResamplerBase&) = delete;
    FirResamplerBase& operator= (const FirResamplerBase&) = delete;

    /** Rebuilds one resampler per channel from the current settings; all filter state is lost. */
    virtual void setup()
    {
        resamplers.clear();

        for (int c = 0; c < numChannels; ++c)
            resamplers.push_back (std::make_unique<LinearPhaseResampler> (1.0, rate, maxSamplesPerBlock, transitionBand, fftConvolution));
    }

    /** Output rate / input rate; rebuilds the resamplers. A rate that is not a positive
        number is ignored. */
    virtual void setRate (double newRate)
    {
        if (!(std::isfinite (newRate) && newRate > 0.0))
            return;

        rate = newRate;
        setup();
    }

    [[nodiscard]] virtual double getRate() const { return rate; }

    /** Returns every filter to silence without rebuilding it. */
    virtual void reset()
    {
        for (auto& resampler : resamplers)
            resampler->clear();
    }

    /** Sizes the working storage for calls of up to numInputSamples input samples. */
    virtual void prepareBuffers (int numInputSamples)
    {
        preparedInputSamples = numInputSamples;

        if (resamplers.empty() || maxSamplesPerBlock <= 0)
        {
            maxOutputSamples = 0;
            return;
        }

        const int numChunks = (std::max (0, numInputSamples) + maxSamplesPerBlock - 1) / maxSamplesPerBlock;
        maxOutputSamples = resamplers[0]->getMaxOutLen (maxSamplesPerBlock) * numChunks;
    }

    /** Whether the long stage runs by FFT convolution; rebuilds the resamplers. */
    void setFftConvolution (bool shouldUseFft)
    {
        fftConvolution = shouldUseFft;
        setup();
    }

    void setNumChannels (int newNumChannels)
    {
        numChannels = std::max (0, newNumChannels);
        setup();
    }

    void setMaxSamplesPerBlock (int newMaxSamplesPerBlock)
    {
        maxSamplesPerBlock = std::max (1, newMaxSamplesPerBlock);
        setup();
    }

    /** The transition band in percent of the lower rate's Nyquist frequency. */
    void setTransitionBand (int percent)
    {
        transitionBand = percent;
        setup();
    }

    /** Input samples the first channel's filter swallows before its first output sample:
        zeros are fed one at a time and counted, then that filter is cleared again. */
    [[nodiscard]] int getNumSamplesBeforeOutputStarts()
    {
        if (resamplers.empty())
            return 0;

        auto& resampler = *resamplers[0];
        const double zero = 0.0;
        double* out = nullptr;
        int count = 0;

        // The bound only guards against a filter that never starts; every design here does.
        while (count < (1 << 24) && resampler.process (&zero, 1, out) == 0)
            ++count;

        resampler.clear();
        return count;
    }

    /** Takes over the filter state of other, a resampler built alike, channel by channel;
        false, changing nothing, if it was built otherwise. */
    bool copyStateFrom (const FirResamplerBase& other) noexcept
    {
        if (&other == this)
            return true;
        if (other.resamplers.size() != resamplers.size() || other.rate != rate)
            return false;

        // Each channel's filters are checked before any is touched.
        for (std::size_t c = 0; c < resamplers.size(); ++c)
            if (!resamplers[c]->canTakeStateOf (*other.resamplers[c]))
                return false;
        for (std::size_t c = 0; c < resamplers.size(); ++c)
            resamplers[c]->copyStateFrom (*other.resamplers[c]);
        return true;
    }

    double rate;
    int numChannels;
    int maxSamplesPerBlock;
    double transitionBand;
    bool fftConvolution = detail::fftConvolutionByDefault;
    std::vector<std::unique_ptr<LinearPhaseResampler>> resamplers;
    int maxOutputSamples = 0;
    int preparedInputSamples;

protected:
    ~FirResamplerBase() = default;

    /** Feeds numSamples samples of channel c in chunks of at most maxSamplesPerBlock and hands
        every non-empty result (pointer, count) to sink. */
    template <typename Sink>
    void resampleChannel (int c, const double* input, int numSamples, Sink&& sink) noexcept
    {
        auto& resampler = *resamplers[static_cast<std::size_t> (c)];
        const int chunk = std::max (1, maxSamplesPerBlock);

        for (int start = 0; start < numSamples; start += chunk)
        {
            double* out = nullptr;
            const int n = resampler.process (input + start, std::min (chunk, numSamples - start), out);

            if (n > 0)
                sink (out, n);
        }
    }

    [[nodiscard]] int numChannelsAvailable (int requested) const noexcept
    {
        return std::clamp (requested, 0, static_cast<int> (resamplers.size()));
    }
};

/** A FIR resampler that returns whatever its filters produce: the engine's upsampler. The
    output count of a call varies and is 0 while the filters start up. */
class FirUnbufferedResampler : public FirResamplerBase
{
public:
    FirUnbufferedResampler (int numChannelsToUse, double transitionBandPercent, int maxSamplesPerBlockToUse, double rateToUse)
        : FirResamplerBase (numChannelsToUse, transitionBandPercent, maxSamplesPerBlockToUse, rateToUse)
    {
        setup();
    }

    void setup() override
    {
        FirResamplerBase::setup();
        prepareBuffers (preparedInputSamples);
        reset();
    }

    /** Resamples numSamples samples of numChannels channels into output and returns the
        number of samples produced per channel. output holds at least ceil (numSamples * rate)
        samples afterwards; only the returned count is valid. Allocates only when output has
        too little capacity. */
    int processBlock (double* const* input, int numChannelsToProcess, int numSamples, bristo::ScalarBuffer<double>& output) noexcept
    {
        numSamples = std::max (0, numSamples);
        const int blockLength = static_cast<int> (std::ceil (numSamples * rate));
        output.setNumChannels (numChannelsToProcess);
        output.setNumSamples (blockLength);

        if (rate == 1.0)
        {
            for (int c = 0; c < numChannelsToProcess; ++c)
                std::copy (input[c], input[c] + numSamples, output[c]);

            return numSamples;
        }

        const int available = numChannelsAvailable (numChannelsToProcess);
        int produced = 0;

        const int chunk = std::max (1, maxSamplesPerBlock);

        for (int c = 0; c < available; ++c)
        {
            auto& resampler = *resamplers[static_cast<std::size_t> (c)];
            auto* partner = c + 1 < available ? resamplers[static_cast<std::size_t> (c + 1)].get() : nullptr;
            const bool paired = partner != nullptr && resampler.canPairWith (*partner);
            produced = 0;

            // Each chunk is resampled straight into the output, which has room for every
            // sample an upsampler can produce; the check only matters for other rates.
            for (int start = 0; start < numSamples; start += chunk)
            {
                const int length = std::min (chunk, numSamples - start);
                const int room = produced + resampler.getMaxOutLen (length);

                if (room > output.getNumSamples())
                    output.setNumSamples (std::max (room, produced + blockLength));

                if (paired)
                    produced += resampler.processPairInto (*partner, input[c] + start, input[c + 1] + start, length, output[c] + produced, output[c + 1] + produced);
                else
                    produced += resampler.processInto (input[c] + start, length, output[c] + produced);
            }

            // A stereo pair shares the FFT convolution of its long stage.
            if (paired)
                ++c;
        }

        // Channels without a filter of their own stay silent.
        for (int c = available; c < numChannelsToProcess; ++c)
            std::fill (output[c], output[c] + output.getNumSamples(), 0.0);

        return produced;
    }

    int processBlock (const bristo::ScalarBuffer<double>& input, bristo::ScalarBuffer<double>& output) noexcept
    {
        return processBlock (input.get(), input.getNumChannels(), input.getNumSamples(), output);
    }

protected:
    ~FirUnbufferedResampler() = default;
};

/** A FIR resampler that always delivers exactly the number of samples asked for: the
    engine's downsampler. Resampled samples pass through a per-channel queue; while the
    filters start up the missing samples are delivered as leading zeros, and a surplus is kept
    for the next call, so no sample is lost or repeated. */
class FirBufferedResampler : public FirResamplerBase
{
public:
    FirBufferedResampler (int numChannelsToUse, double transitionBandPercent, int maxSamplesPerBlockToUse, double rateToUse)
        : FirResamplerBase (numChannelsToUse, transitionBandPercent, maxSamplesPerBlockToUse, rateToUse)
        , queue (2, 256)
        , preparedOutputSamples (maxSamplesPerBlockToUse)
    {
        setup();
    }

    void setup() override
    {
        FirResamplerBase::setup();
        queue.setNumChannels (numChannels);
        prepareBuffers (preparedInputSamples, preparedOutputSamples);
        reset();
    }

    void reset() override
    {
        FirResamplerBase::reset();
        numQueuedSamples = 0;
    }

    using FirResamplerBase::prepareBuffers;

    /** Sizes the queue for calls of up to numInputSamples inputs and numOutputSamples outputs;
        the queue never shrinks and keeps its content. */
    virtual void prepareBuffers (int numInputSamples, int numOutputSamples)
    {
        FirResamplerBase::prepareBuffers (numInputSamples);
        preparedOutputSamples = numOutputSamples;
        const int needed = maxOutputSamples + std::max (maxOutputSamples, numOutputSamples);

        if (queue.getNumSamples() < needed)
            queue.setNumSamples (needed);
    }

    /** Resamples numInputSamples samples per channel and writes exactly numOutputSamples
        samples to each of the numChannels output arrays. At rate 1 the input is copied
        (numInputSamples samples) and the queue is left alone. */
    void processBlock (double* const* input, int numInputSamples, double** output, int numChannelsToProcess, int numOutputSamples) noexcept
    {
        numInputSamples = std::max (0, numInputSamples);
        numOutputSamples = std::max (0, numOutputSamples);

        if (rate == 1.0)
        {
            for (int c = 0; c < numChannelsToProcess; ++c)
                std::copy (input[c], input[c] + numInputSamples, output[c]);

            return;
        }

        const int available = numChannelsAvailable (std::min (numChannelsToProcess, queue.getNumChannels()));
        int numQueuedAfter = numQueuedSamples;

        for (int c = 0; c < available; ++c)
        {
            // A stereo pair shares the FFT convolution of its long stage.
            if (c + 1 < available && resamplers[static_cast<std::size_t> (c)]->canPairWith (*resamplers[static_cast<std::size_t> (c + 1)]))
            {
                if (numInputSamples <= maxSamplesPerBlock)
                    numQueuedAfter = deliverPairDirectly (c, input, numInputSamples, output, numOutputSamples);
                else
                    numQueuedAfter = deliverPairThroughQueue (c, input, numInputSamples, output, numOutputSamples);

                ++c;
            }
            else if (numInputSamples <= maxSamplesPerBlock)
            {
                numQueuedAfter = deliverDirectly (c, input[c], numInputSamples, output[c], numOutputSamples);
            }
            else
            {
                numQueuedAfter = deliverThroughQueue (c, input[c], numInputSamples, output[c], numOutputSamples);
            }
        }

        for (int c = available; c < numChannelsToProcess; ++c)
            std::fill (output[c], output[c] + numOutputSamples, 0.0);

        numQueuedSamples = numQueuedAfter;
    }

    void processBlock (const bristo::ScalarBuffer<double>& input, double** output, int numChannelsToProcess, int numOutputSamples) noexcept
    {
        processBlock (input.get(), input.getNumSamples(), output, numChannelsToProcess, numOutputSamples);
    }

    /** Gives output the input's channel count and max (input length, numOutputSamples) samples. */
    void processBlock (const bristo::ScalarBuffer<double>& input, bristo::ScalarBuffer<double>& output, int numOutputSamples) noexcept
    {
        output.setNumChannels (input.getNumChannels());
        output.setNumSamples (std::max (input.getNumSamples(), numOutputSamples));
        processBlock (input.get(), input.getNumSamples(), output.get(), input.getNumChannels(), numOutputSamples);
    }

    bristo::ScalarBuffer<double> queue;
    int numQueuedSamples = 0;
    int preparedOutputSamples;

protected:
    ~FirBufferedResampler() = default;

private:
    void ensureQueueLength (int n)
    {
        if (queue.getNumSamples() < n)
            queue.setNumSamples (std::max (n, 2 * queue.getNumSamples()));
    }

    /** Hands out R samples from the queue's first q, zero-padded in front when q < R, and
        moves the rest to the front. Returns the new queue length. */
    int deliverFromQueue (int c, int q, double* out, int numOutputSamples) noexcept
    {
        double* queued = queue[c];

        if (q <= numOutputSamples)
        {
            const int zeros = numOutputSamples - q;
            std::fill (out, out + zeros, 0.0);
            std::copy (queued, queued + q, out + zeros);
            return 0;
        }

        std::copy (queued, queued + numOutputSamples, out);
        std::memmove (queued, queued + numOutputSamples, static_cast<std::size_t> (q - numOutputSamples) * sizeof (double));
        return q - numOutputSamples;
    }

    int deliverThroughQueue (int c, const double* input, int numInputSamples, double* out, int numOutputSamples) noexcept
    {
        int q = numQueuedSamples;

        resampleChannel (c, input, numInputSamples, [&] (const double* samples, int n)
                         {
            ensureQueueLength (q + n);
            std::copy (samples, samples + n, queue[c] + q);
            q += n; });

        return deliverFromQueue (c, q, out, numOutputSamples);
    }

    /** deliverThroughQueue() for channels c and c + 1 as a pair. */
    int deliverPairThroughQueue (int c, double* const* input, int numInputSamples, double** output, int numOutputSamples) noexcept
    {
        auto& resampler = *resamplers[static_cast<std::size_t> (c)];
        auto& partner = *resamplers[static_cast<std::size_t> (c + 1)];
        const int chunk = std::max (1, maxSamplesPerBlock);
        int q = numQueuedSamples;

        for (int start = 0; start < numInputSamples; start += chunk)
        {
            double* out = nullptr;
            double* partnerOut = nullptr;
            const int n = resampler.processPair (partner, input[c] + start, input[c + 1] + start, std::min (chunk, numInputSamples - start), out, partnerOut);

            if (n > 0)
            {
                ensureQueueLength (q + n);
                std::copy (out, out + n, queue[c] + q);
                std::copy (partnerOut, partnerOut + n, queue[c + 1] + q);
                q += n;
            }
        }

        (void) deliverFromQueue (c, q, output[c], numOutputSamples);
        return deliverFromQueue (c + 1, q, output[c + 1], numOutputSamples);
    }

    /** deliverDirectly() for channels c and c + 1 as a pair. */
    int deliverPairDirectly (int c, double* const* input, int numInputSamples, double** output, int numOutputSamples) noexcept
    {
        double* fresh = nullptr;
        double* partnerFresh = nullptr;
        auto& resampler = *resamplers[static_cast<std::size_t> (c)];
        const int n = numInputSamples > 0 ? resampler.processPair (*resamplers[static_cast<std::size_t> (c + 1)], input[c], input[c + 1], numInputSamples, fresh, partnerFresh) : 0;
        (void) deliverFresh (c, fresh, n, output[c], numOutputSamples);
        return deliverFresh (c + 1, partnerFresh, n, output[c + 1], numOutputSamples);
    }

    /** One resampler call; every new sample is copied once, to the output or to the queue,
        with the same result as queueing everything first. */
    int deliverDirectly (int c, const double* input, int numInputSamples, double* out, int numOutputSamples) noexcept
    {
        double* fresh = nullptr;
        const int n = numInputSamples > 0 ? resamplers[static_cast<std::size_t> (c)]->process (input, numInputSamples, fresh) : 0;
        return deliverFresh (c, fresh, n, out, numOutputSamples);
    }

    /** Hands out numOutputSamples samples: the queued ones, then n fresh ones, zero-padded in
        front while there are too few; keeps the rest. Returns the new queue length. */
    int deliverFresh (int c, const double* fresh, int n, double* out, int numOutputSamples) noexcept
    {
        const int old = numQueuedSamples;
        double* queued = queue[c];

        if (old + n <= numOutputSamples)
        {
            const int zeros = numOutputSamples - old - n;
            std::fill (out, out + zeros, 0.0);
            std::copy (queued, queued + old, out + zeros);
            std::copy (fresh, fresh + n, out + zeros + old);
            return 0;
        }

        const int fromQueue = std::min (old, numOutputSamples);
        const int fromFresh = numOutputSamples - fromQueue;
        std::copy (queued, queued + fromQueue, out);
        std::copy (fresh, fresh + fromFresh, out + fromQueue);

        const int keptOld = old - fromQueue;
        const int keptFresh = n - fromFresh;
        ensureQueueLength (keptOld + keptFresh);
        queued = queue[c];
        std::memmove (queued, queued + fromQueue, static_cast<std::size_t> (keptOld) * sizeof (double));
        std::copy (fresh + fromFresh, fresh + n, queued + keptOld);
        return keptOld + keptFresh;
    }
};

/** The double-precision upsampler of the oversampling engine. */
template <typename Sample>
class TFirUnbufferedReampler final : public FirUnbufferedResampler
{
public:
    static_assert (std::is_same_v<Sample, double>, "only double samples are supported");
    using FirUnbufferedResampler::FirUnbufferedResampler;
};

/** A double-precision buffered resampler. */
template <typename Sample>
class TFirBufferedResampler : public FirBufferedResampler
{
public:
    static_assert (std::is_same_v<Sample, double>, "only double samples are supported");
    using FirBufferedResampler::FirBufferedResampler;
};

/** The double-precision downsampler of the oversampling engine; its rate is set and read as
    the downsampling factor. */
template <typename Sample>
class TFirDownsampler final : public TFirBufferedResampler<Sample>
{
public:
    using TFirBufferedResampler<Sample>::TFirBufferedResampler;

    /** Downsamples by factor (stored as the rate 1 / factor); rebuilds the resamplers.
        A factor that is not a positive number is ignored. */
    void setRate (double factor) override
    {
        if (!(std::isfinite (factor) && factor > 0.0))
            return;

        this->rate = 1.0 / factor;
        this->setup();
    }

    /** The downsampling factor. */
    [[nodiscard]] double getRate() const override { return 1.0 / this->rate; }
};

} // namespace tarnix

#pragma once

#include "FirOversampling.h"
#include "IirOversampling.h"

#include <bristo/InterleavedBuffer.h>
#include <bristo/ScalarBuffer.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarnix
{

/** Everything an oversampling engine is built from. The owner keeps one record, changes the
    order, filter kind or block size in it, and builds a new engine from it for every change.
*/
struct OversamplingSettings
{
    /** Channels of every up/downsampler and shared buffer. */
    int numChannels = 2;
    int numScalarToVecUpsamplers = 3;
    int numVecToVecUpsamplers = 0;
    int numScalarToScalarUpsamplers = 0;
    int numScalarToScalarDownsamplers = 0;
    int numVecToScalarDownsamplers = 0;
    int numVecToVecDownsamplers = 2;
    /** Shared oversampled scratch buffers for the client's own use. */
    int numScalarBuffers = 0;
    int numInterleavedBuffers = 0;
    /** Base-2 logarithm of the oversampling factor, 0 to 5. */
    int order = 0;
    /** FIR resamplers (linear phase, with latency) instead of IIR half-band chains. */
    bool linearPhase = false;
    /** Largest base-rate block the engine is sized for. */
    int numSamplesPerBlock = 256;
    /** Transition band of the FIR resamplers, in percent. */
    double firTransitionBand = 4.0;
    /** Called with the latency in base-rate samples whenever an engine is built; may be empty. */
    std::function<void (int)> updateLatency;
};

namespace detail
{
/** Chunk length of every FIR resampler the engine builds. */
inline constexpr int firChunkSize = 1024;

inline std::unique_ptr<TFirUnbufferedReampler<double>> makeFirUpsampler (const OversamplingSettings& settings, int factor)
{
    auto resampler = std::make_unique<TFirUnbufferedReampler<double>> (settings.numChannels, settings.firTransitionBand, firChunkSize, 1.0);
    resampler->setRate ((double) factor);
    return resampler;
}

inline std::unique_ptr<IirUpsampler<double>> makeIirUpsampler (const OversamplingSettings& settings)
{
    auto chain = IirUpsamplerFactory<double>::make (settings.numChannels);
    chain->setOrder (settings.order);
    return chain;
}

inline std::unique_ptr<TFirDownsampler<double>> makeFirDownsampler (const OversamplingSettings& settings, int factor)
{
    auto resampler = std::make_unique<TFirDownsampler<double>> (settings.numChannels, settings.firTransitionBand, firChunkSize, 1.0);
    resampler->setRate ((double) factor);
    return resampler;
}

inline std::unique_ptr<IirDownsampler<double>> makeIirDownsampler (const OversamplingSettings& settings)
{
    auto chain = IirDownsamplerFactory<double>::make (settings.numChannels);
    chain->setOrder (settings.order);
    return chain;
}

/** Lengthens a buffer to n samples for a block longer than any before; never shortens it. */
inline void ensureLength (bristo::ScalarBuffer<double>& buffer, int n)
{
    if (buffer.getNumSamples() < n)
        buffer.setNumSamples (n);
}

/** Unpacks the first numSamples samples of channel pairs into arrays for a FIR resampler. */
inline void unpack (const bristo::InterleavedBuffer<double>& pairs, bristo::ScalarBuffer<double>& arrays, int numChannels, int numSamples)
{
    ensureLength (arrays, numSamples);
    pairs.deinterleave (arrays.get(), numChannels, numSamples);
}

/** What every upsampler holds: one IIR chain or one FIR resampler, never both. */
class UpsamplerBase
{
public:
    /** The factor the filter actually runs at. */
    [[nodiscard]] int getRateFactor() const
    {
        return firUpsampler != nullptr ? (int) firUpsampler->getRate() : iirOversamplingFactor (iirUpsampler->getOrder());
    }

    /** Takes over the filter state of other, an upsampler of the same engine or one built from
        the same settings, as if it had been fed what other was fed; false, changing nothing,
        if it was built otherwise. Lets an engine skip one of two upsamplers that are fed the
        same signal and bring it up to date when their inputs part. Audio thread. */
    bool copyStateFrom (const UpsamplerBase& other) noexcept
    {
        if (firUpsampler != nullptr)
            return other.firUpsampler != nullptr && firUpsampler->copyStateFrom (*other.firUpsampler);
        return iirUpsampler != nullptr && other.iirUpsampler != nullptr && iirUpsampler->copyStateFrom (*other.iirUpsampler);
    }

    std::unique_ptr<IirUpsampler<double>> iirUpsampler;
    std::unique_ptr<TFirUnbufferedReampler<double>> firUpsampler;
    const int numChannels;
    const int oversamplingFactor;

protected:
    UpsamplerBase (const OversamplingSettings& settings, int factor)
        : numChannels (settings.numChannels)
        , oversamplingFactor (factor)
    {
        if (settings.linearPhase)
            firUpsampler = makeFirUpsampler (settings, factor);
        else
            iirUpsampler = makeIirUpsampler (settings);
    }

    /** Channels of a buffer that only the FIR path uses, or only the IIR path: a buffer
        the unit does not use has none. */
    [[nodiscard]] int firChannels() const noexcept { return firUpsampler != nullptr ? numChannels : 0; }
    [[nodiscard]] int iirChannels() const noexcept { return iirUpsampler != nullptr ? numChannels : 0; }

    /** Sizes the filter for base-rate blocks of n samples; returns the oversampled length. */
    int prepareFilter (int n)
    {
        if (firUpsampler != nullptr)
            firUpsampler->prepareBuffers (n);
        else
            iirUpsampler->prepareBuffer (n);

        return getRateFactor() * n;
    }

    /** The IIR chain into channel pairs; it always delivers numSamples times the factor. */
    template <typename Input>
    int upsampleIir (const Input& input, int numSamples, bristo::InterleavedBuffer<double>& pairs)
    {
        iirUpsampler->processBlock (input, numSamples, pairs, numChannels);
        return numSamples * oversamplingFactor;
    }

    /** The FIR resampler into channel pairs: resamples the arrays, then packs whatever came
        out; returns the resampler's count. */
    int upsampleFir (double* const* arrays, int numSamples, bristo::ScalarBuffer<double>& resampled, bristo::InterleavedBuffer<double>& pairs)
    {
        const int count = firUpsampler->processBlock (arrays, numChannels, numSamples, resampled);
        pairs.interleave (resampled.get(), numChannels, resampled.getNumSamples());
        return count;
    }
};

/** What every downsampler holds: one IIR chain or one FIR resampler, never both. */
class DownsamplerBase
{
public:
    std::unique_ptr<IirDownsampler<double>> iirDownsampler;
    std::unique_ptr<TFirDownsampler<double>> firDownsampler;
    const int numChannels;
    const int oversamplingFactor;

protected:
    DownsamplerBase (const OversamplingSettings& settings, int factor)
        : numChannels (settings.numChannels)
        , oversamplingFactor (factor)
    {
        if (settings.linearPhase)
            firDownsampler = makeFirDownsampler (settings, factor);
        else
            iirDownsampler = makeIirDownsampler (settings);
    }

    /** Channels of a buffer that only the FIR path uses, or only the IIR path. */
    [[nodiscard]] int firChannels() const noexcept { return firDownsampler != nullptr ? numChannels : 0; }
    [[nodiscard]] int iirChannels() const noexcept { return iirDownsampler != nullptr ? numChannels : 0; }

    /** Sizes the filter for base-rate blocks of n samples fed by up to length oversampled
        samples. */
    void prepareFilter (int n, int length)
    {
        if (firDownsampler != nullptr)
            firDownsampler->prepareBuffers (length, n);
        else
            iirDownsampler->prepareBuffer (n);
    }

    /** The IIR chain takes exactly numSamples times the factor; its output then leads with
        the numSamples results. */
    void downsampleIir (const bristo::InterleavedBuffer<double>& pairs, int numSamples)
    {
        iirDownsampler->processBlock (pairs, numSamples * oversamplingFactor, -1);
    }
};

} // namespace detail

/** The oversampling engine: a fixed set of up- and downsamplers sharing one order and one
    filter kind, plus optional shared buffers at the oversampled rate.

    Its configuration never changes: the owner builds a new engine from updated settings and
    swaps it in. In the unit names, Scalar means one array per channel and Vec channels packed
    in pairs; the first word names the input side. Every unit owns either an IIR chain
    (minimum phase, no latency) or a FIR resampler (linear phase), never both.

    Built on the thread that triggers a rebuild, which also receives the latency callback;
    prepareBuffers and all processing run on the audio thread. No locks.
*/
template <typename Scalar>
class Oversampling
{
public:
    static_assert (std::is_same_v<Scalar, double>, "only double samples are supported");

    using ScalarBuffer = bristo::ScalarBuffer<double>;
    using InterleavedBuffer = bristo::InterleavedBuffer<double>;

    /** The FIR resamplers are fed in chunks of this many samples, whatever the block size. */
    static constexpr int firChunkSize = detail::firChunkSize;

    /** Per-channel arrays in, channel pairs out: the plug-in's upsampler. */
    class ScalarToVecUpsampler : public detail::UpsamplerBase
    {
    public:
        ScalarToVecUpsampler (const OversamplingSettings& settings, int n, int factor)
            : UpsamplerBase (settings, factor)
        {
            firOutput.setNumChannels (firChannels());
            output.setNumChannels (numChannels);
            prepare (n);
        }

        /** Upsamples numSamples samples of numChannels arrays into output and returns the number
            of valid oversampled samples there: numSamples times the factor with IIR chains;
            with FIR resamplers whatever they produced, 0 while they start up. */
        int processBlock (double* const* input, int numSamples)
        {
            if (iirUpsampler != nullptr)
                return upsampleIir (input, numSamples, output);

            return upsampleFir (input, numSamples, firOutput, output);
        }

        /** Sizes everything for base-rate blocks of n samples. */
        void prepare (int n)
        {
            const int length = prepareFilter (n);
            output.setNumSamples (length);

            if (firUpsampler != nullptr)
                firOutput.setNumSamples (length);
        }

        ScalarBuffer firOutput;
        InterleavedBuffer output;
    };

    /** Channel pairs in, channel pairs out. */
    class VecToVecUpsampler : public detail::UpsamplerBase
    {
    public:
        VecToVecUpsampler (const OversamplingSettings& settings, int n, int factor)
            : UpsamplerBase (settings, factor)
        {
            firInput.setNumChannels (firChannels());
            firOutput.setNumChannels (firChannels());
            output.setNumChannels (numChannels);
            prepare (n);
        }

        /** Upsamples numSamples samples of input into output; returns the valid count as
            ScalarToVecUpsampler does. */
        int processBlock (const InterleavedBuffer& input, int numSamples)
        {
            if (iirUpsampler != nullptr)
                return upsampleIir (input, numSamples, output);

            detail::unpack (input, firInput, numChannels, numSamples);
            return upsampleFir (firInput.get(), numSamples, firOutput, output);
        }

        void prepare (int n)
        {
            const int length = prepareFilter (n);
            output.setNumSamples (length);

            if (firUpsampler != nullptr)
            {
                firInput.setNumSamples (n);
                firOutput.setNumSamples (length);
            }
        }

        ScalarBuffer firInput;
        ScalarBuffer firOutput;
        InterleavedBuffer output;
    };

    /** Per-channel arrays in, per-channel arrays out. */
    class ScalarToScalarUpsampler : public detail::UpsamplerBase
    {
    public:
        ScalarToScalarUpsampler (const OversamplingSettings& settings, int n, int factor)
            : UpsamplerBase (settings, factor)
        {
            iirOutput.setNumChannels (iirChannels());
            output.setNumChannels (numChannels);
            prepare (n);
        }

        /** Upsamples numSamples samples of numChannels arrays into output's arrays; returns the
            valid count as ScalarToVecUpsampler does. */
        int processBlock (double* const* input, int numSamples)
        {
            if (iirUpsampler != nullptr)
            {
                const int length = upsampleIir (input, numSamples, iirOutput);
                output.setNumSamples (length);
                iirOutput.deinterleave (output.get(), numChannels, length);
                return length;
            }

            return firUpsampler->processBlock (input, numChannels, numSamples, output);
        }

        void prepare (int n)
        {
            const int length = prepareFilter (n);
            output.setNumSamples (length);

            if (iirUpsampler != nullptr)
                iirOutput.setNumSamples (length);
        }

        ScalarBuffer output;
        InterleavedBuffer iirOutput;
    };

    /** Channel pairs in, per-channel arrays out. */
    class VecToScalarDownsampler : public detail::DownsamplerBase
    {
    public:
        VecToScalarDownsampler (const OversamplingSettings& settings, int n, int factor)
            : DownsamplerBase (settings, factor)
        {
            firInput.setNumChannels (firChannels());
            prepare (n, n * factor);
        }

        /** Downsamples the first numInputSamples oversampled samples of input to exactly
            numSamples samples in each of numChannels output arrays. */
        void processBlock (const InterleavedBuffer& input, int numInputSamples, double** output, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                downsampleIir (input, numSamples);
                iirDownsampler->getOutput().deinterleave (output, numChannels, numSamples);
                return;
            }

            detail::unpack (input, firInput, numChannels, numInputSamples);
            firDownsampler->processBlock (firInput.get(), numInputSamples, output, numChannels, numSamples);
        }

        /** Sizes everything for base-rate blocks of n samples fed by up to length oversampled
            samples. */
        void prepare (int n, int length)
        {
            prepareFilter (n, length);

            if (firDownsampler != nullptr)
                firInput.setNumSamples (length);
        }

        ScalarBuffer firInput;
    };

    /** Channel pairs in, channel pairs out: the plug-in's downsampler. */
    class VecToVecDownsampler : public detail::DownsamplerBase
    {
    public:
        VecToVecDownsampler (const OversamplingSettings& settings, int n, int factor)
            : DownsamplerBase (settings, factor)
        {
            firInput.setNumChannels (firChannels());
            firOutput.setNumChannels (firChannels());
            output.setNumChannels (numChannels);
            prepare (n, n * factor);
        }

        /** Downsamples the first numInputSamples oversampled samples of input (the count the
            feeding upsampler returned) to exactly numSamples base-rate samples, which then
            lead getOutput(). */
        void processBlock (const InterleavedBuffer& input, int numInputSamples, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                downsampleIir (input, numSamples);
                return;
            }

            detail::unpack (input, firInput, numChannels, numInputSamples);
            detail::ensureLength (firOutput, numSamples);
            firDownsampler->processBlock (firInput.get(), numInputSamples, firOutput.get(), numChannels, numSamples);
            output.interleave (firOutput.get(), numChannels, numSamples);
        }

        /** The buffer the last block's result leads: the IIR chain's (at order 0 the input
            itself) or output. */
        [[nodiscard]] InterleavedBuffer& getOutput()
        {
            return iirDownsampler != nullptr ? iirDownsampler->getOutput() : output;
        }

        void prepare (int n, int length)
        {
            prepareFilter (n, length);

            if (firDownsampler != nullptr)
            {
                firInput.setNumSamples (length);
                firOutput.setNumSamples (n);
            }

            output.setNumSamples (n);
        }

        ScalarBuffer firInput;
        ScalarBuffer firOutput;
        InterleavedBuffer output;
    };

    /** Per-channel arrays in, per-channel arrays out. */
    class ScalarToScalarDownsampler : public detail::DownsamplerBase
    {
    public:
        ScalarToScalarDownsampler (const OversamplingSettings& settings, int n, int factor)
            : DownsamplerBase (settings, factor)
        {
            iirInput.setNumChannels (iirChannels());
            prepare (n, n * factor);
        }

        /** Downsamples numInputSamples oversampled samples of numChannels arrays to exactly
            numSamples samples in each output array. */
        void processBlock (double* const* input, int numInputSamples, double** output, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                iirInput.interleave (input, numChannels, numSamples * oversamplingFactor);
                downsampleIir (iirInput, numSamples);
                iirDownsampler->getOutput().deinterleave (output, numChannels, numSamples);
                return;
            }

            firDownsampler->processBlock (input, numInputSamples, output, numChannels, numSamples);
        }

        void prepare (int n, int length)
        {
            prepareFilter (n, length);

            if (iirDownsampler != nullptr)
                iirInput.setNumSamples (length);
        }

        InterleavedBuffer iirInput;
    };

    /** Builds every unit and shared buffer, then reports the latency through
        settings.updateLatency when it is set. */
    explicit Oversampling (const OversamplingSettings& settings)
        : numSamplesPerBlock (settings.numSamplesPerBlock)
        , oversamplingFactor (detail::iirOversamplingFactor (settings.order))
    {
        const int n = numSamplesPerBlock;
        const int factor = oversamplingFactor;

        build (scalarToVecUpsamplers, settings.numScalarToVecUpsamplers, settings, n, factor);
        build (vecToVecUpsamplers, settings.numVecToVecUpsamplers, settings, n, factor);
        build (scalarToScalarUpsamplers, settings.numScalarToScalarUpsamplers, settings, n, factor);
        build (vecToScalarDownsamplers, settings.numVecToScalarDownsamplers, settings, n, factor);
        build (vecToVecDownsamplers, settings.numVecToVecDownsamplers, settings, n, factor);
        build (scalarToScalarDownsamplers, settings.numScalarToScalarDownsamplers, settings, n, factor);

        if (settings.updateLatency)
            settings.updateLatency (computeLatency());

        buildShared (interleavedBuffers, settings.numInterleavedBuffers, settings.numChannels, factor * n);
        buildShared (scalarBuffers, settings.numScalarBuffers, settings.numChannels, factor * n);
    }

    Oversampling (const Oversampling&) = delete;
    Oversampling& operator= (const Oversampling&) = delete;

    /** Makes every unit and shared buffer ready for base-rate blocks of numSamples samples.
        Allocates only when numSamples exceeds every block size before; otherwise returns at
        once. Called on the audio thread before any unit processes a block.
    */
    void prepareBuffers (int numSamples)
    {
        if (numSamples <= numSamplesPerBlock)
            return;

        numSamplesPerBlock = numSamples;
        const int n = numSamples;

        prepareEach (scalarToVecUpsamplers, n);
        prepareEach (vecToVecUpsamplers, n);
        prepareEach (scalarToScalarUpsamplers, n);

        const int length = getOversampledLength (n);

        prepareEach (scalarToScalarDownsamplers, n, length);
        prepareEach (vecToScalarDownsamplers, n, length);
        prepareEach (vecToVecDownsamplers, n, length);

        for (auto& buffer : interleavedBuffers)
            buffer.setNumSamples (length);
        for (auto& buffer : scalarBuffers)
            buffer.setNumSamples (length);
    }

    [[nodiscard]] int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    [[nodiscard]] int getNumSamplesPerBlock() const noexcept { return numSamplesPerBlock; }

    /** Largest base-rate block the buffers are sized for; grows through prepareBuffers. */
    int numSamplesPerBlock;
    /** 2^order. */
    int oversamplingFactor;
    std::vector<std::unique_ptr<ScalarToVecUpsampler>> scalarToVecUpsamplers;
    std::vector<std::unique_ptr<VecToVecUpsampler>> vecToVecUpsamplers;
    std::vector<std::unique_ptr<ScalarToScalarUpsampler>> scalarToScalarUpsamplers;
    std::vector<std::unique_ptr<VecToScalarDownsampler>> vecToScalarDownsamplers;
    std::vector<std::unique_ptr<VecToVecDownsampler>> vecToVecDownsamplers;
    std::vector<std::unique_ptr<ScalarToScalarDownsampler>> scalarToScalarDownsamplers;
    /** Shared buffers at the oversampled rate for the client's own use. */
    std::vector<InterleavedBuffer> interleavedBuffers;
    std::vector<ScalarBuffer> scalarBuffers;

private:
    template <typename Unit>
    static void build (std::vector<std::unique_ptr<Unit>>& units, int count, const OversamplingSettings& settings, int n, int factor)
    {
        for (int i = 0; i < count; ++i)
            units.push_back (std::make_unique<Unit> (settings, n, factor));
    }

    template <typename Buffer>
    static void buildShared (std::vector<Buffer>& buffers, int count, int numChannels, int length)
    {
        buffers.resize ((std::size_t) std::max (count, 0));
        for (auto& buffer : buffers)
        {
            buffer.setNumChannels (numChannels);
            buffer.setNumSamples (length);
        }
    }

    template <typename Unit, typename... Lengths>
    static void prepareEach (std::vector<std::unique_ptr<Unit>>& units, Lengths... lengths)
    {
        for (auto& unit : units)
            unit->prepare (lengths...);
    }

    /** Start-up delay of one upsampler plus that of one downsampler, in base-rate samples;
        IIR chains count as no delay. */
    int computeLatency()
    {
        int upPart = 0;
        if (!scalarToVecUpsamplers.empty())
            upPart = upsamplerLatency (*scalarToVecUpsamplers.front());
        else if (!vecToVecUpsamplers.empty())
            upPart = upsamplerLatency (*vecToVecUpsamplers.front());

        int downPart = 0;
        if (!vecToScalarDownsamplers.empty())
            downPart = downsamplerLatency (*vecToScalarDownsamplers.front());
        else if (!scalarToScalarDownsamplers.empty())
            downPart = downsamplerLatency (*scalarToScalarDownsamplers.front());
        else if (!vecToVecDownsamplers.empty())
            downPart = downsamplerLatency (*vecToVecDownsamplers.front());

        return upPart + downPart;
    }

    static int upsamplerLatency (const detail::UpsamplerBase& unit)
    {
        return unit.firUpsampler != nullptr ? unit.firUpsampler->getNumSamplesBeforeOutputStarts() : 0;
    }

    static int downsamplerLatency (const detail::DownsamplerBase& unit)
    {
        if (unit.firDownsampler == nullptr)
            return 0;

        // The probe counts oversampled input samples; the stored rate is 1 / factor.
        const double factor = 1.0 / unit.firDownsampler->rate;
        return (int) (unit.firDownsampler->getNumSamplesBeforeOutputStarts() / factor);
    }

    /** Oversampled length for n base-rate samples: what the first upsampler may deliver (a FIR
        resampler's bound), or n times the factor. */
    int getOversampledLength (int n) const
    {
        if (!scalarToVecUpsamplers.empty())
            return oversampledLength (*scalarToVecUpsamplers.front(), n);
        if (!vecToVecUpsamplers.empty())
            return oversampledLength (*vecToVecUpsamplers.front(), n);
        if (!scalarToScalarUpsamplers.empty())
            return oversampledLength (*scalarToScalarUpsamplers.front(), n);
        return n * oversamplingFactor;
    }

    int oversampledLength (const detail::UpsamplerBase& unit, int n) const
    {
        return unit.firUpsampler != nullptr ? unit.firUpsampler->maxOutputSamples : n * oversamplingFactor;
    }
};

} // namespace tarnix

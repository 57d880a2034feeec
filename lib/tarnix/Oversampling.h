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
    static constexpr int firChunkSize = 1024;

    /** Per-channel arrays in, channel pairs out: the plug-in's upsampler. */
    class ScalarToVecUpsampler
    {
    public:
        ScalarToVecUpsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firUpsampler = makeFirUpsampler (settings, factor);
                firUpsampler->prepareBuffers (n);
                firOutput.setNumChannels (numChannels);
                firOutput.setNumSamples (getRateFactor() * n);
            }
            else
            {
                iirUpsampler = makeIirUpsampler (settings);
                iirUpsampler->prepareBuffer (n);
                firOutput.setNumChannels (0);
            }

            output.setNumChannels (numChannels);
            output.setNumSamples (getRateFactor() * n);
        }

        /** Upsamples numSamples samples of numChannels arrays into output and returns the number
            of valid oversampled samples there: numSamples times the factor with IIR chains;
            with FIR resamplers whatever they produced, 0 while they start up. */
        int processBlock (double* const* input, int numSamples)
        {
            if (iirUpsampler != nullptr)
            {
                iirUpsampler->processBlock (input, numSamples, output, numChannels);
                return numSamples * oversamplingFactor;
            }

            const int n = firUpsampler->processBlock (input, numChannels, numSamples, firOutput);
            output.interleave (firOutput.get(), numChannels, firOutput.getNumSamples());
            return n;
        }

        /** Sizes everything for base-rate blocks of n samples. */
        void prepare (int n)
        {
            const int length = getRateFactor() * n;
            output.setNumSamples (length);

            if (firUpsampler != nullptr)
            {
                firUpsampler->prepareBuffers (n);
                firOutput.setNumSamples (length);
            }
            else
            {
                iirUpsampler->prepareBuffer (n);
            }
        }

        /** The factor the filter actually runs at. */
        [[nodiscard]] int getRateFactor() const
        {
            return firUpsampler != nullptr ? (int) firUpsampler->getRate() : detail::iirOversamplingFactor (iirUpsampler->getOrder());
        }

        std::unique_ptr<IirUpsampler<double>> iirUpsampler;
        std::unique_ptr<TFirUnbufferedReampler<double>> firUpsampler;
        ScalarBuffer firOutput;
        InterleavedBuffer output;
        const int numChannels;
        const int oversamplingFactor;
    };

    /** Channel pairs in, channel pairs out. */
    class VecToVecUpsampler
    {
    public:
        VecToVecUpsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firUpsampler = makeFirUpsampler (settings, factor);
                firUpsampler->prepareBuffers (n);
                firInput.setNumChannels (numChannels);
                firInput.setNumSamples (n);
                firOutput.setNumChannels (numChannels);
                firOutput.setNumSamples (getRateFactor() * n);
            }
            else
            {
                iirUpsampler = makeIirUpsampler (settings);
                iirUpsampler->prepareBuffer (n);
                firInput.setNumChannels (0);
                firOutput.setNumChannels (0);
            }

            output.setNumChannels (numChannels);
            output.setNumSamples (getRateFactor() * n);
        }

        /** Upsamples numSamples samples of input into output; returns the valid count as
            ScalarToVecUpsampler does. */
        int processBlock (const InterleavedBuffer& input, int numSamples)
        {
            if (iirUpsampler != nullptr)
            {
                iirUpsampler->processBlock (input, numSamples, output, numChannels);
                return numSamples * oversamplingFactor;
            }

            if (firInput.getNumSamples() < numSamples)
                firInput.setNumSamples (numSamples);

            input.deinterleave (firInput.get(), numChannels, numSamples);
            const int n = firUpsampler->processBlock (firInput.get(), numChannels, numSamples, firOutput);
            output.interleave (firOutput.get(), numChannels, firOutput.getNumSamples());
            return n;
        }

        void prepare (int n)
        {
            const int length = getRateFactor() * n;
            output.setNumSamples (length);

            if (firUpsampler != nullptr)
            {
                firUpsampler->prepareBuffers (n);
                firInput.setNumSamples (n);
                firOutput.setNumSamples (length);
            }
            else
            {
                iirUpsampler->prepareBuffer (n);
            }
        }

        [[nodiscard]] int getRateFactor() const
        {
            return firUpsampler != nullptr ? (int) firUpsampler->getRate() : detail::iirOversamplingFactor (iirUpsampler->getOrder());
        }

        std::unique_ptr<IirUpsampler<double>> iirUpsampler;
        std::unique_ptr<TFirUnbufferedReampler<double>> firUpsampler;
        ScalarBuffer firInput;
        ScalarBuffer firOutput;
        InterleavedBuffer output;
        const int numChannels;
        const int oversamplingFactor;
    };

    /** Per-channel arrays in, per-channel arrays out. */
    class ScalarToScalarUpsampler
    {
    public:
        ScalarToScalarUpsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firUpsampler = makeFirUpsampler (settings, factor);
                firUpsampler->prepareBuffers (n);
                iirOutput.setNumChannels (0);
            }
            else
            {
                iirUpsampler = makeIirUpsampler (settings);
                iirUpsampler->prepareBuffer (n);
                iirOutput.setNumChannels (numChannels);
                iirOutput.setNumSamples (getRateFactor() * n);
            }

            output.setNumChannels (numChannels);
            output.setNumSamples (getRateFactor() * n);
        }

        /** Upsamples numSamples samples of numChannels arrays into output's arrays; returns the
            valid count as ScalarToVecUpsampler does. */
        int processBlock (double* const* input, int numSamples)
        {
            if (iirUpsampler != nullptr)
            {
                const int length = numSamples * oversamplingFactor;
                iirUpsampler->processBlock (input, numSamples, iirOutput, numChannels);
                output.setNumSamples (length);
                iirOutput.deinterleave (output.get(), numChannels, length);
                return length;
            }

            return firUpsampler->processBlock (input, numChannels, numSamples, output);
        }

        void prepare (int n)
        {
            const int length = getRateFactor() * n;
            output.setNumSamples (length);

            if (firUpsampler != nullptr)
            {
                firUpsampler->prepareBuffers (n);
            }
            else
            {
                iirOutput.setNumSamples (length);
                iirUpsampler->prepareBuffer (n);
            }
        }

        [[nodiscard]] int getRateFactor() const
        {
            return firUpsampler != nullptr ? (int) firUpsampler->getRate() : detail::iirOversamplingFactor (iirUpsampler->getOrder());
        }

        std::unique_ptr<IirUpsampler<double>> iirUpsampler;
        std::unique_ptr<TFirUnbufferedReampler<double>> firUpsampler;
        ScalarBuffer output;
        InterleavedBuffer iirOutput;
        const int numChannels;
        const int oversamplingFactor;
    };

    /** Channel pairs in, per-channel arrays out. */
    class VecToScalarDownsampler
    {
    public:
        VecToScalarDownsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firDownsampler = makeFirDownsampler (settings, factor);
                firDownsampler->prepareBuffers (n * factor, n);
                firInput.setNumChannels (numChannels);
                firInput.setNumSamples (n * factor);
            }
            else
            {
                iirDownsampler = makeIirDownsampler (settings, n);
                firInput.setNumChannels (0);
            }
        }

        /** Downsamples the first numInputSamples oversampled samples of input to exactly
            numSamples samples in each of numChannels output arrays. */
        void processBlock (const InterleavedBuffer& input, int numInputSamples, double** output, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                iirDownsampler->processBlock (input, numSamples * oversamplingFactor, -1);
                iirDownsampler->getOutput().deinterleave (output, numChannels, numSamples);
                return;
            }

            if (firInput.getNumSamples() < numInputSamples)
                firInput.setNumSamples (numInputSamples);

            input.deinterleave (firInput.get(), numChannels, numInputSamples);
            firDownsampler->processBlock (firInput.get(), numInputSamples, output, numChannels, numSamples);
        }

        /** Sizes everything for base-rate blocks of n samples fed by up to length oversampled
            samples. */
        void prepare (int n, int length)
        {
            if (firDownsampler != nullptr)
            {
                firDownsampler->prepareBuffers (length, n);
                firInput.setNumSamples (length);
            }
            else
            {
                iirDownsampler->prepareBuffer (n);
            }
        }

        std::unique_ptr<IirDownsampler<double>> iirDownsampler;
        std::unique_ptr<TFirDownsampler<double>> firDownsampler;
        ScalarBuffer firInput;
        const int numChannels;
        const int oversamplingFactor;
    };

    /** Channel pairs in, channel pairs out: the plug-in's downsampler. */
    class VecToVecDownsampler
    {
    public:
        VecToVecDownsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firDownsampler = makeFirDownsampler (settings, factor);
                firDownsampler->prepareBuffers (n * factor, n);
                firInput.setNumChannels (numChannels);
                firInput.setNumSamples (n * factor);
                firOutput.setNumChannels (numChannels);
                firOutput.setNumSamples (n);
            }
            else
            {
                iirDownsampler = makeIirDownsampler (settings, n);
                firInput.setNumChannels (0);
                firOutput.setNumChannels (0);
            }

            output.setNumChannels (numChannels);
            output.setNumSamples (n);
        }

        /** Downsamples the first numInputSamples oversampled samples of input (the count the
            feeding upsampler returned) to exactly numSamples base-rate samples, which then
            lead getOutput(). */
        void processBlock (const InterleavedBuffer& input, int numInputSamples, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                iirDownsampler->processBlock (input, numSamples * oversamplingFactor, -1);
                return;
            }

            if (firInput.getNumSamples() < numInputSamples)
                firInput.setNumSamples (numInputSamples);
            if (firOutput.getNumSamples() < numSamples)
                firOutput.setNumSamples (numSamples);

            input.deinterleave (firInput.get(), numChannels, numInputSamples);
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
            if (firDownsampler != nullptr)
            {
                firDownsampler->prepareBuffers (length, n);
                firInput.setNumSamples (length);
                firOutput.setNumSamples (n);
            }
            else
            {
                iirDownsampler->prepareBuffer (n);
            }

            output.setNumSamples (n);
        }

        std::unique_ptr<IirDownsampler<double>> iirDownsampler;
        std::unique_ptr<TFirDownsampler<double>> firDownsampler;
        ScalarBuffer firInput;
        ScalarBuffer firOutput;
        InterleavedBuffer output;
        const int numChannels;
        const int oversamplingFactor;
    };

    /** Per-channel arrays in, per-channel arrays out. */
    class ScalarToScalarDownsampler
    {
    public:
        ScalarToScalarDownsampler (const OversamplingSettings& settings, int n, int factor)
            : numChannels (settings.numChannels)
            , oversamplingFactor (factor)
        {
            if (settings.linearPhase)
            {
                firDownsampler = makeFirDownsampler (settings, factor);
                firDownsampler->prepareBuffers (n * factor, n);
                iirInput.setNumChannels (0);
            }
            else
            {
                iirDownsampler = makeIirDownsampler (settings, n);
                iirInput.setNumChannels (numChannels);
                iirInput.setNumSamples (n * factor);
            }
        }

        /** Downsamples numInputSamples oversampled samples of numChannels arrays to exactly
            numSamples samples in each output array. */
        void processBlock (double* const* input, int numInputSamples, double** output, int numSamples)
        {
            if (iirDownsampler != nullptr)
            {
                const int length = numSamples * oversamplingFactor;
                iirInput.interleave (input, numChannels, length);
                iirDownsampler->processBlock (iirInput, length, -1);
                iirDownsampler->getOutput().deinterleave (output, numChannels, numSamples);
                return;
            }

            firDownsampler->processBlock (input, numInputSamples, output, numChannels, numSamples);
        }

        void prepare (int n, int length)
        {
            if (firDownsampler != nullptr)
            {
                firDownsampler->prepareBuffers (length, n);
            }
            else
            {
                iirDownsampler->prepareBuffer (n);
                iirInput.setNumSamples (length);
            }
        }

        std::unique_ptr<IirDownsampler<double>> iirDownsampler;
        std::unique_ptr<TFirDownsampler<double>> firDownsampler;
        InterleavedBuffer iirInput;
        const int numChannels;
        const int oversamplingFactor;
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

        interleavedBuffers.resize ((std::size_t) std::max (settings.numInterleavedBuffers, 0));
        for (auto& buffer : interleavedBuffers)
        {
            buffer.setNumChannels (settings.numChannels);
            buffer.setNumSamples (factor * n);
        }

        scalarBuffers.resize ((std::size_t) std::max (settings.numScalarBuffers, 0));
        for (auto& buffer : scalarBuffers)
        {
            buffer.setNumChannels (settings.numChannels);
            buffer.setNumSamples (factor * n);
        }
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

        for (auto& unit : scalarToVecUpsamplers)
            unit->prepare (n);
        for (auto& unit : vecToVecUpsamplers)
            unit->prepare (n);
        for (auto& unit : scalarToScalarUpsamplers)
            unit->prepare (n);

        const int length = getOversampledLength (n);

        for (auto& unit : scalarToScalarDownsamplers)
            unit->prepare (n, length);
        for (auto& unit : vecToScalarDownsamplers)
            unit->prepare (n, length);
        for (auto& unit : vecToVecDownsamplers)
            unit->prepare (n, length);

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
    static std::unique_ptr<TFirUnbufferedReampler<double>> makeFirUpsampler (const OversamplingSettings& settings, int factor)
    {
        auto resampler = std::make_unique<TFirUnbufferedReampler<double>> (settings.numChannels, settings.firTransitionBand, firChunkSize, 1.0);
        resampler->setRate ((double) factor);
        return resampler;
    }

    static std::unique_ptr<IirUpsampler<double>> makeIirUpsampler (const OversamplingSettings& settings)
    {
        auto chain = IirUpsamplerFactory<double>::make (settings.numChannels);
        chain->setOrder (settings.order);
        return chain;
    }

    static std::unique_ptr<TFirDownsampler<double>> makeFirDownsampler (const OversamplingSettings& settings, int factor)
    {
        auto resampler = std::make_unique<TFirDownsampler<double>> (settings.numChannels, settings.firTransitionBand, firChunkSize, 1.0);
        resampler->setRate ((double) factor);
        return resampler;
    }

    static std::unique_ptr<IirDownsampler<double>> makeIirDownsampler (const OversamplingSettings& settings, int n)
    {
        auto chain = IirDownsamplerFactory<double>::make (settings.numChannels);
        chain->setOrder (settings.order);
        chain->prepareBuffer (n);
        return chain;
    }

    template <typename Unit>
    static void build (std::vector<std::unique_ptr<Unit>>& units, int count, const OversamplingSettings& settings, int n, int factor)
    {
        for (int i = 0; i < count; ++i)
            units.push_back (std::make_unique<Unit> (settings, n, factor));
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

    template <typename Unit>
    static int upsamplerLatency (Unit& unit)
    {
        return unit.firUpsampler != nullptr ? unit.firUpsampler->getNumSamplesBeforeOutputStarts() : 0;
    }

    template <typename Unit>
    static int downsamplerLatency (Unit& unit)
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

    template <typename Unit>
    int oversampledLength (const Unit& unit, int n) const
    {
        return unit.firUpsampler != nullptr ? unit.firUpsampler->maxOutputSamples : n * oversamplingFactor;
    }
};

} // namespace tarnix

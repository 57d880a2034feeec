#pragma once

#include "IirHalfBand.h"

#include <bristo/InterleavedBuffer.h>
#include <bristo/ScalarBuffer.h>

#include <boost/align/aligned_allocator.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tarnix
{

/** Highest oversampling order of the IIR chains (32x). */
inline constexpr int maxIirOrder = 5;

/** Designs the cascade of 2x half-band stages: one elliptic half-band filter per stage, each
    realised as two paths of first-order all-pass sections (the classic design of the
    polyphase half-band, see Valenzuela and Constantinides 1983).

    Stage 0 works next to the base rate and is the sharpest; every further stage runs at twice
    the rate of the one before and, since the signal it sees is already band-limited by the
    earlier stages, may have a wider transition band and fewer coefficients.
*/
class IirOversamplingDesigner
{
public:
    /** One 2x half-band stage. */
    struct Stage
    {
        /** Stop-band attenuation in dB. */
        double attenuation = 140.0;
        /** Transition bandwidth relative to the higher rate, between 0 and 0.5. */
        double transitionBand = 0.0443;
        /** Number of all-pass coefficients. */
        int numCoefs = 11;

        /** Fills coefs with the numCoefs all-pass coefficients of this stage, ascending. */
        void computeCoefs (std::vector<double>& coefs) const
        {
            coefs.resize ((std::size_t) std::max (numCoefs, 0));

            double k = 0.0;
            double q = 0.0;
            computeModulus (transitionBand, k, q);
            int order = computeFilterOrder (attenuation, q);
            if (order == 1)
                order = 3;

            const int n = (order - 1) / 2;
            for (int j = 1; j <= n && j <= numCoefs; ++j)
            {
                const double c = j;

                // Jacobi elliptic functions from their theta-series in the nome q.
                double num = 0.0;
                for (int i = 0;; ++i)
                {
                    const double sign = (i % 2 == 0) ? 1.0 : -1.0;
                    const double term = sign * integerPower (q, i * (i + 1)) * std::sin ((2 * i + 1) * c * pi / order);
                    num += term;
                    if (std::abs (term) <= 1e-100)
                        break;
                }

                double den = 0.5;
                for (int i = 1;; ++i)
                {
                    const double sign = (i % 2 == 0) ? 1.0 : -1.0;
                    const double term = sign * integerPower (q, i * i) * std::cos (2 * i * c * pi / order);
                    den += term;
                    if (std::abs (term) <= 1e-100)
                        break;
                }

                const double ww = std::pow (q, 0.25) * num / den;
                const double w2 = ww * ww;
                const double x = std::sqrt ((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
                coefs[(std::size_t) (j - 1)] = (1.0 - x) / (1.0 + x);
            }
        }
    };

    IirOversamplingDesigner() = default;

    explicit IirOversamplingDesigner (const Stage& firstStage)
        : stages{ firstStage }
    {
    }

    /** The designer both IIR factories use: 140 dB stages from a 0.0443 transition band at
        the base rate up to 32x. */
    [[nodiscard]] static IirOversamplingDesigner createDefault()
    {
        IirOversamplingDesigner designer ({ 140.0, 0.0443, 11 });
        for (int i = 0; i < maxIirOrder - 1; ++i)
            designer.addStage();
        return designer;
    }

    /** Appends a stage for the next doubling: same attenuation, the transition band widened
        halfway towards 0.5, as few coefficients as that allows. A designer with no stage gets
        the default first stage. */
    void addStage()
    {
        if (stages.empty())
        {
            stages.push_back (Stage{});
            return;
        }

        Stage next = stages.back();
        next.transitionBand = (next.transitionBand + 0.5) * 0.5;
        next.numCoefs = computeNumCoefs (next.attenuation, next.transitionBand);
        stages.push_back (next);
    }

    /** Number of all-pass coefficients a half-band filter needs for the given stop-band
        attenuation (dB) and transition band (relative to its higher rate). */
    [[nodiscard]] static int computeNumCoefs (double attenuation, double transitionBand)
    {
        double k = 0.0;
        double q = 0.0;
        computeModulus (transitionBand, k, q);
        const int order = computeFilterOrder (attenuation, q);
        return order == 1 ? 1 : (order - 1) / 2;
    }

    [[nodiscard]] int getNumStages() const noexcept { return (int) stages.size(); }
    [[nodiscard]] const Stage& getStage (int index) const { return stages.at ((std::size_t) index); }
    [[nodiscard]] const std::vector<Stage>& getStages() const noexcept { return stages; }

private:
    static constexpr double pi = 3.14159265358979323846;

    /** Squared selectivity modulus k and the nome q of the elliptic filter for a transition
        band t; q comes from the first terms of its series in the complementary modulus. */
    static void computeModulus (double transitionBand, double& k, double& q)
    {
        k = std::tan ((1.0 - 2.0 * transitionBand) * pi / 4.0);
        k *= k;
        const double kksqrt = std::pow (1.0 - k * k, 0.25);
        const double e = 0.5 * (1.0 - kksqrt) / (1.0 + kksqrt);
        const double e4 = e * e * e * e;
        q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    }

    /** Odd order of the elliptic half-band filter reaching the attenuation for nome q. */
    static int computeFilterOrder (double attenuation, double q)
    {
        const double p = std::pow (10.0, -attenuation / 10.0);
        const double a = p / (1.0 - p);
        int order = (int) std::ceil (std::log (a * a / 16.0) / std::log (q));
        if (order % 2 == 0)
            ++order;
        return order;
    }

    /** x^n by repeated squaring. */
    static double integerPower (double x, int n) noexcept
    {
        double result = 1.0;
        for (; n > 0; n >>= 1)
        {
            if ((n & 1) != 0)
                result *= x;
            x *= x;
        }
        return result;
    }

    std::vector<Stage> stages;
};

/** What IIR up- and downsamplers have in common: an order (the base-2 logarithm of the
    factor), scratch buffers sized per block, a channel count, and a state to clear.

    Built on the thread that builds the oversampling engine, then used by the audio thread only.
*/
class IirOversampler
{
public:
    [[nodiscard]] virtual int getOrder() const = 0;
    /** Sets the order and resizes the scratch buffers; stage states are kept. */
    virtual void setOrder (int order) = 0;
    /** Sizes the scratch buffers for blocks of maxSamplesPerBlock samples at the lower rate. */
    virtual void prepareBuffer (int maxSamplesPerBlock) = 0;
    /** Sets the channel count and rebuilds the stages, which start cleared. */
    virtual void setNumChannels (int numChannels) = 0;
    /** Clears the state of every stage; the coefficients stay. */
    virtual void reset() = 0;
    [[nodiscard]] virtual const IirOversamplingDesigner& getDesigner() const = 0;
    virtual ~IirOversampler() = default;
};

/** An IIR upsampler by 2^order.

    The processBlock calls resize the output and may therefore allocate when a block is longer
    than any block before; after prepareBuffer has seen the longest block they allocate nothing.
    A negative numChannelsToProcess processes every channel.
*/
template <typename Scalar>
class IirUpsampler : public virtual IirOversampler
{
public:
    /** Upsamples the whole of input into output. */
    virtual void processBlock (bristo::ScalarBuffer<Scalar> const& input, bristo::InterleavedBuffer<Scalar>& output, int numChannelsToProcess) = 0;
    /** Upsamples numSamples samples of one array per channel; as many channels as the output
        holds are read. */
    virtual void processBlock (Scalar* const* input, int numSamples, bristo::InterleavedBuffer<Scalar>& output, int numChannelsToProcess) = 0;
    /** Upsamples numSamples samples of input; output receives numSamples · 2^order samples. */
    virtual void processBlock (bristo::InterleavedBuffer<Scalar> const& input, int numSamples, bristo::InterleavedBuffer<Scalar>& output, int numChannelsToProcess) = 0;
    /** Takes over the stages of other, an upsampler of the same type, order, channel count and
        design, as if it had been fed what other was fed; false, changing nothing, if it is of
        another type, order or channel count. Allocates nothing. */
    virtual bool copyStateFrom (const IirUpsampler& other) noexcept = 0;
};

/** An IIR downsampler by 2^order; the result of the last block is read through getOutput(). */
template <typename Scalar>
class IirDownsampler : public virtual IirOversampler
{
public:
    /** Downsamples numSamples samples of input at the higher rate (a multiple of 2^order) into
        numSamples / 2^order samples at the front of getOutput(). A negative
        numChannelsToProcess processes every channel. */
    virtual void processBlock (bristo::InterleavedBuffer<Scalar> const& input, int numSamples, int numChannelsToProcess) = 0;
    /** The buffer holding the last result: the chain's own, or at order 0 the caller's input
        buffer itself. Valid until the next processBlock. */
    [[nodiscard]] virtual bristo::InterleavedBuffer<Scalar>& getOutput() = 0;
};

namespace detail
{

/** 2^order for the valid orders; 1 for any other, for which no stage runs. */
[[nodiscard]] inline int iirOversamplingFactor (int order) noexcept
{
    return order >= 0 && order <= maxIirOrder ? 1 << order : 1;
}

template <typename Stage>
using StageList = std::vector<Stage, boost::alignment::aligned_allocator<Stage, 64>>;

/** The cascade of five half-band stages shared by the up- and downsampler: stage s works
    between 2^s and 2^(s+1) times the base rate, with N0 .. N4 coefficients.

    Stage8 and Stage4 name the stage classes for groups of eight and four channels; only the
    two-lane family (Stage2, one object per channel pair) is ever populated, so the wider ones
    are not instantiated at all.
*/
template <typename Scalar, int N0, int N1, int N2, int N3, int N4, template <int> class Stage8, template <int> class Stage4, template <int> class Stage2>
class IirOversamplingChain : public virtual IirOversampler
{
public:
    IirOversamplingChain (const IirOversamplingDesigner& designerToUse, int numChannelsToUse)
        : designer (designerToUse)
        , numChannels (std::max (numChannelsToUse, 0))
        , bufferA (numChannels, maxSamplesPerBlock)
        , bufferB (numChannels, maxSamplesPerBlock)
    {
        setupStages();
    }

    IirOversamplingChain (const IirOversamplingChain&) = delete;
    IirOversamplingChain& operator= (const IirOversamplingChain&) = delete;

    [[nodiscard]] int getOrder() const override { return order; }

    void setOrder (int newOrder) override
    {
        order = newOrder;
        oversamplingFactor = iirOversamplingFactor (order);
        resizeBuffers();
    }

    void prepareBuffer (int newMaxSamplesPerBlock) override
    {
        if (newMaxSamplesPerBlock < 0)
            return;

        maxSamplesPerBlock = newMaxSamplesPerBlock;
        resizeBuffers();
    }

    void setNumChannels (int newNumChannels) override
    {
        if (newNumChannels < 0)
            return;

        numChannels = newNumChannels;
        resizeBuffers();
        setupStages();
    }

    void reset() override
    {
        clearStages (stages0);
        clearStages (stages1);
        clearStages (stages2);
        clearStages (stages3);
        clearStages (stages4);
    }

    [[nodiscard]] const IirOversamplingDesigner& getDesigner() const override { return designer; }

    [[nodiscard]] int getNumChannels() const noexcept { return numChannels; }
    [[nodiscard]] int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    [[nodiscard]] int getMaxSamplesPerBlock() const noexcept { return maxSamplesPerBlock; }

protected:
    using Buffer = bristo::InterleavedBuffer<Scalar>;

    [[nodiscard]] bool hasValidOrder() const noexcept { return order >= 0 && order <= maxIirOrder; }

    /** The channel budget for numChannelsToProcess: all channels when it is negative. */
    [[nodiscard]] int channelBudget (int numChannelsToProcess) const noexcept
    {
        return numChannelsToProcess < 0 ? numChannels : numChannelsToProcess;
    }

    /** True if other has as many stage objects of every stage and the same order. */
    [[nodiscard]] bool hasStagesOf (const IirOversamplingChain& other) const noexcept
    {
        return other.order == order && other.numChannels == numChannels && other.stages0.size() == stages0.size() && other.stages1.size() == stages1.size()
               && other.stages2.size() == stages2.size() && other.stages3.size() == stages3.size() && other.stages4.size() == stages4.size();
    }

    /** The stage objects of other (see hasStagesOf()), element by element: no allocation. */
    void copyStagesFrom (const IirOversamplingChain& other) noexcept
    {
        std::copy (other.stages0.begin(), other.stages0.end(), stages0.begin());
        std::copy (other.stages1.begin(), other.stages1.end(), stages1.begin());
        std::copy (other.stages2.begin(), other.stages2.end(), stages2.begin());
        std::copy (other.stages3.begin(), other.stages3.end(), stages3.begin());
        std::copy (other.stages4.begin(), other.stages4.end(), stages4.begin());
    }

    /** Runs every stage object of one stage over its channel pair, numFrames frames at the
        stage's lower rate (upsampling reads, downsampling writes that many). */
    template <typename Stage>
    static void applyStage (StageList<Stage>& stages, const Buffer& source, Buffer& destination, int numFrames, int budget) noexcept
    {
        const int numPairs = std::min ({ (int) stages.size(), source.getNumBuffers2(), destination.getNumBuffers2() });

        for (int g = 0; g < numPairs && budget > 0; ++g, budget -= 2)
            stages[(std::size_t) g].process_block (destination.getBuffer2 (g).get(), source.getBuffer2 (g).get(), numFrames);
    }

    StageList<Stage2<N0>> stages0;
    StageList<Stage2<N1>> stages1;
    StageList<Stage2<N2>> stages2;
    StageList<Stage2<N3>> stages3;
    StageList<Stage2<N4>> stages4;
    IirOversamplingDesigner designer;
    int numChannels = 2;
    int order = 0;
    int oversamplingFactor = 1;
    int maxSamplesPerBlock = 256;
    Buffer bufferA;
    Buffer bufferB;

private:
    void resizeBuffers()
    {
        for (Buffer* buffer : { &bufferA, &bufferB })
        {
            if (buffer->getNumChannels() != numChannels)
                buffer->setNumChannels (numChannels);
            buffer->setNumSamples (maxSamplesPerBlock * oversamplingFactor);
        }
    }

    void setupStages()
    {
        const auto numPairs = (std::size_t) ((numChannels + 1) / 2);
        std::vector<double> coefs;
        setupStage (stages0, 0, numPairs, coefs);
        setupStage (stages1, 1, numPairs, coefs);
        setupStage (stages2, 2, numPairs, coefs);
        setupStage (stages3, 3, numPairs, coefs);
        setupStage (stages4, 4, numPairs, coefs);
    }

    template <typename Stage>
    void setupStage (StageList<Stage>& stages, int index, std::size_t numPairs, std::vector<double>& coefs)
    {
        // Fresh objects, so the new stages start cleared.
        stages.clear();
        stages.resize (numPairs);

        coefs.clear();
        if (index < designer.getNumStages())
            designer.getStage (index).computeCoefs (coefs);
        assert ((int) coefs.size() == Stage::numCoefs);
        coefs.resize ((std::size_t) Stage::numCoefs, 0.0);

        for (auto& stage : stages)
            stage.set_coefs (coefs.data());
    }

    template <typename Stage>
    static void clearStages (StageList<Stage>& stages) noexcept
    {
        for (auto& stage : stages)
            stage.clear_buffers();
    }
};

} // namespace detail

/** The IIR upsampler: interleaves its input into channel pairs and runs the stages from the
    base rate upwards, alternating between the output and two scratch buffers so that the last
    stage writes the output.
*/
template <typename Scalar, int N0, int N1, int N2, int N3, int N4, template <int> class Stage8, template <int> class Stage4, template <int> class Stage2>
class TIirUpsampler : public virtual IirUpsampler<Scalar>, public detail::IirOversamplingChain<Scalar, N0, N1, N2, N3, N4, Stage8, Stage4, Stage2>
{
    using Chain = detail::IirOversamplingChain<Scalar, N0, N1, N2, N3, N4, Stage8, Stage4, Stage2>;
    using Buffer = bristo::InterleavedBuffer<Scalar>;

public:
    TIirUpsampler (const IirOversamplingDesigner& designerToUse, int numChannelsToUse)
        : Chain (designerToUse, numChannelsToUse)
    {
    }

    bool copyStateFrom (const IirUpsampler<Scalar>& other) noexcept override
    {
        const auto* same = dynamic_cast<const TIirUpsampler*> (&other);
        if (same == this)
            return true;
        if (same == nullptr || !this->hasStagesOf (*same))
            return false;
        this->copyStagesFrom (*same);
        return true;
    }

    void processBlock (bristo::ScalarBuffer<Scalar> const& input, Buffer& output, int numChannelsToProcess) override
    {
        processBlock (input.get(), input.getNumSamples(), output, numChannelsToProcess);
    }

    void processBlock (Scalar* const* input, int numSamples, Buffer& output, int numChannelsToProcess) override
    {
        if (!prepare (numSamples, output))
            return;

        if (this->order == 0)
        {
            output.interleave (input, output.getNumChannels(), numSamples);
            return;
        }

        interleaveIntoBufferA (input, output.getNumChannels(), numSamples);
        runCascade (this->bufferA, numSamples, output, this->channelBudget (numChannelsToProcess));
    }

    void processBlock (Buffer const& input, int numSamples, Buffer& output, int numChannelsToProcess) override
    {
        if (!prepare (numSamples, output))
            return;

        if (this->order == 0)
        {
            copy (input, numSamples, output, numChannelsToProcess);
            return;
        }

        runCascade (input, numSamples, output, this->channelBudget (numChannelsToProcess));
    }

private:
    /** Sizes output and scratch for numSamples input samples; false if no stage may run. */
    bool prepare (int numSamples, Buffer& output)
    {
        if (numSamples < 0)
            return false;

        if (this->order != 0 && output.getNumChannels() < this->numChannels)
            output.setNumChannels (this->numChannels);

        output.setNumSamples (numSamples * this->oversamplingFactor);
        this->prepareBuffer (numSamples);
        return this->hasValidOrder();
    }

    /** Odd orders start in the output and even ones in B, so the last stage lands in the
        output; A serves the order-4 cascade and holds the interleaved channel arrays. */
    void runCascade (const Buffer& input, int n, Buffer& output, int budget) noexcept
    {
        auto& a = this->bufferA;
        auto& b = this->bufferB;

        switch (this->order)
        {
            case 1:
                Chain::applyStage (this->stages0, input, output, n, budget);
                break;
            case 2:
                Chain::applyStage (this->stages0, input, b, n, budget);
                Chain::applyStage (this->stages1, b, output, 2 * n, budget);
                break;
            case 3:
                Chain::applyStage (this->stages0, input, output, n, budget);
                Chain::applyStage (this->stages1, output, b, 2 * n, budget);
                Chain::applyStage (this->stages2, b, output, 4 * n, budget);
                break;
            case 4:
                Chain::applyStage (this->stages0, input, b, n, budget);
                Chain::applyStage (this->stages1, b, a, 2 * n, budget);
                Chain::applyStage (this->stages2, a, b, 4 * n, budget);
                Chain::applyStage (this->stages3, b, output, 8 * n, budget);
                break;
            case 5:
                Chain::applyStage (this->stages0, input, output, n, budget);
                Chain::applyStage (this->stages1, output, b, 2 * n, budget);
                Chain::applyStage (this->stages2, b, output, 4 * n, budget);
                Chain::applyStage (this->stages3, output, b, 8 * n, budget);
                Chain::applyStage (this->stages4, b, output, 16 * n, budget);
                break;
            default:
                break;
        }
    }

    /** Packs the channel arrays into the front of A without resizing it, which would zero-fill
        the rest of A on every block. */
    void interleaveIntoBufferA (Scalar* const* input, int numInputChannels, int n) noexcept
    {
        auto& a = this->bufferA;
        const int numPairs = std::min ((numInputChannels + 1) / 2, a.getNumBuffers2());

        for (int g = 0; g < numPairs; ++g)
        {
            double* out = a.getBuffer2 (g).get();
            const double* in0 = input[2 * g];

            if (2 * g + 1 < numInputChannels)
            {
                const double* in1 = input[2 * g + 1];
                for (int i = 0; i < n; ++i)
                {
                    out[2 * i] = in0[i];
                    out[2 * i + 1] = in1[i];
                }
            }
            else
            {
                // The lane of a missing last channel reads silence.
                for (int i = 0; i < n; ++i)
                {
                    out[2 * i] = in0[i];
                    out[2 * i + 1] = 0.0;
                }
            }
        }
    }

    static void copy (const Buffer& input, int n, Buffer& output, int numChannelsToProcess)
    {
        const int numChannelsToCopy = numChannelsToProcess < 0 ? input.getNumChannels() : numChannelsToProcess;

        if (output.getNumChannels() < numChannelsToCopy)
            output.setNumChannels (input.getNumChannels());

        output.setNumSamples (n);

        const int numPairs = std::min ({ (numChannelsToCopy + 1) / 2, input.getNumBuffers2(), output.getNumBuffers2() });
        for (int g = 0; g < numPairs && n > 0; ++g)
            std::memcpy (output.getBuffer2 (g).get(), input.getBuffer2 (g).get(), sizeof (double) * 2 * (std::size_t) n);
    }
};

/** The IIR downsampler: runs the stages from the highest rate down to the base rate,
    alternating between the two scratch buffers so that the result always ends in A.
*/
template <typename Scalar, int N0, int N1, int N2, int N3, int N4, template <int> class Stage8, template <int> class Stage4, template <int> class Stage2>
class TIirDownsampler : public virtual IirDownsampler<Scalar>, public detail::IirOversamplingChain<Scalar, N0, N1, N2, N3, N4, Stage8, Stage4, Stage2>
{
    using Chain = detail::IirOversamplingChain<Scalar, N0, N1, N2, N3, N4, Stage8, Stage4, Stage2>;
    using Buffer = bristo::InterleavedBuffer<Scalar>;

public:
    TIirDownsampler (const IirOversamplingDesigner& designerToUse, int numChannelsToUse)
        : Chain (designerToUse, numChannelsToUse)
    {
    }

    void processBlock (Buffer const& input, int numSamples, int numChannelsToProcess) override
    {
        if (numSamples < 0)
            return;

        // The scratch buffers need room for the first stage's output, half of the input; size
        // them for the lower-rate block, rounded up so that they always hold the input length.
        const int factor = this->oversamplingFactor;
        this->prepareBuffer ((numSamples + factor - 1) / factor);
        output = &this->bufferA;

        if (!this->hasValidOrder())
            return;

        auto& a = this->bufferA;
        auto& b = this->bufferB;
        const int budget = this->channelBudget (numChannelsToProcess);
        const int n = numSamples;

        switch (this->order)
        {
            case 0:
                output = &input;
                break;
            case 1:
                Chain::applyStage (this->stages0, input, a, n / 2, budget);
                break;
            case 2:
                Chain::applyStage (this->stages1, input, b, n / 2, budget);
                Chain::applyStage (this->stages0, b, a, n / 4, budget);
                break;
            case 3:
                Chain::applyStage (this->stages2, input, a, n / 2, budget);
                Chain::applyStage (this->stages1, a, b, n / 4, budget);
                Chain::applyStage (this->stages0, b, a, n / 8, budget);
                break;
            case 4:
                Chain::applyStage (this->stages3, input, b, n / 2, budget);
                Chain::applyStage (this->stages2, b, a, n / 4, budget);
                Chain::applyStage (this->stages1, a, b, n / 8, budget);
                Chain::applyStage (this->stages0, b, a, n / 16, budget);
                break;
            case 5:
                Chain::applyStage (this->stages4, input, a, n / 2, budget);
                Chain::applyStage (this->stages3, a, b, n / 4, budget);
                Chain::applyStage (this->stages2, b, a, n / 8, budget);
                Chain::applyStage (this->stages1, a, b, n / 16, budget);
                Chain::applyStage (this->stages0, b, a, n / 32, budget);
                break;
            default:
                break;
        }
    }

    [[nodiscard]] Buffer& getOutput() override
    {
        // At order 0 this is the caller's own input, handed back as the caller's buffer.
        return *const_cast<Buffer*> (output);
    }

private:
    const Buffer* output = &this->bufferA;
};

template <typename Scalar>
struct IirUpsamplerFactory;

template <typename Scalar>
struct IirDownsamplerFactory;

/** Builds the double-precision IIR upsamplers: two channels per SSE2 stage object. */
template <>
struct IirUpsamplerFactory<double>
{
    template <int N>
    using Stage2 = HalfBandUpsampler2x<N>;
    // There are no four- or eight-lane stage classes in this build; the wider families stay
    // empty, so they name the two-lane class.
    template <int N>
    using Stage4 = HalfBandUpsampler2x<N>;
    template <int N>
    using Stage8 = HalfBandUpsampler2x<N>;

    using Upsampler = TIirUpsampler<double, 11, 5, 3, 3, 2, Stage8, Stage4, Stage2>;

    /** A new upsampler at order 0 with cleared stages and scratch buffers for 256 samples. */
    [[nodiscard]] static std::unique_ptr<IirUpsampler<double>> make (int numChannels)
    {
        return std::make_unique<Upsampler> (IirOversamplingDesigner::createDefault(), numChannels);
    }
};

/** Builds the double-precision IIR downsamplers, with the same stage designs as the upsamplers. */
template <>
struct IirDownsamplerFactory<double>
{
    template <int N>
    using Stage2 = HalfBandDownsampler2x<N>;
    template <int N>
    using Stage4 = HalfBandDownsampler2x<N>;
    template <int N>
    using Stage8 = HalfBandDownsampler2x<N>;

    using Downsampler = TIirDownsampler<double, 11, 5, 3, 3, 2, Stage8, Stage4, Stage2>;

    /** A new downsampler at order 0 with cleared stages and scratch buffers for 256 samples. */
    [[nodiscard]] static std::unique_ptr<IirDownsampler<double>> make (int numChannels)
    {
        return std::make_unique<Downsampler> (IirOversamplingDesigner::createDefault(), numChannels);
    }
};

} // namespace tarnix

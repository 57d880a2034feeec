#include "Decibels.h"
#include "Dsp.h"
#include "PluginProcessor.h"

#include <bristo/ScalarBuffer.h>
#include <tarnix/Oversampling.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double twoPiThousand = 6283.185307179586; // 2000 pi: one period per millisecond

// Beyond this a sample is no audio: squared by the RMS detector and summed in the envelope it
// would overflow to infinity. It lies 600 dB above full scale.
constexpr double largestSample = 1.0e30;

// A single NaN, infinity or absurd value would stay in the filters and the envelope for ever;
// such samples are treated as silence. Finding none costs one pass of compares.
void silenceGarbage (double* samples, int numSamples) noexcept
{
    // Two samples per compare, two compares in flight; NaN compares false.
    const __m128d largest = _mm_set1_pd (largestSample);
    const __m128d signBit = _mm_set1_pd (-0.0);
    __m128d good0 = _mm_castsi128_pd (_mm_set1_epi32 (-1)), good1 = good0;
    int i = 0;
    for (; i + 3 < numSamples; i += 4)
    {
        good0 = _mm_and_pd (good0, _mm_cmple_pd (_mm_andnot_pd (signBit, _mm_loadu_pd (samples + i)), largest));
        good1 = _mm_and_pd (good1, _mm_cmple_pd (_mm_andnot_pd (signBit, _mm_loadu_pd (samples + i + 2)), largest));
    }
    bool anyBad = _mm_movemask_pd (_mm_and_pd (good0, good1)) != 3;
    for (; i < numSamples; ++i)
        anyBad |= !(std::abs (samples[i]) <= largestSample);

    if (!anyBad)
        return;

    for (int k = 0; k < numSamples; ++k)
        if (!(std::abs (samples[k]) <= largestSample))
            samples[k] = 0.0;
}

void encodeMidSide (double* left, double* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        left[i] = (l + r) * 0.5;
        right[i] = (l - r) * 0.5;
    }
}

void decodeMidSide (double* mid, double* side, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto m = mid[i];
        const auto e = side[i];
        mid[i] = m + e;
        side[i] = m - e;
    }
}

// Smoothed gain towards its target, one step per sample, applied in place to one channel.
// A smoother that has reached its target is a fixed point of its step. The block is then a plain
// multiply, which vectorises, instead of a recursion that waits on itself every sample; the
// results are the same bits.
bool isSettled (double value, double target, double s) noexcept
{
    return target + s * (value - target) == value;
}

bool isSettled (Vec2d value, Vec2d target, Vec2d s) noexcept
{
    return isSettled (value[0], target[0], s[0]) && isSettled (value[1], target[1], s[1]);
}

void applySmoothedGain (double* samples, int numSamples, Vec2d& gains, int channel, double target, double s) noexcept
{
    auto g = gains[channel];

    if (isSettled (g, target, s))
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] *= g;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        g = target + s * (g - target);
        samples[i] *= g;
    }
    gains.set (channel, g);
}

// applySmoothedGain() on both channels while packing them into frames, in one pass.
void interleaveWithGain (const double* left, const double* right, Vec2d* frames, int numSamples, Vec2d& gains, Vec2d target, Vec2d s) noexcept
{
    auto g = gains;

    if (isSettled (g, target, s))
    {
        for (int i = 0; i < numSamples; ++i)
            frames[i] = Vec2d (left[i], right[i]) * g;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        g = target + s * (g - target);
        frames[i] = Vec2d (left[i], right[i]) * g;
    }
    gains = g;
}

/** The smoothed output gain and wet/dry mix of a block. wetAt (i) and dryAt (i) give frame i of
    the wet and the dry signal; store (i, frame) takes the result, after both were read. */
template <class WetAt, class DryAt, class Store>
void mix (int n, Vec2d& wetState, Vec2d& outputGainState, Vec2d wetT, Vec2d outT, Vec2d sv, bool fullyWet, WetAt&& wetAt, DryAt&& dryAt, Store&& store) noexcept
{
    // Locals, which the stores cannot alias.
    auto wetNow = wetState;
    auto outputGain = outputGainState;
    const auto outputGainSettled = isSettled (outputGain, outT, sv);

    if (fullyWet && outputGainSettled)
    {
        const auto g = outputGain;
        for (int i = 0; i < n; ++i)
            store (i, wetAt (i) * g);
    }
    else if (fullyWet)
    {
        for (int i = 0; i < n; ++i)
        {
            outputGain = outT + sv * (outputGain - outT);
            store (i, wetAt (i) * outputGain);
        }
    }
    else if (outputGainSettled && isSettled (wetNow, wetT, sv))
    {
        const auto g = outputGain;
        const auto amount = wetNow;
        for (int i = 0; i < n; ++i)
        {
            const auto d = dryAt (i);
            store (i, d + amount * (wetAt (i) * g - d));
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            wetNow = wetT + sv * (wetNow - wetT);
            outputGain = outT + sv * (outputGain - outT);
            const auto d = dryAt (i);
            store (i, d + wetNow * (wetAt (i) * outputGain - d));
        }
    }

    wetState = wetNow;
    outputGainState = outputGain;
}
} // namespace

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Also covers the conversions around the double-precision block.
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels(), 4);

    // Grows only when a block is longer than any before.
    doubleBuffer.setSize (4, numSamples, false, false, true);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = buffer.getReadPointer (channel);
        auto* destination = doubleBuffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            destination[i] = (double) source[i];
    }

    for (int channel = numChannels; channel < 4; ++channel)
        doubleBuffer.clear (channel, 0, numSamples);

    processBlock (doubleBuffer, midi);

    // A double result beyond the float range would arrive at the host as infinity.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = doubleBuffer.getReadPointer (channel);
        auto* destination = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            destination[i] = (float) std::clamp (source[i], (double) -std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max());
    }
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    if (buffer.getNumChannels() < 2)
        return;

    processWithoutDenormals (buffer);
}

void VelmoraAudioProcessor::processWithoutDenormals (juce::AudioBuffer<double>& buffer)
{
    const auto n = buffer.getNumSamples();
    auto* channels = buffer.getArrayOfWritePointers();
    const auto hasSidechain = getTotalNumInputChannels() == 4 && buffer.getNumChannels() >= 4;

    for (int channel = 0; channel < (hasSidechain ? 4 : 2); ++channel)
        silenceGarbage (channels[channel], n);

    auto& engine = *oversampling;
    auto& p = parameters;

    // Block values.
    const auto midSide = p.midSide->get();
    auto topology = p.topology->getIndex();
    if (topology == 2 && !hasSidechain)
        topology = -1; // no side chain to listen to: gains and mix only

    const auto stereoLinkTarget = (double) p.stereoLink->get() * 0.01;
    const auto w0 = twoPiThousand / getSampleRate() / (double) engine.oversamplingFactor;
    const auto smoothingTime = (double) p.smoothingTime->get();
    const auto s = smoothingTime == 0.0 ? 0.0 : std::exp (-w0 / smoothingTime);

    double inputGainTarget[2], outputGainTarget[2], wetTarget[2];

    for (int c = 0; c < 2; ++c)
    {
        outputGainTarget[c] = std::exp (dbToGain * p.outputGain.getActive (c)->get());
        inputGainTarget[c] = std::exp (dbToGain * p.inputGain.getActive (c)->get());
        wetTarget[c] = p.wet.getActive (c)->get() * 0.01;

        const auto& env = p.gammaEnv;
        gammaEnvSettings.update (c,
                                 w0 / env.attack.getActive (c)->get(),
                                 w0 / env.release.getActive (c)->get(),
                                 env.attackDelay.getActive (c)->get() * 0.01,
                                 env.releaseDelay.getActive (c)->get() * 0.01);
        dsp->envelope.setMetric (c, env.metric.getActive (c)->getIndex() == 1);
    }

    // Knots: the fixed ones first, then the enabled ones packed in knot order. The switches are
    // read once: the slot layout and the decision to jump must come from the same reading.
    auto& splineParameters = *p.spline;
    const auto knotSwitches = splineParameters.readSwitches();
    auto& targets = dsp->automator.targetKnots;
    dsp->automator.alpha = Vec2d (s);
    const auto numActiveKnots = dsp->loadKnots (splineParameters, knotSwitches);

    // A knot switched on, off, linked or unlinked changes which knot sits in which slot: jump.
    if (splineParameters.needsReset (knotSwitches))
        std::copy (std::begin (targets), std::end (targets), std::begin (dsp->spline.knots));

    // Mode of the block.
    const auto& wet = dsp->wet;
    const auto fullyWet = wetTarget[0] * wetTarget[1] * wet[0] * wet[1] == 1.0;
    const auto fullyDry = !fullyWet && wetTarget[0] == 0.0 && wetTarget[1] == 0.0 && wet[0] == 0.0 && wet[1] == 0.0;

    auto* left = channels[0];
    auto* right = channels[1];

    if (midSide)
        encodeMidSide (left, right, n);

    const auto storeMeters = [this]
    {
        levelMeterValues[0] = (float) dsp->levelMeter[0];
        gainMeterValues[0] = (float) dsp->gainMeter[0];
        levelMeterValues[1] = (float) dsp->levelMeter[1];
        gainMeterValues[1] = (float) dsp->gainMeter[1];
    };

    const Vec2d sv (s);
    const Vec2d wetT (wetTarget[0], wetTarget[1]);
    const Vec2d outT (outputGainTarget[0], outputGainTarget[1]);
    const Vec2d inT (inputGainTarget[0], inputGainTarget[1]);

    // The side chain's Mid/Side encoding and input gain, the same at every order.
    const auto prepareSidechain = [&]
    {
        if (midSide)
            encodeMidSide (channels[2], channels[3], n);

        applySmoothedGain (channels[2], n, dsp->sidechainInputGain, 0, inputGainTarget[0], s);
        applySmoothedGain (channels[3], n, dsp->sidechainInputGain, 1, inputGainTarget[1], s);
    };

    // The engine in the block's topology; the side-chain topology needs its detector frames.
    const auto runEngine = [&] (Dsp::VecBuffer& io, const Dsp::VecBuffer* detector)
    {
        switch (topology)
        {
            case 0:
                dsp->forwardProcess (io, numActiveKnots, s, stereoLinkTarget);
                break;
            case 1:
                dsp->feedbackProcess (io, numActiveKnots, s, stereoLinkTarget);
                break;
            case 2:
                if (detector != nullptr)
                    dsp->sidechainProcess (io, *detector, numActiveKnots, s, stereoLinkTarget);
                break;
            default:
                break;
        }
    };

    engine.prepareBuffers (n);

    auto& wetUpsampler = *engine.scalarToVecUpsamplers[0];
    auto& dryUpsampler = *engine.scalarToVecUpsamplers[1];
    auto& detectorUpsampler = *engine.scalarToVecUpsamplers[2];

    // At 1x the up- and downsamplers, IIR or FIR, only copy and keep no state: the block runs
    // without them, the dry signal read straight from the channels, and the copies in and out
    // fused with the gains, the mix and the Mid/Side decoding.
    if (engine.oversamplingFactor == 1 && wetUpsampler.getRateFactor() == 1 && n > 0)
    {
        if (topology == 2)
            prepareSidechain();

        if (!fullyDry)
        {
            wetUpsampler.output.setNumSamples (n);
            auto& io = wetUpsampler.output.getBuffer2 (0);
            interleaveWithGain (left, right, &io[0], n, dsp->inputGain, inT, sv);

            const Dsp::VecBuffer* detector = nullptr;
            if (topology == 2)
            {
                detectorUpsampler.output.setNumSamples (n);
                auto& frames = detectorUpsampler.output.getBuffer2 (0);
                for (int i = 0; i < n; ++i)
                    frames[i] = Vec2d (channels[2][i], channels[3][i]);
                detector = &frames;
            }

            runEngine (io, detector);

            const auto wetAt = [&io] (int i)
            { return io[i]; };
            const auto dryAt = [left, right] (int i)
            { return Vec2d (left[i], right[i]); };

            if (midSide)
                mix (n, dsp->wet, dsp->outputGain, wetT, outT, sv, fullyWet, wetAt, dryAt, [left, right] (int i, Vec2d frame)
                     {
                         left[i] = frame[0] + frame[1];
                         right[i] = frame[0] - frame[1]; });
            else
                mix (n, dsp->wet, dsp->outputGain, wetT, outT, sv, fullyWet, wetAt, dryAt, [left, right] (int i, Vec2d frame)
                     {
                         left[i] = frame[0];
                         right[i] = frame[1]; });
        }
        else
        {
            // An input gain that is not heard still glides, as in the full pipeline.
            if (!isSettled (dsp->inputGain, inT, sv))
                for (int i = 0; i < n; ++i)
                    dsp->inputGain = inT + sv * (dsp->inputGain - inT);

            if (midSide)
                decodeMidSide (left, right, n);
        }

        storeMeters();
        return;
    }

    dryBuffer.setNumSamples (n);
    std::copy (left, left + n, dryBuffer[0]);
    std::copy (right, right + n, dryBuffer[1]);

    applySmoothedGain (left, n, dsp->inputGain, 0, inputGainTarget[0], s);
    applySmoothedGain (right, n, dsp->inputGain, 1, inputGainTarget[1], s);

    const auto nw = wetUpsampler.processBlock (channels, n);
    dryUpsampler.processBlock (dryBuffer.get(), n);

    // The detector path is fed in every block, also while a linear-phase upsampler is still
    // starting up, so that all three upsamplers stay aligned sample for sample.
    double* detectorChannels[2] = { left, right };
    if (topology == 2)
    {
        detectorChannels[0] = channels[2];
        detectorChannels[1] = channels[3];
        prepareSidechain();
    }

    const auto numDetectorSamples = detectorUpsampler.processBlock (detectorChannels, n);

    if (nw == 0)
    {
        for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
            buffer.clear (channel, 0, n);
        return;
    }

    auto& io = wetUpsampler.output.getBuffer2 (0);

    if (!fullyDry)
    {
        jassert (topology != 2 || numDetectorSamples == nw);
        runEngine (io, numDetectorSamples >= nw ? &detectorUpsampler.output.getBuffer2 (0) : nullptr);
    }

    auto& wetDownsampler = *engine.vecToVecDownsamplers[0];
    auto& dryDownsampler = *engine.vecToVecDownsamplers[1];
    wetDownsampler.processBlock (wetUpsampler.output, nw, n);
    dryDownsampler.processBlock (dryUpsampler.output, nw, n);

    auto& w = wetDownsampler.getOutput().getBuffer2 (0);
    const auto& d = dryDownsampler.getOutput().getBuffer2 (0);
    auto& result = fullyDry ? d : w;

    if (!fullyDry)
        mix (
            n, dsp->wet, dsp->outputGain, wetT, outT, sv, fullyWet, [&w] (int i)
            { return w[i]; },
            [&d] (int i)
            { return d[i]; },
            [&w] (int i, Vec2d frame)
            { w[i] = frame; });

    for (int i = 0; i < n; ++i)
    {
        const auto frame = result[i];
        left[i] = frame[0];
        right[i] = frame[1];
    }

    if (midSide)
        decodeMidSide (left, right, n);

    storeMeters();
}

#include "Dsp.h"

#include "Decibels.h"
#include "DspKernelsAvx2.h"
#include "DspKernelsAvx512.h"
#include "DspKernelsSse2.h"
#include "KnotPacking.h"
#include "Sidechain.h"

#include <bristo/CpuFeatures.h>
#include <bristo/Dispatch.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
Vec2d perChannel (const LinkableParameter<juce::AudioParameterFloat>& parameter, double scale)
{
    return { parameter.getActive (0)->get() * scale, parameter.getActive (1)->get() * scale };
}

Vec2d gainsOf (const LinkableParameter<juce::AudioParameterFloat>& parameter)
{
    return exp (perChannel (parameter, dbToGain));
}
} // namespace

int VelmoraAudioProcessor::Dsp::loadKnots (SplineParameters& splineParameters, const SplineParameters::Switches& switches) noexcept
{
    // A set with more knots than slots loses the knots beyond the last slot.
    const int numKnots = packKnots (splineParameters, switches, automator.targetKnots, numKnotSlots);

    // The fixed knots, packed first, never glide.
    const auto numFixed = std::min ({ (int) splineParameters.fixedKnots.size(), numKnots, numKnotSlots });
    std::copy (automator.targetKnots, automator.targetKnots + numFixed, spline.knots);

    return numKnots;
}

void VelmoraAudioProcessor::Dsp::reset (Parameters& processorParameters)
{
    auto& splineParameters = *processorParameters.spline;
    const auto switches = splineParameters.readSwitches();
    loadKnots (splineParameters, switches);

    // Refreshes the remembered switch states; the knots jump to their targets whatever it says.
    splineParameters.needsReset (switches);
    std::copy (std::begin (automator.targetKnots), std::end (automator.targetKnots), std::begin (spline.knots));

    envelope.reset();

    stereoLink = Vec2d (processorParameters.stereoLink->get() * 0.01);
    levelMeter = Vec2d (resetLevelMeterDb);
    gainMeter = Vec2d (0.0);
    inputGain = gainsOf (processorParameters.inputGain);
    outputGain = gainsOf (processorParameters.outputGain);
    wet = perChannel (processorParameters.wet, 0.01);
    sidechainInputGain = inputGain;
}

void VelmoraAudioProcessor::Dsp::forwardProcess (VecBuffer& io, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept
{
    process<Detector::input> (io, nullptr, numActiveKnots, smoothing, stereoLinkTarget);
}

void VelmoraAudioProcessor::Dsp::feedbackProcess (VecBuffer& io, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept
{
    process<Detector::output> (io, nullptr, numActiveKnots, smoothing, stereoLinkTarget);
}

void VelmoraAudioProcessor::Dsp::sidechainProcess (VecBuffer& io, const VecBuffer& sidechain, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept
{
    process<Detector::sidechain> (io, &sidechain, numActiveKnots, smoothing, stereoLinkTarget);
}

// The knot count is fixed per block, so the curve scan is unrolled for it.
template <VelmoraAudioProcessor::Dsp::Detector detector>
void VelmoraAudioProcessor::Dsp::process (VecBuffer& io, const VecBuffer* sidechain, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept
{
    bristo::dispatch<1, numKnotSlots> (numActiveKnots, [&] (auto numKnots)
                                       { processWithKnots<detector, decltype (numKnots)::value> (io, sidechain, smoothing, stereoLinkTarget); });
}

namespace
{
// While the knots glide, the block runs in chunks of this many samples and switches to the
// prepared curve as soon as a glide step no longer changes them.
constexpr int glideChunk = 64;

// Kept out of the kernels, which would fuse its multiply-adds: glideIsSettled() looks for the
// fixed point of the plain operations, and a fused glide could circle around it for ever.
__attribute__ ((noinline)) void glideStep (sonra::Knot<Vec2d>* knots, const sonra::Knot<Vec2d>* targets, Vec2d alpha, int numKnots) noexcept
{
    sonra::glideKnots (knots, targets, alpha, numKnots);
}
} // namespace

/** The engine state that the sample loop carries, held in locals for the block. */
struct VelmoraAudioProcessor::Dsp::LoopState
{
    sonra::GammaEnv<Vec2d> envelope;
    Vec2d link, level, gain, previousOutput;
    DetectorFilters* filters = nullptr;
};

// One sample step per sample of [begin, end); curveAt maps the linked level to the curve.
template <VelmoraAudioProcessor::Dsp::Detector detector, class CurveAt>
void VelmoraAudioProcessor::Dsp::runSamples (VecBuffer& io, const VecBuffer* sidechain, int begin, int end, LoopState& state, double smoothing, double stereoLinkTarget, CurveAt&& curveAt) noexcept
{
    auto env = state.envelope;
    GainStage stage{ state.link, state.level, state.gain, Vec2d (smoothing), Vec2d (stereoLinkTarget), select (env.metric != Vec2d (0.0), Vec2d (powerToDb), Vec2d (amplitudeToDb)) };
    auto previousOutput = state.previousOutput;

    if constexpr (detector == Detector::output)
    {
        // Each detector input is the previous output: one sample at a time.
        if (auto* filters = state.filters)
        {
            for (int i = begin; i < end; ++i)
            {
                previousOutput = GainStage::applied (io[i], stage.gainOf (stage.linkedLevel (env.process (filters->process (previousOutput))), curveAt));
                io[i] = previousOutput;
            }
        }
        else
        {
            for (int i = begin; i < end; ++i)
            {
                previousOutput = GainStage::applied (io[i], stage.gainOf (stage.linkedLevel (env.process (previousOutput)), curveAt));
                io[i] = previousOutput;
            }
        }
    }
    else
    {
        // The detector input is known for the whole block, so the work runs in passes: attack
        // network, release network, then the gain stage over short chunks.
        constexpr int chunk = maxChunk;
        const auto& detectorInputs = detector == Detector::input ? io : *sidechain;
        const auto simd = bristo::simdLevel();

        if (simd >= bristo::SimdLevel::avx2)
        {
            // The envelope over a whole span first: the skewed forms of its networks run
            // fastest over long stretches. The gain passes then follow chunk by chunk.
            SpanScratch spanScratch;
            auto* const envelopeOutputs = spanScratch.get();
            for (int spanStart = begin; spanStart < end; spanStart += maxSpan)
            {
                const int spanLength = std::min (maxSpan, end - spanStart);
                sonra::GammaEnvAvx::attackFma (env, &detectorInputs[spanStart], envelopeOutputs, spanLength);
                sonra::GammaEnvAvx::releaseFma (env, envelopeOutputs, spanLength);
                for (int offset = 0; offset < spanLength; offset += chunk)
                {
                    const int n = std::min (chunk, spanLength - offset);
                    if (simd >= bristo::SimdLevel::avx512)
                        runGainPassesAvx512 (stage, &io[spanStart + offset], envelopeOutputs + offset, n, curveAt);
                    else
                        runGainPassesAvx2 (stage, &io[spanStart + offset], envelopeOutputs + offset, n, curveAt);
                }
            }
        }
        else
        {
            ChunkScratch valueScratch;
            auto* const values = valueScratch.get();
            for (int start = begin; start < end; start += chunk)
            {
                const int n = std::min (chunk, end - start);
                for (int i = 0; i < n; ++i)
                    values[i] = env.attack (detectorInputs[start + i]);
                for (int i = 0; i < n; ++i)
                    values[i] = env.release (values[i]);
                runGainPassesSse2 (stage, &io[start], values, n, curveAt);
            }
        }
    }

    state.envelope = env;
    state.link = stage.link;
    state.level = stage.level;
    state.gain = stage.gain;
    state.previousOutput = previousOutput;
}

template <int numKnots>
const sonra::PreparedCurve<numKnots>& VelmoraAudioProcessor::Dsp::preparedCurveFor (const sonra::Knot<Vec2d>* knots, Vec2d isSymmetric) noexcept
{
    static_assert (sizeof (sonra::PreparedCurve<numKnots>) <= sizeof (preparedCurve) && std::is_trivially_destructible_v<sonra::PreparedCurve<numKnots>>);
    const auto knotBytes = sizeof (sonra::Knot<Vec2d>) * static_cast<std::size_t> (numKnots);

    if (numPreparedKnots == numKnots && std::memcmp (knots, preparedKnots, knotBytes) == 0 && std::memcmp (&isSymmetric, &preparedSymmetry, sizeof (Vec2d)) == 0)
        return *std::launder (reinterpret_cast<sonra::PreparedCurve<numKnots>*> (preparedCurve));

    auto* const curve = new (preparedCurve) sonra::PreparedCurve<numKnots>;
    curve->prepare (knots, numKnots, isSymmetric);
    std::memcpy (preparedKnots, knots, knotBytes);
    preparedSymmetry = isSymmetric;
    numPreparedKnots = numKnots;
    return *curve;
}

template <VelmoraAudioProcessor::Dsp::Detector detector, int numKnots>
void VelmoraAudioProcessor::Dsp::processWithKnots (VecBuffer& io, const VecBuffer* sidechain, double smoothing, double stereoLinkTarget) noexcept
{
    const auto numSamples = io.getNumSamples();

    if (numSamples == 0)
        return;

    LoopState state{ envelope, stereoLink, levelMeter, gainMeter, feedbackOutput, feedbackFilters };
    constexpr auto numSlots = static_cast<std::size_t> (numKnots);
    sonra::Knot<Vec2d> knots[numSlots];
    sonra::Knot<Vec2d> targets[numSlots];
    std::copy (spline.knots, spline.knots + numKnots, knots);
    std::copy (automator.targetKnots, automator.targetKnots + numKnots, targets);

    const auto isSymmetric = spline.isSymmetric;
    const auto alpha = automator.alpha;

    // Gliding knots move every sample, so the curve is scanned from them each time; once the
    // glide has settled, the rest of the block uses the curve prepared from them.
    int i = 0;
    while (i < numSamples && !sonra::glideIsSettled (knots, targets, alpha, numKnots))
    {
        const int end = std::min (i + glideChunk, numSamples);
        runSamples<detector> (io, sidechain, i, end, state, smoothing, stereoLinkTarget, [&] (Vec2d level)
                              {
                                  glideStep (knots, targets, alpha, numKnots);
                                  return sonra::evaluate (knots, numKnots, isSymmetric, level); });
        i = end;
    }

    if (i < numSamples)
    {
        const auto& curve = preparedCurveFor<numKnots> (knots, isSymmetric);

        if (curve.hasSymmetricLanes())
            runSamples<detector> (io, sidechain, i, numSamples, state, smoothing, stereoLinkTarget, [&curve] (Vec2d level)
                                  { return curve.template evaluate<true> (level); });
        else
            runSamples<detector> (io, sidechain, i, numSamples, state, smoothing, stereoLinkTarget, PlainCurve<numKnots>{ curve });
    }

    envelope = state.envelope;
    std::copy (knots, knots + numKnots, spline.knots);
    stereoLink = state.link;
    levelMeter = state.level;
    gainMeter = state.gain;

    if constexpr (detector == Detector::output)
        feedbackOutput = state.previousOutput;
}

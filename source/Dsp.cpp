#include "Dsp.h"

#include "Decibels.h"
#include "KnotPacking.h"

#include <sonra/WideMath.h>

#include <algorithm>
#include <atomic>
#include <type_traits>

namespace
{
constexpr double maxGainDb = VelmoraAudioProcessor::Dsp::maxGainDb;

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
    switch (std::clamp (numActiveKnots, 1, numKnotSlots))
    {
        case 1:
            processWithKnots<detector, 1> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 2:
            processWithKnots<detector, 2> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 3:
            processWithKnots<detector, 3> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 4:
            processWithKnots<detector, 4> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 5:
            processWithKnots<detector, 5> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 6:
            processWithKnots<detector, 6> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 7:
            processWithKnots<detector, 7> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        case 8:
            processWithKnots<detector, 8> (io, sidechain, smoothing, stereoLinkTarget);
            break;
        default:
            processWithKnots<detector, 9> (io, sidechain, smoothing, stereoLinkTarget);
            break;
    }
}

namespace
{
using Kernel = VelmoraAudioProcessor::Dsp::Kernel;

Kernel widestKernel() noexcept
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports ("avx2") || !__builtin_cpu_supports ("fma"))
        return Kernel::sse2;
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq") ? Kernel::avx512 : Kernel::avx2;
}

const Kernel widest = widestKernel();
std::atomic<Kernel> kernelInUse{ widest };

// The passes over the samples run over chunks of at most this many samples.
constexpr int maxChunk = 64;

/** Room for the samples of one chunk. Plain doubles: an array of Vec2d would be zeroed by its
    constructor at every call, which costs more than a short pass. */
struct alignas (64) ChunkScratch
{
    double raw[2 * maxChunk];

    [[nodiscard]] Vec2d* get() noexcept { return reinterpret_cast<Vec2d*> (raw); }
};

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

VelmoraAudioProcessor::Dsp::Kernel VelmoraAudioProcessor::Dsp::getKernel() noexcept
{
    return kernelInUse.load (std::memory_order_relaxed);
}

void VelmoraAudioProcessor::Dsp::setKernel (Kernel kernel) noexcept
{
    kernelInUse.store (static_cast<int> (kernel) <= static_cast<int> (widest) ? kernel : widest, std::memory_order_relaxed);
}

/** The engine state that the sample loop carries, held in locals for the block. */
struct VelmoraAudioProcessor::Dsp::LoopState
{
    sonra::GammaEnv<Vec2d> envelope;
    Vec2d link, level, gain, previousOutput;
};

namespace
{
/** A prepared curve without odd lanes, which the AVX2 kernel can evaluate two samples at a time. */
template <int numKnots>
struct PlainCurve
{
    const sonra::PreparedCurve<numKnots>& curve;

    Vec2d operator() (Vec2d level) const noexcept { return curve.template evaluate<false> (level); }
    __attribute__ ((target ("avx2,fma"))) __m256d pair (__m256d levels) const noexcept { return curve.evaluatePair (levels); }
    __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq"))) __m512d quad (__m512d levels) const noexcept { return curve.evaluateQuad (levels); }
};

template <class CurveAt>
struct EvaluatesPairs : std::false_type
{
};

template <int numKnots>
struct EvaluatesPairs<PlainCurve<numKnots>> : std::true_type
{
};

/** The steps after the envelope: level in dB, stereo link, meters, curve and gain. */
struct GainStage
{
    Vec2d link, level, gain;
    Vec2d s, linkTarget, toDb;

    /** The level in dB with the stereo link applied; the level meter is left to the caller. */
    Vec2d linked (Vec2d envelopeOutput) noexcept
    {
        // The envelope can dip just below zero after a falling edge; that is silence, not NaN.
        const auto e = max (envelopeOutput, Vec2d (0.0));
        const auto levelDb = toDb * log (e + Vec2d (logFloor));

        link = linkTarget + s * (link - linkTarget);
        const auto mean = (levelDb + swapLanes (levelDb)) * Vec2d (0.5);
        return levelDb + link * (mean - levelDb);
    }

    Vec2d linkedLevel (Vec2d envelopeOutput) noexcept
    {
        const auto linkedDb = linked (envelopeOutput);
        level = toVumeter (level, linkedDb, s);
        return linkedDb;
    }

    template <class CurveAt>
    Vec2d gainOf (Vec2d linkedDb, CurveAt& curveAt) noexcept
    {
        const auto gainDb = min (curveAt (linkedDb) - linkedDb, Vec2d (maxGainDb));
        gain = toVumeter (gain, gainDb, s);
        return gainDb;
    }

    static Vec2d applied (Vec2d x, Vec2d gainDb) noexcept { return x * exp (gainDb * Vec2d (dbToGain)); }

    // A whole sample step is one long chain of dependent operations, too long for the
    // processor to overlap with the next sample's; in passes over a chunk each pass is short
    // enough per sample that several samples are in flight at once. values holds the envelope
    // outputs on entry.
    template <class CurveAt>
    void runPasses (Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
    {
        for (int i = 0; i < n; ++i)
            values[i] = linkedLevel (values[i]);
        for (int i = 0; i < n; ++i)
            values[i] = gainOf (values[i], curveAt);
        for (int i = 0; i < n; ++i)
            io[i] = applied (io[i], values[i]);
    }
};

template <class CurveAt>
__attribute__ ((flatten)) void runGainPassesSse2 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    auto local = stage;
    local.runPasses (io, values, n, curveAt);
    stage = local;
}

// The linked levels of the envelope outputs, two samples at a time; with linkSettled the
// link is at its fixed point and stays as it is.
template <bool linkSettled>
__attribute__ ((target ("avx2,fma"))) inline void linkedLevelsAvx2 (GainStage& g, const Vec2d* values, Vec2d* levels, int n) noexcept
{
    using namespace sonra::wide;
    const __m256d toDb = combine (g.toDb, g.toDb);
    int i = 0;
    for (; i + 1 < n; i += 2)
    {
        const __m256d e = _mm256_max_pd (load (values + i), _mm256_setzero_pd());
        const __m256d levelDb = _mm256_mul_pd (toDb, log (_mm256_add_pd (e, set1 (logFloor))));

        __m256d link;
        if constexpr (linkSettled)
        {
            link = combine (g.link, g.link);
        }
        else
        {
            const Vec2d first = g.linkTarget + g.s * (g.link - g.linkTarget);
            g.link = g.linkTarget + g.s * (first - g.linkTarget);
            link = combine (first, g.link);
        }
        const __m256d mean = _mm256_mul_pd (_mm256_add_pd (levelDb, _mm256_permute_pd (levelDb, 0x5)), set1 (0.5));
        store (levels + i, _mm256_add_pd (levelDb, _mm256_mul_pd (link, _mm256_sub_pd (mean, levelDb))));
    }
    for (; i < n; ++i)
        levels[i] = g.linked (values[i]);
}

// The curve pass of the AVX2 and AVX-512 kernels: values[i] = the gain in dB at levels[i],
// two samples at a time where the curve allows it.
template <class CurveAt>
__attribute__ ((target ("avx2,fma"))) inline void curvePassAvx2 (const Vec2d* levels, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide;
    int i = 0;
    if constexpr (EvaluatesPairs<std::decay_t<CurveAt>>::value)
    {
        for (; i + 1 < n; i += 2)
        {
            const __m256d linkedDb = load (levels + i);
            store (values + i, _mm256_min_pd (_mm256_sub_pd (curveAt.pair (linkedDb), linkedDb), _mm256_set1_pd (maxGainDb)));
        }
    }
    for (; i < n; ++i)
        values[i] = min (curveAt (levels[i]) - levels[i], Vec2d (maxGainDb));
}

inline bool linkIsSettled (const GainStage& g) noexcept
{
    const Vec2d step = g.linkTarget + g.s * (g.link - g.linkTarget);
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castpd_si128 (step), _mm_castpd_si128 (g.link))) == 0xffff;
}

// Two samples per step in four-lane registers where the work allows it (log, link, curve,
// exp). The meters' recursions, which nothing in the signal path waits for, run in the last
// pass, where they overlap with exp; a stereo link that has reached its target is a fixed
// point and is not recomputed. Same operations per lane, with fused multiply-adds: within
// rounding of the SSE2 passes.
template <class CurveAt>
__attribute__ ((flatten, target ("avx2,fma"))) void runGainPassesAvx2 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide;
    auto g = stage;
    ChunkScratch levelScratch;
    auto* const levels = levelScratch.get();

    if (linkIsSettled (g))
        linkedLevelsAvx2<true> (g, values, levels, n);
    else
        linkedLevelsAvx2<false> (g, values, levels, n);

    curvePassAvx2 (levels, values, n, curveAt);

    int i = 0;
    for (; i + 1 < n; i += 2)
    {
        const __m256d gainDb = load (values + i);
        store (io + i, _mm256_mul_pd (load (io + i), exp (_mm256_mul_pd (gainDb, set1 (dbToGain)))));
        g.level = toVumeter (toVumeter (g.level, levels[i], g.s), levels[i + 1], g.s);
        g.gain = toVumeter (toVumeter (g.gain, lowHalf (gainDb), g.s), highHalf (gainDb), g.s);
    }
    for (; i < n; ++i)
    {
        io[i] = GainStage::applied (io[i], values[i]);
        g.level = toVumeter (g.level, levels[i], g.s);
        g.gain = toVumeter (g.gain, values[i], g.s);
    }

    stage = g;
}

#define VELMORA_AVX512 __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq")))

// linkedLevelsAvx2() four samples at a time in eight-lane registers.
template <bool linkSettled>
VELMORA_AVX512 inline void linkedLevelsAvx512 (GainStage& g, const Vec2d* values, Vec2d* levels, int n) noexcept
{
    using namespace sonra::wide8;
    const __m512d toDb = combine (g.toDb, g.toDb, g.toDb, g.toDb);
    const __m512d settledLink = combine (g.link, g.link, g.link, g.link);
    int i = 0;
    for (; i + 3 < n; i += 4)
    {
        const __m512d e = _mm512_maskz_max_pd (0xff, load (values + i), _mm512_setzero_pd());
        const __m512d levelDb = _mm512_mul_pd (toDb, log (_mm512_add_pd (e, set1 (logFloor))));

        __m512d link = settledLink;
        if constexpr (!linkSettled)
        {
            Vec2d links[4];
            for (auto& l : links)
                l = g.link = g.linkTarget + g.s * (g.link - g.linkTarget);
            link = combine (links[0], links[1], links[2], links[3]);
        }
        const __m512d mean = _mm512_mul_pd (_mm512_add_pd (levelDb, _mm512_maskz_permute_pd (0xff, levelDb, 0x55)), set1 (0.5));
        store (levels + i, _mm512_add_pd (levelDb, _mm512_mul_pd (link, _mm512_sub_pd (mean, levelDb))));
    }
    for (; i < n; ++i)
        levels[i] = g.linked (values[i]);
}

// curvePassAvx2() four samples at a time where the curve allows it, with the meters' two
// recursions. They wait on themselves every sample and so take longer than exp per sample;
// here they run beside the heavier curve work, and the exp pass is left to its own.
template <class CurveAt>
VELMORA_AVX512 inline void curvePassAvx512 (GainStage& g, const Vec2d* levels, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide8;
    int i = 0;
    if constexpr (EvaluatesPairs<std::decay_t<CurveAt>>::value)
    {
        for (; i + 3 < n; i += 4)
        {
            const __m512d linkedDb = load (levels + i);
            store (values + i, _mm512_maskz_min_pd (0xff, _mm512_sub_pd (curveAt.quad (linkedDb), linkedDb), set1 (maxGainDb)));
            for (int k = 0; k < 4; ++k)
            {
                g.level = toVumeter (g.level, levels[i + k], g.s);
                g.gain = toVumeter (g.gain, values[i + k], g.s);
            }
        }
    }
    curvePassAvx2 (levels + i, values + i, n - i, curveAt);
    for (; i < n; ++i)
    {
        g.level = toVumeter (g.level, levels[i], g.s);
        g.gain = toVumeter (g.gain, values[i], g.s);
    }
}

// The AVX2 passes with AVX-512's 32 registers, the level, curve and gain passes four samples
// at a time in eight-lane registers.
template <class CurveAt>
__attribute__ ((flatten)) VELMORA_AVX512 void runGainPassesAvx512 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    using namespace sonra::wide8;
    auto g = stage;
    ChunkScratch levelScratch;
    auto* const levels = levelScratch.get();

    if (linkIsSettled (g))
        linkedLevelsAvx512<true> (g, values, levels, n);
    else
        linkedLevelsAvx512<false> (g, values, levels, n);

    curvePassAvx512 (g, levels, values, n, curveAt);

    int i = 0;
    for (; i + 3 < n; i += 4)
        store (io + i, _mm512_mul_pd (load (io + i), exp (_mm512_mul_pd (load (values + i), set1 (dbToGain)))));
    for (; i < n; ++i)
        io[i] = GainStage::applied (io[i], values[i]);

    stage = g;
}

#undef VELMORA_AVX512
} // namespace

// One sample step per sample of [begin, end); curveAt maps the linked level to the curve.
// Flattened: the envelope step, exp, log and the curve are too big for the inliner's taste,
// but as calls they would force the loop state through memory at every sample.
template <VelmoraAudioProcessor::Dsp::Detector detector, class CurveAt>
void VelmoraAudioProcessor::Dsp::runSamples (VecBuffer& io, const VecBuffer* sidechain, int begin, int end, LoopState& state, double smoothing, double stereoLinkTarget, CurveAt&& curveAt) noexcept
{
    auto env = state.envelope;
    GainStage stage{ state.link, state.level, state.gain, Vec2d (smoothing), Vec2d (stereoLinkTarget), select (env.metric != Vec2d (0.0), Vec2d (powerToDb), Vec2d (amplitudeToDb)) };
    auto previousOutput = state.previousOutput;

    if constexpr (detector == Detector::output)
    {
        // Each detector input is the previous output: one sample at a time.
        for (int i = begin; i < end; ++i)
        {
            previousOutput = GainStage::applied (io[i], stage.gainOf (stage.linkedLevel (env.process (previousOutput)), curveAt));
            io[i] = previousOutput;
        }
    }
    else
    {
        // The detector input is known for the whole block, so the work runs in passes over
        // short chunks: attack network, release network, then the gain stage.
        constexpr int chunk = maxChunk;
        ChunkScratch valueScratch;
        auto* const values = valueScratch.get();
        const auto& detectorInputs = detector == Detector::input ? io : *sidechain;
        const auto kernel = getKernel();

        for (int start = begin; start < end; start += chunk)
        {
            const int n = std::min (chunk, end - start);
            if (kernel == Kernel::avx512)
            {
                sonra::GammaEnvAvx::processAvx512 (env, &detectorInputs[start], values, n);
                runGainPassesAvx512 (stage, &io[start], values, n, curveAt);
            }
            else if (kernel == Kernel::avx2)
            {
                sonra::GammaEnvAvx::processFma (env, &detectorInputs[start], values, n);
                runGainPassesAvx2 (stage, &io[start], values, n, curveAt);
            }
            else
            {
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

template <VelmoraAudioProcessor::Dsp::Detector detector, int numKnots>
void VelmoraAudioProcessor::Dsp::processWithKnots (VecBuffer& io, const VecBuffer* sidechain, double smoothing, double stereoLinkTarget) noexcept
{
    const auto numSamples = io.getNumSamples();

    if (numSamples == 0)
        return;

    LoopState state{ envelope, stereoLink, levelMeter, gainMeter, feedbackOutput };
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
        sonra::PreparedCurve<numKnots> curve;
        curve.prepare (knots, numKnots, isSymmetric);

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

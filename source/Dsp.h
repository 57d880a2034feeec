#pragma once

#include "PluginProcessor.h"

#include <bristo/Vec2d.h>
#include <bristo/VecBuffer.h>
#include <sonra/GammaEnv.h>
#include <sonra/GammaEnvAvx.h>
#include <sonra/PreparedCurve.h>
#include <sonra/Spline.h>

struct DetectorFilters;

/**
    The compressor engine: gain curve with gliding knots, envelope follower, stereo link, the
    smoothed gains the block pipeline applies around it, and the meters. Every member is a
    two-lane vector (lane c = channel c). Used on the audio thread only.
*/
struct alignas (64) VelmoraAudioProcessor::Dsp
{
    static constexpr int numKnotSlots = 9;
    static_assert (numKnotSlots == Parameters::numKnots + (int) Parameters::fixedKnots.size(), "one knot slot for every knot of the curve");

    /** Ceiling of the gain in dB. A curve that expands above its highest knot can ask for any
        gain, and in the Feedback topology its own output drives it further, up to infinity. No
        useful curve comes near it: inside the knots' box the gain is at most 102 dB. */
    static constexpr double maxGainDb = 120.0;

    using Spline = sonra::Spline<Vec2d, numKnotSlots>;
    using SmoothingAutomator = sonra::SmoothingAutomator<Vec2d, numKnotSlots>;
    using VecBuffer = bristo::VecBuffer<Vec2d>;

    Spline spline{};
    SmoothingAutomator automator{};
    sonra::GammaEnv<Vec2d> envelope{};
    Vec2d stereoLink;
    Vec2d wet;
    Vec2d inputGain;
    Vec2d outputGain;
    Vec2d sidechainInputGain;
    Vec2d feedbackOutput;
    Vec2d levelMeter;
    Vec2d gainMeter;
    /** The detector's filters in the Feedback loop, or nullptr for none; set for each block. */
    DetectorFilters* feedbackFilters = nullptr;

    /** Writes the fixed knots into the current and target slots and the enabled knots, packed
        in knot order with lane c from channel c's active parameters, into the target slots.
        Which knots are enabled and linked comes from `switches`, read once for the block.
        Returns the number of slots in use, at most numKnotSlots: a set with more knots loses
        those that do not fit. */
    int loadKnots (SplineParameters& splineParameters, const SplineParameters::Switches& switches) noexcept;

    /** Re-initialises the curve, envelope, link, gains and meters from the parameters. */
    void reset (Parameters& processorParameters);

    /** The topologies run their sample loop on the widest kernel that bristo::simdLevel()
        allows, read at each call: SSE2, AVX2 with FMA, or AVX-512 (F, VL and DQ), which runs the
        AVX2 kernel's envelope and parts of its gain passes on eight-lane registers. Fused multiply-adds
        round once where SSE2 rounds twice, so the kernels agree within rounding, not bit for bit.
        Tests and benchmarks pin one with bristo::ScopedSimdLimit.
    */
    void forwardProcess (VecBuffer& io, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept;
    void feedbackProcess (VecBuffer& io, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept;
    /** `sidechain` must hold at least as many samples as `io`; it is only read. */
    void sidechainProcess (VecBuffer& io, const VecBuffer& sidechain, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept;

private:
    enum class Detector
    {
        input,
        output,
        sidechain
    };

    template <Detector detector>
    void process (VecBuffer& io, const VecBuffer* sidechain, int numActiveKnots, double smoothing, double stereoLinkTarget) noexcept;

    struct LoopState;

    template <Detector detector, class CurveAt>
    static void runSamples (VecBuffer& io, const VecBuffer* sidechain, int begin, int end, LoopState& state, double smoothing, double stereoLinkTarget, CurveAt&& curveAt) noexcept;

    template <Detector detector, int numKnots>
    void processWithKnots (VecBuffer& io, const VecBuffer* sidechain, double smoothing, double stereoLinkTarget) noexcept;

    /** The curve prepared from these knots, numKnots of them, and these symmetry flags: the
        one of an earlier block if it had the same bits, else prepared anew. */
    template <int numKnots>
    const sonra::PreparedCurve<numKnots>& preparedCurveFor (const sonra::Knot<Vec2d>* knots, Vec2d isSymmetric) noexcept;

    // Settled knots stay as they are from block to block, and preparing their curve costs
    // as much as a few dozen samples. Storage for a PreparedCurve of any size up to
    // numKnotSlots, of numPreparedKnots knots (0: none yet), and what it was prepared from.
    alignas (64) unsigned char preparedCurve[sizeof (sonra::PreparedCurve<numKnotSlots>)];
    sonra::Knot<Vec2d> preparedKnots[numKnotSlots];
    Vec2d preparedSymmetry;
    int numPreparedKnots = 0;
};

/** One-pole meter smoothing: (previous - value) * coefficient + value, lane-wise. */
[[nodiscard]] inline Vec2d toVumeter (Vec2d previous, Vec2d value, Vec2d coefficient) noexcept
{
    return (previous - value) * coefficient + value;
}

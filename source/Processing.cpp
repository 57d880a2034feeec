#include "Decibels.h"
#include "Dsp.h"
#include "ProcessingMembers.h"
#include "Sidechain.h"

#include <bristo/CpuFeatures.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

template <int width>
struct Doubles;

template <>
struct Doubles<2>
{
    using Type = double __attribute__ ((vector_size (16)));
    using Bits = long long __attribute__ ((vector_size (16)));
    using Floats = float __attribute__ ((vector_size (8)));
};

template <>
struct Doubles<4>
{
    using Type = double __attribute__ ((vector_size (32)));
    using Bits = long long __attribute__ ((vector_size (32)));
    using Floats = float __attribute__ ((vector_size (16)));
};

/** destination[i] = (float) std::clamp (source[i], -FLT_MAX, FLT_MAX), NaN passed through as
    std::clamp passes it, w samples per step: the branches of std::clamp keep the compiler
    from vectorising it. */
template <int w>
__attribute__ ((always_inline)) inline void toFloatInRange (const double* source, float* destination, int numSamples) noexcept
{
    using V = typename Doubles<w>::Type;
    using Floats = typename Doubles<w>::Floats;

    // minpd's and maxpd's choices: the second operand when either is NaN.
    const V highest = V{} + (double) std::numeric_limits<float>::max();
    const V lowest = -highest;
    int i = 0;
    for (; i + w <= numSamples; i += w)
    {
        V x;
        std::memcpy (&x, source + i, sizeof x);
        const V below = highest < x ? highest : x;
        const V clamped = lowest > below ? lowest : below;
        const auto narrowed = __builtin_convertvector(clamped, Floats);
        std::memcpy (destination + i, &narrowed, sizeof narrowed);
    }
    for (; i < numSamples; ++i)
        destination[i] = (float) std::clamp (source[i], (double) -std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max());
}

__attribute__ ((always_inline)) inline void toDouble (const float* source, double* destination, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        destination[i] = (double) source[i];
}

// The conversions around a single-precision block, four samples per instruction where the
// processor has AVX; the results are the same.
__attribute__ ((target ("avx"))) void toFloatInRangeAvx (const double* source, float* destination, int numSamples) noexcept
{
    toFloatInRange<4> (source, destination, numSamples);
}

__attribute__ ((target ("avx"))) void toDoubleAvx (const float* source, double* destination, int numSamples) noexcept
{
    toDouble (source, destination, numSamples);
}

void toFloatInRangeSse2 (const double* source, float* destination, int numSamples) noexcept
{
    toFloatInRange<2> (source, destination, numSamples);
}

void toDoubleSse2 (const float* source, double* destination, int numSamples) noexcept
{
    toDouble (source, destination, numSamples);
}

enum class Topology
{
    forward,
    feedback,
    sideChain,
    none // the side-chain topology with no side chain to listen to: gains and mix only
};

enum class BlockMode
{
    fullyWet,
    fullyDry,
    mixed
};

/** One channel's envelope settings for a block. */
struct EnvelopeValues
{
    double attack = 0.0; // angular frequencies per oversampled sample
    double release = 0.0;
    double attackDelay = 0.0; // 0 to 1
    double releaseDelay = 0.0;
    bool rms = false;
};

/** Everything a block needs from the parameters, read once at its top and handed to the
    stages, with the mode that follows from them. Gains and the wet amount are linear; lane c is
    channel c. */
struct BlockValues
{
    bool midSide = false;
    Topology topology = Topology::none;
    double stereoLinkTarget = 0.0;
    /** The coefficient every smoother moves by per step, computed for the oversampled rate. */
    double smoothing = 0.0;
    Vec2d inputGainTarget;
    Vec2d outputGainTarget;
    Vec2d wetTarget;
    std::array<EnvelopeValues, 2> envelope;
    BlockMode mode = BlockMode::mixed;
};

Topology topologyOf (int index, bool hasSidechain) noexcept
{
    switch (index)
    {
        case 0:
            return Topology::forward;
        case 1:
            return Topology::feedback;
        case 2:
            return hasSidechain ? Topology::sideChain : Topology::none;
        default:
            return Topology::none;
    }
}

/** The mode follows from the targets and the engine's current wet amount: a block is fully
    wet or fully dry only when the wet smoother already sits there. */
BlockMode modeOf (Vec2d wetTarget, Vec2d wet) noexcept
{
    if (wetTarget[0] * wetTarget[1] * wet[0] * wet[1] == 1.0)
        return BlockMode::fullyWet;

    if (wetTarget[0] == 0.0 && wetTarget[1] == 0.0 && wet[0] == 0.0 && wet[1] == 0.0)
        return BlockMode::fullyDry;

    return BlockMode::mixed;
}

/** w0 is the angular frequency, per oversampled sample, whose period is one millisecond. */
BlockValues readBlockValues (VelmoraAudioProcessor::Parameters& p, bool hasSidechain, double w0, Vec2d currentWet)
{
    BlockValues block;
    block.midSide = p.midSide->get();
    block.topology = topologyOf (p.topology->getIndex(), hasSidechain);
    block.stereoLinkTarget = (double) p.stereoLink->get() * 0.01;

    const auto smoothingTime = (double) p.smoothingTime->get();
    block.smoothing = smoothingTime == 0.0 ? 0.0 : std::exp (-w0 / smoothingTime);

    for (int c = 0; c < 2; ++c)
    {
        block.outputGainTarget.set (c, std::exp (dbToGain * p.outputGain.getActive (c)->get()));
        block.inputGainTarget.set (c, std::exp (dbToGain * p.inputGain.getActive (c)->get()));
        block.wetTarget.set (c, p.wet.getActive (c)->get() * 0.01);

        const auto& env = p.gammaEnv;
        auto& e = block.envelope[(size_t) c];
        e.attack = w0 / env.attack.getActive (c)->get();
        e.release = w0 / env.release.getActive (c)->get();
        e.attackDelay = env.attackDelay.getActive (c)->get() * 0.01;
        e.releaseDelay = env.releaseDelay.getActive (c)->get() * 0.01;
        e.rms = env.metric.getActive (c)->getIndex() == 1;
    }

    block.mode = modeOf (block.wetTarget, currentWet);
    return block;
}

void setEnvelope (const BlockValues& block, sonra::GammaEnvSettings<Vec2d>& settings, VelmoraAudioProcessor::Dsp& dsp)
{
    for (int c = 0; c < 2; ++c)
    {
        const auto& e = block.envelope[(size_t) c];
        settings.update (c, e.attack, e.release, e.attackDelay, e.releaseDelay);
        dsp.envelope.setMetric (c, e.rms);
    }
}

/** Knots: the fixed ones first, then the enabled ones packed in knot order. Returns the number
    of slots in use. */
int loadKnots (SplineParameters& splineParameters, VelmoraAudioProcessor::Dsp& dsp, double smoothing)
{
    // The switches are read once: the slot layout and the decision to jump must come from the
    // same reading.
    const auto knotSwitches = splineParameters.readSwitches();
    auto& targets = dsp.automator.targetKnots;
    dsp.automator.alpha = Vec2d (smoothing);
    const auto numActiveKnots = dsp.loadKnots (splineParameters, knotSwitches);

    // A knot switched on, off, linked or unlinked changes which knot sits in which slot: jump.
    if (splineParameters.needsReset (knotSwitches))
        std::copy (std::begin (targets), std::end (targets), std::begin (dsp.spline.knots));

    return numActiveKnots;
}

/** The oversampling engine's units in the roles the pipeline gives them. */
struct OversamplingUnits
{
    using Engine = tarnix::Oversampling<double>;

    explicit OversamplingUnits (Engine& engine) noexcept
        : wetUpsampler (*engine.scalarToVecUpsamplers[0])
        , dryUpsampler (*engine.scalarToVecUpsamplers[1])
        , detectorUpsampler (*engine.scalarToVecUpsamplers[2])
        , wetDownsampler (*engine.vecToVecDownsamplers[0])
        , dryDownsampler (*engine.vecToVecDownsamplers[1])
    {
    }

    /** The main input after Mid/Side encoding and input gain. */
    Engine::ScalarToVecUpsampler& wetUpsampler;
    /** The main input after Mid/Side encoding, without input gain. */
    Engine::ScalarToVecUpsampler& dryUpsampler;
    /** The side chain in the side-chain topology, otherwise the wet path's signal. */
    Engine::ScalarToVecUpsampler& detectorUpsampler;
    Engine::VecToVecDownsampler& wetDownsampler;
    Engine::VecToVecDownsampler& dryDownsampler;
};

/** The frames of an interleaved stereo signal. */
Vec2d* framesOf (bristo::InterleavedBuffer<double>& buffer) noexcept
{
    return &buffer.getBuffer2 (0)[0];
}

// Where a stage reads sample or frame i from, and where it writes it to: one array of samples
// or frames, or a pair of channel arrays read and written as one frame.
template <class T>
auto readFrom (const T* data) noexcept
{
    return [data] (int i)
    { return data[i]; };
}

template <class T>
auto writeTo (T* data) noexcept
{
    return [data] (int i, T value)
    { data[i] = value; };
}

auto readFrom (const double* first, const double* second) noexcept
{
    return [first, second] (int i)
    { return Vec2d (first[i], second[i]); };
}

auto writeTo (double* first, double* second) noexcept
{
    return [first, second] (int i, Vec2d frame)
    {
        first[i] = frame[0];
        second[i] = frame[1];
    };
}

// (m, e) becomes (m + e, m - e).
auto writeMidSideDecoded (double* mid, double* side) noexcept
{
    return [mid, side] (int i, Vec2d frame)
    {
        mid[i] = frame[0] + frame[1];
        side[i] = frame[0] - frame[1];
    };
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

/** Smoothed gain towards its target, one step per sample: read (i) times the gain goes to
    write (i, ...). Value is one channel's double or both channels' Vec2d. */
template <class Value, class Read, class Write>
void applySmoothedGain (int n, Value& gain, Value target, Value s, Read&& read, Write&& write) noexcept
{
    auto g = gain;

    if (isSettled (g, target, s))
    {
        for (int i = 0; i < n; ++i)
            write (i, read (i) * g);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        g = target + s * (g - target);
        write (i, read (i) * g);
    }
    gain = g;
}

/** The smoothed gain in place on two channel arrays, channel 0's whole block first: on
    contiguous samples a settled gain vectorises. */
void applySmoothedGain (double* const* channels, int n, Vec2d& gains, Vec2d target, double s) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        auto g = gains[c];
        applySmoothedGain (n, g, target[c], s, readFrom (channels[c]), writeTo (channels[c]));
        gains.set (c, g);
    }
}

/** The side chain gets the main input's Mid/Side encoding and input gain targets, smoothed by
    its own gains, in place. */
void prepareSidechain (VelmoraAudioProcessor::Dsp& dsp, const BlockValues& block, double* const* sidechain, int n) noexcept
{
    if (block.midSide)
        encodeMidSide (sidechain[0], sidechain[1], n);

    applySmoothedGain (sidechain, n, dsp.sidechainInputGain, block.inputGainTarget, block.smoothing);
}

/** The engine in the block's topology on the wet frames at the engine's rate, unless the block
    is fully dry; the side-chain topology listens to `detector`. */
void runTopology (VelmoraAudioProcessor::Dsp& dsp, const BlockValues& block, int numActiveKnots, VelmoraAudioProcessor::Dsp::VecBuffer& io, const VelmoraAudioProcessor::Dsp::VecBuffer* detector) noexcept
{
    if (block.mode == BlockMode::fullyDry)
        return;

    const auto s = block.smoothing;
    const auto link = block.stereoLinkTarget;

    switch (block.topology)
    {
        case Topology::forward:
            dsp.forwardProcess (io, numActiveKnots, s, link);
            break;
        case Topology::feedback:
            dsp.feedbackProcess (io, numActiveKnots, s, link);
            break;
        case Topology::sideChain:
            if (detector != nullptr)
                dsp.sidechainProcess (io, *detector, numActiveKnots, s, link);
            break;
        case Topology::none:
            break;
    }
}

/** The smoothed output gain and wet/dry mix of a block. readWet (i) and readDry (i) give frame i
    of the wet and the dry signal; write (i, frame) takes the result, after both were read. A
    fully dry block passes the dry signal, and neither smoother moves. */
template <class ReadWet, class ReadDry, class Write>
void mix (int n, const BlockValues& block, Vec2d& wetState, Vec2d& outputGainState, ReadWet&& wetAt, ReadDry&& dryAt, Write&& write) noexcept
{
    if (block.mode == BlockMode::fullyDry)
    {
        for (int i = 0; i < n; ++i)
            write (i, dryAt (i));
        return;
    }

    const Vec2d sv (block.smoothing);
    const auto wetT = block.wetTarget;
    const auto outT = block.outputGainTarget;
    const auto fullyWet = block.mode == BlockMode::fullyWet;

    // Locals, which the stores cannot alias.
    auto wetNow = wetState;
    auto outputGain = outputGainState;
    const auto outputGainSettled = isSettled (outputGain, outT, sv);

    if (fullyWet && outputGainSettled)
    {
        const auto g = outputGain;
        for (int i = 0; i < n; ++i)
            write (i, wetAt (i) * g);
    }
    else if (fullyWet)
    {
        for (int i = 0; i < n; ++i)
        {
            outputGain = outT + sv * (outputGain - outT);
            write (i, wetAt (i) * outputGain);
        }
    }
    else if (outputGainSettled && isSettled (wetNow, wetT, sv))
    {
        const auto g = outputGain;
        const auto amount = wetNow;
        for (int i = 0; i < n; ++i)
        {
            const auto d = dryAt (i);
            write (i, d + amount * (wetAt (i) * g - d));
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            wetNow = wetT + sv * (wetNow - wetT);
            outputGain = outT + sv * (outputGain - outT);
            const auto d = dryAt (i);
            write (i, d + wetNow * (wetAt (i) * outputGain - d));
        }
    }

    wetState = wetNow;
    outputGainState = outputGain;
}

// Registers of doubles as the compiler's own vector type: written once, the kernel below
// compiles to SSE2 or AVX2 code depending on the function it is inlined into.
// Per channel, the largest magnitude of the samples: both channels in one pass, each over two
// independent chains of maxima, so that the loop runs at the speed of its loads. The maxima are
// maxpd's, a > b ? a : b lane by lane. The vectors stay local: none is passed or returned.
template <int w>
__attribute__ ((always_inline)) inline void findPeaks (const double* left, const double* right, int n, std::array<double, 2>& peaks) noexcept
{
    using V = typename Doubles<w>::Type;
    using Bits = typename Doubles<w>::Bits;
    const Bits magnitudeBits = Bits{} + 0x7fffffffffffffffLL; // andnot with -0.0

    V l0{}, l1{}, r0{}, r1{};
    int i = 0;
    for (; i + 2 * w <= n; i += 2 * w)
    {
        V a, b, c, d;
        std::memcpy (&a, left + i, sizeof a);
        std::memcpy (&b, left + i + w, sizeof b);
        std::memcpy (&c, right + i, sizeof c);
        std::memcpy (&d, right + i + w, sizeof d);
        a = (V) ((Bits) a & magnitudeBits);
        b = (V) ((Bits) b & magnitudeBits);
        c = (V) ((Bits) c & magnitudeBits);
        d = (V) ((Bits) d & magnitudeBits);
        l0 = l0 > a ? l0 : a;
        l1 = l1 > b ? l1 : b;
        r0 = r0 > c ? r0 : c;
        r1 = r1 > d ? r1 : d;
    }
    l0 = l0 > l1 ? l0 : l1;
    r0 = r0 > r1 ? r0 : r1;

    // The lanes pairwise, as a tree.
    constexpr auto numLanes = static_cast<std::size_t> (w);
    double leftLanes[numLanes], rightLanes[numLanes];
    std::memcpy (leftLanes, &l0, sizeof leftLanes);
    std::memcpy (rightLanes, &r0, sizeof rightLanes);
    for (int width = w; width > 1; width /= 2)
        for (int k = 0; k < width / 2; ++k)
        {
            leftLanes[k] = std::max (leftLanes[2 * k], leftLanes[2 * k + 1]);
            rightLanes[k] = std::max (rightLanes[2 * k], rightLanes[2 * k + 1]);
        }
    peaks = { leftLanes[0], rightLanes[0] };

    for (; i < n; ++i)
    {
        peaks[0] = std::max (peaks[0], std::abs (left[i]));
        peaks[1] = std::max (peaks[1], std::abs (right[i]));
    }
}

__attribute__ ((target ("avx2"))) void findPeaksAvx2 (const double* left, const double* right, int n, std::array<double, 2>& peaks) noexcept
{
    findPeaks<4> (left, right, n, peaks);
}

void findPeaksSse2 (const double* left, const double* right, int n, std::array<double, 2>& peaks) noexcept
{
    findPeaks<2> (left, right, n, peaks);
}

// Per channel, the largest magnitude of the samples in dBFS, floored at the silent peak.
std::array<float, 2> peaksDb (const double* left, const double* right, int n) noexcept
{
    std::array<double, 2> peaks{};
    if (bristo::simdLevel() >= bristo::SimdLevel::avx2)
        findPeaksAvx2 (left, right, n, peaks);
    else
        findPeaksSse2 (left, right, n, peaks);

    std::array<float, 2> decibels{};
    for (std::size_t c = 0; c < 2; ++c)
        decibels[c] = (float) std::clamp (20.0 * std::log10 (std::max (peaks[c], 1.0e-300)), (double) MeterRecord::silentPeakDb, 1000.0);
    return decibels;
}

/** The mix into the main channels, Mid/Side-decoded when the block is Mid/Side. */
template <class ReadWet, class ReadDry>
void writeOutput (VelmoraAudioProcessor::Dsp& dsp, const BlockValues& block, double* const* main, int n, ReadWet&& readWet, ReadDry&& readDry) noexcept
{
    if (block.midSide)
        mix (n, block, dsp.wet, dsp.outputGain, readWet, readDry, writeMidSideDecoded (main[0], main[1]));
    else
        mix (n, block, dsp.wet, dsp.outputGain, readWet, readDry, writeTo (main[0], main[1]));
}

/** The listened detector signal into the main channels in place of the mix. */
template <class Read>
void writeListened (const BlockValues& block, double* const* main, int n, Read&& read) noexcept
{
    const auto write = [&] (auto&& to)
    {
        for (int i = 0; i < n; ++i)
            to (i, read (i));
    };

    if (block.midSide)
        write (writeMidSideDecoded (main[0], main[1]));
    else
        write (writeTo (main[0], main[1]));
}

/** Filters the detector and delays the audio against it, before the engine runs. Returns the
    topology that the engine runs: the input's own detector becomes a filtered copy of it. */
Topology runSidechainStage (SidechainStage& stage, Topology topology, VelmoraAudioProcessor::Dsp::VecBuffer& frames, int nw, const VelmoraAudioProcessor::Dsp::VecBuffer*& detector)
{
    auto* const io = &frames[0];
    if (topology == Topology::feedback)
    {
        stage.delayAudio (io, nw);
        return topology;
    }

    const Vec2d* source = topology == Topology::forward ? io : (topology == Topology::sideChain && detector != nullptr ? &(*detector)[0] : nullptr);
    detector = &stage.filterDetector (source, nw, frames.getNumSamples());
    stage.delayAudio (io, nw);
    return topology == Topology::forward ? Topology::sideChain : topology;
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

    const auto avx = bristo::simdLevel() >= bristo::SimdLevel::avx;
    for (int channel = 0; channel < numChannels; ++channel)
        (avx ? toDoubleAvx : toDoubleSse2) (buffer.getReadPointer (channel), doubleBuffer.getWritePointer (channel), numSamples);

    for (int channel = numChannels; channel < 4; ++channel)
        doubleBuffer.clear (channel, 0, numSamples);

    processBlock (doubleBuffer, midi);

    // A double result beyond the float range would arrive at the host as infinity.
    for (int channel = 0; channel < numChannels; ++channel)
        (avx ? toFloatInRangeAvx : toFloatInRangeSse2) (doubleBuffer.getReadPointer (channel), buffer.getWritePointer (channel), numSamples);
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

    MeterRecord meters;
    meters.numSamples = n;
    meters.inputPeaks = peaksDb (channels[0], channels[1], n);

    auto& members = *processingMembers;
    auto& engine = *members.oversampling;
    const auto w0 = twoPiThousand / getSampleRate() / (double) engine.oversamplingFactor;
    auto block = readBlockValues (parameters, hasSidechain, w0, dsp->wet);
    auto& stage = members.sidechain;
    const auto sidechainBlock = readSidechainBlock (parameters, getSampleRate());
    const auto stageRuns = stage.start (sidechainBlock, getSampleRate(), engine.oversamplingFactor);
    if (sidechainBlock.lookahead != members.reportedLookahead)
    {
        members.reportedLookahead = sidechainBlock.lookahead;
        members.latencyReport.trigger();
    }
    const auto listen = stageRuns && stage.settings().listen;
    // Every path runs while the stage does, so that its delays hear the audio all along.
    if (stageRuns && block.mode == BlockMode::fullyDry)
        block.mode = BlockMode::mixed;
    dsp->feedbackFilters = stageRuns && block.topology == Topology::feedback ? stage.feedbackFilters() : nullptr;
    setEnvelope (block, members.gammaEnvSettings, *dsp);
    const auto numActiveKnots = loadKnots (*parameters.spline, *dsp, block.smoothing);

    double* const main[2] = { channels[0], channels[1] };

    if (block.midSide)
        encodeMidSide (main[0], main[1], n);

    engine.prepareBuffers (n);
    const OversamplingUnits units (engine);

    // Outside the side-chain topology the detector upsampler would take the wet upsampler's
    // input, so its state would be the wet upsampler's: it is skipped, and takes the wet
    // upsampler's state, before that moves on, when the side chain comes in.
    const auto listensToSidechain = block.topology == Topology::sideChain;
    if (listensToSidechain && members.detectorUpsamplerSkipped)
    {
        [[maybe_unused]] const auto copied = units.detectorUpsampler.copyStateFrom (units.wetUpsampler);
        jassert (copied);
        members.detectorUpsamplerSkipped = false;
    }

    // At 1x the up- and downsamplers, IIR or FIR, only copy and keep no state: the input gain
    // writes the wet frames itself, the dry signal is read straight from the channels, and
    // nothing is downsampled.
    const auto baseRate = engine.oversamplingFactor == 1 && units.wetUpsampler.getRateFactor() == 1 && n > 0;

    // Wet and dry paths into the engine's rate.
    auto nw = n;
    if (baseRate)
    {
        const auto applyInputGain = [&] (auto&& write)
        { applySmoothedGain (n, dsp->inputGain, block.inputGainTarget, Vec2d (block.smoothing), readFrom (main[0], main[1]), write); };

        // A fully dry block hears no wet frames; its input gain glides on all the same.
        units.wetUpsampler.output.setNumSamples (n);
        if (block.mode == BlockMode::fullyDry)
            applyInputGain ([] (int, Vec2d) {});
        else
            applyInputGain (writeTo (framesOf (units.wetUpsampler.output)));
    }
    else
    {
        auto& dryBuffer = members.dryBuffer;
        dryBuffer.setNumSamples (n);
        std::copy (main[0], main[0] + n, dryBuffer[0]);
        std::copy (main[1], main[1] + n, dryBuffer[1]);

        applySmoothedGain (main, n, dsp->inputGain, block.inputGainTarget, block.smoothing);

        nw = units.wetUpsampler.processBlock (main, n);
        units.dryUpsampler.processBlock (dryBuffer.get(), n);
    }

    // Detector path. Listening to the side chain it is fed in every block, also while a
    // linear-phase upsampler is still starting up, so that it stays aligned sample for sample
    // with the wet upsampler; otherwise the engine reads its detector from the wet frames.
    auto numDetectorSamples = 0;
    if (listensToSidechain)
    {
        prepareSidechain (*dsp, block, channels + 2, n);
        numDetectorSamples = units.detectorUpsampler.processBlock (channels + 2, n);
    }
    else if (!baseRate)
    {
        members.detectorUpsamplerSkipped = true;
    }

    if (nw == 0)
    {
        for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
            buffer.clear (channel, 0, n);

        // Silent output still takes its time in the history.
        meters.levels = { (float) dsp->levelMeter[0], (float) dsp->levelMeter[1] };
        meters.gains = { (float) dsp->gainMeter[0], (float) dsp->gainMeter[1] };
        meters.lowestGains = meters.gains;
        meterSource.publish (meters);
        return;
    }

    jassert (!listensToSidechain || numDetectorSamples == nw);
    const auto* detector = listensToSidechain && numDetectorSamples >= nw ? &units.detectorUpsampler.output.getBuffer2 (0) : nullptr;
    auto& wetFrames = units.wetUpsampler.output.getBuffer2 (0);
    auto engineBlock = block;
    if (stageRuns)
        engineBlock.topology = runSidechainStage (stage, block.topology, wetFrames, nw, detector);

    runTopology (*dsp, engineBlock, numActiveKnots, wetFrames, detector);

    if (listen)
        stage.listen (&wetFrames[0], nw, block.topology == Topology::feedback);

    // Back to the host rate, mixed into the main channels.
    if (baseRate)
    {
        if (stageRuns)
            stage.delayDry (main[0], main[1], n, !listen && block.mode != BlockMode::fullyWet);

        // Fully dry in Left/Right, the channels hold the result already.
        if (listen)
            writeListened (block, main, n, readFrom (framesOf (units.wetUpsampler.output)));
        else if (block.mode != BlockMode::fullyDry || block.midSide)
            writeOutput (*dsp, block, main, n, readFrom (framesOf (units.wetUpsampler.output)), readFrom (main[0], main[1]));
    }
    else
    {
        if (stageRuns)
        {
            auto* dryFrames = framesOf (units.dryUpsampler.output);
            stage.delayDry (dryFrames, nw);
        }

        units.wetDownsampler.processBlock (units.wetUpsampler.output, nw, n);
        units.dryDownsampler.processBlock (units.dryUpsampler.output, nw, n);
        if (listen)
            writeListened (block, main, n, readFrom (framesOf (units.wetDownsampler.getOutput())));
        else
            writeOutput (*dsp, block, main, n, readFrom (framesOf (units.wetDownsampler.getOutput())), readFrom (framesOf (units.dryDownsampler.getOutput())));
    }

    meters.levels = { (float) dsp->levelMeter[0], (float) dsp->levelMeter[1] };
    meters.gains = { (float) dsp->gainMeter[0], (float) dsp->gainMeter[1] };
    meters.lowestGains = meters.gains;
    meters.outputPeaks = peaksDb (main[0], main[1], n);
    meterSource.publish (meters);
}

#pragma once

#include <bristo/CpuFeatures.h>
#include <bristo/Vec2d.h>
#include <bristo/VecBuffer.h>

#include <algorithm>
#include <array>
#include <vector>

/**
    Butterworth high- or low-pass cascade on two lanes (lane c = channel c), each lane with its
    own slope and frequency. Designed by the bilinear transform, prewarped at the cutoff, for the
    rate it runs at; a lane with fewer sections than the other passes the extra ones unchanged.
    Audio thread only; design() allocates nothing.
*/
class DetectorFilter
{
public:
    enum class Kind
    {
        highPass,
        lowPass
    };

    /** Slope index 0 (off) to 3 (36 dB/oct): two poles per step. */
    static constexpr int maxSections = 3;

    /** Recomputes the coefficients when anything changed; keeps the state. `frequency` is
        clamped below the rate's Nyquist frequency. */
    void design (Kind kind, std::array<int, 2> slopes, std::array<double, 2> frequencies, double rate) noexcept;

    [[nodiscard]] bool isActive() const noexcept { return numSections > 0; }

    void reset() noexcept;

    Vec2d process (Vec2d x) noexcept
    {
        for (int k = 0; k < numSections; ++k)
            x = sections[(size_t) k].process (x);
        return x;
    }

    void process (Vec2d* frames, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            frames[i] = process (frames[i]);
    }

    /** Section k, for a caller that runs several filters' sections in one pass. */
    struct Section
    {
        Vec2d b0{ 1.0 }, b1{ 0.0 }, b2{ 0.0 }, a1{ 0.0 }, a2{ 0.0 };
        Vec2d x1{ 0.0 }, x2{ 0.0 }, y1{ 0.0 }, y2{ 0.0 };

        // Direct form I: everything but a1 times the last output is known a sample ahead, so
        // the recursion waits on one multiply and one subtraction.
        Vec2d process (Vec2d x) noexcept
        {
            const auto known = b0 * x + b1 * x1 + b2 * x2 - a2 * y2;
            const auto y = known - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    [[nodiscard]] int getNumSections() const noexcept { return numSections; }
    Section& section (int k) noexcept { return sections[(size_t) k]; }

private:
    std::array<Section, maxSections> sections{};
    int numSections = 0;

    Kind designedKind = Kind::highPass;
    std::array<int, 2> designedSlopes{ -1, -1 };
    std::array<double, 2> designedFrequencies{ 0.0, 0.0 };
    double designedRate = 0.0;
};

/**
    A delay of whole frames, in place, whose length changes by a crossfade from the old tap to
    the new one, so that a new length does not click. It holds frames (Vec2d) or two channels of
    doubles, whichever the caller gives it; a caller changing from one to the other resets it.
    Audio thread only, except allocate().
*/
class CrossfadingDelay
{
public:
    /** Room for `maxDelay` frames of delay, copied through in blocks of up to `maxBlock` frames
        (longer blocks go in parts); message thread or prepare. Picks the copy's kernel. */
    void allocate (int maxDelay, int maxBlock);

    /** Empties the line and sets the delay at once. Until the next reset it delays by up to
        `longestDelay` frames, in blocks of up to `blockLength` frames (longer ones go in parts),
        within the room allocated. */
    void reset (int delay, int longestDelay, int blockLength) noexcept;

    /** The same with all the room allocated. */
    void reset (int delay) noexcept;

    [[nodiscard]] int getMaxDelay() const noexcept { return maxDelay; }
    [[nodiscard]] int getDelay() const noexcept { return to; }
    [[nodiscard]] bool isIdle() const noexcept { return fadeRemaining == 0 && to == 0; }

    /** Delays n frames in place. A target different from the delay in effect starts a
        crossfade of `fadeLength` frames once a running one ends and the line has been written
        for at least the target. */
    void process (Vec2d* frames, int n, int target, int fadeLength) noexcept;

    /** The same on two channels of doubles. Where the output is not `heard`, the line only
        takes the block in, and the channels keep it undelayed. */
    void process (double* left, double* right, int n, int target, int fadeLength, bool heard = true) noexcept;

private:
    template <class Channels>
    void run (Channels& channels, int n, int target, int fadeLength, bool heard) noexcept;

    // Doubles, so that frames and channels share one line without aliasing casts: a ring of
    // `span` frames, or two rings of `span` doubles, within room for `size` frames.
    std::vector<double> storage;
    int size = 0;
    int maxDelay = 0;
    int span = 0;
    int reach = 0;
    bool wideCopies = false;
    int writeIndex = 0;
    int from = 0;
    int to = 0;
    int fadeRemaining = 0;
    int fadeTotal = 0;
    int written = 0;
};

/** What the side-chain stage does in one block, from the parameters. */
struct SidechainBlock
{
    std::array<int, 2> highPassSlopes{ 0, 0 };
    std::array<double, 2> highPassFrequencies{ 10.0, 10.0 };
    std::array<int, 2> lowPassSlopes{ 0, 0 };
    std::array<double, 2> lowPassFrequencies{ 20000.0, 20000.0 };
    bool listen = false;
    /** Lookahead in base-rate frames; 0 in Feedback. */
    int lookahead = 0;

    [[nodiscard]] bool filtersOn() const noexcept
    {
        return highPassSlopes[0] + highPassSlopes[1] + lowPassSlopes[0] + lowPassSlopes[1] > 0;
    }
};

/** The longest lookahead, in milliseconds. */
constexpr double maxLookaheadMs = 20.0;

/** The lookahead in base-rate frames that `ms` gives at `sampleRate`; Feedback has none, since
    the detector hears the output and cannot look ahead of it. */
int lookaheadFrames (double ms, double sampleRate, bool feedback) noexcept;

/** The high-pass, then the low-pass. */
struct DetectorFilters
{
    DetectorFilter highPass;
    DetectorFilter lowPass;

    void design (const SidechainBlock& block, double rate) noexcept;
    void reset() noexcept;

    [[nodiscard]] bool isActive() const noexcept { return highPass.isActive() || lowPass.isActive(); }

    Vec2d process (Vec2d x) noexcept { return lowPass.process (highPass.process (x)); }

    /** Both filters' sections in one pass over a block, so that they overlap in time; `in`
        may be `out`. With AVX2 the sections run two to a register, each three samples behind
        the one before it, so that no section waits within a step for the one before. */
    void process (const Vec2d* in, Vec2d* out, int n) noexcept;

    /** The kernel for blocks, picked at construction; call again after bristo::limitSimdLevel(). */
    void chooseKernel() noexcept { pipelined = bristo::canUse (bristo::SimdLevel::avx2); }

private:
    bool pipelined = bristo::canUse (bristo::SimdLevel::avx2);
};

struct VelmoraParameters;

/** Reads the side-chain parameters for a block at `sampleRate`. */
SidechainBlock readSidechainBlock (const VelmoraParameters& parameters, double sampleRate) noexcept;

/**
    The detector's filters, the lookahead delays of the audio, dry and listened paths, and the
    detector's scratch frames, all at the engine's rate. Neutral (filters off, listen off, no
    lookahead and no fade running) it does nothing, and the pipeline runs as without it.
*/
class SidechainStage
{
public:
    using VecBuffer = bristo::VecBuffer<Vec2d>;

    /** Allocates the delays for the longest lookahead at the highest rate, and the scratch for
        blocks of `samplesPerBlock` at it. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** The next block jumps to its lookahead instead of fading, and starts from silence. */
    void reset() noexcept;

    /** Takes the block's settings at `factor` times `baseRate`. Returns whether the stage runs
        in this block. */
    bool start (const SidechainBlock& block, double baseRate, int factor) noexcept;

    [[nodiscard]] const SidechainBlock& settings() const noexcept { return current; }

    /** The detector's frames for this block: `n` frames copied from `source` (silence when it
        is nullptr), filtered, then silence up to `length` frames. The engine runs over all the
        frames its buffer holds, and a linear-phase upsampler starting up holds fewer valid ones. */
    const VecBuffer& filterDetector (const Vec2d* source, int n, int length);

    /** The detector's filters for the Feedback loop, or nullptr while they are off. */
    DetectorFilters* feedbackFilters() noexcept { return detectorFilters.isActive() ? &detectorFilters : nullptr; }

    /** Delays the audio frames by the lookahead, in place. */
    void delayAudio (Vec2d* frames, int n) noexcept { audioDelay.process (frames, n, engineDelay, fadeLength); }

    /** Delays the dry signal with the audio, in place: frames, or the host's two channels. A
        block that does not hear the dry signal (fully wet, or listening) leaves the channels as
        they are, while the line takes them in for the blocks after it. */
    void delayDry (Vec2d* frames, int n) noexcept { dryDelay.process (frames, n, engineDelay, fadeLength); }
    void delayDry (double* left, double* right, int n, bool heard) noexcept { dryDelay.process (left, right, n, engineDelay, fadeLength, heard); }

    /** The listened signal in place in `frames`: in Feedback the output filtered, otherwise the
        filtered detector, delayed with the audio. */
    void listen (Vec2d* frames, int n, bool feedback) noexcept;

private:
    DetectorFilters detectorFilters;
    DetectorFilters listenFilters;
    CrossfadingDelay audioDelay;
    CrossfadingDelay dryDelay;
    CrossfadingDelay listenDelay;
    VecBuffer detector;
    SidechainBlock current;
    int engineDelay = 0;
    int fadeLength = 1;
    int preparedBlock = 1;
    double currentBaseRate = 0.0;
    int currentFactor = 0;
    bool running = false;
    bool jump = true;
};

#include "Sidechain.h"

#include "PluginParameters.h"

#include <bristo/Dispatch.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;

// The longest oversampling factor the engine offers.
constexpr int maxFactor = 32;

// A new lookahead fades in over this long, at any rate.
constexpr double fadeSeconds = 0.01;
} // namespace

void DetectorFilter::design (Kind kind, std::array<int, 2> slopes, std::array<double, 2> frequencies, double rate) noexcept
{
    for (auto& slope : slopes)
        slope = std::clamp (slope, 0, maxSections);

    if (kind == designedKind && slopes == designedSlopes && frequencies == designedFrequencies && rate == designedRate)
        return;

    designedKind = kind;
    designedSlopes = slopes;
    designedFrequencies = frequencies;
    designedRate = rate;

    const auto previousSections = numSections;
    numSections = std::max (slopes[0], slopes[1]);

    for (int k = 0; k < maxSections; ++k)
    {
        auto& section = sections[(size_t) k];

        // A section that starts to run begins from rest.
        if (k >= previousSections)
            section.x1 = section.x2 = section.y1 = section.y2 = Vec2d (0.0);

        for (int c = 0; c < 2; ++c)
        {
            const auto order = 2 * slopes[(size_t) c];
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

            if (k < slopes[(size_t) c] && rate > 0.0)
            {
                // Pole pair k of the order's Butterworth polynomial.
                const auto q = 1.0 / (2.0 * std::sin ((2.0 * k + 1.0) * pi / (2.0 * order)));
                const auto frequency = std::clamp (frequencies[(size_t) c], 1.0, 0.49 * rate);
                const auto w = std::tan (pi * frequency / rate);
                const auto norm = 1.0 / (1.0 + w / q + w * w);
                a1 = 2.0 * (w * w - 1.0) * norm;
                a2 = (1.0 - w / q + w * w) * norm;

                if (kind == Kind::lowPass)
                {
                    b0 = w * w * norm;
                    b1 = 2.0 * b0;
                }
                else
                {
                    b0 = norm;
                    b1 = -2.0 * b0;
                }
                b2 = b0;
            }

            section.b0.set (c, b0);
            section.b1.set (c, b1);
            section.b2.set (c, b2);
            section.a1.set (c, a1);
            section.a2.set (c, a2);
        }
    }
}

void DetectorFilter::reset() noexcept
{
    for (auto& section : sections)
        section.x1 = section.x2 = section.y1 = section.y2 = Vec2d (0.0);
}

void CrossfadingDelay::allocate (int longestDelay, int maxBlock)
{
    maxDelay = std::max (0, longestDelay);
    size = maxDelay + std::max (1, maxBlock);
    storage.assign (2 * (size_t) size, 0.0);
    wideCopies = bristo::canUse (bristo::SimdLevel::avx);
    reset (0);
}

void CrossfadingDelay::reset (int delay, int longestDelay, int blockLength) noexcept
{
    // The ring is no longer than the rate at hand needs, so that what it cycles through stays
    // in the cache.
    reach = std::clamp (longestDelay, 0, maxDelay);
    span = std::min (size, reach + std::clamp (blockLength, 1, std::max (1, size - maxDelay)));
    writeIndex = 0;
    written = 0;
    from = to = std::clamp (delay, 0, reach);
    fadeRemaining = fadeTotal = 0;

    // Until the line holds `to` frames, the tap reads the last `to` of the ring, which must be
    // silent: as frames, or in each of the two rings of doubles. A fade to a longer delay waits
    // until the line holds it, so nothing older is read.
    if (size > 0)
    {
        std::fill (storage.begin() + 2 * (span - to), storage.begin() + 2 * span, 0.0);
        std::fill (storage.begin() + (span - to), storage.begin() + span, 0.0);
    }
}

void CrossfadingDelay::reset (int delay) noexcept
{
    reset (delay, maxDelay, size - maxDelay);
}

namespace
{
// glibc's memcpy moves blocks of a few kilobytes with `rep movsb`, which some processors run at
// a fraction of the speed of plain vector moves, and the copy is bound by the stores: 32 bytes
// each where AVX runs. The empty asm keeps the compiler from turning the loops back into calls
// to memcpy. The intrinsics may alias anything, frames included.
__attribute__ ((target ("avx"))) void copyDoublesAvx (double* to, const double* from, size_t count) noexcept
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        auto a = _mm256_loadu_pd (from + i);
        auto b = _mm256_loadu_pd (from + i + 4);
        asm(""
            : "+x"(a), "+x"(b));
        _mm256_storeu_pd (to + i, a);
        _mm256_storeu_pd (to + i + 4, b);
    }
    for (; i < count; ++i)
        to[i] = from[i];
}

void copyDoubles (double* to, const double* from, size_t count, bool avx) noexcept
{
    if (avx)
    {
        copyDoublesAvx (to, from, count);
        return;
    }

    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        auto a = _mm_loadu_pd (from + i);
        auto b = _mm_loadu_pd (from + i + 2);
        auto c = _mm_loadu_pd (from + i + 4);
        auto d = _mm_loadu_pd (from + i + 6);
        asm(""
            : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
        _mm_storeu_pd (to + i, a);
        _mm_storeu_pd (to + i + 2, b);
        _mm_storeu_pd (to + i + 4, c);
        _mm_storeu_pd (to + i + 6, d);
    }
    for (; i < count; ++i)
        to[i] = from[i];
}

/** Frames in one ring of `size` frames. */
struct FrameChannels
{
    static constexpr int numChannels = 1;
    static constexpr int doublesPerFrame = 2;
    using Frame = Vec2d;

    std::array<Vec2d*, 1> io;

    static Vec2d load (const double* p) noexcept { return Vec2d::load (p); }
};

/** Two channels in two rings of `size` doubles. */
struct PlanarChannels
{
    static constexpr int numChannels = 2;
    static constexpr int doublesPerFrame = 1;
    using Frame = double;

    std::array<double*, 2> io;

    static double load (const double* p) noexcept { return *p; }
};
} // namespace

template <class Channels>
void CrossfadingDelay::run (Channels& channels, int n, int target, int fadeLength, bool heard) noexcept
{
    constexpr auto width = Channels::doublesPerFrame;
    target = std::clamp (target, 0, reach);

    const auto ring = [this] (int c)
    { return storage.data() + (size_t) c * (size_t) span; };

    // Copies frames [index, index + length) of the ring from or to `frames`, around its end.
    const auto copy = [this] (double* line, int index, void* frames, int length, bool intoRing)
    {
        const auto first = std::min (length, span - index);
        auto* data = static_cast<double*> (frames);
        const auto move = [&] (int at, double* outside, int count)
        {
            auto* place = line + (size_t) at * width;
            const auto doubles = (size_t) count * width;
            if (intoRing)
                copyDoubles (place, outside, doubles, wideCopies);
            else
                copyDoubles (outside, place, doubles, wideCopies);
        };
        move (index, data, first);
        if (first < length)
            move (0, data + (size_t) first * width, length - first);
    };

    const auto behind = [this] (int index, int delay)
    {
        index -= delay;
        return index < 0 ? index + span : index;
    };

    for (int done = 0; done < n;)
    {
        // A longer delay waits until the line holds enough of the signal to fade into.
        if (fadeRemaining == 0 && target != to && written >= target)
        {
            from = to;
            to = target;
            fadeRemaining = fadeTotal = fadeLength > 0 ? fadeLength : 1;
        }

        // The chunk goes into the ring first, so the ring must hold it and the longest tap.
        auto length = std::min (n - done, span - reach);
        if (fadeRemaining > 0)
            length = std::min (length, fadeRemaining);
        else if (target != to)
            length = std::min (length, target - written);

        for (int c = 0; c < Channels::numChannels; ++c)
            copy (ring (c), writeIndex, channels.io[(size_t) c] + done, length, true);

        if (fadeRemaining == 0)
        {
            // The delay in effect: a block copy out of the ring, none for no delay.
            for (int c = 0; c < Channels::numChannels && to > 0 && heard; ++c)
                copy (ring (c), behind (writeIndex, to), channels.io[(size_t) c] + done, length, false);
        }
        else
        {
            for (int c = 0; c < Channels::numChannels && heard; ++c)
            {
                const auto* line = ring (c);
                auto* out = channels.io[(size_t) c] + done;
                auto remaining = fadeRemaining;
                for (int i = 0; i < length; ++i, --remaining)
                {
                    const auto g = (double) (fadeTotal - remaining + 1) / (double) fadeTotal;
                    const auto index = writeIndex + i < span ? writeIndex + i : writeIndex + i - span;
                    const auto a = Channels::load (line + (size_t) behind (index, from) * width);
                    const auto b = Channels::load (line + (size_t) behind (index, to) * width);
                    out[i] = a + typename Channels::Frame (g) * (b - a);
                }
            }
            fadeRemaining -= length;
        }

        done += length;
        writeIndex += length;
        if (writeIndex >= span)
            writeIndex -= span;
        written = std::min (span, written + length);
    }
}

void CrossfadingDelay::process (Vec2d* frames, int n, int target, int fadeLength) noexcept
{
    if (span == 0 || n <= 0)
        return;

    FrameChannels channels{ { frames } };
    run (channels, n, target, fadeLength, true);
}

void CrossfadingDelay::process (double* left, double* right, int n, int target, int fadeLength, bool heard) noexcept
{
    if (span == 0 || n <= 0)
        return;

    PlanarChannels channels{ { left, right } };
    run (channels, n, target, fadeLength, heard);
}

int lookaheadFrames (double ms, double sampleRate, bool feedback) noexcept
{
    if (feedback || !(ms > 0.0) || !(sampleRate > 0.0))
        return 0;

    return (int) std::lround (std::min (ms, maxLookaheadMs) * 0.001 * sampleRate);
}

void DetectorFilters::design (const SidechainBlock& block, double rate) noexcept
{
    highPass.design (DetectorFilter::Kind::highPass, block.highPassSlopes, block.highPassFrequencies, rate);
    lowPass.design (DetectorFilter::Kind::lowPass, block.lowPassSlopes, block.lowPassFrequencies, rate);
}

namespace
{
using Section = DetectorFilter::Section;

// The whole cascade at once for each sample, one section after the other.
template <int count>
void runSerial (std::array<Section, 2 * DetectorFilter::maxSections>& cascade, const Vec2d* in, Vec2d* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        auto x = in[i];
        for (int k = 0; k < count; ++k)
            x = cascade[(size_t) k].process (x);
        out[i] = x;
    }
}

#define VELMORA_SIDECHAIN_FMA __attribute__ ((target ("avx2,fma")))

/** Sections 2j and 2j + 1 of a cascade in register j, lanes { 2j ch0, 2j + 1 ch0, 2j ch1,
    2j + 1 ch1 }, so that passing a section's output on to the next one is a shuffle within the
    128-bit halves. Section k works on sample t - 3k at step t, and so hears what the section
    before it gave three steps earlier: there is no chain of sections within a step, and every
    path through a register's recursion, also through the section before it, waits on about one
    fused multiply-add per step. */
template <int numPairs>
struct PairedCascade
{
    static constexpr int numSections = 2 * numPairs;
    static constexpr int stepsPerSection = 3;
    static constexpr int lag = stepsPerSection * (numSections - 1);

    /** One register per pair (std::array would drop the vector type's attributes). */
    struct Registers
    {
        __m256d r[(size_t) numPairs];

        __m256d& operator[] (size_t j) noexcept { return r[j]; }
        const __m256d& operator[] (size_t j) const noexcept { return r[j]; }
    };

    struct State
    {
        Registers x1, x2, y1, y2;
        // Running full, the output of three steps ago, which the next section hears.
        Registers y3;
        // While filling and emptying the pipeline, the outputs of the last three steps, also
        // of the sections held still.
        Registers out1, out2, out3;
    };

    Registers b0, b1, b2, a1, a2;
    State state;

    VELMORA_SIDECHAIN_FMA static __m256d pack (Vec2d first, Vec2d second) noexcept
    {
        return _mm256_set_m128d (_mm_unpackhi_pd (first, second), _mm_unpacklo_pd (first, second));
    }

    VELMORA_SIDECHAIN_FMA static void unpack (__m256d pair, Vec2d& first, Vec2d& second) noexcept
    {
        const auto low = _mm256_castpd256_pd128 (pair);
        const auto high = _mm256_extractf128_pd (pair, 1);
        first = _mm_unpacklo_pd (low, high);
        second = _mm_unpackhi_pd (low, high);
    }

    VELMORA_SIDECHAIN_FMA void load (const std::array<Section, (size_t) numSections>& s) noexcept
    {
        for (size_t j = 0; j < (size_t) numPairs; ++j)
        {
            const auto& p = s[2 * j];
            const auto& q = s[2 * j + 1];
            b0[j] = pack (p.b0, q.b0);
            b1[j] = pack (p.b1, q.b1);
            b2[j] = pack (p.b2, q.b2);
            a1[j] = pack (p.a1, q.a1);
            a2[j] = pack (p.a2, q.a2);
            state.x1[j] = pack (p.x1, q.x1);
            state.x2[j] = pack (p.x2, q.x2);
            state.y1[j] = pack (p.y1, q.y1);
            state.y2[j] = pack (p.y2, q.y2);
        }
    }

    VELMORA_SIDECHAIN_FMA void store (std::array<Section, (size_t) numSections>& s) const noexcept
    {
        for (size_t j = 0; j < (size_t) numPairs; ++j)
        {
            auto& p = s[2 * j];
            auto& q = s[2 * j + 1];
            unpack (state.x1[j], p.x1, q.x1);
            unpack (state.x2[j], p.x2, q.x2);
            unpack (state.y1[j], p.y1, q.y1);
            unpack (state.y2[j], p.y2, q.y2);
        }
    }

    /** One step: `input` enters section 0, and the last section's output comes back. Where
        `masked`, only the sections set in `active` move on. */
    template <bool masked>
    VELMORA_SIDECHAIN_FMA __m128d step (State& s, __m128d input, [[maybe_unused]] const Registers& active) const noexcept
    {
        const auto& heard = masked ? s.out3 : s.y3;
        Registers x;
        x[0] = _mm256_unpacklo_pd (_mm256_permute4x64_pd (_mm256_castpd128_pd256 (input), 0x50), heard[0]);
        for (size_t j = 1; j < (size_t) numPairs; ++j)
            x[j] = _mm256_shuffle_pd (heard[j - 1], heard[j], 0x5);

        for (size_t j = 0; j < (size_t) numPairs; ++j)
        {
            // Direct form I, the newest terms last: the input's, then the outputs'.
            const auto forward = _mm256_fmadd_pd (b0[j], x[j], _mm256_fmadd_pd (b1[j], s.x1[j], _mm256_mul_pd (b2[j], s.x2[j])));
            const auto y = _mm256_fnmadd_pd (a1[j], s.y1[j], _mm256_fnmadd_pd (a2[j], s.y2[j], forward));

            if constexpr (masked)
            {
                const auto m = active[j];
                s.x2[j] = _mm256_blendv_pd (s.x2[j], s.x1[j], m);
                s.x1[j] = _mm256_blendv_pd (s.x1[j], x[j], m);
                s.y2[j] = _mm256_blendv_pd (s.y2[j], s.y1[j], m);
                s.y1[j] = _mm256_blendv_pd (s.y1[j], y, m);
                s.out3[j] = s.out2[j];
                s.out2[j] = s.out1[j];
                s.out1[j] = y;
            }
            else
            {
                s.x2[j] = s.x1[j];
                s.x1[j] = x[j];
                s.y3[j] = s.y2[j];
                s.y2[j] = s.y1[j];
                s.y1[j] = y;
            }
        }

        const auto last = s.y1[(size_t) numPairs - 1];
        return _mm_unpackhi_pd (_mm256_castpd256_pd128 (last), _mm256_extractf128_pd (last, 1));
    }

    /** The sections that have a sample of the block at step t: section k works on sample
        t - 3k, which must lie in [0, n). */
    VELMORA_SIDECHAIN_FMA static Registers activeAt (int t, int n) noexcept
    {
        Registers active;
        const auto newest = _mm256_set1_pd ((double) t);
        const auto beyond = _mm256_set1_pd ((double) (t - n));
        for (size_t j = 0; j < (size_t) numPairs; ++j)
        {
            const auto first = (double) (stepsPerSection * (int) (2 * j));
            const auto second = first + stepsPerSection;
            const auto start = _mm256_setr_pd (first, second, first, second);
            active[j] = _mm256_and_pd (_mm256_cmp_pd (start, newest, _CMP_LE_OQ), _mm256_cmp_pd (start, beyond, _CMP_GT_OQ));
        }
        return active;
    }

    VELMORA_SIDECHAIN_FMA void run (const Vec2d* in, Vec2d* out, int n) noexcept
    {
        // The first steps fill the pipeline and the last ones empty it, with the sections that
        // have no sample of this block held still; in between, all run. Sample t leaves at step
        // t + lag, after it was read: `in` may be `out`. The state is a local, so that it stays
        // in registers while the coefficients come from memory.
        const auto filled = std::min (lag, n);
        const Registers all{};
        auto s = state;

        // What a section hears before the one before it has run in this block is never used.
        s.out1 = s.out2 = s.out3 = s.y1;
        for (int t = 0; t < filled; ++t)
            step<true> (s, in[t], activeAt (t, n));

        if (filled < n)
        {
            s.y3 = s.out3;
            for (int t = filled; t < n; ++t)
                out[t - lag] = step<false> (s, in[t], all);
            s.out1 = s.y1;
            s.out2 = s.y2;
            s.out3 = s.y3;
        }

        for (int t = n; t < n + lag; ++t)
        {
            const auto y = step<true> (s, _mm_setzero_pd(), activeAt (t, n));
            if (t >= lag)
                out[t - lag] = y;
        }

        state = s;
    }
};

template <int numPairs>
VELMORA_SIDECHAIN_FMA void runPaired (std::array<Section, 2 * DetectorFilter::maxSections>& cascade, int numSections, const Vec2d* in, Vec2d* out, int n) noexcept
{
    // An odd count ends with a section that passes its input unchanged: y = 1 x + 0.
    std::array<Section, (size_t) (2 * numPairs)> sections;
    for (int k = 0; k < 2 * numPairs; ++k)
        sections[(size_t) k] = k < numSections ? cascade[(size_t) k] : Section{};

    PairedCascade<numPairs> paired;
    paired.load (sections);
    paired.run (in, out, n);
    paired.store (sections);

    for (int k = 0; k < numSections; ++k)
        cascade[(size_t) k] = sections[(size_t) k];
}

#undef VELMORA_SIDECHAIN_FMA
} // namespace

void DetectorFilters::process (const Vec2d* in, Vec2d* out, int n) noexcept
{
    // The active sections of both filters, copied into one cascade for the block.
    std::array<Section, 2 * DetectorFilter::maxSections> cascade;
    int numSections = 0;
    for (auto* filter : { &highPass, &lowPass })
        for (int k = 0; k < filter->getNumSections(); ++k)
            cascade[(size_t) numSections++] = filter->section (k);

    if (numSections == 0 || n <= 0)
    {
        if (in != out && n > 0)
            std::copy (in, in + n, out);
        return;
    }

    if (pipelined)
    {
        bristo::dispatch<1, DetectorFilter::maxSections> ((numSections + 1) / 2, [&] (auto numPairs)
                                                          { runPaired<decltype (numPairs)::value> (cascade, numSections, in, out, n); });
    }
    else
    {
        // The count as a constant, so that the cascade unrolls.
        bristo::dispatch<1, 2 * DetectorFilter::maxSections> (numSections, [&] (auto count)
                                                              { runSerial<decltype (count)::value> (cascade, in, out, n); });
    }

    numSections = 0;
    for (auto* filter : { &highPass, &lowPass })
        for (int k = 0; k < filter->getNumSections(); ++k)
            filter->section (k) = cascade[(size_t) numSections++];
}

void DetectorFilters::reset() noexcept
{
    highPass.reset();
    lowPass.reset();
}

SidechainBlock readSidechainBlock (const VelmoraParameters& parameters, double sampleRate) noexcept
{
    const auto& p = parameters.sidechain;
    SidechainBlock block;

    for (int c = 0; c < 2; ++c)
    {
        const auto i = (size_t) c;
        block.highPassSlopes[i] = p.highPassSlope.getActive (c)->getIndex();
        block.highPassFrequencies[i] = p.highPassFrequency.getActive (c)->get();
        block.lowPassSlopes[i] = p.lowPassSlope.getActive (c)->getIndex();
        block.lowPassFrequencies[i] = p.lowPassFrequency.getActive (c)->get();
    }

    block.listen = p.listen.isOn();
    block.lookahead = lookaheadFrames (p.lookahead->get(), sampleRate, parameters.topology->getIndex() == 1);
    return block;
}

void SidechainStage::prepare (double sampleRate, int samplesPerBlock)
{
    const auto rate = std::max (sampleRate, 44100.0) * maxFactor;
    const auto maxDelay = (int) std::ceil (maxLookaheadMs * 0.001 * rate) + maxFactor;
    const auto maxBlock = std::max (1, samplesPerBlock) * maxFactor;
    audioDelay.allocate (maxDelay, maxBlock);
    dryDelay.allocate (maxDelay, maxBlock);
    listenDelay.allocate (maxDelay, maxBlock);
    detector.reserve (maxBlock);
    preparedBlock = std::max (1, samplesPerBlock);
    detectorFilters.chooseKernel();
    listenFilters.chooseKernel();
    reset();
}

void SidechainStage::reset() noexcept
{
    detectorFilters.reset();
    listenFilters.reset();
    jump = true;
    running = false;
}

bool SidechainStage::start (const SidechainBlock& block, double baseRate, int factor) noexcept
{
    current = block;
    const auto rate = baseRate * factor;
    detectorFilters.design (block, rate);
    listenFilters.design (block, rate);

    // The delays count frames at the engine's rate: a new rate starts them afresh.
    engineDelay = std::min (block.lookahead * factor, audioDelay.getMaxDelay());
    fadeLength = std::max (1, (int) std::lround (fadeSeconds * rate));

    const auto needed = block.filtersOn() || block.listen || engineDelay > 0 || !audioDelay.isIdle();
    const auto newRate = factor != currentFactor || baseRate != currentBaseRate;

    if (needed && (!running || newRate))
    {
        // Coming out of the neutral pipeline the filters and lines hold stale state. After a
        // reset the lookahead is there at once, as at the start of playback; otherwise it fades
        // in from no delay. The lines hold the longest lookahead at this rate.
        const auto delay = jump || newRate ? engineDelay : 0;
        const auto longest = lookaheadFrames (maxLookaheadMs, baseRate, false) * factor;
        const auto blockLength = preparedBlock * factor;
        for (auto* line : { &audioDelay, &dryDelay, &listenDelay })
            line->reset (delay, std::max (longest, engineDelay), blockLength);
        detectorFilters.reset();
        listenFilters.reset();
    }

    currentFactor = factor;
    currentBaseRate = baseRate;
    running = needed;
    jump = false;
    return running;
}

const SidechainStage::VecBuffer& SidechainStage::filterDetector (const Vec2d* source, int n, int length)
{
    detector.setNumSamples (std::max (n, length));
    auto* const frames = &detector[0];
    const auto valid = std::max (n, 0);
    std::fill (frames + valid, frames + detector.getNumSamples(), Vec2d (0.0));

    if (valid == 0)
        return detector;

    if (source != nullptr)
        detectorFilters.process (source, frames, valid);
    else
    {
        std::fill (frames, frames + valid, Vec2d (0.0));
        detectorFilters.process (frames, frames, valid);
    }
    return detector;
}

void SidechainStage::listen (Vec2d* frames, int n, bool feedback) noexcept
{
    if (feedback)
    {
        listenFilters.process (frames, frames, n);
        return;
    }

    if (n <= 0)
        return;

    const auto available = std::clamp (detector.getNumSamples(), 0, n);
    std::copy (&detector[0], &detector[0] + available, frames);
    std::fill (frames + available, frames + n, Vec2d (0.0));
    listenDelay.process (frames, n, engineDelay, fadeLength);
}

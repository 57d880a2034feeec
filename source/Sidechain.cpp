#include "Sidechain.h"

#include "PluginParameters.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

void CrossfadingDelay::allocate (int maxDelay)
{
    line.assign ((size_t) std::max (0, maxDelay) + 1, Vec2d (0.0));
    reset (0);
}

void CrossfadingDelay::reset (int delay) noexcept
{
    std::fill (line.begin(), line.end(), Vec2d (0.0));
    writeIndex = 0;
    written = 0;
    from = to = std::clamp (delay, 0, getMaxDelay());
    fadeRemaining = fadeTotal = 0;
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

void DetectorFilters::process (const Vec2d* in, Vec2d* out, int n) noexcept
{
    // The active sections of both filters, copied into one cascade for the block.
    std::array<DetectorFilter::Section, 2 * DetectorFilter::maxSections> cascade;
    int numSections = 0;
    for (auto* filter : { &highPass, &lowPass })
        for (int k = 0; k < filter->getNumSections(); ++k)
            cascade[(size_t) numSections++] = filter->section (k);

    const auto run = [&] (auto count)
    {
        for (int i = 0; i < n; ++i)
        {
            auto x = in[i];
            for (int k = 0; k < count; ++k)
                x = cascade[(size_t) k].process (x);
            out[i] = x;
        }
    };

    // The count as a constant, so that the cascade unrolls.
    switch (numSections)
    {
        case 0:
            for (int i = 0; in != out && i < n; ++i)
                out[i] = in[i];
            return;
        case 1:
            run (std::integral_constant<int, 1>{});
            break;
        case 2:
            run (std::integral_constant<int, 2>{});
            break;
        case 3:
            run (std::integral_constant<int, 3>{});
            break;
        case 4:
            run (std::integral_constant<int, 4>{});
            break;
        case 5:
            run (std::integral_constant<int, 5>{});
            break;
        default:
            run (std::integral_constant<int, 6>{});
            break;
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
    audioDelay.allocate (maxDelay);
    dryDelay.allocate (maxDelay);
    listenDelay.allocate (maxDelay);
    detector.reserve (std::max (1, samplesPerBlock) * maxFactor);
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

    if (needed && (!running || factor != currentFactor))
    {
        // Coming out of the neutral pipeline the filters and lines hold stale state. After a
        // reset the lookahead is there at once, as at the start of playback; otherwise it fades
        // in from no delay.
        const auto delay = jump || factor != currentFactor ? engineDelay : 0;
        audioDelay.reset (delay);
        dryDelay.reset (delay);
        listenDelay.reset (delay);
        detectorFilters.reset();
        listenFilters.reset();
    }

    currentFactor = factor;
    running = needed;
    jump = false;
    return running;
}

const SidechainStage::VecBuffer& SidechainStage::filterDetector (const Vec2d* source, int n, int length)
{
    detector.setNumSamples (std::max (n, length));
    for (int i = std::max (n, 0); i < detector.getNumSamples(); ++i)
        detector[i] = Vec2d (0.0);

    if (n <= 0)
        return detector;

    if (source != nullptr)
        detectorFilters.process (source, &detector[0], n);
    else
    {
        for (int i = 0; i < n; ++i)
            detector[i] = Vec2d (0.0);
        detectorFilters.process (&detector[0], &detector[0], n);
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

    const auto* filtered = &detector[0];
    const auto available = detector.getNumSamples();
    listenDelay.process (
        n, engineDelay, fadeLength, [filtered, available] (int i)
        { return i < available ? filtered[i] : Vec2d (0.0); },
        [frames] (int i, Vec2d frame)
        { frames[i] = frame; });
}

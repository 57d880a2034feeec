#pragma once

#include "HalfBandStages.h"
#include "KaiserDesign.h"

#include <bristo/AlignedStorage.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tarnix
{

namespace detail
{

/** Whether resamplers run their long stage by FFT convolution unless told otherwise: yes,
    since it makes the engine's linear-phase round trip 2.3 times as fast at 2x and 1.6
    times at 4x. fftConvolution = false gives the direct sums, whose streams are
    bit-identical however they are split into calls. */
inline constexpr bool fftConvolutionByDefault = true;

} // namespace detail

/** Linear-phase FIR sample-rate converter for the ratios 2^k and 2^-k, k = 0 .. 5.

    Design: a cascade of 2x half-band stages, Kaiser-windowed sincs designed in double
    precision for 180 dB stop band attenuation. With t the transition band in percent, the
    stage next to the base rate passes (1 - t/100) and stops from (1 + t/100) of the base
    Nyquist frequency: both edges are symmetric around a quarter of the 2x rate, which is
    exactly the half-band shape. The stages further up only have to remove the images of
    that band around the Nyquist frequency of the rate below them, so they are much wider
    and shorter. A downsampler runs the same stages in reverse order.

    Every stage is evaluated in polyphase form: the zero taps of the half-band are skipped,
    the centre phase is a plain delay, and the symmetric sinc phase adds mirrored sample
    pairs before multiplying. The impulse response is therefore exactly symmetric. The
    sums run on SSE2, or on AVX2 with fused multiply-adds, using the 32 registers of
    AVX-512VL for the long stage, as far as bristo::simdLevel() allows when the resampler is
    made (bristo::limitSimdLevel() narrows it for tests); each path gives the same stream
    however the input is split.
    With t = 4 the stages have 152, 13, 9, 8 and 7 unique taps (base-rate stage first).

    With fftConvolution (the default, fftConvolutionByDefault), the long stage runs by
    overlap-save FFT convolution for calls long enough to gain from it (FftSymmetricFir), on
    whole calls rather than sub-blocks, and processPair() runs the two channels of a stereo
    pair through one complex transform. The stream, latency and start-up are those of the
    direct sums within rounding (1e-12 of the input's peak, measured 2e-15), no longer bit
    for bit however the input is split. In a pair the channels share the transform's
    rounding, so a non-finite sample in one makes the other's outputs of that call
    non-finite too; clear() recovers both. (The plug-in turns non-finite input samples into
    silence before they reach the resamplers.) Without fftConvolution every path gives the
    same stream bit for bit however the input is split.

    The output is time-aligned to the input: the filter's start-up delay is swallowed, so
    output sample j of an upsampler lies at input time j / factor and output j of a
    downsampler at input time j * factor, however the input is split into calls.
    An upsampler emits nothing for its first floor (D / factor) inputs (D its delay at the
    output rate); a downsampler's delay, counted in its input samples, is padded to a
    multiple of the factor, and it emits nothing for exactly that many inputs.

    Not thread-safe. process() allocates only for a call longer than the maximum input length.
*/
class LinearPhaseResampler
{
public:
    /** Stop band attenuation of every stage, in dB. */
    static constexpr double attenuationDb = 180.0;

    /** The narrowest and widest transition bands the design accepts, in percent. */
    static constexpr double minTransitionBand = 0.5;
    static constexpr double maxTransitionBand = 45.0;

    /** srcRate and dstRate only matter through their ratio, rounded to the nearest power
        of two between 1/32 and 32 (a ratio that is not a positive number means 1). */
    LinearPhaseResampler (double srcRate, double dstRate, int maxInputLength, double transitionBandPercent, bool fftConvolution = detail::fftConvolutionByDefault)
        : maxInLen (std::max (1, maxInputLength))
        , useFft (fftConvolution)
    {
        const double ratio = dstRate / srcRate;
        const double octaves = std::isfinite (ratio) && ratio > 0.0 ? std::log2 (ratio) : 0.0;
        const int k = static_cast<int> (std::lround (std::clamp (octaves, -5.0, 5.0)));
        numStages = std::abs (k);
        factor = 1 << numStages;
        upsampling = k > 0;
        subBlock = upsampling ? std::max (1, topRateBlock / factor) : topRateBlock;

        const double t = 0.01 * std::clamp (transitionBandPercent, minTransitionBand, maxTransitionBand);
        designKey = std::llround (t * 1.0e12);

        if (upsampling)
            buildUpsampler (t);
        else if (numStages > 0)
            buildDownsampler (t);

        ensureSize (output, static_cast<std::size_t> (getMaxOutLen (maxInLen)));
        clear();
    }

    LinearPhaseResampler (const LinearPhaseResampler&) = delete;
    LinearPhaseResampler& operator= (const LinearPhaseResampler&) = delete;

    /** Resamples length input samples. Returns how many output samples are now at output,
        which points into this object's memory and stays valid until the next call. */
    int process (const double* input, int length, double*& out) noexcept
    {
        out = output.data();

        if (length <= 0)
            return 0;

        if (length > maxInLen)
            grow (length);

        const int produced = run (input, length, output.data());
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        out = output.data() + skipped;
        return produced - skipped;
    }

    /** process() straight into dest, which must have room for getMaxOutLen (length)
        samples; saves the copy out of this object's memory. Returns the count written. */
    int processInto (const double* input, int length, double* dest) noexcept
    {
        if (length <= 0)
            return 0;

        const int produced = run (input, length, dest);
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;

        if (skipped > 0)
            std::memmove (dest, dest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));

        return produced - skipped;
    }

    /** True when processPair() and processPairInto() can run this resampler together with
        other: both built alike with FFT convolution and fed the same lengths since clear(). */
    [[nodiscard]] bool canPairWith (const LinearPhaseResampler& other) const noexcept
    {
        if (&other == this || !useFft || !other.useFft || numStages == 0 || other.upsampling != upsampling || other.numStages != numStages
            || other.subBlock != subBlock || other.samplesToSkip != samplesToSkip || other.designKey != designKey)
            return false;

        for (std::size_t s = 0; s < decimators.size(); ++s)
            if (!decimators[s].isInStepWith (other.decimators[s]))
                return false;

        return true;
    }

    /** process() for this resampler and other (see canPairWith()) on the two channels of a
        stereo pair: their long stages share one FFT convolution. Both emit the returned count,
        at out and otherOut, each in its own resampler's memory. */
    int processPair (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double*& out, double*& otherOut) noexcept
    {
        out = output.data();
        otherOut = other.output.data();

        if (length <= 0)
            return 0;

        if (length > maxInLen)
            grow (length);

        if (length > other.maxInLen)
            other.grow (length);

        const int produced = runPair (other, input, otherInput, length, output.data(), other.output.data());
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        other.samplesToSkip -= skipped;
        out = output.data() + skipped;
        otherOut = other.output.data() + skipped;
        return produced - skipped;
    }

    /** processInto() for a pair as in processPair(). */
    int processPairInto (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double* dest, double* otherDest) noexcept
    {
        if (length <= 0)
            return 0;

        const int produced = runPair (other, input, otherInput, length, dest, otherDest);
        const int skipped = std::min (produced, samplesToSkip);
        samplesToSkip -= skipped;
        other.samplesToSkip -= skipped;

        if (skipped > 0)
        {
            std::memmove (dest, dest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));
            std::memmove (otherDest, otherDest + skipped, static_cast<std::size_t> (produced - skipped) * sizeof (double));
        }

        return produced - skipped;
    }

    /** Returns the filters to silence and restarts the start-up delay. */
    void clear() noexcept
    {
        for (auto& stage : interpolators)
            stage.clear();

        for (auto& stage : decimators)
            stage.clear();

        samplesToSkip = startupSkip;
    }

    /** Takes over the filter state and start-up count of other, a resampler built alike, as
        if it had been fed what other was fed since clear(); false, changing nothing, if other
        was built otherwise. */
    bool copyStateFrom (const LinearPhaseResampler& other) noexcept
    {
        if (&other == this)
            return true;
        if (!canTakeStateOf (other))
            return false;

        for (std::size_t s = 0; s < interpolators.size(); ++s)
            interpolators[s].copyStateFrom (other.interpolators[s]);
        for (std::size_t s = 0; s < decimators.size(); ++s)
            decimators[s].copyStateFrom (other.decimators[s]);
        samplesToSkip = other.samplesToSkip;
        return true;
    }

    /** True if other is built alike, so that copyStateFrom() takes its state. */
    [[nodiscard]] bool canTakeStateOf (const LinearPhaseResampler& other) const noexcept
    {
        if (other.upsampling != upsampling || other.numStages != numStages || other.factor != factor || other.designKey != designKey
            || other.subBlock != subBlock || other.useFft != useFft || other.interpolators.size() != interpolators.size()
            || other.decimators.size() != decimators.size())
            return false;

        for (std::size_t s = 0; s < interpolators.size(); ++s)
            if (!interpolators[s].hasSizesOf (other.interpolators[s]))
                return false;
        for (std::size_t s = 0; s < decimators.size(); ++s)
            if (!decimators[s].hasSizesOf (other.decimators[s]))
                return false;
        return true;
    }

    /** The largest output of one call with at most n input samples. */
    [[nodiscard]] int getMaxOutLen (int n) const noexcept
    {
        if (n <= 0)
            return 0;

        return upsampling ? n * factor : (n + factor - 1) / factor;
    }

    /** Output rate / input rate as built. */
    [[nodiscard]] double getRatio() const noexcept { return upsampling ? factor : 1.0 / factor; }

    /** The cascade's delay in output samples (upsampler) or input samples (downsampler,
        a multiple of the factor); the probe count of an upsampler is this / factor,
        truncated, that of a downsampler this value itself. */
    [[nodiscard]] int getDelay() const noexcept { return upsampling ? startupSkip : startupSkip * factor; }

    /** Number of nonzero side taps of each stage, base-rate stage first. */
    [[nodiscard]] std::vector<int> getStageTapCounts() const
    {
        std::vector<int> counts;

        for (const auto& taps : stageTaps)
            counts.push_back (static_cast<int> (taps.size()));

        return counts;
    }

    /** Side taps of stage s (base-rate stage first), as designed. */
    [[nodiscard]] const std::vector<double>& getStageTaps (int s) const { return stageTaps[static_cast<std::size_t> (s)]; }

private:
    /** Samples at the higher rate per internal sub-block. */
    static constexpr int topRateBlock = 2048;

    /** Base-rate samples per piece for the long stage when it runs by FFT convolution: it
        then takes whole calls (up to this length) instead of the top-rate sub-blocks, so that
        its transforms fill up at every factor. */
    static constexpr int longStageBlock = 1024;

    /** Resamples length > 0 input samples to target, start-up samples included; returns
        their count. */
    int run (const double* input, int length, double* target) noexcept
    {
        if (numStages == 0)
        {
            std::memcpy (target, input, static_cast<std::size_t> (length) * sizeof (double));
            return length;
        }

        return upsampling ? upsample (nullptr, input, nullptr, length, target, nullptr) : downsample (nullptr, input, nullptr, length, target, nullptr);
    }

    /** run() for this resampler and other; only the long stage runs as a pair. */
    int runPair (LinearPhaseResampler& other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        return upsampling ? upsample (&other, input, otherInput, length, target, otherTarget) : downsample (&other, input, otherInput, length, target, otherTarget);
    }

    // The cascade for this channel and, where other is given, the same count of its channel.
    int upsample (LinearPhaseResampler* other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        // Sub-blocks keep the intermediate signals small enough to stay in the cache. The FFT
        // path runs the long stage on longer pieces into longStageSignal first.
        const bool separateLongStage = useFft && numStages > 1;
        const int piece = separateLongStage ? std::max (subBlock, longStageBlock) : subBlock;
        const std::size_t firstShort = separateLongStage ? 1 : 0;
        int produced = 0;

        for (int pieceStart = 0; pieceStart < length; pieceStart += piece)
        {
            const int pieceLength = std::min (piece, length - pieceStart);
            const double* shortInput = input + pieceStart;
            const double* otherShortInput = other != nullptr ? otherInput + pieceStart : nullptr;
            int shortLength = pieceLength;

            if (separateLongStage)
            {
                copyTo (interpolators.front().inputSlot(), shortInput, pieceLength);

                if (other != nullptr)
                    copyTo (other->interpolators.front().inputSlot(), otherShortInput, pieceLength);

                interpolateLong (other, pieceLength, longStageSignal.data(), other != nullptr ? other->longStageSignal.data() : nullptr);
                shortInput = longStageSignal.data();
                otherShortInput = other != nullptr ? other->longStageSignal.data() : nullptr;
                shortLength = 2 * pieceLength;
            }

            const int step = separateLongStage ? 2 * subBlock : subBlock;

            for (int start = 0; start < shortLength; start += step)
            {
                int n = std::min (step, shortLength - start);
                copyTo (interpolators[firstShort].inputSlot(), shortInput + start, n);

                if (other != nullptr)
                    copyTo (other->interpolators[firstShort].inputSlot(), otherShortInput + start, n);

                for (std::size_t s = firstShort; s < interpolators.size(); ++s)
                {
                    const bool last = s + 1 == interpolators.size();
                    double* dest = last ? target + produced : interpolators[s + 1].inputSlot();
                    double* otherDest = other == nullptr ? nullptr : (last ? otherTarget + produced : other->interpolators[s + 1].inputSlot());

                    if (s == 0)
                    {
                        interpolateLong (other, n, dest, otherDest);
                    }
                    else
                    {
                        interpolators[s].process (n, dest);

                        if (other != nullptr)
                            other->interpolators[s].process (n, otherDest);
                    }

                    n *= 2;
                }

                produced += n;
            }
        }

        return produced;
    }

    int downsample (LinearPhaseResampler* other, const double* input, const double* otherInput, int length, double* target, double* otherTarget) noexcept
    {
        // The FFT path gathers the long stage's input over longer pieces and runs it once
        // per piece.
        const bool separateLongStage = useFft && numStages > 1;
        const int piece = separateLongStage ? longStageBlock * factor : subBlock;
        const std::size_t numShort = separateLongStage ? decimators.size() - 1 : decimators.size();
        int produced = 0;

        for (int pieceStart = 0; pieceStart < length; pieceStart += piece)
        {
            const int pieceLength = std::min (piece, length - pieceStart);
            int gathered = 0;

            for (int start = 0; start < pieceLength; start += subBlock)
            {
                const double* source = input + pieceStart + start;
                const double* otherSource = other != nullptr ? otherInput + pieceStart + start : nullptr;
                int n = std::min (subBlock, pieceLength - start);

                for (std::size_t s = 0; s < numShort; ++s)
                {
                    const bool last = s + 1 == numShort;
                    double* dest = !last ? scratch[s].data() : (separateLongStage ? longStageSignal.data() + gathered : target + produced);
                    double* otherDest = nullptr;

                    if (other != nullptr)
                        otherDest = !last ? other->scratch[s].data() : (separateLongStage ? other->longStageSignal.data() + gathered : otherTarget + produced);

                    if (s + 1 == decimators.size())
                    {
                        n = decimateLong (other, source, otherSource, n, dest, otherDest);
                    }
                    else
                    {
                        if (other != nullptr)
                            (void) other->decimators[s].process (otherSource, n, otherDest);

                        n = decimators[s].process (source, n, dest);
                    }

                    source = dest;
                    otherSource = otherDest;
                }

                if (separateLongStage)
                    gathered += n;
                else
                    produced += n;
            }

            if (separateLongStage)
                produced += decimateLong (other, longStageSignal.data(), other != nullptr ? other->longStageSignal.data() : nullptr, gathered, target + produced, other != nullptr ? otherTarget + produced : nullptr);
        }

        return produced;
    }

    void interpolateLong (LinearPhaseResampler* other, int n, double* dest, double* otherDest) noexcept
    {
        if (other != nullptr)
            interpolators.front().processPair (other->interpolators.front(), n, dest, otherDest);
        else
            interpolators.front().process (n, dest);
    }

    int decimateLong (LinearPhaseResampler* other, const double* source, const double* otherSource, int n, double* dest, double* otherDest) noexcept
    {
        if (other != nullptr)
            return decimators.back().processPair (other->decimators.back(), source, otherSource, n, dest, otherDest);

        return decimators.back().process (source, n, dest);
    }

    static void copyTo (double* dest, const double* source, int n) noexcept
    {
        if (dest != source)
            std::memcpy (dest, source, static_cast<std::size_t> (n) * sizeof (double));
    }

    int maxInLen;
    bool useFft;
    long long designKey = 0; // t in units of 1e-12: equal keys and factors mean equal filters
    int subBlock = topRateBlock; // input samples per sub-block
    int numStages = 0;
    int factor = 1;
    bool upsampling = false;
    int startupSkip = 0;
    int samplesToSkip = 0;
    std::vector<std::vector<double>> stageTaps; // base-rate stage first
    std::vector<detail::HalfBandInterpolator> interpolators; // in processing order
    std::vector<detail::HalfBandDecimator> decimators; // in processing order
    std::vector<bristo::AlignedVector<double>> scratch; // between decimators
    bristo::AlignedVector<double> output;
    bristo::AlignedVector<double> longStageSignal; // the FFT path's long-stage output (up) or input (down)

    /** Transition width of stage s (0 = next to the base rate) as a fraction of its rate. */
    [[nodiscard]] static double stageTransitionWidth (int s, double t) noexcept
    {
        if (s == 0)
            return 0.5 * t;

        // Stage s runs at 2^(s+1) times the base rate: it passes up to (1 + t) of the base
        // Nyquist frequency and stops from the image of that edge.
        return 0.5 - (1.0 + t) / static_cast<double> (2 << s);
    }

    void designStages (double t)
    {
        for (int s = 0; s < numStages; ++s)
            stageTaps.push_back (detail::cachedHalfBand (stageTransitionWidth (s, t), attenuationDb));
    }

    void buildUpsampler (double t)
    {
        designStages (t);
        int delay = 0;

        for (int s = 0; s < numStages; ++s)
        {
            // On the FFT path the long stage takes pieces of up to longStageBlock inputs.
            const int stageInput = s == 0 && useFft ? std::max (subBlock, longStageBlock) : subBlock << s;
            interpolators.emplace_back (stageTaps[static_cast<std::size_t> (s)], stageInput, useFft);
            // Stage s's delay counts at rate 2^(s+1); bring it to the top rate.
            delay += interpolators.back().getDelay() << (numStages - 1 - s);
        }

        startupSkip = delay;

        if (useFft && numStages > 1)
            ensureSize (longStageSignal, static_cast<std::size_t> (2 * std::max (subBlock, longStageBlock)));
    }

    void buildDownsampler (double t)
    {
        designStages (t);
        int delay = 0;

        for (int s = 0; s < numStages; ++s)
            delay += static_cast<int> (stageTaps[static_cast<std::size_t> (s)].size()) << (numStages - 1 - s);

        // A pre-delay at the input rate makes the whole delay a multiple of the factor, so
        // that some output lands exactly on input time 0.
        const int preDelay = (factor - delay % factor) % factor;

        // On the FFT path the long stage takes what a piece of longStageBlock * factor inputs
        // yields in sub-blocks of subBlock, where each stage may emit one sample more than
        // half its input per sub-block.
        const bool separateLongStage = useFft && numStages > 1;
        const int gathered = 2 * longStageBlock + numStages * factor;

        for (int s = numStages - 1; s >= 0; --s)
        {
            const int stageInput = s == 0 && separateLongStage ? gathered : stageInputLength (numStages - 1 - s);
            decimators.emplace_back (stageTaps[static_cast<std::size_t> (s)], stageInput, s == numStages - 1 ? preDelay : 0, useFft);
        }

        scratch.resize (static_cast<std::size_t> (numStages - 1));
        reserveScratch();

        if (separateLongStage)
            ensureSize (longStageSignal, static_cast<std::size_t> (gathered));
        startupSkip = (delay + preDelay) / factor;
    }

    void grow (int length)
    {
        maxInLen = length;
        ensureSize (output, static_cast<std::size_t> (getMaxOutLen (maxInLen)));
    }

    /** Most inputs the decimator at processing position s gets from one sub-block. */
    [[nodiscard]] int stageInputLength (int s) const noexcept { return ((subBlock + (1 << s) - 1) >> s) + 1; }

    void reserveScratch()
    {
        for (std::size_t s = 0; s < scratch.size(); ++s)
            ensureSize (scratch[s], static_cast<std::size_t> (stageInputLength (static_cast<int> (s) + 1)));
    }

    static void ensureSize (bristo::AlignedVector<double>& v, std::size_t n) { detail::ensureSize (v, n); }
};

} // namespace tarnix

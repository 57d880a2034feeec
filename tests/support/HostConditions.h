#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

/**
    What a host may throw at the plug-in: rate, block size, how blocks are cut, the plug-in's own
    settings and the precision of the audio callback. Shared by the tests that drive the
    processor directly and those that load the built binaries.
*/
namespace robustness
{

inline const std::vector<double> sampleRates{ 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
inline const std::vector<int> blockSizes{ 1, 7, 64, 511, 512, 4096, 8192 };
inline const std::vector<const char*> topologyNames{ "Forward", "Feedback", "SideChain" };
constexpr int numOrders = 6;

/** One host set-up. `blockSize` is what the host announces in prepareToPlay; with
    `varyingBlocks` every block has a different size between 0 and that. */
struct HostCondition
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool varyingBlocks = false;
    int topology = 0;
    bool linearPhase = false;
    int order = 0;
    bool sidechain = false;
    bool doublePrecision = true;
    bool midSide = false;
};

/** A readable test name, e.g. "r44100_b512_varying_SideChain_FIR_o3_sc_f32_MS". */
inline std::string nameOf (const HostCondition& c)
{
    return "r" + std::to_string ((int) c.sampleRate) + "_b" + std::to_string (c.blockSize) + (c.varyingBlocks ? "_varying_" : "_fixed_")
           + topologyNames[(size_t) c.topology] + (c.linearPhase ? "_FIR" : "_IIR") + "_o" + std::to_string (c.order)
           + (c.sidechain ? "_sc" : "_nosc") + (c.doublePrecision ? "_f64" : "_f32") + (c.midSide ? "_MS" : "_LR");
}

inline std::ostream& operator<< (std::ostream& stream, const HostCondition& c)
{
    return stream << nameOf (c);
}

/**
    A covering array of strength 2: rows of value indices, one per dimension of the given sizes,
    such that every pair of values of every two dimensions meets in some row. Greedy: each row
    starts from a pair that is still missing and fills the other dimensions with the value that
    covers the most missing pairs. Deterministic.
*/
inline std::vector<std::vector<int>> allPairs (const std::vector<int>& sizes)
{
    const auto numDimensions = sizes.size();

    // missing[i][j][a * sizes[j] + b]: the pair (value a of dimension i, value b of dimension j), i < j.
    std::vector<std::vector<std::vector<char>>> missing (numDimensions, std::vector<std::vector<char>> (numDimensions));
    size_t numMissing = 0;
    for (size_t i = 0; i < numDimensions; ++i)
        for (size_t j = i + 1; j < numDimensions; ++j)
        {
            missing[i][j].assign ((size_t) (sizes[i] * sizes[j]), 1);
            numMissing += missing[i][j].size();
        }

    auto isMissing = [&] (size_t i, int a, size_t j, int b)
    {
        if (i > j)
        {
            std::swap (i, j);
            std::swap (a, b);
        }
        return missing[i][j][(size_t) (a * sizes[j] + b)] != 0;
    };

    std::vector<std::vector<int>> rows;

    while (numMissing > 0)
    {
        // The first missing pair seeds the row.
        std::vector<int> row (numDimensions, -1);
        [&]
        {
            for (size_t i = 0; i < numDimensions; ++i)
                for (size_t j = i + 1; j < numDimensions; ++j)
                    for (size_t k = 0; k < missing[i][j].size(); ++k)
                        if (missing[i][j][k] != 0)
                        {
                            row[i] = (int) k / sizes[j];
                            row[j] = (int) k % sizes[j];
                            return;
                        }
        }();

        for (size_t d = 0; d < numDimensions; ++d)
        {
            if (row[d] >= 0)
                continue;

            int best = 0;
            int bestGain = -1;
            for (int v = 0; v < sizes[d]; ++v)
            {
                int gain = 0;
                for (size_t e = 0; e < numDimensions; ++e)
                    if (e != d && row[e] >= 0 && isMissing (d, v, e, row[e]))
                        ++gain;
                if (gain > bestGain)
                {
                    bestGain = gain;
                    best = v;
                }
            }
            row[d] = best;
        }

        for (size_t i = 0; i < numDimensions; ++i)
            for (size_t j = i + 1; j < numDimensions; ++j)
            {
                auto& flag = missing[i][j][(size_t) (row[i] * sizes[j] + row[j])];
                numMissing -= (size_t) flag;
                flag = 0;
            }

        rows.push_back (std::move (row));
    }

    return rows;
}

/** The sizes of the dimensions of HostCondition, in declaration order. */
inline std::vector<int> conditionDimensions()
{
    return { (int) sampleRates.size(), (int) blockSizes.size(), 2, (int) topologyNames.size(), 2, numOrders, 2, 2, 2 };
}

inline HostCondition conditionFromRow (const std::vector<int>& row)
{
    HostCondition c;
    c.sampleRate = sampleRates[(size_t) row[0]];
    c.blockSize = blockSizes[(size_t) row[1]];
    c.varyingBlocks = row[2] == 1;
    c.topology = row[3];
    c.linearPhase = row[4] == 1;
    c.order = row[5];
    c.sidechain = row[6] == 1;
    c.doublePrecision = row[7] == 1;
    c.midSide = row[8] == 1;
    return c;
}

/** Every value of every dimension, and every pair of them, in some condition. */
inline std::vector<HostCondition> pairwiseConditions()
{
    std::vector<HostCondition> conditions;
    for (const auto& row : allPairs (conditionDimensions()))
        conditions.push_back (conditionFromRow (row));
    return conditions;
}

/** The block sizes a host uses for `length` samples: all equal to the announced size, or, when
    varying, a different size for every block between 0 and the announced size, starting with the
    largest and with empty and one-sample blocks among them. */
inline std::vector<int> blockSchedule (const HostCondition& c, int length, unsigned seed = 1)
{
    std::vector<int> schedule;
    std::minstd_rand random (seed);
    std::uniform_int_distribution<int> anySize (0, c.blockSize);
    const std::array<int, 3> specials{ c.blockSize, 0, 1 };

    for (int done = 0; done < length;)
    {
        auto n = c.blockSize;
        if (c.varyingBlocks)
            n = schedule.size() < specials.size() ? specials[schedule.size()] : anySize (random);

        n = std::min (n, length - done);
        schedule.push_back (n);
        done += n;
    }

    return schedule;
}

/** Audio per condition: a tenth of a second, but at least four announced blocks. */
inline int lengthFor (const HostCondition& c)
{
    return std::max ((int) (0.1 * c.sampleRate), 4 * c.blockSize);
}

/**
    Music-like test audio at any rate: a burst of a low tone and noise every 50 ms (offset per
    channel), over a quiet low tone and a mid tone, peaking near -1 dBFS and falling to about
    -35 dB between bursts. Channels 2 and 3 (the side chain) get bursts at another tempo.
*/
inline juce::AudioBuffer<double> makeMusic (int numChannels, int length, double sampleRate, int seed = 3)
{
    juce::AudioBuffer<double> music (numChannels, length);
    juce::Random random (seed);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto period = c < 2 ? 0.050 : 0.033;
        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto sinceBurst = std::fmod (t + 0.005 * c, period);
            const auto burst = 0.3 + 0.7 * std::exp (-sinceBurst / 0.02);
            const auto tone = 0.05 * std::sin (twoPi * (110.0 + 55.0 * c) * t) + 0.02 * std::sin (twoPi * 1870.0 * t + c);
            const auto noise = random.nextDouble() - 0.5;
            music.setSample (c, i, burst * (0.6 * std::sin (twoPi * 80.0 * sinceBurst + 0.5) + 0.6 * noise) + tone);
        }
    }

    return music;
}

/** The largest magnitude in the first two channels. */
inline double peakOf (const juce::AudioBuffer<double>& buffer)
{
    double peak = 0.0;
    for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
    {
        const auto range = buffer.findMinMax (c, 0, buffer.getNumSamples());
        peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
    }
    return peak;
}

} // namespace robustness

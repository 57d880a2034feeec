// Legal but extreme settings that drive the gain far beyond any useful range: a curve that
// expands above its highest knot (tangent above 1) fed back into its own detector, and maximal
// expansion with both gains at +48 dB. Whatever such a curve sounds like, the host must never
// receive a non-finite sample: many hosts mute or unload a plug-in that sends one, and inside
// the filters and the envelope it would stay.

#include "PluginProcessor.h"

#include "ParameterIds.h"
#include "PlainValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace ids = testsupport::ids;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct ExtremeSetting
{
    std::string name;
    int topology;
    float highestKnotTangent;
    float gainsDb;
    bool doublePrecision;
};

void PrintTo (const ExtremeSetting& setting, std::ostream* os)
{
    *os << setting.name;
}

class RunawayGain : public ::testing::TestWithParam<ExtremeSetting>
{
protected:
    void set (const juce::String& id, float plainValue) { testsupport::setPlain (processor, id, plainValue); }

    /** Half a second of a 1 kHz sine at -6 dBFS, above the highest default knot (-16.7 dB);
        returns how many output samples were not finite. */
    template <typename Sample>
    int countNonFiniteOutput()
    {
        juce::MidiBuffer midi;
        int nonFinite = 0;

        for (int start = 0; start < (int) sampleRate / 2; start += blockSize)
        {
            juce::AudioBuffer<Sample> block (processor.getTotalNumInputChannels(), blockSize);

            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, (Sample) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (start + i) / sampleRate)));

            processor.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (!std::isfinite (block.getSample (c, i)))
                        ++nonFinite;
        }

        return nonFinite;
    }

    VelmoraAudioProcessor processor;
};
} // namespace

// Unbounded, the Feedback topology with an expanding curve ran away to infinity (and NaN) within
// half a second, and a large finite double result became infinite in the single-precision entry.
TEST_P (RunawayGain, outputStaysFinite)
{
    const auto& setting = GetParam();

    // Knot 7 is the highest of the default curve.
    set (ids::topology, (float) setting.topology);
    set (ids::knot (ids::tangent, 7, 0), setting.highestKnotTangent);
    set (ids::channel (ids::inputGain, 0), setting.gainsDb);
    set (ids::channel (ids::outputGain, 0), setting.gainsDb);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto nonFinite = setting.doublePrecision ? countNonFiniteOutput<double>() : countNonFiniteOutput<float>();
    EXPECT_EQ (nonFinite, 0);
}

INSTANTIATE_TEST_SUITE_P (Settings, RunawayGain, ::testing::Values (ExtremeSetting{ "feedbackExpandingAboveTheHighestKnot", 1, 5.0f, 0.0f, true }, ExtremeSetting{ "feedbackExpandingAboveTheHighestKnotInSinglePrecision", 1, 5.0f, 0.0f, false }, ExtremeSetting{ "forwardMaximalExpansionAndGainsInSinglePrecision", 0, 20.0f, 48.0f, false }), [] (const auto& paramInfo)
                          { return paramInfo.param.name; });

#include "PluginProcessor.h"

#include "ParameterIds.h"
#include "PlainValues.h"
#include "ProcessorState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ids = testsupport::ids;

namespace
{
using testsupport::allValues;
using testsupport::chunkOf;
using testsupport::saveState;
using testsupport::setPlain;

float getPlain (VelmoraAudioProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.parameters.apvts->getParameter (id);

    if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        return floatParameter->get();

    return parameter->convertFrom0to1 (parameter->getValue());
}

// A processor whose values all differ from the defaults, so that a restore that resets them shows.
class StateTest : public ::testing::Test
{
protected:
    VelmoraAudioProcessor processor;

    void SetUp() override
    {
        setPlain (processor, ids::midSide, 1.0f);
        setPlain (processor, ids::topology, 2.0f);
        setPlain (processor, ids::oversampling, 3.0f);
        setPlain (processor, ids::channel (ids::inputGain, 1), -7.25f);
        setPlain (processor, ids::linkSwitch (ids::wet), 0.0f);
        setPlain (processor, ids::channel (ids::attack, 0), 3.5f);
        setPlain (processor, ids::channel (ids::metric, 1), 1.0f);
        setPlain (processor, ids::knot (ids::x, 3, 1), -70.5f);
        setPlain (processor, ids::knotEnabled (1), 1.0f);
        setPlain (processor, ids::knot (ids::smoothness, 8, 0), 0.25f);
    }
};
} // namespace

TEST_F (StateTest, RoundTripRestoresEveryChangedValue)
{
    const auto saved = saveState (processor);
    const auto expected = allValues (processor);

    VelmoraAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (allValues (restored), expected);
    EXPECT_EQ (getPlain (restored, ids::channel (ids::inputGain, 1)), -7.25f);
    EXPECT_EQ (getPlain (restored, ids::knot (ids::x, 3, 1)), -70.5f);
    EXPECT_EQ (getPlain (restored, ids::topology), 2.0f);
}

TEST_F (StateTest, StateIsTheParameterTreeAsXml)
{
    const auto saved = saveState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VELMORA-PARAMETERS"));
    EXPECT_EQ (xml->getNumChildElements(), processor.getParameters().size());
    EXPECT_EQ (xml->getNumAttributes(), 0);

    auto* entry = xml->getChildByAttribute ("id", "Attack_ch0");
    ASSERT_NE (entry, nullptr);
    EXPECT_FLOAT_EQ ((float) entry->getDoubleAttribute ("value"), 3.5f);
}

TEST_F (StateTest, ChunksThatAreNotOurTreeChangeNothing)
{
    const auto before = allValues (processor);
    const auto valid = saveState (processor);

    std::mt19937 random (1234);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random();

    // The framework's magic number followed by a length far beyond the data.
    juce::MemoryBlock lyingHeader (valid.getData(), 16);
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);

    juce::XmlElement otherTree ("OTHER-PLUGIN");
    otherTree.createNewChildElement ("PARAM")->setAttribute ("id", "Mid-Side");
    const auto otherRoot = chunkOf (otherTree);

    const auto plainXml = processor.parameters.apvts->copyState().createXml()->toString();

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };

    const std::vector<Case> cases{
        { "empty", {} },
        { "one byte", juce::MemoryBlock (1, true) },
        { "random bytes", noise },
        { "lying header", lyingHeader },
        { "truncated", truncated },
        { "another root tag", otherRoot },
        { "xml without the binary wrapper", juce::MemoryBlock (plainXml.toRawUTF8(), plainXml.getNumBytesAsUTF8()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (allValues (processor), before);
    }

    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (allValues (processor), before);
}

// Text between the elements has no place in the tree; the values around it are restored.
TEST_F (StateTest, TextInsideTheChunkIsIgnored)
{
    const auto expected = allValues (processor);
    auto xml = processor.parameters.apvts->copyState().createXml();
    xml->addTextElement ("top-level text");
    xml->getFirstChildElement()->addTextElement ("text inside an entry");
    xml->getChildElement (3)->createNewChildElement ("NESTED")->addTextElement ("deeper text");
    const auto chunk = chunkOf (*xml);

    VelmoraAudioProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (allValues (restored), expected);
    EXPECT_EQ (getPlain (restored, ids::knot (ids::x, 3, 1)), -70.5f);
}

namespace
{
std::vector<float> defaultValues (VelmoraAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getDefaultValue());
    return values;
}
} // namespace

// A partial chunk is a complete state: the framework gives missing parameters their defaults.
TEST_F (StateTest, UnknownIdsAreIgnoredAndMissingIdsTakeTheirDefaults)
{
    juce::XmlElement xml ("VELMORA-PARAMETERS");
    auto* known = xml.createNewChildElement ("PARAM");
    known->setAttribute ("id", "Release_ch0");
    known->setAttribute ("value", 150.0);
    auto* unknown = xml.createNewChildElement ("PARAM");
    unknown->setAttribute ("id", "No-Such-Parameter");
    unknown->setAttribute ("value", 0.5);

    auto expected = defaultValues (processor);
    expected[(size_t) processor.parameters.gammaEnv.release.channelParameters[0]->getParameterIndex()] = processor.parameters.gammaEnv.release.channelParameters[0]->convertTo0to1 (150.0f);

    const auto chunk = chunkOf (xml);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (allValues (processor), expected);
    EXPECT_EQ (getPlain (processor, ids::channel (ids::release, 0)), 150.0f);
    EXPECT_EQ (getPlain (processor, ids::channel (ids::inputGain, 1)), 0.0f);
}

// Out-of-range numbers are clamped by the framework; text that is not a finite number is
// dropped, so those parameters take their defaults instead of NaN.
TEST_F (StateTest, OutOfRangeAndNonNumericValuesNeverLeaveTheRange)
{
    juce::XmlElement xml ("VELMORA-PARAMETERS");
    const std::vector<std::pair<const char*, juce::String>> entries{
        { "Attack_ch0", "1e9" },
        { "Input-Gain_ch0", "-1e9" },
        { "Release_ch1", "nan" },
        { "Wet_ch0", "inf" },
        { "Stereo-Link", "loud" },
        // Exponents too long for the framework's own parser: underflow to 0, overflow to inf.
        { "Release_ch0", "5e-4581689450" },
        { "Attack-Delay_ch1", "1.5e+4581689450" },
        { "Output-Gain_ch1", "-1.25e1" },
    };

    for (const auto& [id, value] : entries)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    const auto chunk = chunkOf (xml);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

    for (auto* parameter : processor.getParameters())
    {
        SCOPED_TRACE (parameter->getName (100));
        const auto value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, 0.0f);
        EXPECT_LE (value, 1.0f);
    }

    EXPECT_FLOAT_EQ (getPlain (processor, "Attack_ch0"), 2000.0f);
    EXPECT_FLOAT_EQ (getPlain (processor, "Input-Gain_ch0"), -48.0f);
    EXPECT_EQ (getPlain (processor, "Release_ch1"), 200.0f);
    EXPECT_EQ (getPlain (processor, "Wet_ch0"), 100.0f);
    EXPECT_EQ (getPlain (processor, "Stereo-Link"), 50.0f);
    const auto* release = processor.parameters.apvts->getParameter ("Release_ch0");
    EXPECT_EQ (getPlain (processor, "Release_ch0"), release->convertFrom0to1 (0.0f));
    const auto* delay = processor.parameters.apvts->getParameter ("Attack-Delay_ch1");
    EXPECT_EQ (getPlain (processor, "Attack-Delay_ch1"), delay->convertFrom0to1 (delay->getDefaultValue()));
    EXPECT_EQ (getPlain (processor, "Output-Gain_ch1"), -12.5f);
}

namespace
{

/** X, Y, Tangent and Smoothness of every knot and channel, as the engine reads them. */
std::vector<float> knotValues (VelmoraAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto& knot : processor.parameters.spline->knotParameters)
        for (auto& channel : knot.channelKnotParameters)
            for (auto* parameter : { channel.x, channel.y, channel.tangent, channel.smoothness })
                values.push_back (parameter->get());
    return values;
}

/** Processes two seconds of a swept sine through all eight knots in blocks of 512. */
std::vector<double> render (VelmoraAudioProcessor& processor)
{
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    std::vector<double> output;
    juce::AudioBuffer<double> buffer (processor.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < 96000; start += 512)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
        {
            // From -96 dB to 0 dB over the two seconds: the level crosses every knot.
            const auto t = (double) (start + i) / 48000.0;
            const auto x = std::pow (10.0, (48.0 * t - 96.0) / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 500.0 * t);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.5 * x);
        }
        processor.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        output.insert (output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 512);
    }
    return output;
}
} // namespace

// The default knots are used with the same bits by a fresh instance, by a fresh instance that
// restored a fresh instance's state, and by one whose knots were moved before that restore.
TEST (KnotDefaults, FreshRestoredAndMovedThenRestoredInstancesUseTheSameKnots)
{
    VelmoraAudioProcessor fresh;
    // Every knot in the curve, with a slope that makes the curve bend at its X and Y.
    for (int knot = 1; knot <= 8; ++knot)
    {
        setPlain (fresh, ids::knotEnabled (knot), 1.0f);
        setPlain (fresh, ids::knot ("Tangent", knot, 0), 0.5f);
    }
    setPlain (fresh, ids::smoothingTime, 0.0f);
    const auto state = saveState (fresh);

    VelmoraAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    VelmoraAudioProcessor moved;
    for (int knot = 1; knot <= 8; ++knot)
        for (int channel = 0; channel < 2; ++channel)
        {
            setPlain (moved, ids::knot ("X", knot, channel), -90.0f + 11.0f * (float) knot + (float) channel);
            setPlain (moved, ids::knot ("Y", knot, channel), -80.0f + 9.0f * (float) knot);
            setPlain (moved, ids::knot ("Tangent", knot, channel), 2.0f);
            setPlain (moved, ids::knot ("Smoothness", knot, channel), 0.3f);
        }
    moved.setStateInformation (state.getData(), (int) state.getSize());

    const auto expected = knotValues (fresh);
    ASSERT_EQ (expected.size(), 64u);
    // Bit for bit: the floats compare equal and none of them is NaN.
    EXPECT_EQ (knotValues (restored), expected);
    EXPECT_EQ (knotValues (moved), expected);

    // Each value is one the parameter can hold, so that a host and a saved session keep it.
    auto& spline = *fresh.parameters.spline;
    for (auto& knot : spline.knotParameters)
        for (auto& channel : knot.channelKnotParameters)
        {
            EXPECT_EQ (channel.x->get(), spline.rangeX.snapToLegalValue (channel.x->get()));
            EXPECT_EQ (channel.y->get(), spline.rangeY.snapToLegalValue (channel.y->get()));
        }

    const auto reference = render (fresh);
    EXPECT_EQ (render (restored), reference);
    EXPECT_EQ (render (moved), reference);
}

// A chunk whose every value is text that is not a finite number: each is treated as missing, so
// every parameter takes its default and the sound stays finite.
TEST_F (StateTest, AChunkWhoseEveryValueIsNotAFiniteNumberRestoresTheDefaultsAndPlaysFinite)
{
    VelmoraAudioProcessor fresh;
    const auto defaults = allValues (fresh);
    processor.prepareToPlay (48000.0, 256);

    for (const auto* text : { "nan", "-nan", "NaN", "inf", "-inf", "infinity", "1e999", "-1e999", "", "abc", "12,5", "0.5 s" })
    {
        SCOPED_TRACE (text);
        setPlain (processor, ids::channel (ids::attack, 0), 3.5f);

        juce::XmlElement xml ("VELMORA-PARAMETERS");
        for (auto* parameter : processor.getParameters())
        {
            auto* child = xml.createNewChildElement ("PARAM");
            child->setAttribute ("id", dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID);
            child->setAttribute ("value", text);
        }

        const auto chunk = chunkOf (xml);
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (allValues (processor), defaults);

        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, 0.9f * std::sin (0.05f * (float) i));

        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }
}

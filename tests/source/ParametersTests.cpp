/*
 * Pins down the plug-in's parameters as a host meets them and checks that bad input leaves them
 * usable. Two functions build tables of expected rows, which one test compares with a fresh
 * processor index by index, so a parameter added, moved or renamed fails until its table follows.
 * Further tests check ID lengths, the default curve, the typed pointers and the logarithmic
 * frequencies. The HostileValues fixture sends non-finite, out-of-range and unreadable input to
 * one processor and keeps a second with the same settings for comparing the sound.
 */
#include "PluginProcessor.h"

#include "ProcessorState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Tells the comparison which JUCE class to expect. The last two both mean AudioParameterFloat;
// switching marks an on/off value kept as a float from 0 to 1 in steps of 1.
enum class Kind
{
    boolean,
    choice,
    floating,
    switching
};

// One row of the expected list. The member defaults describe a boolean that starts off, so such a
// row needs only its ID and kind.
struct Expected
{
    juce::String id;
    Kind kind;
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.0f;
    float defaultValue = 0.0f; // plain value; the index for choices
    juce::StringArray choices = {};
};

// Adds the three rows of a per-channel setting in host order: its link switch, on by default, then
// both channels with the same range and default. The order counts, since rows are matched by
// index.
void addLinkable (std::vector<Expected>& table, const juce::String& id, float min, float max, float step, float defaultValue)
{
    table.push_back ({ id + "_is_linked", Kind::switching, 0.0f, 1.0f, 1.0f, 1.0f });
    table.push_back ({ id + "_ch0", Kind::floating, min, max, step, defaultValue });
    table.push_back ({ id + "_ch1", Kind::floating, min, max, step, defaultValue });
}

// The host-visible parameter list, in host order.
std::vector<Expected> expectedParameters()
{
    std::vector<Expected> table;
    table.push_back ({ "Mid-Side", Kind::boolean });
    table.push_back ({ "Smoothing-Time", Kind::floating, 0.0f, 500.0f, 1.0f, 50.0f });
    table.push_back ({ "Topology", Kind::choice, 0.0f, 2.0f, 1.0f, 0.0f, { "Forward", "Feedback", "SideChain" } });
    table.push_back ({ "Oversampling", Kind::choice, 0.0f, 5.0f, 1.0f, 0.0f, { "1x", "2x", "4x", "8x", "16x", "32x" } });
    table.push_back ({ "Linear-Phase-Oversampling", Kind::switching, 0.0f, 1.0f, 1.0f, 0.0f });
    addLinkable (table, "Input-Gain", -48.0f, 48.0f, 0.01f, 0.0f);
    addLinkable (table, "Output-Gain", -48.0f, 48.0f, 0.01f, 0.0f);
    addLinkable (table, "Wet", 0.0f, 100.0f, 1.0f, 100.0f);
    addLinkable (table, "Attack", 0.1f, 2000.0f, 0.01f, 20.0f);
    addLinkable (table, "Release", 1.0f, 2000.0f, 0.01f, 200.0f);
    addLinkable (table, "Attack-Delay", 0.0f, 25.0f, 0.01f, 0.0f);
    addLinkable (table, "Release-Delay", 0.0f, 25.0f, 0.01f, 0.0f);
    // Written out by hand because addLinkable makes floating rows, while these channels are
    // choices.
    table.push_back ({ "Metric_is_linked", Kind::switching, 0.0f, 1.0f, 1.0f, 1.0f });
    table.push_back ({ "Metric_ch0", Kind::choice, 0.0f, 1.0f, 1.0f, 0.0f, { "Peak", "RMS" } });
    table.push_back ({ "Metric_ch1", Kind::choice, 0.0f, 1.0f, 1.0f, 0.0f, { "Peak", "RMS" } });
    table.push_back ({ "Stereo-Link", Kind::floating, 0.0f, 100.0f, 1.0f, 50.0f });

    // Each knot adds ten rows: two switches, and four values for each of two channels. Eight knots
    // give 80, which with the 30 rows above makes the 110 that the test asserts.
    for (int n = 1; n <= 8; ++n)
    {
        const auto k = "_k" + juce::String (n);
        // Knots 4 to 7 start switched on, the other four off.
        const auto enabled = n >= 4 && n <= 7;
        // Single precision, as the knots are spread: -96 + 102 * (n / 9).
        const auto position = -96.0f + 102.0f * ((float) n / 9.0f);

        table.push_back ({ "enabled" + k, Kind::switching, 0.0f, 1.0f, 1.0f, enabled ? 1.0f : 0.0f });
        table.push_back ({ "linked" + k, Kind::switching, 0.0f, 1.0f, 1.0f, 1.0f });

        for (auto channel : { "_ch0", "_ch1" })
        {
            // X and Y share one default, which puts the knot on the identity line. For knot 3 both
            // are -96 + 102 * 3 / 9 = -62.
            table.push_back ({ "X" + k + channel, Kind::floating, -96.0f, 6.0f, 0.01f, position });
            table.push_back ({ "Y" + k + channel, Kind::floating, -96.0f, 6.0f, 0.01f, position });
            table.push_back ({ "Tangent" + k + channel, Kind::floating, -20.0f, 20.0f, 0.01f, 1.0f });
            table.push_back ({ "Smoothness" + k + channel, Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f });
        }
    }

    return table;
}

// The side chain's, appended after those.
std::vector<Expected> appendedParameters()
{
    std::vector<Expected> table;
    const juce::StringArray slopes{ "Off", "12 dB/oct", "24 dB/oct", "36 dB/oct" };
    // The counterpart of addLinkable for choices: the same three rows, but the channels pick from
    // the slopes, with index 0, "Off", as the default.
    const auto addSlope = [&] (const juce::String& id)
    {
        table.push_back ({ id + "_is_linked", Kind::switching, 0.0f, 1.0f, 1.0f, 1.0f });
        table.push_back ({ id + "_ch0", Kind::choice, 0.0f, 3.0f, 1.0f, 0.0f, slopes });
        table.push_back ({ id + "_ch1", Kind::choice, 0.0f, 3.0f, 1.0f, 0.0f, slopes });
    };

    // Frequencies move on a logarithmic range without a step.
    addSlope ("Sidechain-HP-Slope");
    // The step of 0 leaves no tolerance for the default in the comparison, which allows half a
    // step.
    addLinkable (table, "Sidechain-HP-Cutoff", 10.0f, 20000.0f, 0.0f, 10.0f);
    addSlope ("Sidechain-LP-Slope");
    addLinkable (table, "Sidechain-LP-Cutoff", 10.0f, 20000.0f, 0.0f, 20000.0f);
    table.push_back ({ "Sidechain-Listen", Kind::switching, 0.0f, 1.0f, 1.0f, 0.0f });
    table.push_back ({ "Lookahead", Kind::floating, 0.0f, 20.0f, 0.01f, 0.0f });
    return table;
}

// Gives null when the parameter at that index is not a ranged one, so the caller must check before
// using it.
juce::RangedAudioParameter* parameterAt (VelmoraAudioProcessor& processor, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}
} // namespace

TEST (Parameters, HostSeesEveryParameterInOrderWithItsKindRangeAndDefault)
{
    VelmoraAudioProcessor processor;
    auto table = expectedParameters();

    // The first 110 keep their indices; the side chain's come after them.
    ASSERT_EQ (table.size(), 110u);
    const auto appended = appendedParameters();
    table.insert (table.end(), appended.begin(), appended.end());
    // A different count ends the test here, before the loop looks up the processor's parameters by
    // the table's indices. With the 14 appended rows, 124 are expected.
    ASSERT_EQ (processor.getParameters().size(), (int) table.size());

    for (size_t index = 0; index < table.size(); ++index)
    {
        const auto& expected = table[index];
        SCOPED_TRACE (juce::String ((int) index) + " " + expected.id);

        auto* parameter = parameterAt (processor, (int) index);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterIndex(), (int) index);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.id);
        EXPECT_TRUE (parameter->getLabel().isEmpty());

        switch (expected.kind)
        {
            case Kind::boolean:
            {
                auto* boolParameter = dynamic_cast<juce::AudioParameterBool*> (parameter);
                ASSERT_NE (boolParameter, nullptr);
                // The row holds its default as a float, so anything but 0 reads as on.
                EXPECT_EQ (boolParameter->get(), expected.defaultValue != 0.0f);
                break;
            }
            case Kind::choice:
            {
                auto* choiceParameter = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                ASSERT_NE (choiceParameter, nullptr);
                EXPECT_EQ (choiceParameter->choices, expected.choices);
                EXPECT_EQ (choiceParameter->getIndex(), (int) expected.defaultValue);
                break;
            }
            case Kind::floating:
            case Kind::switching:
            {
                auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter);
                ASSERT_NE (floatParameter, nullptr);
                // Start, end, step and skew are compared exactly. The logarithmic frequencies must
                // report a skew of 1 as well, so their curve has to come from something other than
                // the skew.
                const auto& range = floatParameter->range;
                EXPECT_EQ (range.start, expected.min);
                EXPECT_EQ (range.end, expected.max);
                EXPECT_EQ (range.interval, expected.step);
                EXPECT_EQ (range.skew, 1.0f);
                EXPECT_FALSE (range.symmetricSkew);
                // Defaults sit on the step (knot 1's -84.6667 is -84.67); knots 3 and 6 lie there
                // exactly.
                EXPECT_EQ (parameter->getDefaultValue(), range.convertTo0to1 (range.snapToLegalValue (expected.defaultValue)));
                // Half a step allows for the snapping: -84.6667 and -84.67 differ by about 0.0033,
                // within the 0.005 allowed.
                EXPECT_NEAR (floatParameter->get(), expected.defaultValue, expected.step * 0.5f);
                break;
            }
        }
    }
}

// Hosts and plug-in formats keep 31 characters of an ID at most; beyond them two IDs could
// read as one, and JUCE's own check fails in every build with assertions.
TEST (Parameters, EveryIdFitsTheThirtyOneCharactersHostsKeep)
{
    VelmoraAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withId, nullptr);
        // The "_is_linked" ending takes ten characters, which leaves 21 for the base name of a
        // linkable setting. Sidechain-HP-Cutoff_is_linked, among the longest in the tables, has
        // 29.
        EXPECT_LE (withId->getParameterID().length(), 31) << withId->getParameterID();
    }
}

TEST (Parameters, DefaultKnotsLieOnTheIdentityLine)
{
    VelmoraAudioProcessor processor;
    auto& spline = *processor.parameters.spline;

    ASSERT_EQ (spline.knotParameters.size(), 8u);
    // The array counts from 0, so index 2 is knot 3, at -96 + 102 * 3 / 9 = -62, and index 5 is
    // knot 6, at -96 + 102 * 6 / 9 = -28.
    EXPECT_EQ (spline.knotParameters[2].channelKnotParameters[0].x->get(), -62.0f);
    EXPECT_EQ (spline.knotParameters[5].channelKnotParameters[0].x->get(), -28.0f);

    for (auto& knot : spline.knotParameters)
        for (auto& channel : knot.channelKnotParameters)
        {
            EXPECT_EQ (channel.x->get(), channel.y->get());
            EXPECT_EQ (channel.tangent->get(), 1.0f);
        }

    // The fixed knot has no row in the host's list. It sits at the low end of the X and Y ranges,
    // on the same identity line as the others.
    ASSERT_EQ (spline.fixedKnots.size(), 1u);
    EXPECT_EQ (spline.fixedKnots[0].x, -96.0f);
    EXPECT_EQ (spline.fixedKnots[0].y, -96.0f);
    EXPECT_EQ (spline.fixedKnots[0].tangent, 1.0f);
    EXPECT_EQ (spline.fixedKnots[0].smoothness, 1.0f);
    // Knots 4 to 7, which start switched on, plus the fixed one.
    EXPECT_EQ (spline.getNumActiveKnots(), 5);
}

TEST (Parameters, TypedPointersReachTheParametersOfTheirIds)
{
    VelmoraAudioProcessor processor;
    auto& p = processor.parameters;
    auto& tree = *p.apvts;

    // A sample across the groups that mixes link switches with both channels, so that a pointer
    // wired to the wrong channel or setting shows up.
    const std::vector<std::pair<juce::RangedAudioParameter*, juce::String>> pointers{
        { p.midSide, "Mid-Side" },
        { p.topology, "Topology" },
        { p.inputGain.linked.floatParameter, "Input-Gain_is_linked" },
        { p.inputGain.channelParameters[1], "Input-Gain_ch1" },
        { p.outputGain.channelParameters[0], "Output-Gain_ch0" },
        { p.wet.channelParameters[1], "Wet_ch1" },
        { p.gammaEnv.attack.channelParameters[0], "Attack_ch0" },
        { p.gammaEnv.release.channelParameters[1], "Release_ch1" },
        { p.gammaEnv.attackDelay.channelParameters[0], "Attack-Delay_ch0" },
        { p.gammaEnv.releaseDelay.linked.floatParameter, "Release-Delay_is_linked" },
        { p.gammaEnv.metric.channelParameters[1], "Metric_ch1" },
        { p.stereoLink, "Stereo-Link" },
        { p.smoothingTime, "Smoothing-Time" },
        { p.oversampling.order, "Oversampling" },
        { p.oversampling.linearPhase.floatParameter, "Linear-Phase-Oversampling" },
        { p.spline->knotParameters[7].enabled.floatParameter, "enabled_k8" },
        { p.spline->knotParameters[0].linked.floatParameter, "linked_k1" },
        { p.spline->knotParameters[3].channelKnotParameters[1].smoothness, "Smoothness_k4_ch1" },
    };

    for (const auto& [pointer, id] : pointers)
    {
        SCOPED_TRACE (id);
        // Compares addresses, so a different parameter with equal values would not pass.
        EXPECT_EQ (pointer, tree.getParameter (id));
    }

    // The switch lives in the float member, matching its switching kind in the table, and the
    // boolean member stays null.
    EXPECT_EQ (p.oversampling.linearPhase.boolParameter, nullptr);
    // A tree's type becomes the root tag when it is written as XML, so this name is part of the
    // saved format.
    EXPECT_EQ (tree.state.getType().toString(), "VELMORA-PARAMETERS");
}

namespace
{
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

const std::vector<float> nonFiniteValues{ nan, -nan, infinity, -infinity };

using testsupport::allValues;

/** A processor whose parameters all sit away from their defaults, on legal values, and which
    has been prepared to play. */
class HostileValues : public ::testing::Test
{
protected:
    HostileValues()
    {
        // Both processors get the same settings, and the tests send hostile input to the first
        // alone. The second then shows what the sound must be.
        for (auto* instance : { &processor, &reference })
        {
            // Knots stay switched on and linked, so that every knot value reaches the sound.
            for (auto* parameter : instance->getParameters())
            {
                const auto name = parameter->getName (100);

                if (name.startsWith ("enabled") || name.startsWith ("linked"))
                    continue;

                // A parameter with two steps is flipped away from its default; the rest are set to
                // 0.37 of their normalised range.
                parameter->setValueNotifyingHost (parameter->getNumSteps() == 2 ? 1.0f - parameter->getDefaultValue() : 0.37f);
            }

            instance->prepareToPlay (48000.0, 256);
        }

        // Read back after the settings are made, so it holds what the parameters really keep, even
        // where that is not exactly 0.37.
        before = allValues (processor);
    }

    /** The next block of a decaying, changing signal through both processors. */
    void processBoth()
    {
        // Four channels go in, but only the first two are checked as output.
        juce::AudioBuffer<float> buffer (4, 256);
        juce::AudioBuffer<float> referenceBuffer (4, 256);
        juce::MidiBuffer midi;

        // Each channel runs at its own multiple of the base frequency, and the block count carries
        // the phase on: block 1 starts at sample 256, right after the last sample of block 0.
        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, 0.8f * std::sin (0.01f * (float) (block * 256 + i) * (float) (channel + 1)));

        // Copied before processing, because processBlock overwrites its buffer in place.
        referenceBuffer.makeCopyOf (buffer);
        processor.processBlock (buffer, midi);
        reference.processBlock (referenceBuffer, midi);
        ++block;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
            {
                // A failed ASSERT leaves only this function; the calling test goes on.
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << "channel " << channel << " sample " << i;
                // The hostile values never took effect: the same sound, bit for bit.
                ASSERT_EQ (buffer.getSample (channel, i), referenceBuffer.getSample (channel, i)) << "channel " << channel << " sample " << i;
            }
    }

    VelmoraAudioProcessor processor;
    VelmoraAudioProcessor reference;
    std::vector<float> before;
    // Counts the blocks played through both processors. They must play the same blocks in step, or
    // their internal histories would differ and the exact comparison would fail.
    int block = 0;
};
} // namespace

// Every format's automation ends in setValue (VST2, VST3, the state restore, the attachments);
// the LV2 client converts a host's plain value through the range first.
TEST_F (HostileValues, aValueThatIsNotFiniteLeavesEachParameterExactlyAsItWas)
{
    const auto& parameters = processor.getParameters();

    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);

        // Each value goes in twice, through setValue alone and through the call that also notifies
        // the host, and neither may move the parameter.
        for (const auto value : nonFiniteValues)
        {
            SCOPED_TRACE (parameter->getName (100) + " = " + juce::String (value));
            parameter->setValue (value);
            EXPECT_EQ (parameter->getValue(), before[(size_t) index]);
            parameter->setValueNotifyingHost (value);
            EXPECT_EQ (parameter->getValue(), before[(size_t) index]);
            // The LV2 client's path: plain value, then the normalised one if it differs.
            EXPECT_EQ (parameter->convertTo0to1 (value), before[(size_t) index]);
            // The range itself must answer with the parameter's current plain value, not with a
            // fixed fallback.
            EXPECT_EQ (parameter->getNormalisableRange().snapToLegalValue (value), parameter->convertFrom0to1 (before[(size_t) index]));
        }

        // Run once per parameter, so that a change in the sound points to the one just tried.
        processBoth();
    }

    // Catches a parameter that changed while another one was being set.
    EXPECT_EQ (allValues (processor), before);
}

TEST_F (HostileValues, everyParameterSetToAValueThatIsNotFiniteAtOnceKeepsTheSoundFinite)
{
    for (const auto value : nonFiniteValues)
    {
        SCOPED_TRACE (value);

        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (value);

        EXPECT_EQ (allValues (processor), before);

        // Four blocks, 1024 samples in all, give an effect that builds up over time room to
        // appear.
        for (int i = 0; i < 4; ++i)
            processBoth();
    }
}

// Numbers out of the normalised range are clamped, as the framework always did.
TEST_F (HostileValues, finiteValuesOutOfRangeOrTinyStayInRangeAndKeepTheSoundFinite)
{
    // Normalised values far outside the range, just outside it and, at 1.0e-40, below the smallest
    // normal float. The same processor plays them one after another, so each starts from the state
    // the previous one left.
    for (const auto value : { 1.0e30f, -1.0e30f, 2.0f, -1.0f, 1.0e-40f, -1.0e-40f, std::numeric_limits<float>::max() })
    {
        SCOPED_TRACE (value);

        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (value);

        // Only the limits are checked here. These values are finite and may take effect, so
        // neither the earlier values nor the reference's sound can serve as the expected result.
        for (auto* parameter : processor.getParameters())
        {
            EXPECT_GE (parameter->getValue(), 0.0f) << parameter->getName (100);
            EXPECT_LE (parameter->getValue(), 1.0f) << parameter->getName (100);
        }

        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 256; ++i)
            for (int channel = 0; channel < 4; ++channel)
                buffer.setSample (channel, i, 0.5f * std::sin (0.03f * (float) i));

        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }
}

// A host's generic editor hands typed text to the parameter.
TEST_F (HostileValues, textThatIsNotANumberLeavesTheValueAsItWasAndNumbersClamp)
{
    // Attack runs from 0.1 to 2000, the limits to which the numbers below clamp.
    juce::RangedAudioParameter* attack = processor.parameters.gammaEnv.attack.channelParameters[0];
    const auto current = attack->getValue();

    for (const auto* text : { "", " ", "abc", "nan", "NaN", "inf", "-inf", "infinity", "12,5", "0.5 s", "0x10", "1e400", "--1", "1e", "." })
    {
        SCOPED_TRACE (text);
        // getValueForText returns a normalised value, so unreadable text must give back the
        // current normalised one.
        EXPECT_EQ (attack->getValueForText (text), current);
    }

    // The last three clamp: 1e9 to 2000, and -5 and 1e-320 to 0.1. Although 1e-320 is too small
    // for a float, it is still a number and must not be treated as unreadable.
    const std::vector<std::pair<const char*, float>> numbers{ { "12.5", 12.5f }, { " 7 ", 7.0f }, { "+3", 3.0f }, { "1e9", 2000.0f }, { "-5", 0.1f }, { "1e-320", 0.1f } };

    for (const auto& [text, plain] : numbers)
    {
        SCOPED_TRACE (text);
        // Converts back to plain units. The round trip can lose a last digit, hence the comparison
        // that tolerates rounding.
        EXPECT_FLOAT_EQ (attack->convertFrom0to1 (attack->getValueForText (text)), plain);
    }
}

TEST (Parameters, SidechainFrequenciesMoveEvenlyInOctaves)
{
    VelmoraAudioProcessor processor;
    const auto& sidechain = processor.parameters.sidechain;

    for (const auto* linkable : { &sidechain.highPassFrequency, &sidechain.lowPassFrequency })
        for (auto* parameter : linkable->channelParameters)
        {
            SCOPED_TRACE (parameter->getParameterID());
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (0.0f), 10.0f);
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (1.0f), 20000.0f);
            // Equal steps of the host's value are equal frequency ratios.
            EXPECT_NEAR (parameter->convertFrom0to1 (0.5f), std::sqrt (10.0f * 20000.0f), 0.01f);
            // The mapping is 10 * 2000^v, since 20000 / 10 = 2000. Solving it for 20 gives v = log
            // 2 / log 2000, about 0.091. Two values half the range apart differ by a factor of
            // sqrt (2000), about 44.7.
            EXPECT_NEAR (parameter->convertTo0to1 (20.0f), std::log (2.0f) / std::log (2000.0f), 1e-6f);
            EXPECT_NEAR (parameter->convertFrom0to1 (0.75f) / parameter->convertFrom0to1 (0.25f), std::sqrt (2000.0f), 0.01f);
        }
}

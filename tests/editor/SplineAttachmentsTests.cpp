/*
 * Checks how spline attachments tie the parameters of each knot to values that can be read back
 * and to one shared change callback. The tests build attachments over a parameter tree, write
 * plain values into the tree, then read the attachments or the number of callbacks. A write from
 * the test's own thread shows at once, one from another thread only after messages have been
 * pumped. The full processor is used without a symmetry switch; a small one with two knots
 * supplies it.
 */
#include "PluginProcessor.h"
#include "editor/SplineAttachments.h"

#include "../source/support/BareProcessor.h"
#include "../source/support/MessageThread.h"

#include "ParameterIds.h"
#include "PlainValues.h"

#include <gtest/gtest.h>

#include <memory>

namespace ids = testsupport::ids;

namespace
{

using testsupport::setPlain;

class SplineAttachmentsTest : public ::testing::Test
{
protected:
    // Callbacks made during construction count too, so a test interested in later changes sets
    // calls back to 0 first. The callback captures the fixture, which therefore has to outlive the
    // attachments.
    std::unique_ptr<SplineAttachments> make (LinkableParameter<WrappedBoolParameter>* symmetrySwitch = nullptr)
    {
        return std::make_unique<SplineAttachments> (
            *processor.parameters.spline, tree, [this]
            { ++calls; },
            symmetrySwitch);
    }

    VelmoraAudioProcessor processor;
    // Has to stay below the processor: members are initialised in order of declaration, and this
    // one reads the processor's parameters.
    juce::AudioProcessorValueTreeState& tree = *processor.parameters.apvts;
    int calls = 0;
};

/** A tree with two knots whose switches are bool parameters, and a linkable symmetry switch. */
class SymmetricSplineProcessor : public BareProcessor
{
public:
    SymmetricSplineProcessor()
        : BareProcessor ("SymmetricSpline")
        , apvts (*this, nullptr, "SYMMETRIC-SPLINE", createLayout())
    {
    }

    std::array<WrappedBoolParameter, 2> symmetricSwitches;
    LinkableParameter<WrappedBoolParameter> symmetric;
    std::unique_ptr<SplineParameters> spline;
    // Declared last because its initialiser runs createLayout(), which fills the members above;
    // they must already be constructed by then.
    juce::AudioProcessorValueTreeState apvts;

private:
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (symmetric.linked.createParameter ("Symmetric_is_linked", false, true));
        layout.add (symmetricSwitches[0].createParameter ("Symmetric_ch0", true, true));
        layout.add (symmetricSwitches[1].createParameter ("Symmetric_ch1", false, true));
        // Channel 0 starts on and channel 1 off, so attachments bound to the wrong channel would
        // show swapped values.
        symmetric.channelParameters = { &symmetricSwitches[0], &symmetricSwitches[1] };

        const juce::NormalisableRange<float> range{ -60.0f, 0.0f, 0.01f, 1.0f };
        ParameterList knots;
        // The predicate holds for index 1 only, so one of the two knots starts enabled. The IDs
        // count from 1, which leaves Test-enabled_k1 off at first.
        spline = std::make_unique<SplineParameters> (
            "Test-", knots, 2, range, range, juce::NormalisableRange<float>{ -5.0f, 5.0f, 0.01f, 1.0f }, [] (int knot)
            { return knot == 1; },
            std::vector<SplineParameters::KnotData>{});

        for (auto& parameter : knots.items)
            layout.add (std::move (parameter));

        return layout;
    }
};

} // namespace

TEST_F (SplineAttachmentsTest, everyKnotParameterHasItsAttachmentAndTheCallbackRanOncePerAttachment)
{
    const auto attachments = make();

    // Fatal on a mismatch, since the loop below would pass without checking anything if there were
    // no knots.
    ASSERT_EQ (attachments->knots.size(), 8u);
    for (const auto& knot : attachments->knots)
    {
        for (const auto& channel : knot.channelAttachments)
        {
            EXPECT_NE (channel.x, nullptr);
            EXPECT_NE (channel.y, nullptr);
            EXPECT_NE (channel.tangent, nullptr);
            EXPECT_NE (channel.smoothness, nullptr);
        }
        EXPECT_NE (knot.enabled, nullptr);
        EXPECT_NE (knot.linked, nullptr);
    }
    EXPECT_EQ (attachments->symmetryAttachments[0], nullptr);
    EXPECT_EQ (attachments->symmetryAttachments[1], nullptr);

    // Built on the message thread, each of the 8 x (8 + 2) attachments synchronised at once.
    EXPECT_EQ (calls, 80);
}

TEST_F (SplineAttachmentsTest, eachAttachmentFollowsItsOwnParameter)
{
    const auto attachments = make();

    // Every knot and channel gets distinct values, so an attachment bound to a neighbour's
    // parameter shows the wrong number.
    for (int k = 0; k < 8; ++k)
    {
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE ("knot " + juce::String (k + 1) + ", channel " + juce::String (c));
            const auto suffix = "_k" + juce::String (k + 1) + "_ch" + juce::String (c);
            // The base runs from 0 (first knot, channel 0) to 73 (last knot, channel 1: 70 + 3). X
            // then goes from -90 to -17 and Tangent from -10 to 8.25, with no value repeated
            // within a kind.
            const auto base = (float) (10 * k + 3 * c);
            setPlain (tree, "X" + suffix, -90.0f + base);
            setPlain (tree, "Y" + suffix, -80.0f + base);
            setPlain (tree, "Tangent" + suffix, -10.0f + 0.25f * base);
            setPlain (tree, "Smoothness" + suffix, 0.01f * base);

            const auto& channel = attachments->knots[(size_t) k].channelAttachments[(size_t) c];
            EXPECT_FLOAT_EQ (channel.x->getValue(), -90.0f + base);
            EXPECT_FLOAT_EQ (channel.y->getValue(), -80.0f + base);
            EXPECT_FLOAT_EQ (channel.tangent->getValue(), -10.0f + 0.25f * base);
            EXPECT_FLOAT_EQ (channel.smoothness->getValue(), 0.01f * base);
        }

        // Alternating off and on makes neighbouring knots differ, so a binding that is one knot
        // off is noticed.
        setPlain (tree, "linked_k" + juce::String (k + 1), (float) (k % 2));
        EXPECT_EQ (attachments->knots[(size_t) k].linked->getValue(), k % 2 == 1);
    }
}

TEST_F (SplineAttachmentsTest, activeKnotsCountTheEnabledSwitchesOnly)
{
    const auto attachments = make();

    // Knots 4 to 7 are on by default; the fixed knot is not counted.
    EXPECT_EQ (attachments->getNumActiveKnots(), 4);

    setPlain (tree, ids::knotEnabled (1), 1.0f);
    setPlain (tree, ids::knotEnabled (5), 0.0f);
    setPlain (tree, ids::knotEnabled (8), 1.0f);
    // Four at the start, plus knots 1 and 8, minus knot 5.
    EXPECT_EQ (attachments->getNumActiveKnots(), 5);

    for (int k = 1; k <= 8; ++k)
        setPlain (tree, "enabled_k" + juce::String (k), 0.0f);
    EXPECT_EQ (attachments->getNumActiveKnots(), 0);
}

TEST_F (SplineAttachmentsTest, aChangeFromAnotherThreadReachesTheCallbackOnTheMessageThread)
{
    const auto attachments = make();
    calls = 0;

    testsupport::runOnOtherThread ([this]
                                   { setPlain (tree, ids::knotEnabled (2), 1.0f); });
    // The parameter has already changed, but the attachments still hold the old switch value until
    // the message thread runs, so the count stays at 4.
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (attachments->getNumActiveKnots(), 4);

    ASSERT_TRUE (testsupport::pumpMessagesUntil ([this]
                                                 { return calls > 0; }));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (attachments->getNumActiveKnots(), 5);
}

TEST (SplineAttachments, bindsBothChannelsOfASymmetrySwitchWhenOneIsGiven)
{
    SymmetricSplineProcessor processor;
    int calls = 0;
    // Declared after the processor and the counter, so it is destroyed before the parameters it is
    // attached to and the variable its callback increments.
    SplineAttachments attachments (
        *processor.spline, processor.apvts, [&calls]
        { ++calls; },
        &processor.symmetric);

    ASSERT_EQ (attachments.knots.size(), 2u);
    ASSERT_NE (attachments.symmetryAttachments[0], nullptr);
    ASSERT_NE (attachments.symmetryAttachments[1], nullptr);
    EXPECT_TRUE (attachments.symmetryAttachments[0]->getValue());
    EXPECT_FALSE (attachments.symmetryAttachments[1]->getValue());
    // Two knots with 2 x 4 channel attachments and 2 switches each, plus one attachment per
    // symmetry channel: 22.
    EXPECT_EQ (calls, 2 * 10 + 2);
    EXPECT_EQ (attachments.getNumActiveKnots(), 1);

    setPlain (processor.apvts, "Symmetric_ch1", 1.0f);
    EXPECT_TRUE (attachments.symmetryAttachments[1]->getValue());
    setPlain (processor.apvts, "Test-enabled_k1", 1.0f);
    EXPECT_EQ (attachments.getNumActiveKnots(), 2);
}

TEST (SplineAttachments, aSwitchWithoutABackingParameterHasNoID)
{
    // The wrapper is default-constructed and createParameter() was not called on it, so there is
    // no ID to return.
    EXPECT_TRUE (getSwitchParameterID (WrappedBoolParameter{}).isEmpty());
}

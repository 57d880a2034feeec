/*
 * Checks how switches and linked channels are read, and how needsReset turns switch changes into
 * reports. Linking only redirects reads to channel 0, and the values of channel 1 stay stored.
 * needsReset compares each knot's switches with remembered states and takes in one changed knot
 * per call, so a caller has to keep calling until it returns false. It works on the live
 * parameters or on a reading taken earlier by readSwitches.
 */
#include "PluginProcessor.h"

#include "PlainValues.h"

#include <gtest/gtest.h>

namespace
{
using testsupport::setPlain;

class SplineParametersTest : public ::testing::Test
{
protected:
    VelmoraAudioProcessor processor;
    // Refers into processor, so it must be declared after it: members are initialised in order of
    // declaration.
    SplineParameters& spline = *processor.parameters.spline;

    void setEnabled (int knot, bool on) { setPlain (*spline.knotParameters[(size_t) knot].enabled.floatParameter, on ? 1.0f : 0.0f); }
    void setLinked (int knot, bool on) { setPlain (*spline.knotParameters[(size_t) knot].linked.floatParameter, on ? 1.0f : 0.0f); }

    // Drains the changes reported since construction: one knot per call.
    void settle()
    {
        // Eight calls suffice although some knots also start enabled, as one call takes in both
        // switches of a knot. A failed assertion below leaves only this helper, not the calling
        // test.
        for (int i = 0; i < 8; ++i)
            spline.needsReset();
        ASSERT_FALSE (spline.needsReset());
    }
};
} // namespace

// The second argument of createParameter is the starting state and the third selects the bool
// backing; the pointer for the other backing stays null.
TEST (WrappedBoolParameter, FloatBackedSwitchHoldsExactlyZeroOrOne)
{
    WrappedBoolParameter wrapper;
    auto parameter = wrapper.createParameter ("switch", true, false);

    ASSERT_NE (wrapper.floatParameter, nullptr);
    EXPECT_EQ (wrapper.boolParameter, nullptr);
    EXPECT_TRUE (wrapper.isOn());

    // The step of 1 snaps every host value to 0 or 1.
    for (auto [normalised, expected] : { std::pair{ 0.0f, 0.0f }, { 0.3f, 0.0f }, { 0.7f, 1.0f }, { 1.0f, 1.0f } })
    {
        parameter->setValue (normalised);
        EXPECT_EQ (wrapper.floatParameter->get(), expected);
        EXPECT_EQ (wrapper.isOn(), expected == 1.0f);
    }
}

TEST (WrappedBoolParameter, BoolBackedSwitchFollowsItsParameter)
{
    WrappedBoolParameter wrapper;
    auto first = wrapper.createParameter ("float", false, false);
    // Creating again with the other backing also clears the float pointer set by the first call.
    auto parameter = wrapper.createParameter ("bool", false, true);

    ASSERT_NE (wrapper.boolParameter, nullptr);
    EXPECT_EQ (wrapper.floatParameter, nullptr);
    EXPECT_FALSE (wrapper.isOn());
    parameter->setValue (1.0f);
    EXPECT_TRUE (wrapper.isOn());
}

TEST (LinkableParameter, LinkedChannelsReadChannelZeroWithoutCopying)
{
    VelmoraAudioProcessor processor;
    auto& gain = processor.parameters.inputGain;

    setPlain (*gain.channelParameters[0], 6.0f);
    // The gain starts linked, so this -12 is stored but not read until the link is switched off
    // below; had linking copied values, it would be lost.
    setPlain (*gain.channelParameters[1], -12.0f);

    EXPECT_EQ (gain.getActive (0)->get(), 6.0f);
    EXPECT_EQ (gain.getActive (1)->get(), 6.0f);

    setPlain (*gain.linked.floatParameter, 0.0f);
    EXPECT_EQ (gain.getActive (1)->get(), -12.0f);
    EXPECT_EQ (gain.getActive (1), gain.channelParameters[1]);
}

TEST_F (SplineParametersTest, FirstCallsReportEachLinkedKnotOnce)
{
    // Every knot starts linked while the remembered states start off: one report per knot.
    for (int call = 0; call < 8; ++call)
        EXPECT_TRUE (spline.needsReset()) << "call " << call;

    EXPECT_FALSE (spline.needsReset());
}

TEST_F (SplineParametersTest, SwitchChangesAreReportedOnceByTheFirstCallAfterThem)
{
    settle();

    setEnabled (0, true);
    EXPECT_TRUE (spline.needsReset());
    EXPECT_FALSE (spline.needsReset());

    setLinked (5, false);
    EXPECT_TRUE (spline.needsReset());
    EXPECT_FALSE (spline.needsReset());

    // Off and on again between two calls: both calls see the same state.
    setEnabled (2, true);
    setEnabled (2, false);
    EXPECT_FALSE (spline.needsReset());
}

TEST_F (SplineParametersTest, ChangesInTwoKnotsNeedTwoCalls)
{
    settle();

    // Index 1 starts disabled and index 6 linked, so both are real changes. The first call stops
    // at index 1, and the second finds it settled and reaches index 6.
    setEnabled (1, true);
    setLinked (6, false);

    EXPECT_TRUE (spline.needsReset());
    EXPECT_TRUE (spline.knotParameters[6].wasLinked) << "the later knot is not looked at by the first call";
    EXPECT_TRUE (spline.needsReset());
    EXPECT_FALSE (spline.knotParameters[6].wasLinked);
    EXPECT_FALSE (spline.needsReset());
}

TEST_F (SplineParametersTest, ActiveKnotsCountTheFixedKnotAndTheEnabledOnes)
{
    // One fixed knot plus the four that start enabled, at indices 3 to 6.
    EXPECT_EQ (spline.getNumActiveKnots(), 5);

    for (int knot = 0; knot < 8; ++knot)
        setEnabled (knot, true);
    EXPECT_EQ (spline.getNumActiveKnots(), 9);

    for (int knot = 0; knot < 8; ++knot)
        setEnabled (knot, false);
    EXPECT_EQ (spline.getNumActiveKnots(), 1);
}

TEST_F (SplineParametersTest, LinkedKnotGivesChannelZeroToBothChannels)
{
    auto& knot = spline.knotParameters[3];
    setPlain (*knot.channelKnotParameters[1].x, -40.0f);

    EXPECT_EQ (knot.getActiveParameters (1)->x->get(), knot.channelKnotParameters[0].x->get());
    // Rules out a copy: if the write to channel 1 had also reached channel 0, the equality above
    // would hold for the wrong reason.
    EXPECT_NE (knot.channelKnotParameters[0].x->get(), -40.0f);
    EXPECT_EQ (knot.getActiveParameters (1), &knot.channelKnotParameters[0]);

    setLinked (3, false);
    EXPECT_EQ (knot.getActiveParameters (1)->x->get(), -40.0f);
    EXPECT_EQ (knot.getActiveParameters (0), &knot.channelKnotParameters[0]);
}

TEST_F (SplineParametersTest, ReadingHoldsEverySwitchAsItWasWhenRead)
{
    settle();
    setEnabled (0, true);
    setLinked (7, false);

    const auto reading = spline.readSwitches();
    // Bit n stands for knot index n: 0x79 has bits 0, 3, 4, 5 and 6 set, and 0x7f lacks only bit
    // 7.
    EXPECT_EQ (reading.enabled, 0x79u) << "knots 1 and 4 to 7";
    EXPECT_EQ (reading.linked, 0x7fu) << "all but knot 8";

    // Flipped back after the reading: the reading still reports both changes, each once.
    setEnabled (0, false);
    setLinked (7, true);
    // The comparison uses the reading, not the live switches, which are back in their settled
    // state. Indices 0 and 7 differ, hence two reports and then none.
    EXPECT_TRUE (spline.needsReset (reading));
    EXPECT_TRUE (spline.needsReset (reading));
    EXPECT_FALSE (spline.needsReset (reading));
    EXPECT_TRUE (reading.isEnabled (0));
    EXPECT_FALSE (reading.isLinked (7));
}

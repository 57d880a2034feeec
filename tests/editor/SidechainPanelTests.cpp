/*
 * Drives a sidechain panel bound to a real processor and checks it both ways: drags, clicks and
 * box choices must reach the parameters, and parameters set from outside must show in the panel.
 * One fixture holds the panel alone at a fixed size over a plain component; the other builds whole
 * editor windows and compares pictures and button areas. Tests write parameters through setPlain
 * and then call pump, since the panel's state is read only after the message loop has run. The
 * drawn response is held against closed-form Butterworth values at the shared sample rate.
 */
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/SidechainPanel.h"
#include "shared/SimpleLookAndFeel.h"

#include "support/Mouse.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testsupport::samePixels;

// The fixture gives this rate to the processor, and the expected Butterworth values are warped
// with it, so both sides of the comparison must use the same one.
constexpr double sampleRate = 48000.0;

// Runs the message loop for 20 ms, so that updates and button clicks posted as messages arrive
// before the next check. Call it on the message thread.
void pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Takes the value in the parameter's own units, such as Hz or a choice index, and converts it to
// the 0 to 1 range that the host-facing setter expects.
void setPlain (juce::RangedAudioParameter* parameter, float plain)
{
    // The assertion returns from this helper only: a null parameter is not dereferenced and the
    // test is marked failed, but the calling test carries on.
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// The link is backed by a bool or a float parameter. The bool one is taken when present; with
// neither, the result is null, which setPlain reports. Both branches are cast because the
// conditional needs one common type.
juce::RangedAudioParameter* linkOf (WrappedBoolParameter const& link)
{
    return link.boolParameter != nullptr ? static_cast<juce::RangedAudioParameter*> (link.boolParameter) : static_cast<juce::RangedAudioParameter*> (link.floatParameter);
}

/** Counts the change gestures a parameter gets. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& parameterToWatch)
        : parameter (parameterToWatch)
    {
        // Listening lasts exactly as long as this object, so the watched parameter must outlive
        // it. In the tests the processor belongs to the fixture and the counters are locals, which
        // go first.
        parameter.addListener (this);
    }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional yields the counter itself, not a copy, so the increment lands on begins or
    // ends.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0;
    int ends = 0;
    int changes = 0;
};

/** A processor at 48 kHz and an open panel of the graph's size over a stand-in graph. */
class SidechainPanelTest : public ::testing::Test
{
protected:
    SidechainPanelTest()
    {
        // Sets the rate that getSampleRate returns without preparing the processor for playback;
        // before this it is 0.
        processor.setRateAndBufferSizeDetails (sampleRate, 512);
        graph.setSize (455, 455);
        panel.setSize (455, 455);
        panel.setOpen (true);
    }

    // The order of these members matters: sidechain refers into the processor, and the panel is
    // built from the processor's parameters and the graph, so it comes last and is destroyed
    // first.
    VelmoraAudioProcessor processor;
    VelmoraParameters::SidechainParameters& sidechain = processor.parameters.sidechain;
    juce::Component graph;
    // The rate is asked for through a callback, not passed as a number, because the panel is built
    // before the constructor's body sets the rate.
    SidechainPanel panel{ *processor.parameters.apvts, processor.parameters, [this]
                          { return processor.getSampleRate(); },
                          graph };
};

//==============================================================================
struct HandleCase
{
    bool lowPass;
    // Must be 0 or 1, as the test finds the other channel as 1 - channel.
    int channel;
    float from;
    float to;
};

class SidechainHandleTest : public SidechainPanelTest,
                            public ::testing::WithParamInterface<HandleCase>
{
};

// Channel 1's handles are there only while its frequency is unlinked; a drag moves the one
// frequency under the pointer, inside one gesture, and no other.
TEST_P (SidechainHandleTest, draggingAHandleMovesItsFrequencyInOneGesture)
{
    const auto c = GetParam();
    // With both filters at slope index 2 and the frequencies still linked, one handle per filter
    // is expected.
    setPlain (sidechain.highPassSlope.channelParameters[0], 2.0f);
    setPlain (sidechain.lowPassSlope.channelParameters[0], 2.0f);
    setPlain (sidechain.highPassFrequency.channelParameters[0], 100.0f);
    setPlain (sidechain.lowPassFrequency.channelParameters[0], 8000.0f);
    pump();

    EXPECT_EQ (panel.getHandles().size(), 2u);

    auto& frequency = c.lowPass ? sidechain.lowPassFrequency : sidechain.highPassFrequency;
    if (c.channel == 1)
    {
        // Only the filter under test is unlinked, so the count goes from 2 to 3 and not to 4.
        setPlain (linkOf (frequency.linked), 0.0f);
        setPlain (frequency.channelParameters[1], c.from);
        pump();
        EXPECT_EQ (panel.getHandles().size(), 3u);
    }
    else
    {
        setPlain (frequency.channelParameters[0], c.from);
        pump();
    }

    auto* const target = frequency.channelParameters[(size_t) c.channel];
    // In the channel 0 cases the frequency stays linked, so this is channel 1's parameter without
    // a handle: a drag must not write to it either.
    auto* const other = frequency.channelParameters[(size_t) (1 - c.channel)];
    const auto otherBefore = other->get();
    // The counters are attached after the setup, so that its parameter writes are not counted.
    GestureCounter gestures (*target);
    GestureCounter otherGestures (*other);

    const auto start = panel.getHandlePosition ({ c.lowPass, c.channel });
    // Handle positions are in panel coordinates while the viewport counts pixels from the plot's
    // left edge, hence the subtraction here and the addition below.
    EXPECT_NEAR (start.x - (float) panel.getPlotArea().getX(), panel.getViewport().xToPixel (c.from), 0.01f);

    const auto endX = (float) panel.getPlotArea().getX() + panel.getViewport().xToPixel (c.to);
    // The pointer also moves 30 pixels down, which must not disturb the frequency.
    testsupport::drag (panel, start, { endX, start.y + 30.0f });
    pump();

    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_GT (gestures.changes, 0);
    // The logarithm of the ratio makes the tolerance relative, about 1 % at either end of the
    // scale: 297 to 303 Hz for a target of 300 Hz.
    EXPECT_NEAR (std::log (target->get() / c.to), 0.0, 0.01);
    EXPECT_EQ (otherGestures.begins, 0);
    EXPECT_EQ (other->get(), otherBefore);

    // A press away from every handle edits nothing.
    testsupport::drag (panel, { 200.0f, 10.0f + (float) panel.getPlotArea().getY() }, { 300.0f, 40.0f });
    pump();
    // The counter runs on from the first drag, so a 1 here means that the second press opened no
    // gesture.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_NEAR (std::log (target->get() / c.to), 0.0, 0.01);
}

// Both filters on both channels, with drags up and down in frequency. Channel 1 starts at 50 or
// 1000 Hz, apart from channel 0's 100 and 8000 Hz, so that the press meets the intended handle.
INSTANTIATE_TEST_SUITE_P (Handles,
                          SidechainHandleTest,
                          ::testing::Values (HandleCase{ false, 0, 100.0f, 300.0f },
                                             HandleCase{ true, 0, 8000.0f, 2000.0f },
                                             HandleCase{ false, 1, 50.0f, 20.0f },
                                             HandleCase{ true, 1, 1000.0f, 12000.0f }));

//==============================================================================
// The drawn curve crosses -3 dB at the cutoff, and an octave either side lies where a
// Butterworth response of its order does: from the audio path's design, not a copy of it.
TEST_F (SidechainPanelTest, theDrawnResponseIsMinus3DecibelsAtTheCutoffAndFollowsButterworth)
{
    const auto& viewport = panel.getViewport();
    const auto plot = panel.getPlotArea();

    for (auto lowPass : { false, true })
        for (int slope = 1; slope <= 3; ++slope)
            for (auto cutoff : { 40.0f, 250.0f, 1500.0f, 6000.0f })
            {
                SCOPED_TRACE (juce::String (lowPass ? "low-pass " : "high-pass ") + juce::String (slope * 12) + " dB/oct at " + juce::String (cutoff) + " Hz");
                auto& active = lowPass ? sidechain.lowPassSlope : sidechain.highPassSlope;
                auto& idle = lowPass ? sidechain.highPassSlope : sidechain.lowPassSlope;
                setPlain (active.channelParameters[0], (float) slope);
                // The other filter is set to index 0, so that the response measured is that of one
                // filter alone.
                setPlain (idle.channelParameters[0], 0.0f);
                setPlain ((lowPass ? sidechain.lowPassFrequency : sidechain.highPassFrequency).channelParameters[0], cutoff);
                pump();

                // At the cutoff the ratio is 1 whatever the order, so each slope gives -10 log10
                // (2), about -3.01 dB.
                EXPECT_NEAR (panel.responseDb (0, cutoff), -10.0 * std::log10 (2.0), 0.01);
                // A bilinear Butterworth prewarped at the cutoff: the analogue response at the
                // warped frequency.
                const auto warped = [] (double f)
                { return std::tan (juce::MathConstants<double>::pi * f / sampleRate); };
                // The highest frequency tried is 2 x 6000 = 12000 Hz, below half the sample rate
                // of 24000 Hz, where the tangent would run off to infinity.
                for (auto beyond : { 0.5 * cutoff, 2.0 * cutoff })
                {
                    // The ratio is turned over for the high-pass, so that it is above 1 on the
                    // attenuated side of either filter.
                    const auto ratio = lowPass ? warped (beyond) / warped (cutoff) : warped (cutoff) / warped (beyond);
                    // Slope index s is 12 s dB per octave, an order of 2 s, and the squared
                    // magnitude has twice the order as its exponent: 4 s. For a low-pass of slope
                    // 1 at 6000 Hz, measured at 12000 Hz, the ratio is 1 / 0.4142 = 2.414 and the
                    // level -10 log10 (1 + 33.97), about -15.4 dB; without the warping it would be
                    // -12.3 dB.
                    EXPECT_NEAR (panel.responseDb (0, beyond), -10.0 * std::log10 (1.0 + std::pow (ratio, 4.0 * slope)), 0.01);
                }

                // Where the path crosses the -3 dB line, in pixels.
                const auto y3 = (float) plot.getY() + viewport.yToPixel (-3.0f);
                std::optional<float> crossing;
                juce::Path::Iterator it (panel.getResponsePath (0));
                std::optional<juce::Point<float>> last;
                while (it.next())
                {
                    // For a move or a line this is the point reached, so the path is read as a
                    // polyline.
                    const juce::Point<float> p (it.x1, it.y1);
                    // The product is zero or negative when the line lies between the two points or
                    // touches one. Level segments are left out, as the interpolation divides by
                    // the height difference. From (100, 50) to (102, 54) with the line at 51, the
                    // crossing is at 100 + 2 x 1 / 4 = 100.5.
                    if (last && (last->y - y3) * (p.y - y3) <= 0.0f && last->y != p.y)
                        crossing = last->x + (p.x - last->x) * (y3 - last->y) / (p.y - last->y);
                    last = p;
                }
                // Ends the test when no crossing was found, before the empty optional is read.
                ASSERT_TRUE (crossing.has_value());
                EXPECT_NEAR (*crossing, (float) plot.getX() + viewport.xToPixel (cutoff), 1.0f);
            }
}

//==============================================================================
TEST_F (SidechainPanelTest, itsControlsReachTheParameters)
{
    // A synchronous notification runs the box's callbacks inside this call, so the parameters can
    // be read without pumping.
    panel.highPassSlopeBoxes[0]->setSelectedItemIndex (3, juce::sendNotificationSync);
    panel.lowPassSlopeBoxes[0]->setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (sidechain.highPassSlope.channelParameters[0]->getIndex(), 3);
    EXPECT_EQ (sidechain.lowPassSlope.channelParameters[0]->getIndex(), 1);

    EXPECT_FALSE (sidechain.listen.isOn());
    // triggerClick only posts the click; it takes effect in the pump that follows.
    panel.listenButton.triggerClick();
    pump();
    EXPECT_TRUE (sidechain.listen.isOn());

    panel.lookaheadSlider->setValue (7.5, juce::sendNotificationSync);
    EXPECT_NEAR (sidechain.lookahead->get(), 7.5f, 0.01f);

    // One Link switch for all four; unlinked, channel 1's slopes can be set apart.
    EXPECT_TRUE (panel.linkButton.getToggleState());
    EXPECT_FALSE (panel.highPassSlopeBoxes[1]->isVisible());
    panel.linkButton.triggerClick();
    pump();
    for (const auto* link : { &sidechain.highPassSlope.linked, &sidechain.highPassFrequency.linked, &sidechain.lowPassSlope.linked, &sidechain.lowPassFrequency.linked })
        EXPECT_FALSE (link->isOn());
    EXPECT_TRUE (panel.highPassSlopeBoxes[1]->isVisible());
    EXPECT_TRUE (panel.lowPassSlopeBoxes[1]->isVisible());
    // Two filters, both switched on above, times two unlinked channels.
    EXPECT_EQ (panel.getHandles().size(), 4u);
    panel.lowPassSlopeBoxes[1]->setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (sidechain.lowPassSlope.channelParameters[1]->getIndex(), 2);
    EXPECT_EQ (sidechain.lowPassSlope.channelParameters[0]->getIndex(), 1);

    // And parameters set elsewhere reach the controls.
    setPlain (sidechain.highPassSlope.channelParameters[1], 1.0f);
    // Links one of the four parameters only. That is enough to hide channel 1's low-pass box, but
    // the Link button must stay off while the other three are unlinked.
    setPlain (linkOf (sidechain.lowPassSlope.linked), 1.0f);
    pump();
    EXPECT_EQ (panel.highPassSlopeBoxes[1]->getSelectedItemIndex(), 1);
    EXPECT_FALSE (panel.lowPassSlopeBoxes[1]->isVisible());
    EXPECT_FALSE (panel.linkButton.getToggleState());

    // From this mixed state one click must link all four, not flip each one.
    panel.linkButton.triggerClick();
    pump();
    for (const auto* link : { &sidechain.highPassSlope.linked, &sidechain.highPassFrequency.linked, &sidechain.lowPassSlope.linked, &sidechain.lowPassFrequency.linked })
        EXPECT_TRUE (link->isOn());
}

//==============================================================================
// In Feedback the audio path has no lookahead, and the panel shows it so.
TEST_F (SidechainPanelTest, feedbackGreysTheLookaheadWithANote)
{
    // Topology 1 comes first and last, so that the lookahead is seen going both from off to on and
    // from on to off.
    for (auto [topology, acts] : { std::pair{ 1, false }, std::pair{ 0, true }, std::pair{ 2, true }, std::pair{ 1, false } })
    {
        SCOPED_TRACE (topology);
        setPlain (processor.parameters.topology, (float) topology);
        pump();
        EXPECT_EQ (panel.lookaheadActs(), acts);
        EXPECT_EQ (panel.lookaheadSlider->isEnabled(), acts);
        EXPECT_EQ (panel.lookaheadLabel.isEnabled(), acts);
        EXPECT_EQ (panel.feedbackNote.isVisible(), !acts);
    }

    // Closed, nothing of it shows.
    panel.setOpen (false);
    // The loop ended on topology 1, where the open panel shows the note, so it is the closing that
    // hides it.
    EXPECT_FALSE (panel.feedbackNote.isVisible());
    EXPECT_FALSE (panel.lookaheadSlider->isVisible());
}

//==============================================================================
class SidechainInWindowTest : public ::testing::Test
{
protected:
    // The override is static and so outlasts a single editor; the destructor clears it, or later
    // tests would inherit this area.
    SidechainInWindowTest() { VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 4000, 4000)); }
    ~SidechainInWindowTest() override { VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::nullopt); }

    VelmoraAudioProcessor processor;
};

// Closed, the window is pixel for pixel a window without the panel; one click on its switch
// opens it over the graph, and one more closes it again.
TEST_F (SidechainInWindowTest, oneClickOpensAndClosesItAndClosedTheWindowIsAsWithoutIt)
{
    // createEditor hands over ownership, and the editor must go before its processor: this local
    // is destroyed ahead of the fixture's member.
    const std::unique_ptr<VelmoraAudioProcessorEditor> editor (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getSidechainPanel();
    EXPECT_EQ (panel.getBounds(), editor->getSplineEditor().getBounds());
    EXPECT_FALSE (panel.isOpen());
    EXPECT_FALSE (panel.openButton.isVisible());
    pump();

    // The reference picture is taken with the panel out of the drawing altogether, after pumping,
    // so that late updates do not come between the two pictures.
    panel.setVisible (false);
    const auto without = testsupport::snapshot (*editor);
    panel.setVisible (true);
    testsupport::SnapshotOnFailure closedPicture ("closed");
    EXPECT_TRUE (samePixels (closedPicture.capture (*editor), without));

    // The click is sent without the mouse, so it works although the button is hidden while the
    // panel is closed.
    panel.openButton.triggerClick();
    pump();
    EXPECT_TRUE (panel.isOpen());
    EXPECT_TRUE (panel.openButton.isVisible());
    EXPECT_TRUE (panel.lookaheadSlider->isVisible());
    testsupport::SnapshotOnFailure openPicture ("open");
    EXPECT_FALSE (samePixels (openPicture.capture (*editor), without));

    panel.openButton.triggerClick();
    pump();
    EXPECT_FALSE (panel.isOpen());
    EXPECT_FALSE (panel.lookaheadSlider->isVisible());
    testsupport::SnapshotOnFailure reclosedPicture ("closed-again");
    EXPECT_TRUE (samePixels (reclosedPicture.capture (*editor), without));
}
// Our look and feel draws a toggle's box at a fixed size: the Link and Listen buttons must be
// tall enough for it at every window size, or the box shows as brackets, cut off at the top and
// bottom. In the window's pixels the box, outline and all, lies within whole pixels of its
// button, which is what the button's drawing is clipped to.
TEST_F (SidechainInWindowTest, linkAndListenHoldTheirWholeTickBoxAtEveryWindowSize)
{
    const std::unique_ptr<VelmoraAudioProcessorEditor> editor (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& panel = editor->getSidechainPanel();
    panel.setOpen (true);
    auto* look = dynamic_cast<SimpleLookAndFeel*> (&panel.getLookAndFeel());
    ASSERT_NE (look, nullptr);

    for (auto percent : { 75, 100, 150, 200 })
    {
        editor->setUserScale ((float) percent / 100.0f);
        // Stops here if the scale was not taken up, since the checks below would then run at
        // another size than the trace names.
        ASSERT_NEAR (editor->getUserScale(), (float) percent / 100.0f, 1.0e-6f);

        for (auto* button : { &panel.linkButton, &panel.listenButton })
        {
            SCOPED_TRACE (juce::String (percent) + " %, " + button->getButtonText());
            ASSERT_TRUE (button->isVisible());
            // Box and button are both converted to the editor's coordinates, so that the pixel
            // rounding below happens on the window's grid and not on the button's own.
            const auto box = editor->getLocalArea (button, look->getToggleBoxArea (button->getHeight()));
            const auto area = editor->getLocalArea (button, button->getLocalBounds().toFloat());
            // Rounds inwards to the pixels wholly inside the button: edges at 10.4 and 30.6 give
            // 11 to 30. The box is rounded outwards, 12.3 to 29.2 giving 12 to 30, so a box that
            // reaches into a partly covered pixel fails.
            const auto wholePixels = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (area.getX()), (int) std::ceil (area.getY()), (int) std::floor (area.getRight()), (int) std::floor (area.getBottom()));
            EXPECT_TRUE (wholePixels.contains (box.getSmallestIntegerContainer())) << "box " << box.toString() << " in " << wholePixels.toString();
        }
    }
}
} // namespace

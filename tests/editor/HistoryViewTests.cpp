#include "PluginProcessor.h"
#include "editor/HistoryView.h"
#include "editor/PluginEditor.h"

#include "../source/support/MessageThread.h"
#include "CompressingCurves.h"
#include "PlainValues.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testsupport::pixelAt;

constexpr double sampleRate = 48000.0;
constexpr float gainMeterRange = 36.0f;

/** A processor at 48 kHz and a history view of the graph's size over a stand-in graph. */
class HistoryViewTest : public ::testing::Test
{
protected:
    HistoryViewTest()
    {
        EXPECT_TRUE (processor.setBusesLayout (processor.getBusesLayout()));
        processor.setRateAndBufferSizeDetails (sampleRate, 512);
        processor.prepareToPlay (sampleRate, 512);
        graph.setSize (455, 455);
        view.setSize (455, 455);
        view.setSeconds (2);
        view.setShown (true);
    }

    ~HistoryViewTest() override { processor.releaseResources(); }

    /** Plays per channel a signal of `seconds`, given sample by sample, and lets the view read. */
    template <class Signal>
    void play (double seconds, Signal&& signal)
    {
        juce::MidiBuffer midi;
        const auto length = (int) (seconds * sampleRate);
        for (int start = 0; start < length; start += 512)
        {
            const auto n = std::min (512, length - start);
            juce::AudioBuffer<double> buffer (processor.getTotalNumInputChannels(), n);
            buffer.clear();
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, signal (c, played + i));
            processor.processBlock (buffer, midi);
            played += n;
            view.readQueue();
        }
    }

    /** The y of the newest point of a trace. */
    float newestY (HistoryView::Trace trace, int channel) const
    {
        const auto points = view.getTracePoints (trace, channel);
        EXPECT_FALSE (points.isEmpty());
        return points.isEmpty() ? -1.0f : points.getLast().y;
    }

    // Where a level sits, from the graph's own range: the same as the graph's y axis.
    float expectedLevelY (float decibels) const
    {
        const auto& range = processor.parameters.spline->rangeY;
        return 455.0f * (range.end - decibels) / (range.end - range.start);
    }

    VelmoraAudioProcessor processor;
    juce::Component graph;
    HistoryView view{
        processor.meterSource,
        [this]
        { return processor.getSampleRate(); },
        graph,
        processor.parameters.spline->rangeY,
        gainMeterRange
    };
    int played = 0;
};

double dbToGain (double decibels) { return std::pow (10.0, decibels / 20.0); }
} // namespace

// A constant level lands at the graph's height for it, and a step up by 10 dB moves the trace
// up by the graph's height for 10 dB.
TEST_F (HistoryViewTest, aTenDecibelStepLandsAtTheRightHeight)
{
    const auto& range = processor.parameters.spline->rangeY;
    ASSERT_LT (range.start, -40.0f);
    ASSERT_GT (range.end, -20.0f);

    play (0.5, [] (int c, int)
          { return (c == 0 ? 1.0 : -1.0) * dbToGain (-40.0); });
    const auto before = newestY (HistoryView::Trace::input, 0);
    EXPECT_NEAR (before, expectedLevelY (-40.0f), 0.01f);
    EXPECT_NEAR (newestY (HistoryView::Trace::input, 1), expectedLevelY (-40.0f), 0.01f);

    play (0.5, [] (int c, int)
          { return (c == 0 ? 1.0 : -1.0) * dbToGain (-30.0); });
    const auto after = newestY (HistoryView::Trace::input, 0);
    EXPECT_NEAR (after, expectedLevelY (-30.0f), 0.01f);
    EXPECT_NEAR (before - after, 455.0f * 10.0f / (range.end - range.start), 0.01f);

    // The older half still shows the first level.
    EXPECT_NEAR (view.getTracePoints (HistoryView::Trace::input, 0).getFirst().y, expectedLevelY (-40.0f), 0.01f);
}

// A 1 ms burst in silence, below the default curve's knee, is drawn: the input area reaches the
// burst's height in its column and nowhere else.
TEST_F (HistoryViewTest, aOneMillisecondBurstStillShowsInThePicture)
{
    const auto burstStart = (int) (0.5 * sampleRate);
    const auto burstLength = (int) (0.001 * sampleRate);
    play (1.0, [&] (int, int i)
          { return i >= burstStart && i < burstStart + burstLength ? dbToGain (-40.0) : 0.0; });

    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (view);
    const auto top = (int) std::ceil (expectedLevelY (-40.0f));

    auto columnsReached = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        if (pixelAt (image, x, top + 2).getAlpha() > 0)
            ++columnsReached;

    // Half a second before the end, two seconds across: a quarter in from the right.
    const auto burstX = (int) (455.0 * (1.0 - 0.5 / 2.0));
    EXPECT_GT (pixelAt (image, burstX, top + 2).getAlpha(), 0);
    EXPECT_EQ (pixelAt (image, burstX, top - 3).getAlpha(), 0) << "higher than the burst";
    EXPECT_GT (columnsReached, 0);
    EXPECT_LT (columnsReached, 8) << "the burst spreads over more than its block";
}

// The reduction trace is drawn on the gain meter's scale at the largest reduction the meters
// report; paused, nothing new arrives; clear empties it.
TEST_F (HistoryViewTest, theReductionTraceFollowsTheGainMeterAndPauseAndClearWork)
{
    testsupport::setPlain (processor, testsupport::curves::hardKneeAt20dB());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    auto lowest = 0.0f;
    juce::MidiBuffer midi;
    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<double> buffer (processor.getTotalNumInputChannels(), 512);
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.9 * std::sin (0.05 * (b * 512 + i)));
        processor.processBlock (buffer, midi);
        lowest = std::min (lowest, processor.gainMeterValues[0].load());
    }
    view.readQueue();
    ASSERT_LT (lowest, -3.0f);

    // The reduction hangs from the top: its lowest point is the largest reduction.
    auto deepest = 0.0f;
    for (auto const& point : view.getTracePoints (HistoryView::Trace::reduction, 0))
        deepest = std::max (deepest, point.y);
    EXPECT_NEAR (deepest, 455.0f * std::sqrt (-lowest / gainMeterRange), 0.01f);

    const auto numPoints = view.getTracePoints (HistoryView::Trace::output, 0).size();
    view.setPaused (true);
    play (0.2, [] (int, int)
          { return 0.5; });
    EXPECT_EQ (view.getTracePoints (HistoryView::Trace::output, 0).size(), numPoints);
    view.setPaused (false);
    play (0.2, [] (int, int)
          { return 0.5; });
    EXPECT_GT (view.getTracePoints (HistoryView::Trace::output, 0).size(), numPoints);

    view.clear();
    EXPECT_TRUE (view.getTracePoints (HistoryView::Trace::output, 0).isEmpty());
}

// A frame is repainted only when it would draw something new: once a steady level fills the
// whole length, more of it changes nothing, while a new level, a clear or a resume does.
TEST_F (HistoryViewTest, framesThatWouldDrawTheSamePictureAreNotRepainted)
{
    juce::MidiBuffer midi;
    const auto readBlock = [&] (double level)
    {
        juce::AudioBuffer<double> buffer (processor.getTotalNumInputChannels(), 512);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, 512);
        processor.processBlock (buffer, midi);
        return view.readQueue();
    };

    // More than the whole length (2 s) of one level: the picture stops changing.
    auto repaints = 0;
    for (int b = 0; b < 250; ++b)
        repaints += readBlock (0.25) ? 1 : 0;
    EXPECT_GT (repaints, 0);
    for (int b = 0; b < 10; ++b)
        EXPECT_FALSE (readBlock (0.25)) << "block " << b;

    // A new level shows at once.
    EXPECT_TRUE (readBlock (0.9));

    view.setPaused (true);
    EXPECT_FALSE (readBlock (0.01));
    view.setPaused (false);

    // After a clear the history starts again, so the next frame draws anew.
    for (int b = 0; b < 250; ++b)
        (void) readBlock (0.25);
    view.clear();
    EXPECT_TRUE (readBlock (0.25));

    // Nothing read, nothing repainted.
    EXPECT_FALSE (view.readQueue());
}

// When the window was held up so long that the queue overflowed, the history starts again from
// the present instead of joining the spans on either side of the gap.
TEST_F (HistoryViewTest, aQueueThatOverflowedStartsTheHistoryAgain)
{
    play (0.5, [] (int, int)
          { return 0.25; });
    ASSERT_FALSE (view.getTracePoints (HistoryView::Trace::input, 0).isEmpty());

    MeterRecord record;
    record.numSamples = 512;
    for (std::size_t i = 0; i <= MeterSource::capacity; ++i)
        processor.meterSource.publish (record);
    ASSERT_GT (processor.meterSource.getNumDropped(), 0u);

    // With nothing queued after the overflow the cleared picture is still repainted.
    EXPECT_TRUE (view.readQueue());
    EXPECT_TRUE (view.getTracePoints (HistoryView::Trace::input, 0).isEmpty());
    EXPECT_EQ (view.getHistory().getNumSamples(), 0);
    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (view);
    // Below the controls, which are drawn over it.
    auto drawn = 0;
    for (int y = view.showButton.getBottom(); y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            drawn += pixelAt (image, x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_EQ (drawn, 0) << "pixels of the history from before the overflow";

    play (0.1, [] (int, int)
          { return 0.25; });
    EXPECT_EQ (view.getHistory().getNumSamples(), (std::int64_t) (0.1 * sampleRate));
}

//==============================================================================
/** Two views over the graph's area with sources of their own, fed the same records: one paints
    as the window does, frame by frame, the other only at the end. */
class HistoryRingTest : public ::testing::TestWithParam<float>
{
protected:
    struct Reader
    {
        std::array<std::atomic<float>, 2> levels{};
        std::array<std::atomic<float>, 2> gains{};
        MeterSource source{ levels, gains };
        juce::Component graph;
        HistoryView view{
            source,
            []
            { return sampleRate; },
            graph,
            juce::NormalisableRange<float> (-100.0f, 0.0f),
            gainMeterRange
        };
    };

    HistoryRingTest()
    {
        for (auto* reader : { &frameByFrame, &atOnce })
        {
            reader->view.setSize (455, 455);
            reader->view.setSeconds (2);
            reader->view.setShown (true);
        }
    }

    juce::Image paint (HistoryView& view) const
    {
        const auto scale = GetParam();
        const auto size = juce::roundToInt (455.0f * scale);
        juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, true);
        return image;
    }

    Reader frameByFrame;
    Reader atOnce;
};

// The picture is kept as a ring of pixel columns, each drawn once as the history scrolls: after
// it has wrapped round more than once it shows what drawing every column afresh shows, at
// every scale.
TEST_P (HistoryRingTest, theScrolledPictureIsThePictureDrawnAfresh)
{
    // At the screen's scale before any record, as the window's first paint sets it.
    (void) paint (atOnce.view);
    (void) paint (frameByFrame.view);

    // Levels, output and reduction all moving, in blocks that fall across the columns' edges;
    // 5 s, more than twice the length.
    for (int block = 0; block < 5 * 48000 / 300; ++block)
    {
        MeterRecord record;
        record.numSamples = 300;
        const auto t = 0.05f * (float) block;
        record.inputPeaks = { -10.0f - 40.0f * std::abs (std::sin (t)), -20.0f - 30.0f * std::abs (std::cos (0.3f * t)) };
        record.outputPeaks = { record.inputPeaks[0] - 8.0f, record.inputPeaks[1] - 4.0f };
        record.lowestGains = { -12.0f * std::abs (std::sin (0.7f * t)), -3.0f * std::abs (std::cos (t)) };
        frameByFrame.source.publish (record);
        atOnce.source.publish (record);

        // About 30 frames a second.
        if (block % 5 == 0)
        {
            frameByFrame.view.readQueue();
            (void) paint (frameByFrame.view);
        }
    }
    frameByFrame.view.readQueue();
    atOnce.view.readQueue();
    ASSERT_EQ (frameByFrame.view.getHistory().getNumSamples(), atOnce.view.getHistory().getNumSamples());

    // Drawn afresh: a clear of the picture alone, by hiding and showing it, would clear the
    // history too, so the fresh view has only ever painted once before.
    const auto scrolled = paint (frameByFrame.view);
    const auto fresh = paint (atOnce.view);
    auto differing = 0;
    auto drawn = 0;
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
        {
            differing += scrolled.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
            drawn += fresh.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_EQ (differing, 0);
    EXPECT_GT (drawn, fresh.getWidth() * fresh.getHeight() / 4) << "too little drawn to compare";

    // One trace point per pixel column, every one of them filled after 5 s.
    EXPECT_EQ (frameByFrame.view.getTracePoints (HistoryView::Trace::input, 0).size(), fresh.getWidth());
}

INSTANTIATE_TEST_SUITE_P (Scales, HistoryRingTest, ::testing::Values (0.75f, 1.0f, 2.0f), [] (const auto& paramInfo)
                          { return "Percent" + std::to_string (juce::roundToInt (paramInfo.param * 100.0f)); });

// Values the view may meet that are not numbers or beyond every scale stay inside it.
TEST_F (HistoryViewTest, valuesBeyondTheScalesAndNotNumbersAreDrawnAtTheEdges)
{
    for (const auto value : { std::nanf (""), HUGE_VALF, -HUGE_VALF, 1.0e30f, -1.0e30f })
    {
        SCOPED_TRACE (value);
        EXPECT_GE (view.levelToY (value), 0.0f);
        EXPECT_LE (view.levelToY (value), 455.0f);
        EXPECT_GE (view.gainToY (value), 0.0f);
        EXPECT_LE (view.gainToY (value), 455.0f);
    }
}

//==============================================================================
class HistoryInWindowTest : public ::testing::Test
{
protected:
    HistoryInWindowTest() { VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 4000, 4000)); }
    ~HistoryInWindowTest() override { VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::nullopt); }

    std::unique_ptr<VelmoraAudioProcessorEditor> openEditor (VelmoraAudioProcessor& p)
    {
        return std::unique_ptr<VelmoraAudioProcessorEditor> (dynamic_cast<VelmoraAudioProcessorEditor*> (p.createEditor()));
    }

    static juce::String attribute (VelmoraAudioProcessor& p, const char* name)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        return juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())->getStringAttribute (name);
    }

    VelmoraAudioProcessor processor;
};

// Hidden, the history shows nothing over the graph, not even its switch while the pointer is
// away; a click on the switch shows it, with its controls, and the session saves that.
TEST_F (HistoryInWindowTest, oneClickShowsItAndTheSessionKeepsItAndItsLength)
{
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    {
        const auto editor = openEditor (processor);
        auto& view = editor->getHistoryView();
        EXPECT_EQ (view.getBounds(), editor->getSplineEditor().getBounds());
        EXPECT_FALSE (view.isShown());
        EXPECT_FALSE (view.showButton.isVisible());
        EXPECT_FALSE (view.pauseButton.isVisible());
        EXPECT_EQ (attribute (processor, "History-Shown"), "");

        view.showButton.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_TRUE (view.isShown());
        EXPECT_TRUE (view.showButton.isVisible());
        EXPECT_TRUE (view.pauseButton.isVisible());
        EXPECT_TRUE (view.clearButton.isVisible());
        view.lengthBox.setSelectedId (10);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    EXPECT_EQ (attribute (processor, "History-Shown"), "1");
    EXPECT_EQ (attribute (processor, "History-Seconds"), "10");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VelmoraAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    {
        const auto editor = openEditor (restored);
        EXPECT_TRUE (editor->getHistoryView().isShown());
        EXPECT_EQ (editor->getHistoryView().getHistory().getSeconds(), 10);
    }

    // A session from before the history opens without it, at the default length.
    VelmoraAudioProcessor older;
    older.setStateInformation (before.getData(), (int) before.getSize());
    EXPECT_FALSE (older.historyShown.load());
    EXPECT_EQ (older.historySeconds.load(), LevelHistory::defaultSeconds);
}

TEST_F (HistoryInWindowTest, unreadableSavedSettingsOpenItHiddenAtTheDefaultLength)
{
    const std::pair<const char*, const char*> table[] = { { "nan", "nan" }, { "2", "7" }, { "banana", "1e400" }, { "-1", "-5" }, { "0.5", "" } };

    for (auto [shown, seconds] : table)
    {
        SCOPED_TRACE (juce::String (shown) + " " + seconds);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        xml->setAttribute ("History-Shown", shown);
        xml->setAttribute ("History-Seconds", seconds);
        juce::AudioProcessor::copyXmlToBinary (*xml, saved);

        VelmoraAudioProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FALSE (restored.historyShown.load());
        EXPECT_EQ (restored.historySeconds.load(), LevelHistory::defaultSeconds);
        // The rest of the state still loads.
        EXPECT_EQ (attribute (restored, "History-Shown"), "");
    }
}

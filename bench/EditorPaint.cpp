// Paint cost of the editor's meter and envelope panel with JUCE's software renderer, at the
// sizes the window gives them, in microseconds per paint (the Time column). The window
// repaints both 20 times a second, so 300 us each keeps an open editor under 2 % of a core for
// all of its parts. The look and feel is the plug-in's own, installed by the processor as in a
// host; each paint goes over the last one, as a window's back buffer is painted over.
//   gainVuMeter            the meter at 71 x 457 with levels that move from paint to paint
//   gammaEnvEditor         the panel at 580 x 128 in the window's table colours, repainted by its
//                          parent while none of its widgets changed: its image cache serves
//   gammaEnvEditorWhole    the same panel with the cache off, every widget drawn, as after a
//                          change of all of them
//   historyView            one frame of the level history at 455 x 455 (the graph at 100 %),
//                          every column filled: the records of a 30th of a second (48 kHz,
//                          512-sample blocks) read from the queue and all traces drawn; at
//                          30 frames a second, 1 ms per frame is 3 % of a core
//   historyFrame           the same frame as the window paints it: the graph at 455 x 455 with its
//                          level markers from its stored pictures, and the history over it
#include "PluginProcessor.h"
#include "editor/GainVuMeter.h"
#include "editor/GammaEnvEditor.h"
#include "editor/HistoryView.h"
#include "editor/SplineEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace
{
void paintRepeatedly (benchmark::State& state, juce::Component& component, std::function<void (int)> const& beforePaint = {})
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    int frame = 0;

    for (auto _ : state)
    {
        if (beforePaint)
            beforePaint (frame++);

        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

void gainVuMeter (benchmark::State& state)
{
    VelmoraAudioProcessor processor;
    GainVuMeter meter ({ &processor.gainMeterValues[0], &processor.gainMeterValues[1] }, 36.0f);
    meter.setSize (71, 457);
    meter.backgroundColour = juce::Colour (0x99000000);

    // Gain reduction that moves as on music, so that bars, marks and texts all change.
    paintRepeatedly (state, meter, [&processor] (int frame)
                     {
        processor.gainMeterValues[0] = -12.0f * (0.5f + 0.5f * std::sin (0.1f * (float) frame));
        processor.gainMeterValues[1] = -9.0f * (0.5f + 0.5f * std::cos (0.13f * (float) frame)); });
}

void gammaEnvEditor (benchmark::State& state)
{
    VelmoraAudioProcessor processor;
    GammaEnvEditor panel (*processor.parameters.apvts, processor.parameters.gammaEnv, "Mid-Side");
    panel.setTableSettings ({ juce::Colour (0x99000000), juce::Colour (0xff7f7f7f), true, 8.0f });
    panel.setSize (580, 128);
    panel.setBufferedToImage (state.range (0) == 0);

    // A component's image cache serves when its parent paints it, as in the window.
    juce::Component window;
    window.setSize (580, 128);
    window.addAndMakeVisible (panel);
    paintRepeatedly (state, window);
    window.removeChildComponent (&panel);
}

/** Records as blocks of music would make them, their peaks and gains moving, read by the view. */
struct HistoryFeed
{
    MeterSource& source;
    HistoryView& view;
    std::int64_t block = 0;

    void operator() (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b, ++block)
        {
            MeterRecord record;
            record.numSamples = 512;
            const auto t = 0.05f * (float) block;
            record.inputPeaks = { -6.0f - 20.0f * std::abs (std::sin (t)), -8.0f - 18.0f * std::abs (std::cos (0.7f * t)) };
            record.outputPeaks = { record.inputPeaks[0] - 6.0f, record.inputPeaks[1] - 5.0f };
            record.lowestGains = { -6.0f * std::abs (std::sin (t)), -5.0f * std::abs (std::cos (0.7f * t)) };
            record.gains = record.lowestGains;
            source.publish (record);
        }
        view.readQueue();
    }
};

void historyView (benchmark::State& state)
{
    VelmoraAudioProcessor processor;
    juce::Component graph;
    HistoryView view (
        processor.meterSource, []
        { return 48000.0; },
        graph,
        processor.parameters.spline->rangeY,
        36.0f);
    view.setSize (455, 455);
    view.setShown (true);
    HistoryFeed feed{ processor.meterSource, view };

    // Five seconds first, so that every column is filled.
    for (int i = 0; i < 10; ++i)
        feed (48);

    paintRepeatedly (state, view, [&] (int)
                     { feed (3); });
}

void historyFrame (benchmark::State& state)
{
    VelmoraAudioProcessor processor;
    juce::Component area;
    area.setSize (455, 455);
    SplineEditor graph (*processor.parameters.spline, *processor.parameters.apvts, nullptr);
    graph.setOpaque (true);
    graph.setBounds (area.getLocalBounds());
    graph.levels = { &processor.meterSource.levels[0], &processor.meterSource.levels[1] };
    graph.pointerOverride = juce::Point<float> (-1000.0f, -1000.0f);
    HistoryView view (
        processor.meterSource, []
        { return 48000.0; },
        graph,
        processor.parameters.spline->rangeY,
        36.0f);
    view.setBounds (area.getLocalBounds());
    area.addAndMakeVisible (graph);
    area.addAndMakeVisible (view);

    view.setShown (true);
    HistoryFeed feed{ processor.meterSource, view };
    for (int i = 0; i < 10; ++i)
        feed (48);

    paintRepeatedly (state, area, [&] (int)
                     { feed (3); });
    area.removeAllChildren();
}
} // namespace

BENCHMARK (gainVuMeter)->Unit (benchmark::kMicrosecond);
BENCHMARK (gammaEnvEditor)->Arg (0)->Unit (benchmark::kMicrosecond)->Name ("gammaEnvEditor");
BENCHMARK (gammaEnvEditor)->Arg (1)->Unit (benchmark::kMicrosecond)->Name ("gammaEnvEditorWhole");
BENCHMARK (historyView)->Unit (benchmark::kMicrosecond);
BENCHMARK (historyFrame)->Unit (benchmark::kMicrosecond);

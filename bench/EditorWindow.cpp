// Paint cost of the whole plug-in window with JUCE's software renderer, in microseconds (the
// Time column), as a host pays it:
//   window     one full paint at 100 %, as when the window opens or is uncovered
//   meterTick  one 50 ms tick while only the meters move: the strips of the graph's level
//              markers (where they were and where they are) and the gain meter repaint, with
//              what lies beneath them
//   meterTickPart  the whole graph (0), the knot panel (1) and the meter (2) alone, as every
//              tick repainted them before the ticks repainted only what moved
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
struct OpenWindow
{
    OpenWindow()
    {
        processor.levelMeterValues[0] = -20.0f;
        processor.levelMeterValues[1] = -26.0f;
        editor.reset (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()));
        // Deliver the first selection and let every widget settle before timing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
        editor->getSplineEditor().pointerOverride = juce::Point<float> (-1.0f, -1.0f);
    }

    ~OpenWindow() { editor.reset(); }

    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
    juce::Image image{ juce::Image::ARGB, 708, 772, true, juce::SoftwareImageType() };
};

void window (benchmark::State& state)
{
    OpenWindow open;

    for (auto _ : state)
    {
        juce::Graphics g (open.image);
        open.editor->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

void meterTick (benchmark::State& state)
{
    OpenWindow open;
    auto& editor = *open.editor;
    auto& graph = editor.getSplineEditor();
    const auto inContent = [&graph] (juce::RectangleList<int> area)
    {
        area.offsetAll (graph.getPosition());
        return area;
    };
    auto markers = inContent (graph.getLevelMarkerArea());

    int frame = 0;
    for (auto _ : state)
    {
        const auto t = 0.1f * (float) frame++;
        open.processor.levelMeterValues[0] = -24.0f + 6.0f * std::sin (t);
        open.processor.levelMeterValues[1] = -28.0f + 6.0f * std::cos (t);
        open.processor.gainMeterValues[0] = -6.0f * (0.5f + 0.5f * std::sin (t));
        open.processor.gainMeterValues[1] = -4.0f * (0.5f + 0.5f * std::cos (t));

        // What the graph's and the meter's timers ask to repaint.
        auto dirty = markers;
        markers = inContent (graph.getLevelMarkerArea());
        dirty.add (markers);
        dirty.add ({ 473, 8, 71, 457 });

        juce::Graphics g (open.image);
        g.reduceClipRegion (dirty);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

// The tick's three parts alone: 0 the graph, 1 the knot panel, 2 the meter.
void meterTickPart (benchmark::State& state)
{
    OpenWindow open;
    auto& editor = *open.editor;
    const juce::Rectangle<int> areas[] = { editor.getSplineEditor().getBoundsInParent(), editor.getKnotEditor().getBoundsInParent(), { 473, 8, 71, 457 } };
    const auto area = areas[state.range (0)];
    for (auto _ : state)
    {
        juce::Graphics g (open.image);
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (window)->Unit (benchmark::kMicrosecond);
BENCHMARK (meterTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (meterTickPart)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

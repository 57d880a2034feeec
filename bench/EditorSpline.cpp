// Cost of the curve graph at the main window's size of 455 x 455: one recomputation of both
// channels' curves (one spline evaluation per pixel column, after a knot change), and one paint
// with the stored curves and both level markers, as the 50 ms timer repaints it, drawn by JUCE's
// software renderer. The paint with the knots shown (pointer over the graph) and the paint that
// also recomputes the curves are given for comparison. Run under Xvfb (xvfb-run -a), so that
// the pointer can be placed.
#include "PluginProcessor.h"
#include "editor/SplineEditor.h"

#include "PlainValues.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace
{
constexpr int size = 455;

using testsupport::setPlain;

/** All eight knots on, channel 1 unlinked from channel 0 with its own curve: the most work
    per column the parameters allow. */
struct Graph
{
    Graph()
    {
        auto& tree = *processor.parameters.apvts;
        for (int k = 1; k <= 8; ++k)
        {
            const auto knot = "_k" + juce::String (k);
            setPlain (tree, "enabled" + knot, 1.0f);
            setPlain (tree, "linked" + knot, 0.0f);
            setPlain (tree, "Y" + knot + "_ch0", -96.0f + 10.0f * (float) k);
            setPlain (tree, "Y" + knot + "_ch1", -90.0f + 9.0f * (float) k);
            setPlain (tree, "Smoothness" + knot + "_ch1", 0.5f);
        }

        editor.setSize (size, size);
        editor.knotOverlayArea = editor.getBounds();
        editor.levels = { &level0, &level1 };
    }

    VelmoraAudioProcessor processor;
    SplineEditor editor{ *processor.parameters.spline, *processor.parameters.apvts, nullptr };
    std::atomic<float> level0{ -24.0f };
    std::atomic<float> level1{ -40.0f };
};

void BM_CurveRecomputation (benchmark::State& state)
{
    Graph graph;
    for (auto _ : state)
    {
        graph.editor.recomputeCurve();
        benchmark::ClobberMemory();
    }
    // Seconds per pixel column, both channels at once.
    state.counters["per_column"] = benchmark::Counter (size, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void paint (benchmark::State& state, bool knotsShown, bool recompute)
{
    Graph graph;
    graph.editor.pointerOverride = knotsShown ? juce::Point<float> (200.0f, 200.0f) : juce::Point<float> ((float) size + 300.0f, (float) size + 300.0f);
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    for (auto _ : state)
    {
        if (recompute)
            graph.editor.onSplineChange();
        graph.editor.paint (g);
    }
}

void BM_PaintCachedCurveWithLevelMarkers (benchmark::State& state) { paint (state, false, false); }
void BM_PaintCachedCurveWithKnotsShown (benchmark::State& state) { paint (state, true, false); }
void BM_PaintRecomputingTheCurve (benchmark::State& state) { paint (state, false, true); }

} // namespace

BENCHMARK (BM_CurveRecomputation)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintCachedCurveWithLevelMarkers)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintCachedCurveWithKnotsShown)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintRecomputingTheCurve)->Unit (benchmark::kMicrosecond);

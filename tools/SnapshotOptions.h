#pragma once

#include "RenderOptions.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

/** What velmora-snapshot was asked to draw, taken from its command line. */
struct SnapshotOptions
{
    static constexpr int defaultScalePercent = 100;

    bool help = false;
    juce::File output;
    juce::File input;
    juce::File state;
    std::vector<ParameterSetting> settings;
    /** The knot selected in the graph and the panel, 1 to 8 as the chooser shows it. */
    std::optional<int> knot;
    /** The graph's magnification, about the selected knot or the pointer. */
    std::optional<float> zoom;
    /** The pointer, in the window's logical 708 x 772 coordinates. */
    std::optional<juce::Point<float>> hover;
    int scalePercent = defaultScalePercent;
    /** Shows the level history, with the audio played before drawing in it. */
    bool history = false;
    /** Opens the side-chain panel over the graph. */
    bool sidechainPanel = false;
    /** Opens the preset panel over the graph. */
    bool presetPanel = false;

    [[nodiscard]] bool hasInput() const { return input != juce::File(); }
    [[nodiscard]] bool hasState() const { return state != juce::File(); }
};

/** Parses the arguments that follow the program name; throws RenderError (bad usage) naming the
    faulty argument. */
[[nodiscard]] SnapshotOptions parseSnapshotOptions (const juce::StringArray& arguments);

/** The text that --help prints. */
[[nodiscard]] juce::String getSnapshotUsageText();

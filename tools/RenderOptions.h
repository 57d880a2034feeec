#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One "--set ID=VALUE" as typed; resolved against the processor's parameters later. */
struct ParameterSetting
{
    juce::String id;
    juce::String value;
};

/** Parses one "ID=VALUE"; throws RenderError (bad usage) naming the faulty text. */
[[nodiscard]] ParameterSetting parseSetting (const juce::String& text);

/** What velmora-render was asked to do, taken from its command line. */
struct RenderOptions
{
    enum class Mode
    {
        render,
        demo,
        listParameters,
        help
    };

    static constexpr int defaultBlockSize = 512;
    static constexpr int maxBlockSize = 65536;

    Mode mode = Mode::render;
    juce::File input;
    juce::File output;
    juce::File sidechain;
    juce::File state;
    juce::File saveState;
    std::vector<ParameterSetting> settings;
    int blockSize = defaultBlockSize;

    [[nodiscard]] bool hasSidechain() const { return sidechain != juce::File(); }
    [[nodiscard]] bool hasState() const { return state != juce::File(); }
    [[nodiscard]] bool hasSaveState() const { return saveState != juce::File(); }
};

/**
    Parses the arguments that follow the program name. Relative paths are taken from the
    current folder. Throws RenderError (bad usage) with a message naming the faulty argument.
*/
[[nodiscard]] RenderOptions parseRenderOptions (const juce::StringArray& arguments);

/** The text that --help prints. */
[[nodiscard]] juce::String getUsageText();

/** The file the demo is written to when no OUTPUT is given. */
inline constexpr const char* defaultDemoOutput = "velmora-demo.wav";

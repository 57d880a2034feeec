/*
 * Runs the presets program and then feeds the state files it wrote to the renderer, both as child
 * processes whose exit status and printed text are checked. The order matters: the files must
 * exist before they can be listed, and an empty list fails the test instead of passing with
 * nothing rendered. A temporary folder, one per test, holds the presets and the rendered audio.
 */
#include "support/RunProgram.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
class PresetsTool : public ::testing::Test
{
protected:
    juce::TemporaryFile folder{ "velmora-presets-test" };

    void TearDown() override { folder.getFile().deleteRecursively(); }
};

// The largest gain reduction the renderer reports over both channels, in dB.
double largestReduction (const juce::String& report)
{
    // Starts below zero, so a report without a matching line gives -1 and fails the 0.5 dB check.
    double largest = -1.0;
    for (const auto& line : juce::StringArray::fromLines (report))
        if (line.contains ("largest gain reduction"))
            largest = juce::jmax (largest, line.fromLastOccurrenceOf (")", false, false).fromLastOccurrenceOf ("reduction", false, false).trim().getDoubleValue());
    return largest;
}
} // namespace

// The factory presets written as state files are what the renderer reads with --state, and
// each compresses the built-in demo audibly: a reduction of at least 0.5 dB somewhere.
TEST_F (PresetsTool, factoryPresetFilesCompressTheDemoThroughTheRenderer)
{
    const auto presets = folder.getFile().getChildFile ("presets");
    const auto written = runProgram (VELMORA_PRESETS_PATH, { "files", presets.getFullPathName() });
    ASSERT_EQ (written.exitCode, 0) << written.output;

    const auto files = presets.findChildFiles (juce::File::findFiles, false, "*.velmora");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto output = folder.getFile().getChildFile ("out.wav");
        const auto result = runProgram (VELMORA_RENDER_PATH, { "--demo", output.getFullPathName(), "--state", file.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_GE (largestReduction (result.output), 0.5) << result.output;
        // The renderer warns of clamped values and unknown IDs, so silence here also shows that
        // the presets fit the parameters.
        EXPECT_FALSE (result.output.contains ("warning")) << result.output;
    }
}

TEST_F (PresetsTool, refusesAnUnknownCommandAndWritesNothing)
{
    const auto target = folder.getFile().getChildFile ("nothing");
    // An unknown command, a missing folder argument and no arguments must end alike.
    for (const auto& arguments : { juce::StringArray{ "wav", target.getFullPathName() }, juce::StringArray{ "files" }, juce::StringArray{} })
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        const auto result = runProgram (VELMORA_PRESETS_PATH, arguments);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains ("usage")) << result.output;
        EXPECT_FALSE (target.exists());
    }
}

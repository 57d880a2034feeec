/*
 * Runs the snapshot program through runProgram and judges it by its exit code, its printed text
 * and the PNG files it leaves. The tests build an argument list, run the program, then check image
 * sizes or count pixels in fixed areas of the window. Where a picture's content matters, two runs
 * that differ in one option or in the audio are compared, so the difference can be put down to
 * that one thing. The fixed areas hold only at 100 %, so those runs pass no --scale. Refused
 * requests must end with exit code 1, failed writes with 2.
 */
#include "support/RunProgram.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
RunResult runSnapshot (const juce::StringArray& arguments)
{
    return runProgram (VELMORA_SNAPSHOT_PATH, arguments);
}

/** The gain meter's place in the window at 100 %. */
const juce::Rectangle<int> gainMeterArea (473, 8, 71, 457);
/** The graph's place; its readout sits at its bottom right. */
const juce::Rectangle<int> graphArea (9, 9, 455, 455);

// A pixel counts when its green is above 96 and more than twice both its red and its blue. So (40,
// 120, 50) counts, while (70, 120, 50) fails because 120 is not above 140, and white or grey never
// counts. The area is half open: its right column and bottom row are left out.
int countGreenPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getGreen() > 96 && c.getGreen() > 2 * c.getRed() && c.getGreen() > 2 * c.getBlue() ? 1 : 0;
        }
    return count;
}

// googletest builds a new fixture for each test, so tests share no files and may reuse names such
// as plain.png.
class SnapshotTool : public ::testing::Test
{
protected:
    juce::File path (const juce::String& name) const { return folder.getFile().getChildFile (name); }

    juce::File writeSilence (double seconds)
    {
        const auto file = path ("silence.wav");
        juce::AudioBuffer<float> silence (2, (int) (48000.0 * seconds));
        // A new AudioBuffer holds undefined samples, so without this the file could contain noise.
        silence.clear();
        // The writer takes ownership of the raw stream pointer. The file is 16-bit stereo at 48
        // kHz, so one second is 48000 samples per channel.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
        // The writer is destroyed on leaving this function, which completes the WAV header and
        // closes the stream before the caller hands the path to the program.
        return file;
    }

    // This only reserves a unique path in the temp directory; SetUp turns it into a folder.
    juce::TemporaryFile folder{ "velmora-snapshot-test" };

    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    // The folder must be emptied here, because TemporaryFile's own cleanup does not delete a
    // folder with content. It also runs after a failed assertion in the test body.
    void TearDown() override { folder.getFile().deleteRecursively(); }
};

} // namespace

TEST_F (SnapshotTool, writesTheWindowAtItsLogicalSizeTimesTheScale)
{
    // Each row is 708 x 772 times the scale: at 75 %, 708 * 0.75 = 531 and 772 * 0.75 = 579.
    // Scales that give whole pixels keep rounding out of the expectation.
    const std::tuple<const char*, int, int> table[] = { { "100", 708, 772 }, { "75", 531, 579 }, { "150", 1062, 1158 }, { "200", 1416, 1544 } };

    for (auto [scale, width, height] : table)
    {
        SCOPED_TRACE (scale);
        const auto output = path (juce::String ("window-") + scale + ".png");
        const auto result = runSnapshot ({ output.getFullPathName(), "--scale", scale });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto image = juce::ImageFileFormat::loadFrom (output);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
    }
}

TEST_F (SnapshotTool, metersShowWhatThePlayedAudioDidToTheGain)
{
    const auto compressed = path ("compressed.png");
    const auto quiet = path ("quiet.png");
    // Both runs share these settings, so only the audio can make the meters differ.
    const juce::StringArray curve{ "--set", "Y_k7_ch0=-40", "--set", "Tangent_k7_ch0=0.2" };

    auto arguments = curve;
    arguments.insert (0, compressed.getFullPathName());
    ASSERT_EQ (runSnapshot (arguments).exitCode, 0);

    arguments = curve;
    arguments.insert (0, quiet.getFullPathName());
    arguments.addArray ({ "--input", writeSilence (1.0).getFullPathName() });
    ASSERT_EQ (runSnapshot (arguments).exitCode, 0);

    // The demo through a compressing curve lights the bars down from 0 dB; silence leaves the
    // gain at 0 dB, where only the bars' edges show.
    const auto lit = countGreenPixels (juce::ImageFileFormat::loadFrom (compressed), gainMeterArea);
    const auto unlit = countGreenPixels (juce::ImageFileFormat::loadFrom (quiet), gainMeterArea);
    // The edges are green in both pictures, so a plain "more than zero" would prove nothing. The
    // margin of 1000 equals about 14 full rows of the 71 pixel wide meter.
    EXPECT_GT (lit, unlit + 1000) << lit << " against " << unlit;
}

TEST_F (SnapshotTool, pointerPositionShowsTheReadoutOnlyWhenAsked)
{
    const auto away = path ("away.png");
    const auto hovering = path ("hover.png");
    ASSERT_EQ (runSnapshot ({ away.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (runSnapshot ({ hovering.getFullPathName(), "--hover", "200,150" }).exitCode, 0);

    const auto a = juce::ImageFileFormat::loadFrom (away);
    const auto b = juce::ImageFileFormat::loadFrom (hovering);
    // This is x 9 to 453 and y 439 to 458, which leaves 10 pixels free at the graph's right and 5
    // below.
    const juce::Rectangle<int> readout (graphArea.getX(), graphArea.getBottom() - 25, graphArea.getWidth() - 10, 20);

    int differing = 0;
    for (int y = readout.getY(); y < readout.getBottom(); ++y)
        for (int x = readout.getX(); x < readout.getRight(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);

    // Without --hover the picture does not depend on where the real mouse is: two runs agree.
    const auto again = path ("away-again.png");
    ASSERT_EQ (runSnapshot ({ again.getFullPathName() }).exitCode, 0);
    // Whole files are compared, not decoded pixels, so the PNG encoding has to be repeatable too.
    juce::MemoryBlock first, second;
    away.loadFileAsData (first);
    again.loadFileAsData (second);
    EXPECT_EQ (first, second);
}

// --history draws what was played over the graph and changes nothing outside it; silence
// draws only the switch and the controls, the demo its traces too.
TEST_F (SnapshotTool, historyDrawsThePlayedAudioOverTheGraphOnly)
{
    const auto plain = path ("plain.png");
    const auto history = path ("history.png");
    const auto silent = path ("silent-history.png");
    ASSERT_EQ (runSnapshot ({ plain.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (runSnapshot ({ history.getFullPathName(), "--history" }).exitCode, 0);
    ASSERT_EQ (runSnapshot ({ silent.getFullPathName(), "--history", "--input", writeSilence (1.0).getFullPathName() }).exitCode, 0);

    const auto a = juce::ImageFileFormat::loadFrom (plain);
    const auto b = juce::ImageFileFormat::loadFrom (history);
    const auto c = juce::ImageFileFormat::loadFrom (silent);
    // An invalid image has zero width and height, so the loops below would not run and "outside"
    // would stay 0 without anything having been compared.
    ASSERT_TRUE (a.isValid() && b.isValid() && c.isValid());

    // Below the controls' strip at the graph's top.
    const auto traces = graphArea.withTrimmedTop (24);
    int outside = 0, withMusic = 0, withSilence = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto differs = a.getPixelAt (x, y) != b.getPixelAt (x, y);
            // Pixels in the trimmed strip, y 9 to 32, go into neither count, since the controls
            // change them whatever was played.
            if (!graphArea.contains (x, y))
                outside += differs ? 1 : 0;
            else if (traces.contains (x, y))
                withMusic += differs ? 1 : 0;
        }

    // Silence also moves the graph's level markers, so only the history's own area is compared.
    const auto silentPlain = path ("silent-plain.png");
    ASSERT_EQ (runSnapshot ({ silentPlain.getFullPathName(), "--input", writeSilence (1.0).getFullPathName() }).exitCode, 0);
    const auto d = juce::ImageFileFormat::loadFrom (silentPlain);
    // Both pictures had silence as input and differ only in --history.
    for (int y = traces.getY(); y < traces.getBottom(); ++y)
        for (int x = traces.getX(); x < traces.getRight(); ++x)
            withSilence += c.getPixelAt (x, y) != d.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (outside, 0);
    // The traces area has 455 * 431 = 196105 pixels, so about 5 % must change. The limit for
    // silence is 4 * 455 = 1820.
    EXPECT_GT (withMusic, 10000);
    // Silence draws the floor of the levels at the bottom and no reduction: a few rows at most.
    EXPECT_LT (withSilence, 4 * graphArea.getWidth());
}

// --sidechain-panel and --preset-panel cover the graph with their panel and change nothing
// outside it.
TEST_F (SnapshotTool, panelOptionsOpenOverTheGraphOnly)
{
    const auto plain = path ("plain.png");
    ASSERT_EQ (runSnapshot ({ plain.getFullPathName() }).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom (plain);

    for (const auto* option : { "--sidechain-panel", "--preset-panel" })
    {
        SCOPED_TRACE (option);
        // Dropping the two dashes gives each option its own file, such as sidechain-panel.png.
        const auto panel = path (juce::String (option).substring (2) + ".png");
        ASSERT_EQ (runSnapshot ({ panel.getFullPathName(), option }).exitCode, 0);

        const auto b = juce::ImageFileFormat::loadFrom (panel);
        ASSERT_TRUE (a.isValid() && b.isValid());

        // The two limits differ in kind: outside, a single changed pixel fails, while inside more
        // than 455 * 455 / 10 = 20702 must change.
        int outside = 0, inside = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto differs = a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
                (graphArea.contains (x, y) ? inside : outside) += differs;
            }

        EXPECT_EQ (outside, 0);
        // The panel replaces the curve graph: most of it reads differently.
        EXPECT_GT (inside, graphArea.getWidth() * graphArea.getHeight() / 10);
    }
}

TEST_F (SnapshotTool, refusesBadRequestsAndWritesNothing)
{
    const auto output = path ("out.png");
    const auto missing = path ("missing.wav").getFullPathName();
    const auto notAState = path ("state.txt");
    // The file has to exist, so that the program gets as far as rejecting its content.
    notAState.replaceWithText ("not a state");

    // Each row holds the arguments, the exit code and a fragment the output must contain. Values
    // just past a limit (knot 9), of the wrong form (2.5) and non-finite (nan, -inf) are separate
    // rows, since a parser may accept one and refuse another. Hover 800 lies beyond the 708 pixel
    // wide window.
    const std::tuple<juce::StringArray, int, const char*> table[] = {
        { {}, 1, "no OUTPUT.png" },
        { { output.getFullPathName(), path ("b.png").getFullPathName() }, 1, "one OUTPUT.png expected" },
        { { output.getFullPathName(), "--knot", "9" }, 1, "--knot takes a knot number from 1 to 8" },
        { { output.getFullPathName(), "--knot", "2.5" }, 1, "--knot takes" },
        { { output.getFullPathName(), "--zoom", "0.5" }, 1, "--zoom takes a magnification" },
        { { output.getFullPathName(), "--zoom", "nan" }, 1, "--zoom takes a magnification" },
        { { output.getFullPathName(), "--hover", "800,10" }, 1, "--hover takes X,Y" },
        { { output.getFullPathName(), "--hover", "10" }, 1, "--hover takes X,Y" },
        { { output.getFullPathName(), "--scale", "300" }, 1, "--scale takes a whole percentage from 75 to 200" },
        { { output.getFullPathName(), "--scale" }, 1, "--scale needs a value" },
        { { output.getFullPathName(), "--frobnicate", "1" }, 1, "unknown option --frobnicate" },
        { { output.getFullPathName(), "--set", "Nope=1" }, 1, "Nope" },
        { { output.getFullPathName(), "--set", "Attack_ch0=nan" }, 1, "bad value \"nan\" for Attack_ch0: not a number" },
        { { output.getFullPathName(), "--set", "Tangent_k4_ch0=-inf" }, 1, "bad value \"-inf\" for Tangent_k4_ch0: not a number" },
        { { output.getFullPathName(), "--input", missing }, 1, "does not exist" },
        { { output.getFullPathName(), "--state", notAState.getFullPathName() }, 1, "neither a saved plug-in state nor XML" },
        { { path ("no/such/folder/out.png").getFullPathName() }, 2, "cannot write" },
        { { path ("folder.png").getFullPathName() }, 2, "it is a folder" },
    };
    // The table only holds the path; the folder has to exist before the loop reaches the last row.
    ASSERT_TRUE (path ("folder.png").createDirectory());

    for (const auto& [arguments, exitCode, message] : table)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto result = runSnapshot (arguments);
        // EXPECT instead of ASSERT lets the remaining rows run after a failure.
        EXPECT_EQ (result.exitCode, exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (message)) << result.output;
        EXPECT_FALSE (output.exists());
    }

    // Only what the test made itself: the state file and the folder.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

// On Linux /dev/full opens normally and then fails each write with "no space left". The error
// therefore shows up only while writing, unlike the missing folder and the folder used as output
// in the table above.
TEST_F (SnapshotTool, aFullDiskIsAWriteFailure)
{
    // Opened for writing only: a device is written to, never replaced.
    const auto result = runSnapshot ({ "/dev/full" });
    EXPECT_EQ (result.exitCode, 2) << result.output;
    EXPECT_TRUE (result.output.contains ("disk is full")) << result.output;
}

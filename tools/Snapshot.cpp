// velmora-snapshot: draws the plug-in window off-screen into a PNG file, after playing a few
// seconds of audio through the processor so that the meters show what a user would see.

#include "DemoSignal.h"
#include "FloatWavWriter.h"
#include "OfflineRenderer.h"
#include "OutputTarget.h"
#include "ParameterSettings.h"
#include "PluginProcessor.h"
#include "RenderError.h"
#include "SnapshotOptions.h"
#include "ToolFiles.h"
#include "editor/PluginEditor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Long enough for the envelope and the meters to settle on the music.
constexpr double secondsPlayed = 3.0;
// Long enough for the meters' 50 ms timers to read the last block twice.
constexpr int meterSettleMilliseconds = 120;

void warn (const juce::String& message)
{
    std::cerr << "velmora-snapshot: warning: " << message << std::endl;
}

void play (VelmoraAudioProcessor& processor, juce::AudioFormatReader& input)
{
    // Shortens the reader itself, so the writer and the renderer below agree on the length. At 48
    // kHz the limit is 144000 samples; a shorter input keeps its own length.
    input.lengthInSamples = juce::jmin (input.lengthInSamples, (juce::int64) (secondsPlayed * input.sampleRate));

    // The rendered audio is not kept; only the processor's meters are.
    juce::MemoryOutputStream* sink = new juce::MemoryOutputStream();
    // Takes ownership of `sink`, which is why nothing deletes it here.
    FloatWavWriter writer (sink, input.sampleRate, 2u, input.lengthInSamples);
    OfflineRenderer renderer (processor, false);
    renderer.render (
        input, nullptr, writer, 512, [] (int) {}, [] (double) {});
}

std::unique_ptr<juce::AudioProcessorEditor> openWindow (VelmoraAudioProcessor& processor)
{
    // Drawn off-screen: every size is drawn, whatever display the tool runs on.
    VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 100000, 100000));
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    if (dynamic_cast<VelmoraAudioProcessorEditor*> (created.get()) == nullptr)
        throw ioFailure ("the plug-in did not open its window");
    return created;
}

juce::MemoryBlock drawWindow (VelmoraAudioProcessorEditor* editor, const SnapshotOptions& options)
{
    auto& graph = editor->getSplineEditor();

    if (options.knot.has_value())
        editor->getKnotEditor().setSelectedKnot (*options.knot - 1, true);

    if (options.sidechainPanel)
        editor->getSidechainPanel().setOpen (true);

    if (options.presetPanel)
        editor->getPresetPanel().setOpen (true);

    dispatchPendingMessages();

    // The pointer is where it was asked to be, or away: never wherever the real mouse is.
    graph.pointerOverride = options.hover.value_or (juce::Point<float> (-1.0f, -1.0f));

    if (options.zoom.has_value())
    {
        const auto centre = options.hover.has_value() ? *options.hover - graph.getPosition().toFloat()
                                                      : graph.getKnotCoord (graph.getSelectedKnot(), 0);
        graph.zoomAbout (centre, *options.zoom);
    }

    editor->setUserScale ((float) options.scalePercent / 100.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (meterSettleMilliseconds);

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }

    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
        throw ioFailure ("cannot encode the picture as PNG");

    return png.getMemoryBlock();
}

void writeFile (const juce::File& file, const juce::MemoryBlock& data)
{
    OutputTarget target (file);
    auto stream = target.open();

    if (!stream->openedOk())
        throw ioFailure ("cannot write " + describe (file) + ": " + stream->getErrorMessage());

    if (!(stream->write (data.getData(), data.getSize()) && stream->close()))
        throw ioFailure ("cannot write " + describe (file) + ": " + stream->getErrorMessage());

    // The stream is closed and released before the commit, so the file is finished when it is
    // moved.
    stream.reset();

    if (!target.commit())
        throw ioFailure ("cannot move the picture into place as " + describe (file));
}

int run (const juce::StringArray& arguments)
{
    SnapshotOptions options;

    try
    {
        options = parseSnapshotOptions (arguments);
    }
    catch (const RenderError& error)
    {
        throw badInput (juce::String (error.what()) + "\n(velmora-snapshot --help shows the usage)");
    }

    if (options.help)
    {
        std::cout << getSnapshotUsageText();
        return 0;
    }

    // Everything is checked before anything is written.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto input = options.hasInput() ? openStereoReader (formats, options.input, "input", warn)
                                    : makeBufferReader (makeDemoSignal (demoSampleRate), demoSampleRate);
    refuseUnwritableKind (options.output);

    if (!options.output.hasFileExtension ("png") && !options.output.getFullPathName().startsWith ("/dev/"))
        warn ("OUTPUT " + describe (options.output) + " does not end in .png; it is written as a PNG file all the same");

    VelmoraAudioProcessor processor;

    if (options.hasState())
    {
        const auto state = readStateFile (options.state, processor.parameters.apvts->state.getType());
        processor.setStateInformation (state.chunk.getData(), (int) state.chunk.getSize());
    }

    applySettings (processor, options.settings);
    dispatchPendingMessages();

    // The history reads only what plays while the window is open.
    if (options.history)
        processor.historyShown = true;

    std::unique_ptr<juce::AudioProcessorEditor> window;
    if (options.history)
        window = openWindow (processor);

    play (processor, *input);

    if (!options.history)
        window = openWindow (processor);

    writeFile (options.output, drawWindow (dynamic_cast<VelmoraAudioProcessorEditor*> (window.get()), options));

    std::cout << "Wrote " << describe (options.output) << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return runTool ("velmora-snapshot", argc, argv, run);
}

// velmora-render: renders audio files offline through the Velmora processor, as a host would.

#include "DemoSignal.h"
#include "FloatWavWriter.h"
#include "OfflineRenderer.h"
#include "OutputTarget.h"
#include "ParameterSettings.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "ToolFiles.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace
{
// Below this length a progress bar would only flicker.
constexpr double progressBarMinimumSeconds = 5.0;

// Also handed to openStereoReader as its callback, so warnings about the input files take the same
// form. Warnings go to stderr and leave the exit status alone.
void warn (const juce::String& message)
{
    std::cerr << "velmora-render: warning: " << message << std::endl;
}

// Two different paths can lead to one file, through a link for example. The message then gives
// both paths, so that the user sees which pair collided.
void refuseSameFile (const juce::File& a, const juce::File& b, const juce::String& what)
{
    if (isSameFile (a, b))
        throw badInput (what + " are the same file, " + describe (a) + (a == b ? juce::String() : " and " + describe (b)));
}

// The side chain only feeds the detector of the side-chain topology.
void warnAboutSidechain (const VelmoraAudioProcessor& processor, bool hasSidechain)
{
    // The topology is compared by its choice name, so renaming the SideChain choice in the
    // processor would turn both warnings wrong without a compile error.
    const auto topology = processor.parameters.topology->getCurrentChoiceName();
    const auto isSidechainTopology = topology == "SideChain";

    if (isSidechainTopology && !hasSidechain)
        warn ("Topology is SideChain but no --sidechain file is given: the detector hears silence, so nothing is compressed");

    if (!isSidechainTopology && hasSidechain)
        warn ("--sidechain is ignored: Topology is " + topology + ", and only SideChain listens to the side chain (add --set Topology=SideChain)");
}

/** Removes the hidden files that a render writes into when the render is interrupted (Ctrl-C, a
    closed terminal, kill): they would otherwise be left beside OUTPUT. The handler makes only
    async-signal-safe calls and then lets the signal end the program as it would have. */
class InterruptCleanup
{
public:
    // Created before any path is added. Until add() raises the count, the handler finds nothing to
    // remove and only passes the signal on.
    InterruptCleanup()
    {
        for (auto signal : handledSignals)
            std::signal (signal, removeAndReraise);
    }

    ~InterruptCleanup()
    {
        // The paths are dropped before the default handlers return, so a signal that arrives
        // between the two steps removes nothing.
        forgetAll();

        for (auto signal : handledSignals)
            std::signal (signal, SIG_DFL);
    }

    /** From now on an interruption removes `file`; no file, or a path too long to keep, is ignored. */
    void add (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        const auto slot = (size_t) numPaths.load();

        // A path of PATH_MAX characters or more is refused because its terminating zero must fit
        // in the slot too.
        if (path.empty() || slot >= paths.size() || path.size() >= paths[slot].size())
            return;

        // The path is complete, with its terminating zero, before the count includes it. The
        // handler reads only slots below numPaths, so it cannot meet a half-copied path even if
        // the signal lands between these two lines.
        std::memcpy (paths[slot].data(), path.c_str(), path.size() + 1);
        numPaths = (int) slot + 1;
    }

    /** The files have been moved into place: nothing is left to remove. */
    void forgetAll() { numPaths = 0; }

private:
    // Static because std::signal takes a plain function pointer, which is why the paths and their
    // count are static as well.
    static void removeAndReraise (int signal)
    {
        for (int i = 0; i < numPaths.load(); ++i)
            ::unlink (paths[(size_t) i].data());

        // Without the return to the default action, the raised signal would lead back to this
        // handler instead of ending the program.
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    static constexpr std::array<int, 3> handledSignals{ SIGINT, SIGTERM, SIGHUP };
    // Fixed character arrays, so that the handler can pass a path to unlink without allocating.
    // The two slots serve the pending output and the pending state file.
    inline static std::array<std::array<char, PATH_MAX>, 2> paths{};
    inline static std::atomic<int> numPaths{ 0 };
};

/** A bar on stderr, redrawn when the shown percentage changes. */
class ProgressBar
{
public:
    explicit ProgressBar (bool shouldShow)
        : shown (shouldShow)
    {
    }

    // A render that throws skips the explicit finish() in run, so the bar is wiped here during
    // unwinding.
    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        // The cast truncates, so 0.999 shows as 99 and 100 appears only when the fraction reaches
        // 1. The clamp keeps the repeat counts for the bar from going negative.
        const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

        if (!shown || percent == lastPercent)
            return;

        lastPercent = percent;
        constexpr int width = 40;
        // Integer division rounds down: 37 percent gives 37 * 40 / 100 = 14 hashes and 26 dots.
        const auto filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] " << percent << "%" << std::flush;
    }

    void finish()
    {
        // The longest bar takes 47 columns: a bracket, 40 cells, a bracket with a space, and
        // "100%". The 48 spaces cover it, and the second carriage return puts the next text at the
        // start of the line.
        if (shown && lastPercent >= 0)
            std::cerr << "\r" << std::string (48, ' ') << "\r" << std::flush;

        // Makes a second finish() do nothing, so the explicit call and the destructor can both
        // run.
        lastPercent = -1;
    }

private:
    bool shown;
    // The percentage on screen, or -1 while no bar is drawn. As no clamped value equals -1, the
    // first update always differs from it.
    int lastPercent = -1;
};

// Performs one command from parsing to the final report. Failures leave as RenderError, which
// carries the exit status. The order matters: inputs are opened and compared, then state and
// settings are applied, then destinations are opened, and the results are moved into place only
// after the render and the closing of its stream have succeeded.
int run (const juce::StringArray& arguments)
{
    RenderOptions options;

    // Only command-line errors get the hint about --help; failures further down keep their own
    // message.
    try
    {
        options = parseRenderOptions (arguments);
    }
    catch (const RenderError& error)
    {
        throw badInput (juce::String (error.what()) + "\n(velmora-render --help shows the usage)");
    }

    if (options.mode == RenderOptions::Mode::help)
    {
        std::cout << getUsageText();
        return 0;
    }

    VelmoraAudioProcessor processor;

    if (options.mode == RenderOptions::Mode::listParameters)
    {
        std::cout << listParameters (processor);
        return 0;
    }

    // Everything is checked before anything is written.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto isDemo = options.mode == RenderOptions::Mode::demo;
    const auto inputName = isDemo ? juce::String ("the built-in demo") : describe (options.input);
    // The demo is wrapped in a reader like a file, so everything below treats both sources alike.
    auto input = isDemo ? makeBufferReader (makeDemoSignal (demoSampleRate), demoSampleRate)
                        : openStereoReader (formats, options.input, "input", warn);

    std::unique_ptr<juce::AudioFormatReader> sidechain;

    if (options.hasSidechain())
    {
        sidechain = openStereoReader (formats, options.sidechain, "side-chain", warn);

        if (sidechain->sampleRate != input->sampleRate)
            throw badInput ("side-chain file " + describe (options.sidechain) + " runs at " + juce::String (sidechain->sampleRate) + " Hz but the input at "
                            + juce::String (input->sampleRate) + " Hz; they must have the same sample rate");
    }

    // These comparisons come before any destination is opened, so a clash ends the run while the
    // existing files are still untouched.
    refuseSameFile (options.input, options.output, "INPUT and OUTPUT");
    refuseSameFile (options.sidechain, options.output, "the side-chain file and OUTPUT");
    refuseSameFile (options.saveState, options.output, "the --save-state file and OUTPUT");
    refuseSameFile (options.saveState, options.input, "the --save-state file and INPUT");
    refuseUnwritableKind (options.output);

    if (options.hasSaveState())
        refuseUnwritableKind (options.saveState);

    // A host sets the layout, restores the session, then plays.
    OfflineRenderer renderer (processor, options.hasSidechain());

    if (options.hasState())
    {
        const auto state = readStateFile (options.state, processor.parameters.apvts->state.getType());
        processor.setStateInformation (state.chunk.getData(), (int) state.chunk.getSize());

        // Has to run before applySettings, which may replace the clamped values that the warnings
        // report.
        for (const auto& warning : findStateWarnings (processor, *state.xml))
            warn ("state file " + describe (options.state) + ": " + warning);
    }

    // Applied after the restored state, so a --set value wins over the same parameter in the
    // --state file.
    applySettings (processor, options.settings);
    dispatchPendingMessages();

    for (const auto& warning : findIgnoredSettings (processor, options.settings))
        warn (warning);

    warnAboutSidechain (processor, options.hasSidechain());

    // Open the destinations now, so that an unwritable path fails before the render.
    InterruptCleanup interruptCleanup;
    // Declared after interruptCleanup and therefore destroyed before it, which keeps the signal
    // handlers in place while the target is torn down after an error.
    OutputTarget outputTarget (options.output);
    auto stream = outputTarget.open();
    interruptCleanup.add (outputTarget.getPendingFile());

    if (!stream->openedOk())
        throw ioFailure ("cannot write " + describe (options.output) + ": " + stream->getErrorMessage());

    // The writer takes over the stream, but its error text and close() are still needed here. This
    // pointer is valid only until writer.reset().
    auto* outputStream = stream.get();
    auto writer = std::make_unique<FloatWavWriter> (stream.release(), input->sampleRate, 2u, input->lengthInSamples);

    const auto throwOutputFailure = [&]
    {
        throw ioFailure ("cannot write " + describe (options.output) + ": "
                         + (outputStream->failed() ? outputStream->getErrorMessage() : juce::String ("the file is incomplete")));
    };

    if (outputStream->failed())
        throwOutputFailure();

    // The chunk is taken before playback, so the saved state holds what was restored and set,
    // whatever the render does to the processor afterwards.
    std::optional<OutputTarget> stateTarget;
    std::unique_ptr<DescriptorOutputStream> stateStream;
    juce::MemoryBlock stateChunk;

    const auto writeState = [&]
    {
        // close() is part of the test because a write error may surface only when the file is
        // closed.
        if (!(stateStream->write (stateChunk.getData(), stateChunk.getSize()) && stateStream->close()))
            throw ioFailure ("cannot write the state to " + describe (options.saveState) + ": " + stateStream->getErrorMessage());
    };

    if (options.hasSaveState())
    {
        processor.getStateInformation (stateChunk);
        stateTarget.emplace (options.saveState);
        stateStream = stateTarget->open();
        interruptCleanup.add (stateTarget->getPendingFile());

        if (!stateStream->openedOk())
            throw ioFailure ("cannot write the state to " + describe (options.saveState) + ": " + stateStream->getErrorMessage());

        // A device or FIFO gets the state only once the render has succeeded.
        if (!stateTarget->isWrittenDirectly())
            writeState();
    }

    std::cout << "Rendering " << inputName << " (" << input->lengthInSamples << " samples at " << input->sampleRate << " Hz";

    if (sidechain != nullptr)
        std::cout << ", side chain " << describe (options.sidechain);

    std::cout << ") to " << describe (options.output) << " in blocks of " << options.blockSize << "\n";

    // Shown only on a terminal, so redirected stderr gets no carriage returns. At 48 kHz the input
    // must exceed 5 * 48000 = 240000 samples; a 6 s input with 288000 samples qualifies.
    const auto showProgress = isatty (STDERR_FILENO) != 0 && (double) input->lengthInSamples > progressBarMinimumSeconds * input->sampleRate;
    ProgressBar progressBar (showProgress);

    RenderReport report;

    try
    {
        report = renderer.render (
            *input,
            sidechain.get(),
            *writer,
            options.blockSize,
            [&] (int latency)
            {
                // A latency of 96 samples at 48 kHz prints as 1000 * 96 / 48000 = 2.000 ms.
                std::cout << "Latency reported by the plug-in: " << latency << " samples (" << juce::String (1000.0 * latency / input->sampleRate, 3)
                          << " ms), not compensated in the output\n"
                          << std::flush;
            },
            [&] (double fraction)
            { progressBar.update (fraction); });
    }
    catch (const RenderError& error)
    {
        // The stream knows why a write failed, a full disk for example.
        if (error.getExitCode() == ExitCode::ioFailure && outputStream->failed())
            throwOutputFailure();

        throw;
    }

    // Wipes the bar before the report, since stdout and stderr usually share the terminal.
    progressBar.finish();

    // The stream is closed explicitly because its destructor could not report a failure. Throwing
    // here skips commit().
    if (!writer->isComplete() || !outputStream->close())
        throwOutputFailure();

    // From here outputStream dangles, so throwOutputFailure must not be called any more.
    writer.reset(); // and the stream with it

    if (stateTarget.has_value() && stateTarget->isWrittenDirectly())
        writeState();

    if (!outputTarget.commit())
        throw ioFailure ("cannot move the rendered file into place as " + describe (options.output));

    if (stateTarget.has_value() && !stateTarget->commit())
        throw ioFailure ("cannot move the saved state into place as " + describe (options.saveState));

    interruptCleanup.forgetAll();

    const auto left = report.input[0].numNonFinite;
    const auto right = report.input[1].numNonFinite;

    if (left + right > 0)
        warn ("input: " + juce::String (left + right) + " non-finite samples, treated as silence (left " + juce::String (left) + ", right "
              + juce::String (right) + "); the input levels leave them out");

    // Printed only after both commits, so "Wrote" is never claimed for a file that failed to move
    // into place.
    std::cout << formatReport (report) << "Wrote " << describe (options.output);

    if (options.hasSaveState())
        std::cout << " and the state to " << describe (options.saveState);

    std::cout << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    return runTool ("velmora-render", argc, argv, run);
}

// velmora-render: renders audio files offline through the Velmora processor, as a host would.

#include "DemoSignal.h"
#include "OfflineRenderer.h"
#include "ParameterSettings.h"
#include "RenderError.h"
#include "RenderOptions.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <unistd.h>

namespace
{
// Below this length a progress bar would only flicker.
constexpr double progressBarMinimumSeconds = 5.0;

juce::String describe (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

std::unique_ptr<juce::AudioFormatReader> openStereoReader (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& role)
{
    if (!file.existsAsFile())
        throw badInput (role + " file " + describe (file) + " does not exist");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        throw badInput ("cannot read " + role + " file " + describe (file) + ": not a WAV, AIFF or FLAC file");

    if (reader->numChannels != 2)
        throw badInput (role + " file " + describe (file) + " is " + (reader->numChannels == 1 ? juce::String ("mono") : juce::String (reader->numChannels) + " channels")
                        + "; it must be stereo (2 channels)");

    return reader;
}

// Accepts the binary chunk that getStateInformation writes, or the XML text inside it.
juce::MemoryBlock readStateFile (const juce::File& file, const juce::Identifier& stateType)
{
    juce::MemoryBlock data;

    if (!file.existsAsFile() || !file.loadFileAsData (data))
        throw badInput ("state file " + describe (file) + " does not exist or cannot be read");

    std::unique_ptr<juce::XmlElement> xml;

    if (data.getSize() > 0 && data.getSize() < (size_t) std::numeric_limits<int>::max())
        xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());

    const auto isBinaryChunk = xml != nullptr;

    if (!isBinaryChunk)
        xml = juce::parseXML (data.toString());

    if (xml == nullptr)
        throw badInput ("state file " + describe (file) + " is neither a saved plug-in state nor XML");

    if (!xml->hasTagName (stateType.toString()))
        throw badInput ("state file " + describe (file) + " holds <" + xml->getTagName() + ">, not a " + stateType.toString() + " state");

    if (isBinaryChunk)
        return data;

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
    return chunk;
}

// Runs what is queued on the message thread, such as rebuilds handed over by parameter changes.
void dispatchPendingMessages()
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });

    while (!*done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

juce::Result writeData (const juce::File& file, const juce::MemoryBlock& data)
{
    juce::FileOutputStream stream (file);

    if (stream.openedOk() && stream.write (data.getData(), data.getSize()))
        stream.flush();

    return stream.getStatus().wasOk() && stream.openedOk() ? juce::Result::ok() : juce::Result::fail (stream.getStatus().getErrorMessage());
}

void refuseSameFile (const juce::File& a, const juce::File& b, const juce::String& what)
{
    if (a != juce::File() && a == b)
        throw badInput (what + " are the same file, " + describe (a));
}

void refuseDirectory (const juce::File& file)
{
    if (file.isDirectory())
        throw ioFailure ("cannot write " + describe (file) + ": it is a folder");
}

/** Removes the hidden files that a render writes into when the render is interrupted (Ctrl-C, a
    closed terminal, kill): they would otherwise be left beside OUTPUT. The handler makes only
    async-signal-safe calls and then lets the signal end the program as it would have. */
class InterruptCleanup
{
public:
    InterruptCleanup()
    {
        for (auto signal : handledSignals)
            std::signal (signal, removeAndReraise);
    }

    ~InterruptCleanup()
    {
        forgetAll();

        for (auto signal : handledSignals)
            std::signal (signal, SIG_DFL);
    }

    /** From now on an interruption removes `file`; a path too long to keep is not removed. */
    void add (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        const auto slot = (size_t) numPaths.load();

        if (slot >= paths.size() || path.size() >= paths[slot].size())
            return;

        std::memcpy (paths[slot].data(), path.c_str(), path.size() + 1);
        numPaths = (int) slot + 1;
    }

    /** The files have been moved into place: nothing is left to remove. */
    void forgetAll() { numPaths = 0; }

private:
    static void removeAndReraise (int signal)
    {
        for (int i = 0; i < numPaths.load(); ++i)
            ::unlink (paths[(size_t) i].data());

        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    static constexpr std::array<int, 3> handledSignals{ SIGINT, SIGTERM, SIGHUP };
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

    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

        if (!shown || percent == lastPercent)
            return;

        lastPercent = percent;
        constexpr int width = 40;
        const auto filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] " << percent << "%" << std::flush;
    }

    void finish()
    {
        if (shown && lastPercent >= 0)
            std::cerr << "\r" << std::string (48, ' ') << "\r" << std::flush;

        lastPercent = -1;
    }

private:
    bool shown;
    int lastPercent = -1;
};

int run (const juce::StringArray& arguments)
{
    RenderOptions options;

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
    auto input = isDemo ? makeBufferReader (makeDemoSignal (demoSampleRate), demoSampleRate)
                        : openStereoReader (formats, options.input, "input");

    std::unique_ptr<juce::AudioFormatReader> sidechain;

    if (options.hasSidechain())
    {
        sidechain = openStereoReader (formats, options.sidechain, "side-chain");

        if (sidechain->sampleRate != input->sampleRate)
            throw badInput ("side-chain file " + describe (options.sidechain) + " runs at " + juce::String (sidechain->sampleRate) + " Hz but the input at "
                            + juce::String (input->sampleRate) + " Hz; they must have the same sample rate");
    }

    refuseSameFile (options.input, options.output, "INPUT and OUTPUT");
    refuseSameFile (options.sidechain, options.output, "the side-chain file and OUTPUT");
    refuseSameFile (options.saveState, options.output, "the --save-state file and OUTPUT");
    refuseSameFile (options.saveState, options.input, "the --save-state file and INPUT");
    refuseDirectory (options.output);

    if (options.hasSaveState())
        refuseDirectory (options.saveState);

    // A host sets the layout, restores the session, then plays.
    OfflineRenderer renderer (processor, options.hasSidechain());

    if (options.hasState())
    {
        const auto chunk = readStateFile (options.state, processor.parameters.apvts->state.getType());
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    applySettings (processor, options.settings);
    dispatchPendingMessages();

    // Open the destinations now, so that an unwritable path fails before the render.
    InterruptCleanup interruptCleanup;
    juce::TemporaryFile pendingOutput (options.output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (pendingOutput.getFile());

    if (stream->failedToOpen())
        throw ioFailure ("cannot write " + describe (options.output) + ": " + stream->getStatus().getErrorMessage());

    interruptCleanup.add (pendingOutput.getFile());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), input->sampleRate, 2, 32, {}, 0));

    if (writer == nullptr)
        throw ioFailure ("cannot write a float WAV file to " + describe (options.output));

    stream.release(); // the writer owns it now

    std::optional<juce::TemporaryFile> pendingState;

    if (options.hasSaveState())
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        pendingState.emplace (options.saveState, juce::TemporaryFile::useHiddenFile);
        interruptCleanup.add (pendingState->getFile());

        const auto written = writeData (pendingState->getFile(), chunk);

        if (written.failed())
            throw ioFailure ("cannot write the state to " + describe (options.saveState) + ": " + written.getErrorMessage());
    }

    std::cout << "Rendering " << inputName << " (" << input->lengthInSamples << " samples at " << input->sampleRate << " Hz";

    if (sidechain != nullptr)
        std::cout << ", side chain " << describe (options.sidechain);

    std::cout << ") to " << describe (options.output) << " in blocks of " << options.blockSize << "\n";

    const auto showProgress = isatty (STDERR_FILENO) != 0 && (double) input->lengthInSamples > progressBarMinimumSeconds * input->sampleRate;
    ProgressBar progressBar (showProgress);

    const auto report = renderer.render (
        *input,
        sidechain.get(),
        *writer,
        options.blockSize,
        [&] (int latency)
        {
            std::cout << "Latency reported by the plug-in: " << latency << " samples (" << juce::String (1000.0 * latency / input->sampleRate, 3)
                      << " ms), not compensated in the output\n"
                      << std::flush;
        },
        [&] (double fraction)
        { progressBar.update (fraction); });

    progressBar.finish();

    if (!writer->flush())
        throw ioFailure ("cannot finish writing " + describe (options.output));

    writer.reset();

    if (!pendingOutput.overwriteTargetFileWithTemporary())
        throw ioFailure ("cannot move the rendered file into place as " + describe (options.output));

    if (pendingState.has_value() && !pendingState->overwriteTargetFileWithTemporary())
        throw ioFailure ("cannot move the saved state into place as " + describe (options.saveState));

    interruptCleanup.forgetAll();

    std::cout << formatReport (report) << "Wrote " << describe (options.output);

    if (options.hasSaveState())
        std::cout << " and the state to " << describe (options.saveState);

    std::cout << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's rebuilds happen on the message thread; this thread becomes it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        std::cerr << "velmora-render: " << error.what() << std::endl;
        return (int) error.getExitCode();
    }
    catch (const std::exception& error)
    {
        std::cerr << "velmora-render: " << error.what() << std::endl;
        return (int) ExitCode::ioFailure;
    }
}

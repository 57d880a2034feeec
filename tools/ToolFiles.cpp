/*
 * Opens and checks the files a command-line tool is given, and runs the tool so that its failures
 * become a message and an exit status. Audio goes through openStereoReader, which finds a reader,
 * insists on two channels and then shortens the reader to the frames that are really in the file.
 * Saved states go through readStateFile, which brings binary and XML files to the same chunk form
 * before one shared set of checks. runTool surrounds all of this: it sets up JUCE, which
 * dispatchPendingMessages needs, and catches what the other functions throw.
 */
#include "ToolFiles.h"

#include "AudioFileLayout.h"
#include "FlacFrameCount.h"
#include "Float64WavReader.h"
#include "RenderError.h"
#include "StateValidation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <limits>
#include <optional>
#include <sys/stat.h>

juce::String describe (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // The current folder is not a child of itself, so it is shown by its full path.
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

namespace
{
// Frames according to the header, and frames for which the file has data.
struct FrameCounts
{
    juce::int64 claimed = 0;
    juce::int64 present = 0;
};

// An empty result means that the count could not be worked out; the caller then leaves the reader
// as it is.
std::optional<FrameCounts> countFrames (const juce::AudioFormatReader& reader, const juce::File& file)
{
    // FLAC is compressed, so its frames cannot be worked out from a byte count as they are below.
    if (reader.getFormatName() == juce::FlacAudioFormat().getFormatName())
    {
        const auto present = countFlacFramesPresent (file);
        return present ? std::optional<FrameCounts> ({ reader.lengthInSamples, *present }) : std::nullopt;
    }

    const auto layout = readAudioFileLayout (file);
    // For 24-bit stereo this is 2 * 24 / 8 = 6 bytes. The check that follows also keeps a zero out
    // of the division at the end.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;

    if (!layout.has_value() || bytesPerFrame <= 0)
        return std::nullopt;

    // If the data offset lies past the end of the file, the difference is negative; it is raised
    // to 0 before the unsigned cast, which would make it huge. With 6-byte frames, 6005 bytes
    // after the offset and a larger claim, 6005 are present and the division gives 1000 frames,
    // dropping the incomplete last one.
    const auto bytesPresent = juce::jmin ((juce::uint64) juce::jmax ((juce::int64) 0, file.getSize() - layout->dataOffset), layout->claimedDataBytes);

    // AIFF counts its frames apart from the data chunk's size; the reader takes the smaller.
    return FrameCounts{ juce::jmax (reader.lengthInSamples, layout->claimedFrames.value_or (0)), (juce::int64) bytesPresent / bytesPerFrame };
}

// A header may claim more frames than the file holds (a cut-off file, or a size field of
// 0xFFFFFFFF); the reader would then pad with silence for as long as the header says.
void limitToFramesPresent (juce::AudioFormatReader& reader, const juce::File& file, const juce::String& role, const Warn& warn)
{
    const auto frames = countFrames (reader, file);

    if (!frames.has_value() || frames->present >= frames->claimed)
        return;

    warn (role + " file " + describe (file) + ": header says " + juce::String (frames->claimed) + " frames, the file holds "
          + juce::String (frames->present) + "; rendering " + juce::String (frames->present));
    // The reader's own length may already be the smaller of the two, and must not be raised.
    reader.lengthInSamples = juce::jmin (reader.lengthInSamples, frames->present);
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openStereoReader (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& role, const Warn& warn)
{
    if (!file.existsAsFile())
        throw badInput (role + " file " + describe (file) + " does not exist");

    // Finds only the formats that the caller has registered with the manager beforehand.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // Tried second, for files that none of the registered formats opens.
    if (reader == nullptr)
        reader = Float64WavReader::open (file.createInputStream());

    if (reader == nullptr)
    {
        // The file is already refused at this point; its layout only decides whether the message
        // can name the WAV encoding.
        const auto layout = readAudioFileLayout (file);
        const auto isWav = layout.has_value() && layout->container == AudioFileLayout::Container::wav;

        if (isWav)
            throw badInput ("cannot read " + role + " file " + describe (file) + ": a WAV file with an encoding that is not supported (format tag "
                            + juce::String (layout->formatTag) + ", " + juce::String (layout->bitsPerSample)
                            + " bits); supported are 8 to 32-bit integer and 32 or 64-bit float");

        throw badInput ("cannot read " + role + " file " + describe (file) + ": not a WAV, AIFF or FLAC file");
    }

    if (reader->numChannels != 2)
        throw badInput (role + " file " + describe (file) + " is " + (reader->numChannels == 1 ? juce::String ("mono") : juce::String (reader->numChannels) + " channels")
                        + "; it must be stereo (2 channels)");

    limitToFramesPresent (*reader, file, role, warn);
    return reader;
}

namespace
{
// The processor drops such an entry and keeps that parameter as it was: refused here, so that a
// render never quietly uses another value than the file names.
void refuseValuesThatAreNotNumbers (const juce::XmlElement& xml, const juce::File& file)
{
    // Entries without a value attribute are passed over. The message names the entry by its id, or
    // by its tag when it has none.
    for (const auto* child : xml.getChildIterator())
        if (child->hasAttribute ("value") && !parseFiniteNumber (child->getStringAttribute ("value")))
            throw badInput ("state file " + describe (file) + ": the value \"" + child->getStringAttribute ("value") + "\" of "
                            + child->getStringAttribute ("id", "<" + child->getTagName() + ">")
                            + " is not a finite number (a host would leave that parameter as it was)");
}
} // namespace

SavedState readStateFile (const juce::File& file, const juce::Identifier& stateType)
{
    juce::MemoryBlock data;

    if (!file.existsAsFile() || !file.loadFileAsData (data))
        throw badInput ("state file " + describe (file) + " does not exist or cannot be read");

    // The sizes are cast to int in the calls below, so data too large for an int has to stop here.
    if (data.getSize() >= (size_t) std::numeric_limits<int>::max() - 16)
        throw badInput ("state file " + describe (file) + " is too large for a saved plug-in state");

    // The processor's own check, so that the framework's parser never sees text it would loop
    // on or read beyond.
    const auto isBinary = isBinaryChunk (data);
    // Plain XML text is wrapped first, so that both kinds of file pass the same check and the same
    // parser.
    auto chunk = isBinary ? data : wrapAsBinaryChunk (data);

    if (!isSafeToParse (chunk.getData(), (int) chunk.getSize()))
        throw badInput ("state file " + describe (file) + " is neither a saved plug-in state nor XML that a plug-in would read");

    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

    if (xml == nullptr)
        throw badInput ("state file " + describe (file) + " is neither a saved plug-in state nor XML");

    // XML that is well formed may still belong to something else, so the root tag has to be the
    // caller's state type.
    if (!xml->hasTagName (stateType.toString()))
        throw badInput ("state file " + describe (file) + " holds <" + xml->getTagName() + ">, not a " + stateType.toString() + " state");

    refuseValuesThatAreNotNumbers (*xml, file);

    if (!isBinary)
    {
        // As a host hands it over: the chunk that the processor itself would write.
        chunk.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
    }

    return { std::move (chunk), std::move (xml) };
}

// Queues a marker behind the messages already waiting and runs the loop until the marker is
// reached. Messages that those handlers post in turn may land behind it and still be waiting on
// return. Must be called on the message thread, which runs the loop.
void dispatchPendingMessages()
{
    // Shared with the callback, so the flag lives as long as either side still holds it.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });

    while (!*done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

// Checked with stat itself: juce::File::isDirectory() takes a socket for a folder.
void refuseUnwritableKind (const juce::File& file)
{
    struct stat info
    {
    };

    // A path that cannot be examined, such as a file that does not exist yet, is let through; a
    // real problem then shows when it is opened. Since stat follows links, a link to a folder
    // counts as a folder.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return;

    if (S_ISDIR (info.st_mode))
        throw ioFailure ("cannot write " + describe (file) + ": it is a folder");

    if (S_ISSOCK (info.st_mode))
        throw ioFailure ("cannot write " + describe (file) + ": it is a socket, which cannot be opened as a file");
}

int runTool (const char* toolName, int argc, char* argv[], const std::function<int (const juce::StringArray&)>& run)
{
    // The default action for SIGPIPE ends the process; once ignored, the failed write returns an
    // error that the writing code can report.
    std::signal (SIGPIPE, SIG_IGN);

    // Declared before run is called, so it outlives everything that run creates, including
    // processors and windows.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray arguments;

    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        std::cerr << toolName << ": " << error.what() << std::endl;
        // A RenderError carries its own exit status, which tells bad input from a failed write.
        return (int) error.getExitCode();
    }
    catch (const std::exception& error)
    {
        std::cerr << toolName << ": " << error.what() << std::endl;
        // Other standard exceptions, such as a failed allocation, carry no status and are reported
        // as an I/O failure.
        return (int) ExitCode::ioFailure;
    }
}

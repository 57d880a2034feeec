/*
 * Drives the renderer program from outside: a test writes small audio and state files into a
 * folder of its own, starts the program, and then judges its exit status, its printed text and the
 * files it left. The expected sound comes either from scaling the input, since the default
 * settings change nothing, or from running the plug-in's processor in this process with the same
 * blocks and settings. Saved states are judged by loading them into a fresh processor and
 * comparing plain values by parameter ID. Larger groups of cases are tables that feed one
 * parameterised test body. The cases on devices, pipes, links, sockets and signals use POSIX calls
 * directly, and two places fork the renderer themselves because they need its process ID or
 * another user.
 */
#include "PluginProcessor.h"
#include "support/RunProgram.h"

#include "ParameterIds.h"
#include "PlainValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ids = testsupport::ids;

namespace
{
RunResult runRenderer (const juce::StringArray& arguments)
{
    return runProgram (VELMORA_RENDER_PATH, arguments);
}

// A decoded file. The defaults also stand for a file that could not be read: no channels, no
// samples and a rate of 0, which the size and format checks in the tests then report.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName;
};

// Tries the framework's basic formats, so the same helper reads WAV, AIFF and FLAC. Without a
// reader it returns the default Audio instead of failing itself; callers must compare the size
// before they index samples.
Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    if (reader == nullptr)
        return audio;

    // The buffer must have its final size before the read, which fills as many channels and
    // samples as it is told to. Lengths are narrowed to int, which is ample for the few seconds
    // that these tests use.
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    audio.formatName = reader->getFormatName();
    return audio;
}

// Writes a test input with the framework's own writer. A depth of 32 bits makes the WAV writer
// store floats, so such a file holds the samples unchanged, while 16 and 24 bits round them. It
// returns void because the ASSERT macros need that; a failure leaves only this helper, and the
// calling test goes on.
void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample)
{
    // An output stream on an existing file starts at its end, so without this a second write would
    // append to the old contents.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream only once it has been created. Releasing it earlier would leak it
    // on failure, and not releasing it would delete it twice. The header gets its final sizes when
    // the writer is destroyed at the end of this function.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

// Sines of different frequency and level per channel, well inside full scale.
juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, double sampleRate, double level = 0.5)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            // The channels differ in frequency, so swapped or doubled channels are noticed. With
            // the default level of 0.5, channel 0 peaks at 0.5 and channel 1 stays within 0.5 *
            // (0.5 + 0.2) = 0.35. Both start at exactly 0, which matters to the test that looks
            // for the end of a cut-off FLAC file.
            const auto value = channel == 0 ? std::sin (twoPi * 440.0 * t) : 0.5 * std::sin (twoPi * 1000.0 * t) + 0.2 * std::sin (twoPi * 3100.0 * t);
            signal.setSample (channel, i, (float) (level * value));
        }

    return signal;
}

// With the default curve (the identity) the processor only applies its gains, so the one
// difference allowed is the rounding of its double result to float: one ulp of the result.
void expectScaledToFloatRounding (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& input, std::array<double, 2> gainsDb = { 0.0, 0.0 })
{
    // The sizes are compared first because the loops below index both buffers by the input's size.
    // A mismatch ends only this helper.
    ASSERT_EQ (actual.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), input.getNumSamples());

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        // Decibels to a factor: -6 dB gives 10^(-0.3), about 0.5012, and the default 0 dB gives
        // exactly 1.
        const auto gain = std::pow (10.0, gainsDb[(size_t) channel] / 20.0);
        int mismatches = 0;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto want = gain * input.getSample (channel, i);
            const auto got = (double) actual.getSample (channel, i);

            // The tolerance is the wanted value times 2^-23, so it shrinks with the signal: about
            // 6e-8 at 0.5, and nothing at all for a wanted 0. Each mismatch raises the count, but
            // only the first five print a line, so a completely wrong render does not flood the
            // log.
            if (std::abs (got - want) > std::ldexp (std::abs (want), -23) && mismatches++ < 5)
                ADD_FAILURE() << "channel " << channel << " sample " << i << ": " << got << " instead of " << want;
        }

        EXPECT_EQ (mismatches, 0) << "channel " << channel;
    }
}

// Takes plain values such as -6 dB or a choice's index instead of the normalised 0 to 1 that hosts
// see. The map is keyed by ID, so two processors can be compared with == or looked up without
// regard to parameter order.
std::map<juce::String, float> readParameters (const juce::AudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());

    return values;
}

// The plain values that a fresh processor takes from a saved state file.
std::map<juce::String, float> readStateFile (const juce::File& file)
{
    // The function returns a value, so it can use only EXPECT here. After a failed load it still
    // goes on and returns what the processor holds, and the caller's comparison then shows the
    // difference.
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    // The framework recognises its binary form by a leading number, so a state saved as bare XML
    // text gives null here. That keeps the saved file in the form that hosts store.
    EXPECT_NE (juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()), nullptr) << "not a binary state chunk";

    VelmoraAudioProcessor processor;
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return readParameters (processor);
}

using testsupport::setPlain;

// One setting in both of its forms: the text goes to the renderer and the number to a processor in
// this process. They differ where the program has to interpret the text: "Topology=SideChain"
// stands for index 2, and "Attack_ch1=12.3449" for 12.34 after snapping to the step.
struct Setting
{
    juce::String argument; // as given to --set
    juce::String id;
    float plainValue; // what the parameter must hold afterwards
};

// A host's offline bounce written out by hand: the reference that the renderer must match.
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input,
                                          const juce::AudioBuffer<float>* sidechain,
                                          double sampleRate,
                                          int blockSize,
                                          const std::vector<Setting>& settings)
{
    VelmoraAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    // The second input bus is the side chain. Disabling it leaves two channels in a block instead
    // of four, so the layout must agree with numChannels below.
    layout.inputBuses.getReference (1) = sidechain != nullptr ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    EXPECT_TRUE (processor.setBusesLayout (layout));
    // Precision and offline mode are set before prepareToPlay, so that the processor can prepare
    // for them. Double blocks are needed because the comparison is bit for bit.
    processor.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    processor.setNonRealtime (true);

    for (const auto& setting : settings)
        setPlain (processor, setting.id, setting.plainValue);

    // Let rebuilds that the changes queued on the message thread happen, as a host's loop would.
    auto done = std::make_shared<bool> (false);
    // Messages are handled in order, so once this callback has run, everything queued before it
    // has run as well. The flag is shared because the callback holds its own reference to it.
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });

    // Runs the message loop in slices of about a millisecond until the callback above has set the
    // flag. Merely sleeping would never end, since this is the thread that has to deliver the
    // message.
    while (!*done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    // The rate and block size are stored in the processor first, so that they are already right if
    // it asks for them while preparing.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto numChannels = sidechain != nullptr ? 4 : 2;
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter than the others: 12345 samples in blocks of 512 are 24
        // full blocks, 12288 samples, and one of 57. The renderer has to cut its blocks the same
        // way for the results to be identical.
        const auto numSamples = juce::jmin (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<double> block (numChannels, numSamples);
        // A new buffer's contents are not defined, and the copy below stops at the end of a
        // shorter side chain. Clearing first makes the rest silence.
        block.clear();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            // Block channels 0 and 1 come from the input, 2 and 3 from channels 0 and 1 of the
            // side chain. Without a side chain the loop ends at channel 1, so the null pointer is
            // not dereferenced.
            const auto& source = channel < 2 ? input : *sidechain;
            const auto sourceChannel = channel % 2;

            // The second condition handles a side chain that ends early. With 7000 samples and
            // blocks of 256, the block that starts at 6912 gets 88 samples and keeps zeros after
            // them, and later blocks are silent throughout.
            for (int i = 0; i < numSamples && start + i < source.getNumSamples(); ++i)
                block.setSample (channel, i, source.getSample (sourceChannel, start + i));
        }

        processor.processBlock (block, midi);

        // The block is processed in place and the main output is its first two channels. Rounding
        // to float only here, after the processing in double, matches what a float output file can
        // hold.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                output.setSample (channel, start + i, (float) block.getSample (channel, i));
    }

    processor.releaseResources();
    return output;
}

/** Per channel figures that velmora-render prints after a render. */
struct PrintedLevels
{
    double inputPeak;
    double inputRms;
    double outputPeak;
    double outputRms;
    double gainReduction;
};

// Picks the level lines out of everything the renderer prints, in the order of printing, so index
// 0 is the left channel when both lines are there. Text that does not match is skipped, and a
// changed wording yields an empty list; the callers therefore assert two entries before they
// index.
std::vector<PrintedLevels> parseLevels (const juce::String& output)
{
    // Group 1 is the channel's name and groups 2 to 6 are the five numbers. The optional part
    // before the last number accepts a word in parentheses, which the report may put after
    // "largest gain reduction".
    const std::regex line (R"((Left|Right): input peak (\S+) dBFS, RMS (\S+) dBFS \| output peak (\S+) dBFS, RMS (\S+) dBFS \| largest gain reduction (?:\(\w+\) )?(\S+) dB)");
    // The match iterators point into this string, so it has to be a named object that outlives the
    // loop.
    const auto text = output.toStdString();
    std::vector<PrintedLevels> levels;

    for (auto match = std::sregex_iterator (text.begin(), text.end(), line); match != std::sregex_iterator(); ++match)
    {
        // A level printed as "-inf", the logarithm of silence, becomes negative infinity; other
        // texts are converted as ordinary numbers.
        const auto number = [&] (size_t group)
        { return (*match)[group] == "-inf" ? -HUGE_VAL : std::stod ((*match)[group]); };
        levels.push_back ({ number (2), number (3), number (4), number (5), number (6) });
    }

    return levels;
}

// The level of the largest absolute sample relative to full scale: a peak of 0.5 is -6.02 dB, and
// a silent channel gives minus infinity.
double peakDb (const juce::AudioBuffer<float>& signal, int channel)
{
    return 20.0 * std::log10 ((double) signal.getMagnitude (channel, 0, signal.getNumSamples()));
}

// Summed in double, so thousands of small squares do not lose precision. The factor is 10 because
// the mean is already a square. A sine with amplitude 0.5 has a mean square of 0.125, which is
// -9.03 dB; full scale is an amplitude of 1, not a full-scale sine.
double rmsDb (const juce::AudioBuffer<float>& signal, int channel)
{
    auto sum = 0.0;

    for (int i = 0; i < signal.getNumSamples(); ++i)
        sum += (double) signal.getSample (channel, i) * signal.getSample (channel, i);

    return 10.0 * std::log10 (sum / signal.getNumSamples());
}

// A WAV file by hand, for encodings that JUCE does not write: a plain "fmt " chunk of 16 bytes,
// or the 40-byte extensible form whose sub-format GUID carries the tag.
juce::MemoryBlock makeWavBytes (int numChannels, int formatTag, int bitsPerSample, const std::vector<char>& data, bool extensible = false)
{
    juce::MemoryOutputStream fmt;
    // Bytes per frame: two channels of 64 bits make 16. The 4-bit case gives 2 * 4 / 8 = 1, which
    // is enough for a file that the renderer must refuse by its format tag.
    const auto blockAlign = numChannels * bitsPerSample / 8;
    fmt.writeShort ((short) (extensible ? 0xfffe : formatTag));
    fmt.writeShort ((short) numChannels);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * blockAlign);
    fmt.writeShort ((short) blockAlign);
    fmt.writeShort ((short) bitsPerSample);

    if (extensible)
    {
        // The extension's length after this field: 2 bytes of valid bits, 4 of channel mask and 16
        // of GUID are 22. With the 16 plain bytes and this 2-byte field, the chunk comes to 40.
        fmt.writeShort (22);
        fmt.writeShort ((short) bitsPerSample);
        fmt.writeInt (3); // front left and right
        const unsigned char guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        // The GUID's first two bytes are the real format tag, and the 14 bytes of the table
        // complete its 16. The tag field at the start of the chunk only says that the form is
        // extensible.
        fmt.writeShort ((short) formatTag);
        fmt.write (guidTail, sizeof (guidTail));
    }

    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    // The RIFF size leaves out the 8 bytes of its own ID and size field. For the plain form and 64
    // data bytes it is 4 + 8 + 16 + 8 + 64 = 100 in a file of 108. No pad byte is written, so the
    // data must have an even length, as the callers' 64 and 48016 bytes do.
    wav.writeInt ((int) (4 + 8 + fmt.getDataSize() + 8 + data.size()));
    wav.write ("WAVE", 4);
    wav.write ("fmt ", 4);
    wav.writeInt ((int) fmt.getDataSize());
    wav << fmt.getMemoryBlock();
    wav.write ("data", 4);
    wav.writeInt ((int) data.size());
    wav.write (data.data(), data.size());
    return wav.getMemoryBlock();
}

// Where the first sample frame of a WAV or AIFF file is, found the simple way: these test files
// have no other chunk whose name or contents could be mistaken for the marker.
juce::int64 findDataOffset (const juce::MemoryBlock& bytes)
{
    // The length is passed explicitly because the headers contain zero bytes, at which a plain C
    // string would end.
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());

    // A search backwards that is limited to position 0 tests whether the file starts with "RIFF".
    // The 8 bytes skipped are the chunk's ID and its size field, which the length tests later find
    // 4 bytes before the offset returned here.
    if (const auto data = text.find ("data"); text.rfind ("RIFF", 0) == 0 && data != std::string::npos)
        return (juce::int64) data + 8;

    // SSND: id, size, offset (0 here), block size, then the frames.
    if (const auto ssnd = text.find ("SSND"); ssnd != std::string::npos)
        return (juce::int64) ssnd + 16;

    // Neither marker was found. Callers assert a positive offset before they calculate with it.
    return -1;
}

/**
    Runs the renderer like runRenderer, but when the tests run as root it runs as the user
    nobody: a renderer that replaced a device instead of writing to it must not be able to do
    that to the machine's real /dev entries.
*/
/** A copy of the renderer in a folder of its own that anyone may enter: the build folder may
    lie in a private one (a checkout in a folder made by mktemp, say), out of the user nobody's
    reach. The sanitizers' suppression files that the environment names come along, and the
    environment the copy runs with names the copies. Made once per test process, removed when
    it ends. */
class RendererCopyForNobody
{
public:
    // Prepares the folder, the program and the environment once, in that order: the environment's
    // suppression files are copied into the folder, so it has to exist first.
    RendererCopyForNobody()
    {
        folder.createDirectory();
        // The modes are set explicitly because the test process's umask may have removed the
        // rights of others, and the user nobody needs to enter the folder and to read and run the
        // copy.
        chmod (folder.getFullPathName().toRawUTF8(), 0755);
        juce::File (VELMORA_RENDER_PATH).copyFileTo (copy);
        chmod (copy.getFullPathName().toRawUTF8(), 0755);

        for (auto** entry = environ; *entry != nullptr; ++entry)
            environment.push_back (reachableEntry (*entry));

        // Pointers are collected only when the vector is complete. Taken while it still grew, they
        // would dangle as soon as it moved its strings to a larger block.
        for (auto& entry : environment)
            environmentPointers.push_back (entry.data());

        environmentPointers.push_back (nullptr);
    }

    ~RendererCopyForNobody() { folder.deleteRecursively(); }

    // Both results depend on this object: the path exists until the destructor removes the folder,
    // and the environment pointers refer to the strings it holds.
    [[nodiscard]] std::string getPath() const { return copy.getFullPathName().toStdString(); }
    [[nodiscard]] char* const* getEnvironment() const { return environmentPointers.data(); }

private:
    // A sanitizer's options with each suppressions file replaced by a readable copy.
    std::string reachableEntry (const std::string& entry)
    {
        const auto equals = entry.find ('=');
        // Without an equals sign this is the whole entry, which the next check then returns as it
        // is.
        const auto name = entry.substr (0, equals);
        // Passes on whatever is not named like ASAN_OPTIONS. The minimum of 9 characters asks for
        // at least one before the 8 of "_OPTIONS" and keeps the subtraction from wrapping below
        // zero.
        if (equals == std::string::npos || name.size() < 9 || name.compare (name.size() - 8, 8, "_OPTIONS") != 0)
            return entry;

        // The options are separated by colons, and only the suppressions entry is rewritten.
        // "TSAN_OPTIONS=suppressions=/a/b:halt_on_error=1" keeps its second option and gets a path
        // in the folder, ending in TSAN_OPTIONS.supp, in place of /a/b.
        auto options = juce::StringArray::fromTokens (juce::String (entry.substr (equals + 1)), ":", "");
        for (auto& option : options)
        {
            if (!option.startsWith ("suppressions="))
                continue;

            // Named after the variable, so that the files of two sanitizers do not overwrite each
            // other.
            const auto copied = folder.getChildFile (juce::String (name) + ".supp");
            juce::File (option.fromFirstOccurrenceOf ("=", false, false)).copyFileTo (copied);
            chmod (copied.getFullPathName().toRawUTF8(), 0644);
            option = "suppressions=" + copied.getFullPathName();
        }

        return name + "=" + options.joinIntoString (":").toStdString();
    }

    // Members are initialised in the order of declaration, so folder has to stay above copy, which
    // is derived from it. This only picks a free name; the constructor creates the folder.
    const juce::File folder = juce::File ("/tmp").getNonexistentChildFile ("velmora-render-", "", false);
    const juce::File copy = folder.getChildFile ("velmora-render");
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
};

// Prepares the program path, arguments and environment before the fork, so the child has only
// system calls left to make. Standard output and error arrive together in one text. A program that
// did not end by an ordinary exit leaves the exit code at its default.
RunResult runRendererWithoutRoot (const juce::StringArray& arguments)
{
    const auto runsAsRoot = geteuid() == 0;
    std::vector<std::string> strings{ VELMORA_RENDER_PATH };
    char* const* environment = environ;

    if (runsAsRoot)
    {
        // Built on the first call that needs it and shared by later ones, then destroyed at the
        // end of the process. Tests that do not run as root make no copy.
        static const RendererCopyForNobody reachable;
        strings.front() = reachable.getPath();
        environment = reachable.getEnvironment();
    }

    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    // The pointers are taken after the last string has been added, because growing the vector
    // could move the strings. The list ends with a null pointer, as execve requires.
    std::vector<char*> argv;

    for (auto& argument : strings)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    int pipeEnds[2];
    RunResult result;

    if (pipe (pipeEnds) != 0)
        return result;

    const auto pid = fork();

    if (pid == 0)
    {
        // Both streams go into the same pipe, so error messages and normal output can be searched
        // together.
        dup2 (pipeEnds[1], STDOUT_FILENO);
        dup2 (pipeEnds[1], STDERR_FILENO);
        // After the duplication only descriptors 1 and 2 should hold the pipe in the child. They
        // close when the program ends, which is what ends the parent's reading.
        close (pipeEnds[0]);
        close (pipeEnds[1]);

        constexpr uid_t nobody = 65534;

        // The groups have to go before the user: once setuid has given up root, the process may no
        // longer change them. If a step fails, the child leaves with 126 instead of running the
        // renderer as root.
        if (runsAsRoot && (setgroups (0, nullptr) != 0 || setgid (nobody) != 0 || setuid (nobody) != 0))
            _exit (126);

        // Returns only on failure, so 127 means that the program could not be started. _exit skips
        // the exit handlers and buffers that the child inherited from the test process.
        execve (argv[0], argv.data(), environment);
        _exit (127);
    }

    // The parent's own writing end would keep the pipe open, and the loop below would wait for an
    // end of data that never comes. If the fork failed, this close makes the first read report the
    // end at once.
    close (pipeEnds[1]);
    std::string text;
    char chunk[4096];

    // Reads to the end before waiting for the child, since a program that prints more than the
    // pipe holds would otherwise block while the parent waits for it to exit. An interrupted read
    // is tried again, and other errors end the loop.
    for (ssize_t n; (n = read (pipeEnds[0], chunk, sizeof (chunk))) != 0;)
        if (n > 0)
            text.append (chunk, (size_t) n);
        else if (errno != EINTR)
            break;

    close (pipeEnds[0]);
    int status = 0;

    // The check of pid matters after a failed fork: waitpid with -1 would wait for any child of
    // the test process.
    if (pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);

    result.output = juce::String::fromUTF8 (text.c_str());
    return result;
}

struct FileIdentity
{
    // Only the file-type bits of the mode, without permissions. 0 stands for a path that could not
    // be examined and equals none of the types that the tests expect.
    mode_t type = 0;
    dev_t device = 0;

    bool operator== (const FileIdentity& other) const { return type == other.type && device == other.device; }
};

// The kind of a path itself (not followed) and, for a device, which device it is.
FileIdentity identify (const juce::String& path)
{
    struct stat info
    {
    };

    // lstat looks at a link itself, so the same helper can tell whether a link is still a link. On
    // failure the default identity is returned.
    if (lstat (path.toRawUTF8(), &info) != 0)
        return {};

    return { (mode_t) (info.st_mode & S_IFMT), info.st_rdev };
}

/**
    Reads a FIFO on a thread of its own, as the program at the other end would: to its end, or
    only its first bytes before it closes. Reading to the end, it holds a writing end of its own
    until finish(), so that its reader never waits for a writer that does not come (a renderer
    that failed, or one that replaced the FIFO by a file).
*/
class FifoReader
{
public:
    // The keeper is opened for reading and writing, which on Linux does not wait for another party
    // on a FIFO. It exists before the thread starts, so the thread's own open finds a writer and
    // returns at once. With a byte limit there is no keeper, and the thread waits in open() until
    // the renderer comes.
    explicit FifoReader (const juce::String& pathToRead, size_t bytesToRead = std::numeric_limits<size_t>::max())
        : path (pathToRead)
        , keeper (bytesToRead == std::numeric_limits<size_t>::max() ? open (path.toRawUTF8(), O_RDWR) : -1)
        , thread ([this, bytesToRead]
                  {
                      const auto descriptor = open (path.toRawUTF8(), O_RDONLY);

                      if (descriptor < 0)
                          return;

                      char chunk[65536];

                      // Ends at the limit, at the end of the data or at an error; only an
                      // interrupted read is repeated. Without a limit the bound is the largest
                      // size_t, so in practice the end of the data decides.
                      while (bytes.size() < bytesToRead)
                      {
                          // Asks for no more than is still missing, so a reader limited to 100
                          // bytes takes exactly 100 even when more is waiting in the pipe.
                          const auto n = read (descriptor, chunk, std::min (sizeof (chunk), bytesToRead - bytes.size()));

                          if (n > 0)
                              bytes.append (chunk, (size_t) n);
                          else if (n == 0 || errno != EINTR)
                              break;
                      }

                      // For a limited reader this removes the last reading end, and from then on
                      // the renderer's writes fail with a broken pipe.
                      close (descriptor); })
    {
    }

    // Covers a test that leaves early through a failed assertion: destroying a thread that is
    // still joinable would terminate the whole test process.
    ~FifoReader()
    {
        if (thread.joinable())
            finish();
    }

    /** Call once the writer has finished: the data ends when the last writing end closes. */
    juce::MemoryBlock finish()
    {
        // While the keeper is open, the thread's read cannot see the end of the data. Closing it
        // after the renderer has gone removes the last writing end, so the thread drains what is
        // left and stops.
        if (keeper >= 0)
            close (keeper);
        // Without a keeper, a reader still waiting in open() for a writer is released.
        else if (const auto writer = open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
            close (writer);

        // The join comes before bytes is read. The thread fills that string without a lock, so its
        // contents belong to the caller only once the thread has ended.
        keeper = -1;
        thread.join();
        return { bytes.data(), bytes.size() };
    }

private:
    juce::String path;
    int keeper;
    std::string bytes;
    // Declared last so that it is started last: the thread uses path and bytes as soon as it runs,
    // and both have to be constructed by then.
    std::thread thread;
};

// Decodes bytes that came through a pipe, for which there is no file to reopen. Bit depth and
// format name stay at their defaults. As with readAudio, unreadable data gives an empty result.
Audio decodeWav (const juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    // The stream refers to the block's memory without copying it, so the block must outlive the
    // reader, which ends with this function. The last argument has the stream deleted if the bytes
    // are not a WAV file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    Audio audio;

    if (reader == nullptr)
        return audio;

    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

// Restores a chunk the way a host would, by handing it to a fresh processor, and returns the plain
// values that the processor then holds.
std::map<juce::String, float> decodeState (const juce::MemoryBlock& chunk)
{
    VelmoraAudioProcessor processor;
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return readParameters (processor);
}

// Gives each test an empty folder and the helpers to fill it, to name files on the command line
// and to list what is left. Assertions on the listing compare the complete contents, so a file
// that a test adds has to appear in its expected list too.
class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: CTest runs the cases in parallel processes, and a merely unused
        // name can be taken by two of them at once.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velmora-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    // Not the framework's deleteRecursively, which leaves the socket some cases make, and with it
    // the folder.
    void TearDown() override
    {
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // turn a passed test into a failed one. Links are removed themselves, not what they point
        // to.
        std::error_code ignored;
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
    }

    [[nodiscard]] juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    [[nodiscard]] juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    /** The arguments added to `start`, with "@name" standing for the path of a file in the test
        folder. */
    [[nodiscard]] juce::StringArray withFiles (const std::vector<const char*>& arguments, juce::StringArray start = {}) const
    {
        // "@in.wav" becomes the full path of in.wav in the folder, and "@." that of the folder
        // itself. Anything else, such as "Wet_ch0=10" or "/dev/null", is passed on unchanged.
        for (const juce::String argument : arguments)
            start.add (argument.startsWithChar ('@') ? path (argument.substring (1)) : argument);

        return start;
    }

    // Uses EXPECT, so all missing phrases of a message are reported in one run. An empty list
    // checks nothing; a test that wants silence has to ask for it separately.
    static void expectPhrases (const RunResult& result, const std::vector<const char*>& phrases)
    {
        for (const auto* phrase : phrases)
            EXPECT_TRUE (result.output.contains (phrase)) << "missing \"" << phrase << "\" in: " << result.output;
    }

    // Lists files and subfolders with paths relative to the folder, for example "links/out.wav",
    // so that expected lists do not depend on the folder's random name.
    [[nodiscard]] juce::StringArray listFolder() const
    {
        juce::StringArray names;

        // Hidden files included: a leftover temporary file would be one.
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (entry.getRelativePathFrom (folder));

        // A directory has no dependable order, and the tests compare the list as a whole. Sorting
        // with regard to case gives the same order each time.
        names.sort (false);
        return names;
    }

    // Returns the samples as generated. The 32-bit float file holds exactly these values, so tests
    // can compare the output with them without reading the input back.
    juce::AudioBuffer<float> writeWav (const juce::String& name, int numChannels, int numSamples, double sampleRate)
    {
        auto signal = makeSignal (numChannels, numSamples, sampleRate);
        juce::WavAudioFormat wav;
        writeAudio (file (name), wav, signal, sampleRate, 32);
        return signal;
    }

    juce::File folder;
};

TEST_F (RendererTest, DefaultRenderWritesFloatWavOfInputRateAndLengthEqualToInput)
{
    // 10007 samples: no block size used below divides it, so the last block is always shorter.
    constexpr double rate = 44100.0;
    // The file stays the same for all block sizes, while out.wav is written again each time, so
    // later rounds also cover an output that already exists.
    const auto input = writeWav ("in.wav", 2, 10007, rate);

    // The empty entry leaves out --block to test the default. 100 leaves a last block of 7
    // samples, and 16384 takes the whole file of 10007 samples in one short block.
    for (const auto* block : { "1", "100", "", "16384" })
    {
        SCOPED_TRACE (juce::String ("block ") + (*block != 0 ? block : "default"));
        juce::StringArray arguments{ path ("in.wav"), path ("out.wav") };

        if (*block != 0)
            arguments.addArray ({ "--block", block });

        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto output = readAudio (file ("out.wav"));
        EXPECT_EQ (output.formatName, "WAV file");
        EXPECT_TRUE (output.isFloat);
        EXPECT_EQ (output.bitsPerSample, 32);
        EXPECT_EQ (output.sampleRate, rate);
        expectScaledToFloatRounding (output.samples, input);

        EXPECT_TRUE (result.output.contains ("Latency reported by the plug-in: 0 samples")) << result.output;
        // The output is captured rather than shown on a terminal, so no carriage returns may
        // appear among the lines.
        EXPECT_FALSE (result.output.containsChar ('\r')) << "a progress bar without a terminal";
    }
}

TEST_F (RendererTest, OutputGainScalesEachChannelAndTheLevelsArePrinted)
{
    const auto input = writeWav ("in.wav", 2, 20000, 48000.0);

    struct GainCase
    {
        std::vector<const char*> settings;
        std::array<double, 2> gainsDb;
    };

    // The second case sets only channel 0 but expects -6 dB on both channels, because the channels
    // are linked. The third unlinks them, so 3.5 dB reaches channel 1 while channel 0 stays at its
    // default of 0.
    const std::vector<GainCase> cases{
        { {}, { 0.0, 0.0 } },
        { { "Output-Gain_is_linked=1", "Output-Gain_ch0=-6" }, { -6.0, -6.0 } },
        { { "Output-Gain_is_linked=0", "Output-Gain_ch1=3.5" }, { 0.0, 3.5 } },
    };

    for (const auto& gainCase : cases)
    {
        juce::StringArray arguments{ path ("in.wav"), path ("out.wav") };

        for (const auto* setting : gainCase.settings)
            arguments.addArray ({ "--set", setting });

        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        expectScaledToFloatRounding (readAudio (file ("out.wav")).samples, input, gainCase.gainsDb);

        // The count is asserted before indexing, because a report whose wording changed would give
        // an empty list.
        const auto levels = parseLevels (result.output);
        ASSERT_EQ (levels.size(), 2u) << result.output;

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel);
            const auto& printed = levels[(size_t) channel];
            const auto gainDb = gainCase.gainsDb[(size_t) channel];
            // Printed with two decimals: within half a hundredth of a dB, plus float noise.
            constexpr double tolerance = 0.0051;
            EXPECT_NEAR (printed.inputPeak, peakDb (input, channel), tolerance);
            EXPECT_NEAR (printed.inputRms, rmsDb (input, channel), tolerance);
            // A gain multiplies the samples, so it adds to levels in decibels. The sine on channel
            // 0 has its peak at -6.02 dB, and with -6 dB of gain the output has to show about
            // -12.02.
            EXPECT_NEAR (printed.outputPeak, peakDb (input, channel) + gainDb, tolerance);
            EXPECT_NEAR (printed.outputRms, rmsDb (input, channel) + gainDb, tolerance);
            // The output gain comes after the compressor: the identity curve reduces nothing.
            EXPECT_NEAR (printed.gainReduction, 0.0, tolerance);
        }
    }
}

// A row for the comparison with the processor. The name becomes part of the test's name, so it may
// contain only letters, digits and underscores.
struct ReferenceCase
{
    const char* name;
    bool withSidechain;
    int blockSize;
    std::vector<Setting> settings;
};

// The test framework finds this overload through the parameter's namespace and prints the name on
// a failure instead of the raw bytes of the struct.
void PrintTo (const ReferenceCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RendererMatchesHost : public RendererTest, public ::testing::WithParamInterface<ReferenceCase>
{
};

// Renders the same signals twice, once through the program and its files and once directly through
// the processor. The input and the side chain are stored as 32-bit floats, so the files add no
// rounding and an exact comparison is possible.
TEST_P (RendererMatchesHost, OutputIsWhatTheProcessorGivesAHost)
{
    const auto& testCase = GetParam();
    constexpr double rate = 48000.0;
    const auto input = writeWav ("in.wav", 2, 12345, rate);
    juce::AudioBuffer<float> sidechain;
    // The block size is given explicitly because the reference has to use the same one. Equal
    // block boundaries are part of what makes the samples identical.
    juce::StringArray arguments{ path ("in.wav"), path ("out.wav"), "--block", juce::String (testCase.blockSize) };

    if (testCase.withSidechain)
    {
        // Shorter than the input: the side chain is silent after its end.
        sidechain = makeSignal (2, 7000, rate, 0.9);
        juce::WavAudioFormat wav;
        writeAudio (file ("sc.wav"), wav, sidechain, rate, 32);
        arguments.addArray ({ "--sidechain", path ("sc.wav") });
    }

    for (const auto& setting : testCase.settings)
        arguments.addArray ({ "--set", setting.argument });

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto expected = renderInProcess (input, testCase.withSidechain ? &sidechain : nullptr, rate, testCase.blockSize, testCase.settings);
    const auto output = readAudio (file ("out.wav"));
    // The sizes must agree before the loops index the output by the input's length.
    ASSERT_EQ (output.samples.getNumSamples(), input.getNumSamples());

    // The same code on the same double samples: bit for bit.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.samples.getSample (channel, i), expected.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

// The text and the number of a setting must mean the same thing, or the two renders differ:
// "Oversampling=4x" is index 2 and "Topology=Feedback" index 1. None of the block sizes 256, 300
// and 512 divides the 12345 samples, so each case ends with a shorter block.
INSTANTIATE_TEST_SUITE_P (
    Settings,
    RendererMatchesHost,
    ::testing::Values (
        ReferenceCase{ "OutputGainDown6dB", false, 512, { { "Output-Gain_is_linked=1", "Output-Gain_is_linked", 1.0f }, { "Output-Gain_ch0=-6", "Output-Gain_ch0", -6.0f } } },
        ReferenceCase{ "CompressingCurveWithSidechain",
                       true,
                       256,
                       { { "Topology=SideChain", "Topology", 2.0f },
                         { "Y_k6_ch0=-40", "Y_k6_ch0", -40.0f },
                         { "Attack_ch0=1", "Attack_ch0", 1.0f },
                         { "Wet_ch0=80", "Wet_ch0", 80.0f } } },
        ReferenceCase{ "MidSideOversampledFeedback",
                       false,
                       300,
                       { { "Mid-Side=1", "Mid-Side", 1.0f },
                         { "Topology=Feedback", "Topology", 1.0f },
                         { "Oversampling=4x", "Oversampling", 2.0f },
                         { "Input-Gain_is_linked=0", "Input-Gain_is_linked", 0.0f },
                         { "Input-Gain_ch1=12", "Input-Gain_ch1", 12.0f },
                         { "Y_k7_ch0=-30", "Y_k7_ch0", -30.0f } } },
        ReferenceCase{ "LinearPhaseOversampling", false, 512, { { "Oversampling=2x", "Oversampling", 1.0f }, { "Linear-Phase-Oversampling=1", "Linear-Phase-Oversampling", 1.0f } } }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, SetsReachTheProcessorInTheirOwnUnitsSnappedToTheirSteps)
{
    writeWav ("in.wav", 2, 1000, 48000.0);
    // The table covers the ways to write a value: a choice by name in any case ("rms") or by index
    // ("Topology=2"), a number with its unit, and an exponent, where -1.5e1 is -15. Values between
    // steps go to the nearest one: 49.6 becomes 50 and 12.3449 becomes 12.34.
    const std::vector<Setting> settings{
        { "Output-Gain_ch0=-6", "Output-Gain_ch0", -6.0f },
        { "Output-Gain_is_linked=0", "Output-Gain_is_linked", 0.0f },
        { "Oversampling=8x", "Oversampling", 3.0f },
        { "Topology=2", "Topology", 2.0f },
        { "Metric_ch1=rms", "Metric_ch1", 1.0f },
        { "Mid-Side=1", "Mid-Side", 1.0f },
        { "Attack_ch1=12.3449", "Attack_ch1", 12.34f },
        { "Wet_ch0=49.6", "Wet_ch0", 50.0f },
        { "X_k8_ch1=-96", "X_k8_ch1", -96.0f },
        { "Smoothing-Time=500", "Smoothing-Time", 500.0f },
        // With the unit that the window's number box takes, or in exponent form.
        { "Release_ch0=120 ms", "Release_ch0", 120.0f },
        { "Input-Gain_ch0=-3dB", "Input-Gain_ch0", -3.0f },
        { "Stereo-Link=40 %", "Stereo-Link", 40.0f },
        { "Lookahead=2.5ms", "Lookahead", 2.5f },
        { "Sidechain-HP-Cutoff_ch0=120 Hz", "Sidechain-HP-Cutoff_ch0", 120.0f },
        { "Y_k3_ch0=-1.5e1", "Y_k3_ch0", -15.0f },
    };

    juce::StringArray arguments{ path ("in.wav"), path ("out.wav"), "--save-state", path ("state.bin") };

    for (const auto& setting : settings)
        arguments.addArray ({ "--set", setting.argument });

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Starts from the defaults and overwrites only what was set. The comparison therefore also
    // shows that the settings changed no other parameter.
    auto expected = readParameters (VelmoraAudioProcessor());

    for (const auto& setting : settings)
        expected[setting.id] = setting.plainValue;

    const auto saved = readStateFile (file ("state.bin"));
    // Equal sizes come first, because the lookups below throw for an ID that is missing from the
    // saved state.
    ASSERT_EQ (saved.size(), expected.size());

    // The state holds values as text; 1e-4 is well below every step and above float noise.
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (saved.at (id), value, 1e-4f) << id;
}

class StateFormats : public RendererTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (StateFormats, StateIsRestoredBeforeSetsAndSavedBackAsBinaryChunk)
{
    // The same state is stored in both forms that the renderer accepts, and the expectations do
    // not depend on which one it was.
    const auto asXmlText = GetParam();
    writeWav ("in.wav", 2, 1000, 48000.0);

    {
        VelmoraAudioProcessor processor;
        // The three values differ from what the command line sets or leaves alone: gain -12 must
        // give way to the -6 of --set, while 50 and index 2 can only come from the state.
        setPlain (processor, ids::channel (ids::outputGain, 0), -12.0f);
        setPlain (processor, ids::channel (ids::wet, 0), 50.0f);
        setPlain (processor, ids::oversampling, 2.0f);
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);

        if (asXmlText)
            ASSERT_TRUE (file ("session.state").replaceWithText (juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize())->toString()));
        else
            ASSERT_TRUE (file ("session.state").replaceWithData (chunk.getData(), chunk.getSize()));
    }

    // --set comes first on the command line and must still win over the state.
    const auto first = runRenderer ({ path ("in.wav"), path ("out.wav"), "--set", "Output-Gain_ch0=-6", "--state", path ("session.state"), "--save-state", path ("first.bin") });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The renderer always saves the binary form here, also when it was given XML text;
    // readStateFile checks for it.
    const auto saved = readStateFile (file ("first.bin"));
    EXPECT_FLOAT_EQ (saved.at ("Output-Gain_ch0"), -6.0f);
    EXPECT_FLOAT_EQ (saved.at ("Wet_ch0"), 50.0f);
    EXPECT_FLOAT_EQ (saved.at ("Oversampling"), 2.0f);

    // Restoring the saved chunk and saving again gives back every value.
    const auto second = runRenderer ({ path ("in.wav"), path ("out2.wav"), "--state", path ("first.bin"), "--save-state", path ("second.bin") });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    // Compares every value exactly. A loss in the saved text would show as a change between the
    // first and the second generation.
    EXPECT_EQ (readStateFile (file ("second.bin")), saved);
}

INSTANTIATE_TEST_SUITE_P (BinaryChunkAndXmlText, StateFormats, ::testing::Bool(), [] (const auto& paramInfo)
                          { return paramInfo.param ? "XmlText" : "BinaryChunk"; });

// The renderer plays the current settings of a state with both compare slots, the active one's,
// exactly as the same settings without slots, and saves the slots back with it.
TEST_F (RendererTest, aStateWithCompareSlotsPlaysItsCurrentSettingsAndKeepsTheSlots)
{
    writeWav ("in.wav", 2, 4000, 48000.0);
    juce::MemoryBlock withSlots, withoutSlots;

    {
        // Slot 0 keeps -12 dB when the processor switches to slot 1, which then gets 3 dB and a
        // different stereo link. The chunk thus holds two different sounds, of which the active
        // one must be played.
        VelmoraAudioProcessor processor;
        setPlain (processor, ids::channel (ids::outputGain, 0), -12.0f);
        processor.compareSlots.switchTo (1);
        setPlain (processor, ids::channel (ids::outputGain, 0), 3.0f);
        setPlain (processor, ids::stereoLink, 20.0f);
        processor.getStateInformation (withSlots);
        // Clearing the slots leaves the current parameter values alone, so the second chunk has
        // the same settings and differs only in the slots.
        processor.compareSlots.setState ({});
        processor.getStateInformation (withoutSlots);
    }

    // Guards the test itself: if both chunks were equal, the comparison of their renders would
    // prove nothing.
    ASSERT_NE (withSlots, withoutSlots);
    ASSERT_TRUE (file ("slots.bin").replaceWithData (withSlots.getData(), withSlots.getSize()));
    ASSERT_TRUE (file ("plain.bin").replaceWithData (withoutSlots.getData(), withoutSlots.getSize()));

    const auto slots = runRenderer ({ path ("in.wav"), path ("slots.wav"), "--state", path ("slots.bin"), "--save-state", path ("saved.bin") });
    ASSERT_EQ (slots.exitCode, 0) << slots.output;
    const auto plain = runRenderer ({ path ("in.wav"), path ("plain.wav"), "--state", path ("plain.bin") });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    const auto unprocessed = runRenderer ({ path ("in.wav"), path ("default.wav") });
    ASSERT_EQ (unprocessed.exitCode, 0) << unprocessed.output;

    juce::MemoryBlock a, b, c, saved;
    ASSERT_TRUE (file ("slots.wav").loadFileAsData (a));
    ASSERT_TRUE (file ("plain.wav").loadFileAsData (b));
    ASSERT_TRUE (file ("default.wav").loadFileAsData (c));
    // Whole files are compared, header included. Equality alone would also hold if both states
    // were ignored, which the comparison with the default render rules out.
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c) << "the state's settings did not reach the sound";

    // The saved state keeps the slots: A, with -12 dB, comes back by a switch.
    ASSERT_TRUE (file ("saved.bin").loadFileAsData (saved));
    VelmoraAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    // The active slot survives the round trip as well. The test switches to slot 0 only after
    // checking this, since the switch changes the answer.
    EXPECT_EQ (reloaded.compareSlots.getActive(), 1);
    reloaded.compareSlots.switchTo (0);
    EXPECT_FLOAT_EQ (reloaded.parameters.outputGain.channelParameters[0]->get(), -12.0f);
}

// The extension of fileName chooses the writer in the test. The bit depth is both what is
// requested and what the decoded file must report.
struct InputFormat
{
    const char* name;
    const char* fileName;
    double sampleRate;
    int bitsPerSample;
};

void PrintTo (const InputFormat& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class InputFormats : public RendererTest, public ::testing::WithParamInterface<InputFormat>
{
};

TEST_P (InputFormats, InputIsDecodedAndRenderedAtItsRate)
{
    const auto& format = GetParam();
    std::unique_ptr<juce::AudioFormat> writerFormat;
    const juce::String fileName (format.fileName);

    if (fileName.endsWith (".flac"))
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
    else if (fileName.endsWith (".aiff"))
        writerFormat = std::make_unique<juce::AiffAudioFormat>();
    else
        writerFormat = std::make_unique<juce::WavAudioFormat>();

    writeAudio (file (fileName), *writerFormat, makeSignal (2, 6000, format.sampleRate), format.sampleRate, format.bitsPerSample);
    // The reference is the file as decoded, not the sines it was made from. Storing 16 or 24 bits
    // has already rounded the samples, and the renderer can only be held to what the file
    // contains.
    const auto decoded = readAudio (file (fileName));
    // Stops if the writer chose another depth than the one asked for, because the case would then
    // test a different format than its name says.
    ASSERT_EQ (decoded.bitsPerSample, format.bitsPerSample) << "the test file is not what it should be";

    const auto result = runRenderer ({ path (fileName), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto output = readAudio (file ("out.wav"));
    EXPECT_EQ (output.sampleRate, format.sampleRate);
    expectScaledToFloatRounding (output.samples, decoded.samples);
}

INSTANTIATE_TEST_SUITE_P (
    Formats,
    InputFormats,
    ::testing::Values (InputFormat{ "Flac24Bit96k", "in.flac", 96000.0, 24 },
                       InputFormat{ "Flac16Bit44k", "in.flac", 44100.0, 16 },
                       InputFormat{ "Aiff24Bit48k", "in.aiff", 48000.0, 24 },
                       InputFormat{ "Wav16Bit22k", "in.wav", 22050.0, 16 }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

// A row of arguments with the expected outcome. In these tables exit status 1 goes with unusable
// arguments or inputs and 2 with a destination that cannot be written; the device cases use the
// same struct and also expect 0.
struct ErrorCase
{
    const char* name;
    std::vector<const char*> arguments; // "@" prefixes a file name in the test folder
    int exitCode;
    std::vector<const char*> phrases;
};

void PrintTo (const ErrorCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RendererErrors : public RendererTest, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P (RendererErrors, FailWithMessageAndExitCodeAndWriteNothing)
{
    const auto& testCase = GetParam();
    // The files for all cases are made every time, whichever of them a case names. This keeps the
    // table free of setup, and the listing taken later is the same for each case.
    writeWav ("in.wav", 2, 2000, 48000.0);
    writeWav ("mono.wav", 1, 2000, 48000.0);
    writeWav ("sc44k.wav", 2, 2000, 44100.0);
    // Serves two purposes: as INPUT it is a file that is not audio, and as --state it is valid XML
    // that belongs to another plug-in.
    ASSERT_TRUE (file ("garbage.state").replaceWithText ("<OTHER-PLUGIN><PARAM id=\"x\" value=\"1\"/></OTHER-PLUGIN>"));
    // Both links are relative, so they resolve inside the test folder. new.wav does not exist: for
    // that case the renderer has to see that two paths lead to one file before there is any file
    // to compare.
    ASSERT_EQ (::symlink ("in.wav", path ("link-to-in.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("new.wav", path ("link-to-new.wav").toRawUTF8()), 0);

    const auto socketDescriptor = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (socketDescriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = path ("listening.socket").toStdString();
    // The address structure has a fixed array for the path. The strict comparison leaves room for
    // the terminating zero, which the copy below includes.
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding is what creates the socket's entry in the folder. Closing the descriptor does not
    // remove it, so the entry stays until TearDown.
    ASSERT_EQ (bind (socketDescriptor, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    // The deleter closes the descriptor however the test ends, including through a failed
    // assertion further down.
    const std::unique_ptr<int, void (*) (int*)> closeSocket (new int (socketDescriptor), [] (int* descriptor)
                                                             { close (*descriptor); delete descriptor; });
    // A complete WAV file of 44 header bytes and 64 data bytes whose tag is 2. Its structure is
    // sound, so the refusal has to come from the encoding.
    ASSERT_TRUE (file ("adpcm.wav").replaceWithData (makeWavBytes (2, 0x0002, 4, std::vector<char> (64)).getData(), 44 + 64));

    // States whose values the processor would drop, keeping the parameter as it was.
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{ { "nan", "nan" }, { "inf", "-inf" }, { "word", "slow" }, { "empty", "" }, { "overflow", "1e400" } })
        ASSERT_TRUE (file (juce::String (name) + ".state").replaceWithText (R"(<VELMORA-PARAMETERS><PARAM id="Wet_ch0" value="10"/><PARAM id="Attack_ch0" value=")" + juce::String (value) + R"("/></VELMORA-PARAMETERS>)"));

    // The same text as a binary chunk, because a state can reach the renderer in both forms and
    // the check on values has to cover each.
    juce::MemoryBlock nanChunk;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (file ("nan.state")), nanChunk);
    ASSERT_TRUE (file ("nan-chunk.state").replaceWithData (nanChunk.getData(), nanChunk.getSize()));

    // A processing instruction after an empty tag's slash, on which the framework's parser loops
    // for ever: as a binary chunk and as text.
    const char parserHang[] = "<VELMORA-PARAMETERS><B/<?x?>></VELMORA-PARAMETERS>";
    ASSERT_TRUE (file ("hang.xml").replaceWithText (parserHang));
    // The chunk is put together by hand, since the framework's function needs an element that only
    // parsing this text would give. sizeof counts the terminating zero, so the length field and
    // the data both include it.
    juce::MemoryOutputStream hangChunk;
    hangChunk.writeInt (0x21324356);
    hangChunk.writeInt ((int) sizeof (parserHang));
    hangChunk.write (parserHang, sizeof (parserHang));
    ASSERT_TRUE (file ("hang.state").replaceWithData (hangChunk.getData(), hangChunk.getDataSize()));
    // Taken after the last file has been created and before the renderer runs, so any difference
    // afterwards comes from the renderer.
    const auto before = listFolder();

    const auto arguments = withFiles (testCase.arguments);

    const auto result = runRenderer (arguments);
    EXPECT_EQ (result.exitCode, testCase.exitCode) << result.output;

    expectPhrases (result, testCase.phrases);

    // A refused run may leave neither an output nor a state nor a temporary file. The names are
    // compared, with subfolders included.
    EXPECT_EQ (listFolder(), before) << "something was written";
}

// Numbers must be plain finite decimals: 1e999 does not fit a double and is refused as "not a
// number", while 48.5 dB is a number that is out of range. GoodSetThenBadSet has a valid setting
// before the bad one and still expects no saved state. Messages about a value also have to name
// the parameter, and usually its range, so that the user can correct the command.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RendererErrors,
    ::testing::Values (
        ErrorCase{ "MissingInput", { "@missing.wav", "@out.wav" }, 1, { "does not exist", "missing.wav" } },
        ErrorCase{ "NotAudio", { "@garbage.state", "@out.wav" }, 1, { "cannot read", "WAV, AIFF or FLAC" } },
        ErrorCase{ "UnsupportedWavEncoding", { "@adpcm.wav", "@out.wav" }, 1, { "adpcm.wav", "encoding that is not supported", "format tag 2" } },
        ErrorCase{ "OutputIsALinkToTheInput", { "@in.wav", "@link-to-in.wav" }, 1, { "same file", "link-to-in.wav" } },
        ErrorCase{ "OutputAndStateLinkToOneNewFile", { "@in.wav", "@link-to-new.wav", "--save-state", "@new.wav" }, 1, { "same file", "new.wav" } },
        ErrorCase{ "MonoInput", { "@mono.wav", "@out.wav" }, 1, { "mono.wav", "is mono", "stereo" } },
        ErrorCase{ "UnknownParameter", { "@in.wav", "@out.wav", "--set", "Gain=1" }, 1, { "unknown parameter", "Gain" } },
        ErrorCase{ "WrongCaseParameter", { "@in.wav", "@out.wav", "--set", "output-gain_ch0=1" }, 1, { "unknown parameter", "did you mean Output-Gain_ch0" } },
        ErrorCase{ "ValueAboveRange", { "@in.wav", "@out.wav", "--set", "Output-Gain_ch0=48.5" }, 1, { "out of range", "Output-Gain_ch0", "-48 to 48 dB" } },
        ErrorCase{ "ValueBelowRange", { "@in.wav", "@out.wav", "--set", "Attack_ch0=0.05" }, 1, { "out of range", "Attack_ch0", "0.1 to 2000 ms" } },
        ErrorCase{ "ValueNotANumber", { "@in.wav", "@out.wav", "--set", "Release_ch1=slow" }, 1, { "not a number", "Release_ch1", "1 to 2000 ms" } },
        ErrorCase{ "ValueNaN", { "@in.wav", "@out.wav", "--set", "Attack_ch0=nan" }, 1, { "not a number", "Attack_ch0", "0.1 to 2000 ms" } },
        ErrorCase{ "ValueInfinite", { "@in.wav", "@out.wav", "--set", "Wet_ch0=inf" }, 1, { "not a number", "Wet_ch0", "0 to 100 %" } },
        ErrorCase{ "ValueMinusInfinite", { "@in.wav", "@out.wav", "--set", "Tangent_k4_ch0=-inf" }, 1, { "not a number", "Tangent_k4_ch0", "-20 to 20" } },
        ErrorCase{ "ValueBeyondDouble", { "@in.wav", "@out.wav", "--set", "Y_k5_ch0=1e999" }, 1, { "not a number", "Y_k5_ch0" } },
        ErrorCase{ "ValueWithDecimalComma", { "@in.wav", "@out.wav", "--set", "Attack_ch0=12,5" }, 1, { "not a number", "Attack_ch0" } },
        ErrorCase{ "ValueInAnotherUnit", { "@in.wav", "@out.wav", "--set", "Release_ch0=0.5 s" }, 1, { "not a number", "Release_ch0" } },
        ErrorCase{ "ValueEmpty", { "@in.wav", "@out.wav", "--set", "Release_ch0=" }, 1, { "not a number", "Release_ch0" } },
        ErrorCase{ "ValueHexadecimal", { "@in.wav", "@out.wav", "--set", "Output-Gain_ch0=0x1p3" }, 1, { "not a number", "\"0x1p3\"", "Output-Gain_ch0" } },
        ErrorCase{ "ValueInfinityWord", { "@in.wav", "@out.wav", "--set", "Wet_ch0=Infinity" }, 1, { "not a number", "\"Infinity\"", "Wet_ch0" } },
        ErrorCase{ "ValueTrailingJunk", { "@in.wav", "@out.wav", "--set", "Attack_ch0=12ms!" }, 1, { "not a number", "\"12ms!\"", "Attack_ch0" } },
        ErrorCase{ "ValueTwoNumbers", { "@in.wav", "@out.wav", "--set", "Attack_ch0=1 2" }, 1, { "not a number", "\"1 2\"", "Attack_ch0" } },
        ErrorCase{ "ValueAnotherParametersUnit", { "@in.wav", "@out.wav", "--set", "Attack_ch0=12 dB" }, 1, { "not a number", "\"12 dB\"", "0.1 to 2000 ms" } },
        ErrorCase{ "ValueUnitOnly", { "@in.wav", "@out.wav", "--set", "Attack_ch0=ms" }, 1, { "not a number", "\"ms\"", "Attack_ch0" } },
        ErrorCase{ "ValueUnitWithAUnitlessParameter", { "@in.wav", "@out.wav", "--set", "Tangent_k4_ch0=1 dB" }, 1, { "not a number", "Tangent_k4_ch0" } },
        ErrorCase{ "ValueWithItsUnitOutOfRange", { "@in.wav", "@out.wav", "--set", "Lookahead=21 ms" }, 1, { "out of range", "Lookahead", "0 to 20 ms" } },
        ErrorCase{ "ChoiceHexadecimalIndex", { "@in.wav", "@out.wav", "--set", "Topology=0x1" }, 1, { "\"0x1\"", "Topology", "not one of its choices" } },
        ErrorCase{ "SwitchHexadecimal", { "@in.wav", "@out.wav", "--set", "Mid-Side=0x1" }, 1, { "\"0x1\"", "Mid-Side", "0 or 1" } },
        ErrorCase{ "SwitchInfinite", { "@in.wav", "@out.wav", "--set", "Mid-Side=inf" }, 1, { "Mid-Side", "0 or 1" } },
        ErrorCase{ "ChoiceNaN", { "@in.wav", "@out.wav", "--set", "Topology=nan" }, 1, { "Topology", "not one of its choices" } },
        ErrorCase{ "SwitchNaN", { "@in.wav", "@out.wav", "--set", "Mid-Side=nan" }, 1, { "Mid-Side", "0 or 1" } },
        ErrorCase{ "UnknownChoice", { "@in.wav", "@out.wav", "--set", "Oversampling=64x" }, 1, { "Oversampling", "\"32x\"", "index 0 to 5" } },
        ErrorCase{ "ChoiceIndexOutOfRange", { "@in.wav", "@out.wav", "--set", "Topology=3" }, 1, { "Topology", "\"SideChain\"", "index 0 to 2" } },
        ErrorCase{ "SwitchNotZeroOrOne", { "@in.wav", "@out.wav", "--set", "Mid-Side=2" }, 1, { "Mid-Side", "0 or 1" } },
        ErrorCase{ "SetWithoutValue", { "@in.wav", "@out.wav", "--set", "Wet_ch0" }, 1, { "ID=VALUE" } },
        ErrorCase{ "GoodSetThenBadSet", { "@in.wav", "@out.wav", "--save-state", "@state.bin", "--set", "Wet_ch0=10", "--set", "Wet_ch1=101" }, 1, { "Wet_ch1", "0 to 100 %" } },
        ErrorCase{ "SidechainOtherRate", { "@in.wav", "@out.wav", "--sidechain", "@sc44k.wav" }, 1, { "sc44k.wav", "44100", "48000", "same sample rate" } },
        ErrorCase{ "SidechainMono", { "@in.wav", "@out.wav", "--sidechain", "@mono.wav" }, 1, { "side-chain", "mono" } },
        ErrorCase{ "SidechainMissing", { "@in.wav", "@out.wav", "--sidechain", "@nothing.wav" }, 1, { "side-chain", "does not exist" } },
        ErrorCase{ "BlockZero", { "@in.wav", "@out.wav", "--block", "0" }, 1, { "--block", "1 to 65536" } },
        ErrorCase{ "BlockNotANumber", { "@in.wav", "@out.wav", "--block", "big" }, 1, { "\"big\"", "--block" } },
        ErrorCase{ "BlockTooLarge", { "@in.wav", "@out.wav", "--block", "65537" }, 1, { "--block", "1 to 65536" } },
        ErrorCase{ "StateOfAnotherPlugin", { "@in.wav", "@out.wav", "--state", "@garbage.state" }, 1, { "garbage.state", "OTHER-PLUGIN", "VELMORA-PARAMETERS" } },
        ErrorCase{ "StateValueNaN", { "@in.wav", "@out.wav", "--state", "@nan.state" }, 1, { "nan.state", "\"nan\"", "Attack_ch0", "not a finite number" } },
        ErrorCase{ "StateValueNaNInABinaryChunk", { "@in.wav", "@out.wav", "--state", "@nan-chunk.state", "--save-state", "@saved.state" }, 1, { "nan-chunk.state", "\"nan\"", "Attack_ch0" } },
        ErrorCase{ "StateValueInfinite", { "@in.wav", "@out.wav", "--state", "@inf.state" }, 1, { "inf.state", "\"-inf\"", "Attack_ch0", "not a finite number" } },
        ErrorCase{ "StateValueWord", { "@in.wav", "@out.wav", "--state", "@word.state" }, 1, { "\"slow\"", "Attack_ch0", "not a finite number" } },
        ErrorCase{ "StateValueEmpty", { "@in.wav", "@out.wav", "--state", "@empty.state" }, 1, { "\"\"", "Attack_ch0", "not a finite number" } },
        ErrorCase{ "StateValueBeyondDouble", { "@in.wav", "@out.wav", "--state", "@overflow.state" }, 1, { "\"1e400\"", "Attack_ch0", "not a finite number" } },
        ErrorCase{ "StateThatHangsTheParserAsChunk", { "@in.wav", "@out.wav", "--state", "@hang.state" }, 1, { "hang.state", "neither a saved plug-in state nor XML" } },
        ErrorCase{ "StateThatHangsTheParserAsText", { "@in.wav", "@out.wav", "--state", "@hang.xml" }, 1, { "hang.xml", "neither a saved plug-in state nor XML" } },
        ErrorCase{ "StateMissing", { "@in.wav", "@out.wav", "--state", "@none.state" }, 1, { "none.state" } },
        ErrorCase{ "UnknownOption", { "@in.wav", "@out.wav", "--fast" }, 1, { "unknown option --fast", "--help" } },
        ErrorCase{ "MissingOutput", { "@in.wav" }, 1, { "missing OUTPUT" } },
        ErrorCase{ "OutputSameAsInput", { "@in.wav", "@in.wav" }, 1, { "same file" } },
        ErrorCase{ "OutputFolderMissing", { "@in.wav", "@no-such-folder/out.wav" }, 2, { "cannot write", "no-such-folder" } },
        ErrorCase{ "OutputIsAFolder", { "@in.wav", "@." }, 2, { "cannot write", "folder" } },
        ErrorCase{ "OutputIsASocket", { "@in.wav", "@listening.socket" }, 2, { "cannot write", "listening.socket", "it is a socket" } },
        ErrorCase{ "StateIsASocket", { "@in.wav", "@out.wav", "--save-state", "@listening.socket" }, 2, { "cannot write", "it is a socket" } },
        ErrorCase{ "StateFolderMissing", { "@in.wav", "@out.wav", "--save-state", "@no-such-folder/state.bin" }, 2, { "cannot write the state", "no-such-folder" } }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, DemoWritesSeveralSecondsOfStereoAt48k)
{
    // Without INPUT the demo goes to the current folder; --demo takes an OUTPUT.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The child inherits the current folder, which is how the run without arguments gets its
    // default output into the test folder.
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto implicit = runRenderer ({});
    const auto explicitOutput = runRenderer ({ "--demo", path ("demo.wav"), "--set", "Output-Gain_ch0=-3" });
    // Restored before any assertion can leave the test. Otherwise later code would run in a folder
    // that TearDown deletes.
    previous.setAsCurrentWorkingDirectory();

    ASSERT_EQ (implicit.exitCode, 0) << implicit.output;
    ASSERT_EQ (explicitOutput.exitCode, 0) << explicitOutput.output;

    for (const auto* name : { "velmora-demo.wav", "demo.wav" })
    {
        SCOPED_TRACE (name);
        const auto demo = readAudio (file (name));
        ASSERT_EQ (demo.samples.getNumChannels(), 2);
        EXPECT_EQ (demo.sampleRate, 48000.0);
        EXPECT_TRUE (demo.isFloat);
        // At least two seconds at 48 kHz, 96000 frames. The exact length of the demo is left open.
        EXPECT_GE (demo.samples.getNumSamples(), 2 * 48000);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto peak = demo.samples.getMagnitude (channel, 0, demo.samples.getNumSamples());
            // The bounds are wide enough to hold for both files, although the second is rendered
            // with -3 dB of output gain.
            EXPECT_GT (peak, 0.1f) << "channel " << channel << " is nearly silent";
            EXPECT_LE (peak, 1.0f) << "channel " << channel << " clips";
        }
    }
}

TEST_F (RendererTest, InterruptedRenderLeavesNoFileBehind)
{
    // Long enough at 32x linear phase that the render is still running when the signal comes.
    writeWav ("long.wav", 2, 48000 * 30, 48000.0);

    // The second round relies on the first having cleaned up, because it starts counting files
    // again from the input alone.
    for (const auto signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        // The strings are made before the fork and stay alive in the parent. Index 5 is the 32x
        // choice, and --save-state adds a second destination that has to be cleaned up too.
        const std::vector<std::string> arguments{ VELMORA_RENDER_PATH, path ("long.wav").toStdString(), path ("out.wav").toStdString(), "--set", "Oversampling=5", "--set", "Linear-Phase-Oversampling=1", "--save-state", path ("session.bin").toStdString() };
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        // execv takes non-const pointers but does not change the strings, hence the casts above.
        // The null pointer marks the end of the list.
        argv.push_back (nullptr);

        const auto pid = fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            // The child's output is dropped. A pipe that nobody reads could fill up and stall the
            // render.
            const auto devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
            execv (argv[0], argv.data());
            _exit (127);
        }

        // Interrupted once both hidden destination files exist, i.e. while rendering.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Three entries are the input and one temporary file for each of the two destinations. The
        // deadline keeps a renderer that fails at the start from holding up the test for ever; the
        // check after the loop then reports what was there.
        while (listFolder().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (listFolder().size(), 3) << listFolder().joinIntoString (", ").toStdString();
        // A little more time, so that the signal arrives during the processing and not just after
        // the files were opened.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ASSERT_EQ (kill (pid, signal), 0);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // The process has to end by the signal itself and not by an exit code, so that a shell or
        // script which started it can tell that it was interrupted. A render that finished before
        // the signal would fail here as well.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
        // Only the input may be left: no temporary file, and no destination that appears complete
        // although the render was not.
        EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), "long.wav");
    }
}

TEST_F (RendererTest, HelpShowsUsageAndListShowsEveryParameterInHostOrder)
{
    // The help counts as a success, so it ends with 0, unlike the usage errors in the table above.
    // The text has to begin with the usage line, with nothing printed before it.
    const auto help = runRenderer ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("Usage: velmora-render INPUT OUTPUT")) << help.output;
    EXPECT_TRUE (help.output.contains ("NOT compensated")) << help.output;

    const auto list = runRenderer ({ "--list" });
    ASSERT_EQ (list.exitCode, 0) << list.output;
    // The trailing line break is removed first, as it would otherwise count as one more, empty
    // line and upset the comparison with the number of parameters.
    const auto lines = juce::StringArray::fromLines (list.output.trimEnd());
    VelmoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (lines.size(), parameters.size());

    for (int index = 0; index < parameters.size(); ++index)
    {
        // The cast expects each parameter of the processor to be a ranged one, since the result is
        // used without a check.
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->paramID;
        auto fields = juce::StringArray::fromTokens (lines[index], " ", "");
        // The columns are padded with spaces, and consecutive spaces give empty fields. Without
        // them, field 0 is the index and field 1 the ID.
        fields.removeEmptyStrings();
        ASSERT_GE (fields.size(), 2) << lines[index];
        EXPECT_EQ (fields[0], juce::String (index));
        EXPECT_EQ (fields[1], id);
    }
}
// Replacing a device by a file breaks every program that uses it; the renderer writes into it.
// The same table as the errors': arguments, exit status and the phrases of the message.
using DeviceCase = ErrorCase;

class DeviceDestinations : public RendererTest, public ::testing::WithParamInterface<DeviceCase>
{
};

// Records what the devices are, runs the renderer without root rights and compares afterwards. The
// identity is file type and device number, so a regular file in place of the device is noticed.
TEST_P (DeviceDestinations, AreWrittenIntoAndNeverReplaced)
{
    const auto& testCase = GetParam();
    writeWav ("in.wav", 2, 3000, 48000.0);
    // Writable for the unprivileged user that runs the renderer when the tests run as root.
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);

    const std::vector<juce::String> devices{ "/dev/null", "/dev/full" };
    std::vector<FileIdentity> before;

    for (const auto& device : devices)
    {
        before.push_back (identify (device));
        // Without this check, a machine on which the path is an ordinary file or missing would
        // test something else than a device.
        ASSERT_EQ (before.back().type, (mode_t) S_IFCHR) << device << " is not a device on this machine";
    }

    // Only the number of entries is kept. Links in /dev are not followed, since some lead to other
    // folders.
    const auto devEntries = juce::File ("/dev").findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size();
    const auto arguments = withFiles (testCase.arguments);

    const auto result = runRendererWithoutRoot (arguments);
    EXPECT_EQ (result.exitCode, testCase.exitCode) << result.output;

    expectPhrases (result, testCase.phrases);

    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ (identify (devices[i]), before[i]) << devices[i] << " was replaced";

    // No temporary file was left beside the devices either.
    EXPECT_EQ (juce::File ("/dev").findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), devEntries);

    // A failure writes nothing, and a success writes only what was asked for.
    const auto expectedFiles = testCase.exitCode == 0 && testCase.arguments[1] == std::string ("@out.wav") ? "in.wav, out.wav" : "in.wav";
    // StateToDevFullOutputToFile is the telling case: the audio could be written, but the state
    // cannot, and then out.wav must not be left either.
    EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), expectedFiles);
}

// On Linux, /dev/null accepts and discards all that is written, while each write to /dev/full
// fails as on a full disk. Together they test success and failure on a device without filling a
// real disk.
INSTANTIATE_TEST_SUITE_P (
    NullAndFull,
    DeviceDestinations,
    ::testing::Values (
        DeviceCase{ "OutputToDevNull", { "@in.wav", "/dev/null" }, 0, { "Wrote /dev/null" } },
        DeviceCase{ "StateToDevNull", { "@in.wav", "@out.wav", "--save-state", "/dev/null" }, 0, { "the state to /dev/null" } },
        DeviceCase{ "OutputToDevFull", { "@in.wav", "/dev/full" }, 2, { "cannot write /dev/full", "the disk is full" } },
        DeviceCase{ "StateToDevFull", { "@in.wav", "/dev/null", "--save-state", "/dev/full" }, 2, { "cannot write the state to /dev/full", "the disk is full" } },
        DeviceCase{ "StateToDevFullOutputToFile", { "@in.wav", "@out.wav", "--save-state", "/dev/full" }, 2, { "cannot write the state to /dev/full", "the disk is full" } }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, FifosGetTheWholeFileAndStayFifos)
{
    // 30000 frames of 8 bytes are 240000 bytes of samples, against a usual pipe buffer of 65536 on
    // Linux.
    const auto input = writeWav ("in.wav", 2, 30000, 48000.0);

    for (const auto* name : { "audio.fifo", "state.fifo" })
        ASSERT_EQ (mkfifo (path (name).toRawUTF8(), 0600), 0) << name;

    // More audio than a pipe buffers: the writer must wait for the reader, as with any pipe.
    FifoReader audioReader (path ("audio.fifo"));
    // Both readers are running before the renderer starts, since opening a FIFO for writing waits
    // until somebody reads it.
    FifoReader stateReader (path ("state.fifo"));
    const auto result = runRenderer ({ path ("in.wav"), path ("audio.fifo"), "--set", "Output-Gain_ch0=-6", "--save-state", path ("state.fifo") });
    // Collected only after the renderer has ended, because finish() gives up the keeper. Both
    // calls come before the first assertion, so the threads have ended whatever the result is.
    const auto audioBytes = audioReader.finish();
    const auto stateBytes = stateReader.finish();
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const auto* name : { "audio.fifo", "state.fifo" })
        EXPECT_EQ (identify (path (name)).type, (mode_t) S_IFIFO) << name << " was replaced";

    // The header could not be patched after the samples: it must be right from the start.
    const auto audio = decodeWav (audioBytes);
    EXPECT_TRUE (audio.isFloat);
    expectScaledToFloatRounding (audio.samples, input, { -6.0, -6.0 });
    EXPECT_EQ (decodeState (stateBytes).at ("Output-Gain_ch0"), -6.0f);
    // The listing would also show a temporary file that was meant to be renamed over a FIFO.
    EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), "audio.fifo, in.wav, state.fifo");
}

TEST_F (RendererTest, FifoWhoseReaderLeavesIsAWriteError)
{
    writeWav ("in.wav", 2, 30000, 48000.0);
    ASSERT_EQ (mkfifo (path ("audio.fifo").toRawUTF8(), 0600), 0);

    // Gone after the header: the rest of the audio cannot be written.
    FifoReader reader (path ("audio.fifo"), 100);
    // The reader takes the 58 bytes of header and 42 bytes of samples. 30000 frames are far more
    // than the pipe can hold, so the renderer is still writing when the reading end closes.
    const auto result = runRenderer ({ path ("in.wav"), path ("audio.fifo"), "--save-state", path ("state.bin") });
    EXPECT_EQ (reader.finish().getSize(), 100u);
    // An ordinary exit with 2 also shows that the broken pipe arrived as a write error; by default
    // the signal for it would end the process without a message.
    EXPECT_EQ (result.exitCode, 2) << result.output;
    EXPECT_TRUE (result.output.contains ("cannot write " + path ("audio.fifo"))) << result.output;
    EXPECT_TRUE (result.output.contains ("Broken pipe")) << result.output;
    EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), "audio.fifo, in.wav") << "the state was written after all";
}

// The target is given without an extension. The test adds ".wav" for the audio and ".bin" for the
// state, so one row makes two links.
struct LinkCase
{
    const char* name;
    const char* linkTarget; // as stored in the link; relative to the link's folder
    bool targetExists;
};

void PrintTo (const LinkCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class LinkDestinations : public RendererTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P (LinkDestinations, AreWrittenThroughAndStayLinks)
{
    const auto& testCase = GetParam();
    const auto input = writeWav ("in.wav", 2, 5000, 48000.0);
    ASSERT_TRUE (file ("links").createDirectory());
    ASSERT_TRUE (file ("targets").createDirectory());

    // The link's path in the test folder, paired with the text stored in the link. The links are
    // in one folder and the targets in another, so resolving a target against the wrong folder
    // would miss it.
    const std::vector<std::pair<juce::String, juce::String>> links{ { "links/out.wav", juce::String (testCase.linkTarget) + ".wav" },
                                                                    { "links/state.bin", juce::String (testCase.linkTarget) + ".bin" } };

    for (const auto& [link, target] : links)
    {
        // A relative target counts from the folder that holds the link, so it is resolved from
        // "links" and not from the test folder: "../targets/session.wav" ends up in targets.
        const auto targetFile = file ("links").getChildFile (target);

        if (testCase.targetExists)
        {
            ASSERT_TRUE (targetFile.replaceWithText ("old contents"));
        }

        ASSERT_EQ (symlink (target.toRawUTF8(), path (link).toRawUTF8()), 0) << link;
    }

    const auto result = runRenderer ({ path ("in.wav"), path ("links/out.wav"), "--set", "Wet_ch0=50", "--save-state", path ("links/state.bin") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const auto& [link, target] : links)
    {
        SCOPED_TRACE (link);
        // identify() does not follow links, so a regular file renamed over the link would show
        // here as a different type.
        EXPECT_EQ (identify (path (link)).type, (mode_t) S_IFLNK) << "the link was replaced";
        EXPECT_EQ (file (link).getLinkedTarget(), file ("links").getChildFile (target));
    }

    // Reads the target by its own path, which shows that the data arrived there and not merely
    // that something can be read through the link.
    const auto audio = readAudio (file ("links").getChildFile (links[0].second));
    ASSERT_EQ (audio.samples.getNumSamples(), input.getNumSamples());
    EXPECT_EQ (readStateFile (file ("links").getChildFile (links[1].second)).at ("Wet_ch0"), 50.0f);

    // The temporary files went beside the targets and were renamed: none is left anywhere.
    EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), "in.wav, links, links/out.wav, links/state.bin, targets, targets/session.bin, targets/session.wav");
}

// The existing target has old contents that must be replaced, and the dangling link names a file
// that the renderer has to create. The expected listing is the same in both cases.
INSTANTIATE_TEST_SUITE_P (
    Targets,
    LinkDestinations,
    ::testing::Values (LinkCase{ "ExistingTarget", "../targets/session", true },
                       LinkCase{ "DanglingLink", "../targets/session", false }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

// The counterpart to the relative links above: here the stored text is a full path, which must not
// be joined to the link's folder.
TEST_F (RendererTest, AbsoluteLinkIsWrittenThrough)
{
    writeWav ("in.wav", 2, 2000, 48000.0);
    ASSERT_TRUE (file ("target.wav").replaceWithText ("old contents"));
    ASSERT_EQ (symlink (path ("target.wav").toRawUTF8(), path ("link.wav").toRawUTF8()), 0);

    const auto result = runRenderer ({ path ("in.wav"), path ("link.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (identify (path ("link.wav")).type, (mode_t) S_IFLNK);
    EXPECT_EQ (readAudio (file ("target.wav")).samples.getNumSamples(), 2000);
}

// Headers that claim more than the file holds: a size field of 0xFFFFFFFF, or a cut-off file.
struct LengthCase
{
    const char* name;
    const char* fileName;
    int bitsPerSample;
    juce::int64 cutAtByte; // the file is cut here (-1: not cut); not a whole frame on purpose
    bool claimMaximum; // the data size (WAV) or frame count (AIFF) field says as much as it can
};

void PrintTo (const LengthCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class HeaderLengths : public RendererTest, public ::testing::WithParamInterface<LengthCase>
{
};

// Writes a correct file, then changes its header, cuts it, or both, and expects a render of
// exactly the whole frames that remain, with both numbers in the warning.
TEST_P (HeaderLengths, RenderWhatTheFileHoldsAndWarn)
{
    const auto& testCase = GetParam();
    constexpr int numFrames = 96000; // 2 s at 48 kHz
    const juce::String fileName (testCase.fileName);
    const auto isAiff = fileName.endsWith (".aiff");
    std::unique_ptr<juce::AudioFormat> format;

    if (isAiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    writeAudio (file ("whole" + fileName.fromLastOccurrenceOf (".", true, false)), *format, makeSignal (2, numFrames, 48000.0), 48000.0, testCase.bitsPerSample);
    // The decoded samples of the intact file are the reference for the damaged one, so the
    // rounding to 16 or 24 bits is already in them.
    const auto whole = readAudio (file ("whole" + fileName.fromLastOccurrenceOf (".", true, false)));
    ASSERT_EQ (whole.samples.getNumSamples(), numFrames);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("whole" + fileName.fromLastOccurrenceOf (".", true, false)).loadFileAsData (bytes));
    const auto dataOffset = findDataOffset (bytes);
    ASSERT_GT (dataOffset, 0);
    // Two channels of 16 bits are 4 bytes a frame, of 24 bits 6.
    const auto bytesPerFrame = 2 * testCase.bitsPerSample / 8;
    auto claimedFrames = (juce::int64) numFrames;

    if (testCase.claimMaximum)
    {
        auto* raw = static_cast<unsigned char*> (bytes.getData());

        if (isAiff)
        {
            // COMM: id, size, channels (2 bytes), then the frame count, big-endian.
            const auto comm = (size_t) std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("COMM");
            // The largest positive value of a signed 32-bit number. It is stored from the highest
            // byte down, starting 10 bytes after the chunk's ID: 4 for the ID, 4 for the size and
            // 2 for the channels.
            const juce::uint32 frames = 0x7fffffff;
            raw[comm + 10] = (unsigned char) (frames >> 24);
            raw[comm + 11] = (unsigned char) (frames >> 16);
            raw[comm + 12] = (unsigned char) (frames >> 8);
            raw[comm + 13] = (unsigned char) frames;
            claimedFrames = frames;
        }
        else
        {
            // The data size field is the 4 bytes just before the samples. At 4 bytes a frame the
            // claim becomes 4294967295 / 4 = 1073741823 frames, and at 6 bytes 715827882.
            std::memset (raw + dataOffset - 4, 0xff, 4);
            claimedFrames = 0xffffffffLL / bytesPerFrame;
        }
    }

    // The cut comes after the header has been changed, so one case can have both faults. -1 leaves
    // the file whole.
    if (testCase.cutAtByte > 0)
        bytes.setSize ((size_t) testCase.cutAtByte);

    ASSERT_TRUE (file (fileName).replaceWithData (bytes.getData(), bytes.getSize()));
    // The integer division drops a frame that was cut in two: 3 spare bytes at 4 bytes a frame add
    // nothing. The renderer has to round down the same way to print this number.
    const auto framesHeld = ((juce::int64) bytes.getSize() - dataOffset) / bytesPerFrame;
    // Guards the cases: a row whose cut or claim had no effect would otherwise wait for a warning
    // that is rightly absent.
    ASSERT_LT (framesHeld, claimedFrames) << "the test file does not overstate its length";

    const auto result = runRenderer ({ path (fileName), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto warning = "header says " + juce::String (claimedFrames) + " frames, the file holds " + juce::String (framesHeld) + "; rendering " + juce::String (framesHeld);
    EXPECT_TRUE (result.output.contains (warning)) << "missing \"" << warning << "\" in: " << result.output;

    // Exactly the frames that are there, not padded with the silence the header promised.
    const auto output = readAudio (file ("out.wav"));
    juce::AudioBuffer<float> held (2, (int) framesHeld);

    for (int channel = 0; channel < 2; ++channel)
        held.copyFrom (channel, 0, whole.samples, channel, 0, (int) framesHeld);

    // The helper compares the lengths too, so an output padded to the claimed length fails as well
    // as one with wrong samples.
    expectScaledToFloatRounding (output.samples, held);
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    HeaderLengths,
    ::testing::Values (LengthCase{ "WavSizeFieldAllOnes", "in.wav", 16, -1, true },
                       LengthCase{ "WavCutInHalfMidFrame", "in.wav", 16, 44 + 96000 * 2 + 3, false },
                       LengthCase{ "WavAllOnesAndCut", "in.wav", 24, 10000, true },
                       LengthCase{ "AiffFrameCountTooLarge", "in.aiff", 24, -1, true },
                       LengthCase{ "AiffCutInHalf", "in.aiff", 24, 54 + 96000 * 3 + 1, false }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, CutOffSidechainIsNamedInTheWarning)
{
    writeWav ("in.wav", 2, 4000, 48000.0);
    writeWav ("sc.wav", 2, 4000, 48000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("sc.wav").loadFileAsData (bytes));
    const auto dataOffset = findDataOffset (bytes);
    ASSERT_GT (dataOffset, 0);
    // Keeps the header and 1000 frames of 8 bytes, so the header goes on claiming 4000. The cut is
    // on a frame boundary here.
    bytes.setSize ((size_t) dataOffset + 1000 * 8);
    ASSERT_TRUE (file ("sc.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    // The topology is set so that the side chain is really used; with the others it would be
    // ignored, with a warning of its own.
    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav"), "--sidechain", path ("sc.wav"), "--set", "Topology=SideChain" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("side-chain file " + path ("sc.wav") + ": header says 4000 frames, the file holds 1000")) << result.output;
    EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(), 4000) << "the input sets the length";
}

// The counterpart to the cases above: files whose headers are right must not trigger the length
// warning in any of the three formats. The check is for the word "warning" alone, so other
// warnings would fail it too.
TEST_F (RendererTest, HonestLengthsGiveNoWarning)
{
    writeWav ("in.wav", 2, 5000, 48000.0);
    juce::AiffAudioFormat aiff;
    writeAudio (file ("in.aiff"), aiff, makeSignal (2, 5000, 48000.0), 48000.0, 24);
    juce::FlacAudioFormat flac;
    writeAudio (file ("in.flac"), flac, makeSignal (2, 5000, 48000.0), 48000.0, 16);

    for (const auto* name : { "in.wav", "in.aiff", "in.flac" })
    {
        const auto result = runRenderer ({ path (name), path ("out.wav") });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_FALSE (result.output.contains ("warning")) << result.output;
        EXPECT_EQ (readAudio (file ("out.wav")).samples.getNumSamples(), 5000) << name;
    }
}

TEST_F (RendererTest, CutOffFlacRendersWhatDecodesAndWarns)
{
    constexpr int numFrames = 96000;
    juce::FlacAudioFormat flac;
    writeAudio (file ("whole.flac"), flac, makeSignal (2, numFrames, 48000.0), 48000.0, 16);
    const auto whole = readAudio (file ("whole.flac"));
    ASSERT_EQ (whole.samples.getNumSamples(), numFrames);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("whole.flac").loadFileAsData (bytes));
    // Half of the compressed bytes is not half of the frames, so the number of frames that remain
    // has to be found by decoding and cannot be calculated.
    bytes.setSize (bytes.getSize() / 2);
    ASSERT_TRUE (file ("in.flac").replaceWithData (bytes.getData(), bytes.getSize()));

    // The framework's reader pads the missing part with silence. The test signal is never zero
    // on both channels at once after its first sample, so the decodable audio ends after the
    // last sample that is not.
    const auto padded = readAudio (file ("in.flac"));
    ASSERT_EQ (padded.samples.getNumSamples(), numFrames) << "the reader no longer pads";
    auto framesDecoded = numFrames;

    // Walks back over frames that are zero on both channels. Asking for both is what tells padding
    // from a sine passing through zero on one channel. The lower bound ends the search if nothing
    // decodes.
    while (framesDecoded > 0 && padded.samples.getSample (0, framesDecoded - 1) == 0.0f && padded.samples.getSample (1, framesDecoded - 1) == 0.0f)
        --framesDecoded;

    ASSERT_GT (framesDecoded, 0);
    // If no frame was lost, the file would be no example of a cut one, and the warning expected
    // below could not appear.
    ASSERT_LT (framesDecoded, numFrames) << "the cut file still decodes in full";

    const auto result = runRenderer ({ path ("in.flac"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto warning = "input file " + path ("in.flac") + ": header says " + juce::String (numFrames) + " frames, the file holds " + juce::String (framesDecoded)
                         + "; rendering " + juce::String (framesDecoded);
    EXPECT_TRUE (result.output.contains (warning)) << "missing \"" << warning << "\" in: " << result.output;

    const auto output = readAudio (file ("out.wav"));
    juce::AudioBuffer<float> held (2, framesDecoded);

    // The reference comes from the whole file. FLAC is lossless, so the frames before the cut
    // decode to the same samples in both.
    for (int channel = 0; channel < 2; ++channel)
        held.copyFrom (channel, 0, whole.samples, channel, 0, framesDecoded);

    expectScaledToFloatRounding (output.samples, held);
}

struct WarningCase
{
    const char* name;
    std::vector<const char*> arguments; // after INPUT OUTPUT; "@" prefixes a file in the test folder
    std::vector<const char*> phrases; // empty: no warning at all
};

void PrintTo (const WarningCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class SettingWarnings : public RendererTest, public ::testing::WithParamInterface<WarningCase>
{
};

// The settings here are valid but pointless in combination, so the renderer has to succeed and say
// so. The input and the side chain have the same rate and length and give no cause for a warning
// themselves.
TEST_P (SettingWarnings, SayWhatHasNoEffectAndStillRender)
{
    const auto& testCase = GetParam();
    writeWav ("in.wav", 2, 2000, 48000.0);
    writeWav ("sc.wav", 2, 2000, 48000.0);
    const auto arguments = withFiles (testCase.arguments, { path ("in.wav"), path ("out.wav") });

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (file ("out.wav").existsAsFile());

    if (testCase.phrases.empty())
    {
        // An empty list of phrases would pass whatever was printed, so the absence of warnings
        // needs this check of its own.
        EXPECT_FALSE (result.output.contains ("warning")) << result.output;
    }

    expectPhrases (result, testCase.phrases);
}

// The state after all arguments counts, not the order: a channel 1 value given before its link is
// switched off is used and gives no warning. With the link on, only channel 0's value has an
// effect. For a knot that is not enabled, channel 0's settings have none either, and neither does
// the knot's link switch.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    SettingWarnings,
    ::testing::Values (
        WarningCase{ "SidechainTopologyWithoutSidechain", { "--set", "Topology=SideChain" }, { "warning", "Topology is SideChain", "no --sidechain", "nothing is compressed" } },
        WarningCase{ "SidechainWithForwardTopology", { "--sidechain", "@sc.wav" }, { "warning", "--sidechain is ignored", "Topology is Forward" } },
        WarningCase{ "SidechainWithFeedbackTopology", { "--sidechain", "@sc.wav", "--set", "Topology=Feedback" }, { "--sidechain is ignored", "Topology is Feedback" } },
        WarningCase{ "SidechainTopologyWithSidechain", { "--sidechain", "@sc.wav", "--set", "Topology=SideChain" }, {} },
        WarningCase{ "LinkedChannelOne", { "--set", "Output-Gain_is_linked=1", "--set", "Output-Gain_ch1=3" }, { "Output-Gain_ch1=3 has no effect", "--set Output-Gain_is_linked=0" } },
        WarningCase{ "LinkedChannelOneByDefault", { "--set", "Attack_ch1=5" }, { "Attack_ch1=5 has no effect", "Attack_is_linked=0" } },
        WarningCase{ "UnlinkedLaterOnTheCommandLine", { "--set", "Output-Gain_ch1=3", "--set", "Output-Gain_is_linked=0" }, {} },
        WarningCase{ "LinkedChannelZero", { "--set", "Output-Gain_is_linked=1", "--set", "Output-Gain_ch0=3" }, {} },
        WarningCase{ "LinkedKnotChannelOne", { "--set", "enabled_k2=1", "--set", "linked_k2=1", "--set", "Y_k2_ch1=-10" }, { "Y_k2_ch1=-10 has no effect", "knot 2 is linked", "--set linked_k2=0" } },
        WarningCase{ "UnlinkedKnotChannelOne", { "--set", "enabled_k2=1", "--set", "linked_k2=0", "--set", "Y_k2_ch1=-10" }, {} },
        WarningCase{ "DisabledKnot", { "--set", "enabled_k3=0", "--set", "X_k3_ch0=-20", "--set", "linked_k3=0" }, { "X_k3_ch0=-20 has no effect", "linked_k3=0 has no effect", "knot 3 is not enabled", "--set enabled_k3=1" } },
        WarningCase{ "EnabledKnotChannelZero", { "--set", "enabled_k3=1", "--set", "Tangent_k3_ch0=0.5" }, {} }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, NonFiniteInputIsCountedAndLeftOutOfTheLevels)
{
    constexpr int numSamples = 4800;
    auto input = makeSignal (2, numSamples, 48000.0);
    // Pairs of channel and sample. They include two neighbours on one channel and the very last
    // sample, and the two channels have different counts.
    const std::vector<std::pair<int, int>> nonFinite{ { 0, 100 }, { 0, 101 }, { 0, 2000 }, { 1, 7 }, { 1, 4799 } };

    for (size_t i = 0; i < nonFinite.size(); ++i)
    {
        // Cycles through plus infinity, minus infinity and NaN, so channel 0 gets one of each and
        // channel 1 gets both infinities.
        const auto value = i % 3 == 0 ? std::numeric_limits<float>::infinity() : (i % 3 == 1 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN());
        input.setSample (nonFinite[i].first, nonFinite[i].second, value);
    }

    juce::WavAudioFormat wav;
    writeAudio (file ("in.wav"), wav, input, 48000.0, 32);
    // Makes sure that the writer and the reader kept the special values; otherwise the count of 5
    // expected below would have no basis.
    ASSERT_TRUE (std::isinf (readAudio (file ("in.wav")).samples.getSample (0, 100))) << "the test file lost its infinity";

    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("input: 5 non-finite samples, treated as silence")) << result.output;

    const auto levels = parseLevels (result.output);
    ASSERT_EQ (levels.size(), 2u) << result.output;

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        auto peak = 0.0;
        auto sum = 0.0;
        auto count = 0;

        // The expected mean is taken over the finite samples only: 4797 on channel 0 and 4798 on
        // channel 1. Dividing by 4800 would mean that the bad samples counted as zeros.
        for (int i = 0; i < numSamples; ++i)
            if (const auto sample = (double) input.getSample (channel, i); std::isfinite (sample))
            {
                peak = std::max (peak, std::abs (sample));
                sum += sample * sample;
                ++count;
            }

        // Printed with two decimals: within half a hundredth of a dB, plus float noise.
        EXPECT_NEAR (levels[(size_t) channel].inputPeak, 20.0 * std::log10 (peak), 0.0051);
        EXPECT_NEAR (levels[(size_t) channel].inputRms, 10.0 * std::log10 (sum / count), 0.0051);
        // One infinity or NaN that got through to the output would make these figures infinite or
        // undefined, for the whole channel.
        EXPECT_TRUE (std::isfinite (levels[(size_t) channel].outputPeak));
        EXPECT_TRUE (std::isfinite (levels[(size_t) channel].outputRms));
    }
}

TEST_F (RendererTest, ClampedStateValuesAreNamed)
{
    writeWav ("in.wav", 2, 1000, 48000.0);
    // Three values are beyond their ranges, above and below, and one is not. For the choice, index
    // 9 goes to the last one, index 5, which the message has to give by its name "32x".
    ASSERT_TRUE (file ("session.xml").replaceWithText (R"(<VELMORA-PARAMETERS><PARAM id="Output-Gain_ch0" value="1e9"/>)"
                                                       R"(<PARAM id="Wet_ch1" value="-5"/><PARAM id="Oversampling" value="9"/>)"
                                                       R"(<PARAM id="Attack_ch0" value="30"/></VELMORA-PARAMETERS>)"));

    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav"), "--state", path ("session.xml"), "--save-state", path ("saved.bin") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const auto* phrase : { "Output-Gain_ch0 = 1e9 is out of range", "clamped to 48 dB", "Wet_ch1 = -5 is out of range", "clamped to 0 %", "Oversampling = 9 is out of range", "clamped to \"32x\"" })
        EXPECT_TRUE (result.output.contains (phrase)) << "missing \"" << phrase << "\" in: " << result.output;

    EXPECT_FALSE (result.output.contains ("Attack_ch0")) << "a value in range is not worth a warning";

    // The warnings tell the truth: these are the values the plug-in took.
    const auto saved = readStateFile (file ("saved.bin"));
    // The saved state is checked because the printed warning alone would not show that the
    // processor clamped to the same limits.
    EXPECT_EQ (saved.at ("Output-Gain_ch0"), 48.0f);
    EXPECT_EQ (saved.at ("Wet_ch1"), 0.0f);
    EXPECT_EQ (saved.at ("Oversampling"), 5.0f);
}

TEST_F (RendererTest, StateValuesAreReadAsTheProcessorReadsThemAndIgnoredEntriesAreNamed)
{
    writeWav ("in.wav", 2, 1000, 48000.0);
    // A state is read more leniently than --set: blanks around a number are accepted, and so is
    // the hexadecimal form, which --set refuses. 0x1p7 is 1 times 2 to the 7th, 128. The entry
    // with an unknown ID must not stop the render.
    ASSERT_TRUE (file ("session.xml").replaceWithText (R"(<VELMORA-PARAMETERS><PARAM id="Attack_ch0" value=" 30 "/>)"
                                                       R"(<PARAM id="Release_ch0" value="0x1p7"/><PARAM id="Retired-Knob" value="1"/></VELMORA-PARAMETERS>)"));

    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav"), "--state", path ("session.xml"), "--save-state", path ("saved.bin") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("no parameter has the ID \"Retired-Knob\"; its value is ignored")) << result.output;
    // Neither of the two unusual spellings is out of range or unreadable, so neither parameter may
    // be mentioned in a warning.
    EXPECT_FALSE (result.output.contains ("Attack_ch0")) << result.output;
    EXPECT_FALSE (result.output.contains ("Release_ch0")) << result.output;

    // What a host restoring the same text would have, and what the numbers say.
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (file ("session.xml")), chunk);
    const auto saved = readStateFile (file ("saved.bin"));
    // Compares every parameter with a processor that got the same text as a binary chunk, so the
    // renderer's own reading cannot drift from the plug-in's. The two numbers below then show that
    // this shared reading is right.
    EXPECT_EQ (saved, decodeState (chunk));
    EXPECT_EQ (saved.at ("Attack_ch0"), 30.0f);
    EXPECT_EQ (saved.at ("Release_ch0"), 128.0f);
}

class Float64Input : public RendererTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (Float64Input, IsReadAtFullPrecision)
{
    const auto extensible = GetParam();
    constexpr int numFrames = 3001;
    std::vector<double> interleaved;

    // Values that float cannot hold exactly, so that a lossy path would show.
    for (int i = 0; i < numFrames; ++i)
    {
        // The samples alternate between the channels, as the file stores them: frame i is at 2 * i
        // and 2 * i + 1. The small offset needs more digits than a float has next to values of
        // this size.
        interleaved.push_back (0.6 * std::sin (0.01 * i) + 1.0e-9);
        interleaved.push_back (-0.3 * std::cos (0.0231 * i) + 1.0e-9);
    }

    std::vector<char> data (interleaved.size() * sizeof (double));
    // The doubles are copied as they are in memory, which is the order that the WAV file needs on
    // a little-endian machine.
    std::memcpy (data.data(), interleaved.data(), data.size());
    // Tag 3 is IEEE float. In the extensible form the same tag is in the GUID, and the samples
    // have to come out the same.
    const auto bytes = makeWavBytes (2, 3, 64, data, extensible);
    ASSERT_TRUE (file ("in.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto output = readAudio (file ("out.wav"));
    ASSERT_EQ (output.samples.getNumSamples(), numFrames);

    // The identity curve passes the double input through; the only rounding is the one to the
    // float output, so each sample is the double rounded to float, exactly.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numFrames; ++i)
            ASSERT_EQ (output.samples.getSample (channel, i), (float) interleaved[(size_t) (2 * i + channel)]) << "channel " << channel << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (FmtChunks, Float64Input, ::testing::Bool(), [] (const auto& paramInfo)
                          { return paramInfo.param ? "Extensible" : "Plain"; });

TEST_F (RendererTest, FloatWavHeaderHasTheFmtExtensionAndAFactChunk)
{
    constexpr int numFrames = 1234;
    constexpr int rate = 44100;
    writeWav ("in.wav", 2, numFrames, rate);
    const auto result = runRenderer ({ path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("out.wav").loadFileAsData (bytes));

    // RIFF/WAVE; fmt of 18 bytes: IEEE float (3), 2 channels, the rate, bytes per second, block
    // align 8, 32 bits, cbSize 0; fact with the frame count; data with its size; the samples.
    juce::MemoryOutputStream expected;
    // Four bytes for each of two channels: 1234 frames are 9872 bytes.
    const auto dataSize = numFrames * 8;
    expected.write ("RIFF", 4);
    // The parts after the size field: 4 for "WAVE", 26 for fmt with its 8-byte head, 12 for fact
    // and 8 for the head of data. With 9872 bytes of samples the field is 9922, and the file is 8
    // bytes longer, 9930.
    expected.writeInt (4 + 26 + 12 + 8 + dataSize);
    expected.write ("WAVEfmt ", 8);
    // Pairs of 16-bit fields are written as one little-endian number, the lower half first:
    // 0x00020003 is tag 3 and then 2 channels, and 0x00200008 is block align 8 and then 32 bits.
    for (const auto field : { 18, 0x00020003, rate, rate * 8, 0x00200008 })
        expected.writeInt (field);
    expected.writeShort (0);
    expected.write ("fact", 4);
    expected.writeInt (4);
    expected.writeInt (numFrames);
    expected.write ("data", 4);
    expected.writeInt (dataSize);

    // The size is checked first, so that the block made from the start of the file cannot reach
    // past its end. It also shows that nothing follows the samples.
    ASSERT_EQ (bytes.getSize(), expected.getDataSize() + (size_t) dataSize);
    EXPECT_EQ (juce::MemoryBlock (bytes.getData(), expected.getDataSize()), expected.getMemoryBlock());
}

} // namespace

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

RunResult runRenderer (const juce::StringArray& arguments)
{
    juce::StringArray command{ VELMORA_RENDER_PATH };
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;

    if (!process.start (command))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    if (reader == nullptr)
        return audio;

    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    audio.formatName = reader->getFormatName();
    return audio;
}

void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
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
            const auto value = channel == 0 ? std::sin (twoPi * 440.0 * t) : 0.5 * std::sin (twoPi * 1000.0 * t) + 0.2 * std::sin (twoPi * 3100.0 * t);
            signal.setSample (channel, i, (float) (level * value));
        }

    return signal;
}

// With the default curve (the identity) the processor only applies its gains, so the one
// difference allowed is the rounding of its double result to float: one ulp of the result.
void expectScaledToFloatRounding (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& input, std::array<double, 2> gainsDb = { 0.0, 0.0 })
{
    ASSERT_EQ (actual.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), input.getNumSamples());

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const auto gain = std::pow (10.0, gainsDb[(size_t) channel] / 20.0);
        int mismatches = 0;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto want = gain * input.getSample (channel, i);
            const auto got = (double) actual.getSample (channel, i);

            if (std::abs (got - want) > std::ldexp (std::abs (want), -23) && mismatches++ < 5)
                ADD_FAILURE() << "channel " << channel << " sample " << i << ": " << got << " instead of " << want;
        }

        EXPECT_EQ (mismatches, 0) << "channel " << channel;
    }
}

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
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    EXPECT_NE (juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()), nullptr) << "not a binary state chunk";

    VelmoraAudioProcessor processor;
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return readParameters (processor);
}

void setPlain (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID == id)
        {
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plainValue));
            return;
        }

    ADD_FAILURE() << "no parameter " << id;
}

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
    layout.inputBuses.getReference (1) = sidechain != nullptr ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    processor.setNonRealtime (true);

    for (const auto& setting : settings)
        setPlain (processor, setting.id, setting.plainValue);

    // Let rebuilds that the changes queued on the message thread happen, as a host's loop would.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });

    while (!*done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto numChannels = sidechain != nullptr ? 4 : 2;
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto numSamples = juce::jmin (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<double> block (numChannels, numSamples);
        block.clear();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto& source = channel < 2 ? input : *sidechain;
            const auto sourceChannel = channel % 2;

            for (int i = 0; i < numSamples && start + i < source.getNumSamples(); ++i)
                block.setSample (channel, i, source.getSample (sourceChannel, start + i));
        }

        processor.processBlock (block, midi);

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

std::vector<PrintedLevels> parseLevels (const juce::String& output)
{
    const std::regex line (R"((Left|Right): input peak (\S+) dBFS, RMS (\S+) dBFS \| output peak (\S+) dBFS, RMS (\S+) dBFS \| largest gain reduction (?:\(\w+\) )?(\S+) dB)");
    const auto text = output.toStdString();
    std::vector<PrintedLevels> levels;

    for (auto match = std::sregex_iterator (text.begin(), text.end(), line); match != std::sregex_iterator(); ++match)
    {
        const auto number = [&] (size_t group)
        { return (*match)[group] == "-inf" ? -HUGE_VAL : std::stod ((*match)[group]); };
        levels.push_back ({ number (2), number (3), number (4), number (5), number (6) });
    }

    return levels;
}

double peakDb (const juce::AudioBuffer<float>& signal, int channel)
{
    return 20.0 * std::log10 ((double) signal.getMagnitude (channel, 0, signal.getNumSamples()));
}

double rmsDb (const juce::AudioBuffer<float>& signal, int channel)
{
    auto sum = 0.0;

    for (int i = 0; i < signal.getNumSamples(); ++i)
        sum += (double) signal.getSample (channel, i) * signal.getSample (channel, i);

    return 10.0 * std::log10 (sum / signal.getNumSamples());
}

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

    void TearDown() override { folder.deleteRecursively(); }

    [[nodiscard]] juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    [[nodiscard]] juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    [[nodiscard]] juce::StringArray listFolder() const
    {
        juce::StringArray names;

        // Hidden files included: a leftover temporary file would be one.
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (entry.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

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
    const auto input = writeWav ("in.wav", 2, 10007, rate);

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
            EXPECT_NEAR (printed.outputPeak, peakDb (input, channel) + gainDb, tolerance);
            EXPECT_NEAR (printed.outputRms, rmsDb (input, channel) + gainDb, tolerance);
            // The output gain comes after the compressor: the identity curve reduces nothing.
            EXPECT_NEAR (printed.gainReduction, 0.0, tolerance);
        }
    }
}

struct ReferenceCase
{
    const char* name;
    bool withSidechain;
    int blockSize;
    std::vector<Setting> settings;
};

void PrintTo (const ReferenceCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RendererMatchesHost : public RendererTest, public ::testing::WithParamInterface<ReferenceCase>
{
};

TEST_P (RendererMatchesHost, OutputIsWhatTheProcessorGivesAHost)
{
    const auto& testCase = GetParam();
    constexpr double rate = 48000.0;
    const auto input = writeWav ("in.wav", 2, 12345, rate);
    juce::AudioBuffer<float> sidechain;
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
    ASSERT_EQ (output.samples.getNumSamples(), input.getNumSamples());

    // The same code on the same double samples: bit for bit.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.samples.getSample (channel, i), expected.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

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
    };

    juce::StringArray arguments{ path ("in.wav"), path ("out.wav"), "--save-state", path ("state.bin") };

    for (const auto& setting : settings)
        arguments.addArray ({ "--set", setting.argument });

    const auto result = runRenderer (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto expected = readParameters (VelmoraAudioProcessor());

    for (const auto& setting : settings)
        expected[setting.id] = setting.plainValue;

    const auto saved = readStateFile (file ("state.bin"));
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
    const auto asXmlText = GetParam();
    writeWav ("in.wav", 2, 1000, 48000.0);

    {
        VelmoraAudioProcessor processor;
        setPlain (processor, "Output-Gain_ch0", -12.0f);
        setPlain (processor, "Wet_ch0", 50.0f);
        setPlain (processor, "Oversampling", 2.0f);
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

    const auto saved = readStateFile (file ("first.bin"));
    EXPECT_FLOAT_EQ (saved.at ("Output-Gain_ch0"), -6.0f);
    EXPECT_FLOAT_EQ (saved.at ("Wet_ch0"), 50.0f);
    EXPECT_FLOAT_EQ (saved.at ("Oversampling"), 2.0f);

    // Restoring the saved chunk and saving again gives back every value.
    const auto second = runRenderer ({ path ("in.wav"), path ("out2.wav"), "--state", path ("first.bin"), "--save-state", path ("second.bin") });
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_EQ (readStateFile (file ("second.bin")), saved);
}

INSTANTIATE_TEST_SUITE_P (BinaryChunkAndXmlText, StateFormats, ::testing::Bool(), [] (const auto& paramInfo)
                          { return paramInfo.param ? "XmlText" : "BinaryChunk"; });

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
    const auto decoded = readAudio (file (fileName));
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
    writeWav ("in.wav", 2, 2000, 48000.0);
    writeWav ("mono.wav", 1, 2000, 48000.0);
    writeWav ("sc44k.wav", 2, 2000, 44100.0);
    ASSERT_TRUE (file ("garbage.state").replaceWithText ("<OTHER-PLUGIN><PARAM id=\"x\" value=\"1\"/></OTHER-PLUGIN>"));
    const auto before = listFolder();

    juce::StringArray arguments;

    for (const juce::String argument : testCase.arguments)
        arguments.add (argument.startsWithChar ('@') ? path (argument.substring (1)) : argument);

    const auto result = runRenderer (arguments);
    EXPECT_EQ (result.exitCode, testCase.exitCode) << result.output;

    for (const auto* phrase : testCase.phrases)
        EXPECT_TRUE (result.output.contains (phrase)) << "missing \"" << phrase << "\" in: " << result.output;

    EXPECT_EQ (listFolder(), before) << "something was written";
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    RendererErrors,
    ::testing::Values (
        ErrorCase{ "MissingInput", { "@missing.wav", "@out.wav" }, 1, { "does not exist", "missing.wav" } },
        ErrorCase{ "NotAudio", { "@garbage.state", "@out.wav" }, 1, { "cannot read", "WAV, AIFF or FLAC" } },
        ErrorCase{ "MonoInput", { "@mono.wav", "@out.wav" }, 1, { "mono.wav", "is mono", "stereo" } },
        ErrorCase{ "UnknownParameter", { "@in.wav", "@out.wav", "--set", "Gain=1" }, 1, { "unknown parameter", "Gain" } },
        ErrorCase{ "WrongCaseParameter", { "@in.wav", "@out.wav", "--set", "output-gain_ch0=1" }, 1, { "unknown parameter", "did you mean Output-Gain_ch0" } },
        ErrorCase{ "ValueAboveRange", { "@in.wav", "@out.wav", "--set", "Output-Gain_ch0=48.5" }, 1, { "out of range", "Output-Gain_ch0", "-48 to 48 dB" } },
        ErrorCase{ "ValueBelowRange", { "@in.wav", "@out.wav", "--set", "Attack_ch0=0.05" }, 1, { "out of range", "Attack_ch0", "0.1 to 2000 ms" } },
        ErrorCase{ "ValueNotANumber", { "@in.wav", "@out.wav", "--set", "Release_ch1=slow" }, 1, { "not a number", "Release_ch1", "1 to 2000 ms" } },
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
        ErrorCase{ "StateMissing", { "@in.wav", "@out.wav", "--state", "@none.state" }, 1, { "none.state" } },
        ErrorCase{ "UnknownOption", { "@in.wav", "@out.wav", "--fast" }, 1, { "unknown option --fast", "--help" } },
        ErrorCase{ "MissingOutput", { "@in.wav" }, 1, { "missing OUTPUT" } },
        ErrorCase{ "OutputSameAsInput", { "@in.wav", "@in.wav" }, 1, { "same file" } },
        ErrorCase{ "OutputFolderMissing", { "@in.wav", "@no-such-folder/out.wav" }, 2, { "cannot write", "no-such-folder" } },
        ErrorCase{ "OutputIsAFolder", { "@in.wav", "@." }, 2, { "cannot write", "folder" } },
        ErrorCase{ "StateFolderMissing", { "@in.wav", "@out.wav", "--save-state", "@no-such-folder/state.bin" }, 2, { "cannot write the state", "no-such-folder" } }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST_F (RendererTest, DemoWritesSeveralSecondsOfStereoAt48k)
{
    // Without INPUT the demo goes to the current folder; --demo takes an OUTPUT.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto implicit = runRenderer ({});
    const auto explicitOutput = runRenderer ({ "--demo", path ("demo.wav"), "--set", "Output-Gain_ch0=-3" });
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
        EXPECT_GE (demo.samples.getNumSamples(), 2 * 48000);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto peak = demo.samples.getMagnitude (channel, 0, demo.samples.getNumSamples());
            EXPECT_GT (peak, 0.1f) << "channel " << channel << " is nearly silent";
            EXPECT_LE (peak, 1.0f) << "channel " << channel << " clips";
        }
    }
}

TEST_F (RendererTest, InterruptedRenderLeavesNoFileBehind)
{
    // Long enough at 32x linear phase that the render is still running when the signal comes.
    writeWav ("long.wav", 2, 48000 * 30, 48000.0);

    for (const auto signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        const std::vector<std::string> arguments{ VELMORA_RENDER_PATH, path ("long.wav").toStdString(), path ("out.wav").toStdString(), "--set", "Oversampling=5", "--set", "Linear-Phase-Oversampling=1", "--save-state", path ("session.bin").toStdString() };
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);

        const auto pid = fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            const auto devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
            execv (argv[0], argv.data());
            _exit (127);
        }

        // Interrupted once both hidden destination files exist, i.e. while rendering.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (listFolder().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (listFolder().size(), 3) << listFolder().joinIntoString (", ").toStdString();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ASSERT_EQ (kill (pid, signal), 0);

        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
        EXPECT_EQ (listFolder().joinIntoString (", ").toStdString(), "long.wav");
    }
}

TEST_F (RendererTest, HelpShowsUsageAndListShowsEveryParameterInHostOrder)
{
    const auto help = runRenderer ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.startsWith ("Usage: velmora-render INPUT OUTPUT")) << help.output;
    EXPECT_TRUE (help.output.contains ("NOT compensated")) << help.output;

    const auto list = runRenderer ({ "--list" });
    ASSERT_EQ (list.exitCode, 0) << list.output;
    const auto lines = juce::StringArray::fromLines (list.output.trimEnd());
    VelmoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (lines.size(), parameters.size());

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->paramID;
        auto fields = juce::StringArray::fromTokens (lines[index], " ", "");
        fields.removeEmptyStrings();
        ASSERT_GE (fields.size(), 2) << lines[index];
        EXPECT_EQ (fields[0], juce::String (index));
        EXPECT_EQ (fields[1], id);
    }
}
} // namespace

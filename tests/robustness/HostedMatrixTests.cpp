#include "HostConditions.h"
#include "HostSetup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using robustness::HostCondition;

namespace
{
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    juce::String identifier;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> list{
        // The bundle folder, two levels above its binary.
        { "VST3", []
          { return std::make_unique<juce::VST3PluginFormat>(); },
          juce::File (VELMORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName() },
        { "VST", []
          { return std::make_unique<juce::VSTPluginFormat>(); },
          VELMORA_VST_PATH },
    };
    return list;
}

HostCondition condition (double rate, int blockSize, bool varying, int topology, bool linearPhase, int order, bool sidechain, bool doublePrecision, bool midSide)
{
    return { rate, blockSize, varying, topology, linearPhase, order, sidechain, doublePrecision, midSide };
}

// A few conditions that between them take every topology, filter kind and precision, both
// side-chain states, Mid/Side on and off, and most rates, orders and block sizes, single-sample
// and varying blocks included.
const std::vector<HostCondition>& hostedConditions()
{
    static const std::vector<HostCondition> list{
        condition (44100.0, 512, false, 0, false, 0, false, false, false),
        condition (96000.0, 64, true, 1, true, 2, true, true, true),
        condition (384000.0, 8192, false, 2, false, 5, true, false, false),
        condition (22050.0, 1, false, 2, true, 1, false, true, false),
        condition (48000.0, 511, true, 0, true, 5, true, false, true),
        condition (192000.0, 7, true, 1, false, 3, false, true, false),
        condition (88200.0, 4096, false, 0, false, 4, true, true, true),
    };
    return list;
}

/** The normalised value of a plain value for the parameters set here; the host only speaks
    normalised values. Ranges as the plug-in declares them. */
float normalised (const juce::String& id, float plainValue)
{
    if (id.startsWith ("X_") || id.startsWith ("Y_"))
        return (plainValue + 96.0f) / 102.0f;
    if (id.startsWith ("Tangent_"))
        return (plainValue + 20.0f) / 40.0f;
    if (id == "Topology")
        return plainValue / 2.0f;
    if (id == "Oversampling")
        return plainValue / 5.0f;
    if (id.startsWith ("Attack_"))
        return (plainValue - 0.1f) / (2000.0f - 0.1f);
    if (id.startsWith ("Release_"))
        return (plainValue - 1.0f) / (2000.0f - 1.0f);

    // Switches.
    return plainValue;
}

/** The plug-in loaded from its built binary and set up as a DAW does for one condition. */
class LoadedPlugin
{
public:
    LoadedPlugin (const Format& format, const HostCondition& c)
        : condition (c)
    {
        auto pluginFormat = format.makeFormat();
        juce::OwnedArray<juce::PluginDescription> types;
        pluginFormat->findAllTypesForFile (types, format.identifier);
        if (types.size() != 1)
        {
            ADD_FAILURE() << "no plug-in found at " << format.identifier;
            return;
        }

        juce::String error;
        instance = pluginFormat->createInstanceFromDescription (*types[0], c.sampleRate, c.blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }

        // A VST 2.4 plug-in's pins are fixed: without a side chain the host feeds its pins
        // silence instead.
        if (!instance->setBusesLayout (robustness::busesLayoutFor (c)))
            instance->enableAllBuses();

        robustness::applySettings (c, [this] (const juce::String& id, float plainValue)
                                   { set (id, plainValue); });

        if (c.doublePrecision)
        {
            EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());
            instance->setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        }

        // Some formats hand parameter changes over while processing, and the engine is rebuilt
        // on the plug-in's message thread; a host then restarts the plug-in for the new latency.
        instance->prepareToPlay (c.sampleRate, c.blockSize);
        for (int i = 0; i < 10; ++i)
        {
            processSilence();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        instance->releaseResources();
        instance->prepareToPlay (c.sampleRate, c.blockSize);
    }

    ~LoadedPlugin()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    void set (const juce::String& id, float plainValue)
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == id)
            {
                parameter->setValueNotifyingHost (normalised (id, plainValue));
                return;
            }

        ADD_FAILURE() << "no parameter " << id;
    }

    [[nodiscard]] int getNumChannels() const
    {
        return juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    }

    /** Processes input[start, start + n) in the condition's precision into output; false when
        the block came back with another shape. */
    bool processBlock (const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& output, int start, int n)
    {
        return robustness::processInPrecision (*instance, condition.doublePrecision, input, output, start, n, getNumChannels(), condition.sidechain ? 4 : 2);
    }

    HostCondition condition;
    std::unique_ptr<juce::AudioPluginInstance> instance;

private:
    void processSilence()
    {
        juce::MidiBuffer midi;
        if (condition.doublePrecision)
        {
            juce::AudioBuffer<double> block (getNumChannels(), condition.blockSize);
            block.clear();
            instance->processBlock (block, midi);
        }
        else
        {
            juce::AudioBuffer<float> block (getNumChannels(), condition.blockSize);
            block.clear();
            instance->processBlock (block, midi);
        }
    }
};

double rmsDb (const juce::AudioBuffer<double>& buffer, int start, int length)
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < start + length; ++i)
            sum += buffer.getSample (c, i) * buffer.getSample (c, i);
    return 10.0 * std::log10 (sum / (2.0 * length));
}

} // namespace

class HostedMatrix : public ::testing::TestWithParam<std::tuple<size_t, HostCondition>>
{
};

// Through the format wrappers the blocks come back whole, finite and bounded, and the settings
// reach the compressor: it reduces the level whenever it has a detector signal.
TEST_P (HostedMatrix, EveryBlockIsFiniteBoundedAndTheCurveApplies)
{
    const auto& [formatIndex, c] = GetParam();
    LoadedPlugin plugin (formats()[formatIndex], c);
    ASSERT_NE (plugin.instance, nullptr);
    ASSERT_FALSE (HasFailure());

    const auto latency = plugin.instance->getLatencySamples();
    if (c.linearPhase && c.order > 0)
        EXPECT_GT (latency, 0) << "the linear-phase engine reports its delay";
    else
        EXPECT_EQ (latency, 0);

    const auto length = robustness::lengthFor (c) + latency;
    const auto input = robustness::makeMusic (4, length, c.sampleRate);
    // No gain above 0 dB on the curve; 6 dB leave room for the filters' ringing.
    const auto bound = 2.0 * robustness::peakOf (input);

    juce::AudioBuffer<double> output (2, length);
    output.clear();
    int start = 0;
    size_t b = 0;
    for (auto n : robustness::blockSchedule (c, length))
    {
        ASSERT_TRUE (plugin.processBlock (input, output, start, n)) << "block " << b << " of " << n << " samples changed its shape";

        for (int ch = 0; ch < 2; ++ch)
            for (int i = start; i < start + n; ++i)
            {
                const auto y = output.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= bound) << "block " << b << ", channel " << ch << ", sample " << i << ": " << y;
            }

        start += n;
        ++b;
    }

    // The output against the input it answers, over the last half. The curve takes several dB
    // off the bursts, which dominate the level (the feedback topology least, about 3 dB); without
    // a detector signal the level stays within 1 dB (the resampling filters take a little of the
    // noise's highest band).
    const auto half = (length - latency) / 2;
    const auto change = rmsDb (output, latency + half, half) - rmsDb (input, half, half);
    if (c.topology != 2 || c.sidechain)
        EXPECT_LT (change, -1.0);
    else
        EXPECT_NEAR (change, 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedMatrix, ::testing::Combine (::testing::Values ((size_t) 0, (size_t) 1), ::testing::ValuesIn (hostedConditions())), [] (const auto& paramInfo)
                          { return std::string (formats()[std::get<0> (paramInfo.param)].name) + "_" + robustness::nameOf (std::get<1> (paramInfo.param)); });

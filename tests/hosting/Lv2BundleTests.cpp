#include "support/LilvHost.h"

#include "FactoryPresets.h"
#include "PresetRendering.h"

#include <Lv2Entry.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace
{
juce::File bundle()
{
    return juce::File (VELMORA_LV2_DIR);
}
} // namespace

TEST (Lv2Bundle, ManifestNamesThePluginByItsAbsoluteUri)
{
    const auto manifest = bundle().getChildFile ("manifest.ttl").loadFileAsString();
    const auto uri = juce::String (VELMORA_LV2_URI);

    ASSERT_TRUE (manifest.isNotEmpty());
    ASSERT_TRUE (uri.startsWith ("https://"));

    // The subject of the plug-in description must be the absolute URI, not a relative IRI that
    // hosts resolve against the bundle path.
    const auto subject = manifest.indexOf ("<" + uri + ">");
    ASSERT_GE (subject, 0);
    EXPECT_GT (manifest.indexOf (subject, "a lv2:Plugin"), subject);
    EXPECT_FALSE (manifest.contains ("<Velmora>"));
    EXPECT_TRUE (manifest.contains ("lv2:binary <"));

    const auto binaryName = manifest.fromFirstOccurrenceOf ("lv2:binary <", false, false).upToFirstOccurrenceOf (">", false, false);
    EXPECT_TRUE (bundle().getChildFile (binaryName).existsAsFile()) << binaryName;
}

TEST (Lv2Bundle, DescriptionDeclaresTheParametersInHostOrder)
{
    const auto description = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty());

    const juce::StringArray checkpoints{ "Mid-Side", "Smoothing-Time", "Topology", "Oversampling", "Linear-Phase-Oversampling", "Input-Gain_is_linked", "Metric_ch1", "Stereo-Link", "enabled_k1", "linked_k1", "X_k1_ch0", "Smoothness_k8_ch1" };

    auto previous = -1;
    for (const auto& id : checkpoints)
    {
        const auto position = description.indexOf ("\nplug:" + id + "\n");
        EXPECT_GT (position, previous) << id;
        previous = position;
    }
}

TEST (Lv2Bundle, AuthorHasAMailtoAddressAndNoIriIsEmpty)
{
    const auto description = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty());

    // A bare address or an empty IRI would be resolved against the file, so hosts would show the
    // author's mailbox as a path into the bundle.
    const auto mailbox = description.fromFirstOccurrenceOf ("foaf:mbox <", false, false).upToFirstOccurrenceOf (">", false, false);
    EXPECT_EQ (mailbox, "mailto:support@velmora.audio");

    for (const auto* file : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        EXPECT_FALSE (bundle().getChildFile (file).loadFileAsString().contains ("<>")) << file;
}

namespace
{
using namespace testsupport::lilvhost;

constexpr double sampleRate = 48000.0;
constexpr int blockLength = 512;

/** A running instance with its six audio ports connected to buffers of one block and, if
    asked, its atom output to a sequence of the size the bundle asks for; the atom input stays
    unconnected unless a test connects it. */
class RunningInstance
{
public:
    RunningInstance (const World& world, const LV2_Feature* const* features, bool connectAtomOutput)
        : instance (lilv_plugin_instantiate (world.plugin, sampleRate, features))
    {
        if (instance == nullptr)
            return;
        for (uint32_t port = 0; port < buffers.size(); ++port)
            lilv_instance_connect_port (instance, port, buffers[port].data());
        if (connectAtomOutput)
            lilv_instance_connect_port (instance, lv2entry::atomOutputPort, atomOutput.data());
        lilv_instance_activate (instance);
    }

    ~RunningInstance()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    /** Runs one block of a two-tone signal on the main inputs, silence on the side chain;
        returns the largest difference of the outputs from the inputs. */
    float runAndCompare (int blockIndex)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            const auto t = (blockIndex * blockLength + i) / sampleRate;
            buffers[0][(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
            buffers[1][(size_t) i] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1230.0 * t);
        }
        // Hosts give the output's capacity before each run.
        reinterpret_cast<LV2_Atom*> (atomOutput.data())->size = static_cast<uint32_t> (atomOutput.size() * sizeof (atomOutput[0]) - sizeof (LV2_Atom));
        lilv_instance_run (instance, blockLength);

        float worst = 0.0f;
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < (size_t) blockLength; ++i)
            {
                // A non-finite sample would slip through std::max.
                const auto difference = std::abs (buffers[4 + channel][i] - buffers[channel][i]);
                if (!std::isfinite (difference))
                    return std::numeric_limits<float>::infinity();
                worst = std::max (worst, difference);
            }
        return worst;
    }

    LilvInstance* const instance;

private:
    // Main in L/R, side chain L/R, out L/R: JUCE's order of the audio ports.
    std::array<std::vector<float>, 6> buffers{ std::vector<float> (blockLength), std::vector<float> (blockLength), std::vector<float> (blockLength), std::vector<float> (blockLength), std::vector<float> (blockLength), std::vector<float> (blockLength) };
    std::vector<uint64_t> atomOutput = std::vector<uint64_t> (4096);
};

struct HostCase
{
    const char* name;
    BlockLengthOptions options;
    bool connectsAtomOutput;
};

void PrintTo (const HostCase& hostCase, std::ostream* stream)
{
    *stream << hostCase.name;
}

class Lv2Instance : public ::testing::TestWithParam<HostCase>
{
};

} // namespace

// Hosts differ in what they pass to instantiate: Audacity gives its block lengths as atom:Int
// values 8 bytes long, lv2apply gives no features at all and connects no atom port. The
// plug-in instantiates with each and processes (at its defaults, the identity curve at 1x with
// minimum-phase filters, its output is its input).
TEST_P (Lv2Instance, InstantiatesAndProcessesWithTheHostsBlockLengthOptions)
{
    const World world;
    ASSERT_NE (world.plugin, nullptr);

    UridMap map;
    const Features features (map, GetParam().options, blockLength);
    RunningInstance running (world, features.get(), GetParam().connectsAtomOutput);
    ASSERT_NE (running.instance, nullptr);

    for (int block = 0; block < 4; ++block)
        EXPECT_EQ (running.runAndCompare (block), 0.0f) << "block " << block;
}

INSTANTIATE_TEST_SUITE_P (Hosts, Lv2Instance, ::testing::Values (HostCase{ "IntOf8Bytes", { LV2_ATOM__Int, 8 }, true }, HostCase{ "IntOf4Bytes", { LV2_ATOM__Int, 4 }, true }, HostCase{ "LongOf8Bytes", { LV2_ATOM__Long, 8 }, true }, HostCase{ "LongOf4Bytes", { LV2_ATOM__Long, 4 }, true }, HostCase{ "IntOf4BytesWithoutAtomOutput", { LV2_ATOM__Int, 4 }, false }, HostCase{ "NoFeaturesNorAtomOutput", { nullptr, 0 }, false }), [] (const auto& paramInfo)
                          { return std::string (paramInfo.param.name); });

TEST (Lv2Bundle, AtomPortsAreOptionalAndNoPresetIsUnnamed)
{
    const World world;
    ASSERT_NE (world.plugin, nullptr);

    const auto audio = world.uri (LV2_CORE__AudioPort);
    const auto control = world.uri (LV2_CORE__ControlPort);
    const auto optional = world.uri (LV2_CORE__connectionOptional);
    int atomPorts = 0;
    for (uint32_t index = 0; index < lilv_plugin_get_num_ports (world.plugin); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (world.plugin, index);
        if (lilv_port_is_a (world.plugin, port, audio.get()) || lilv_port_is_a (world.plugin, port, control.get()))
            continue;
        ++atomPorts;
        EXPECT_TRUE (lilv_port_has_property (world.plugin, port, optional.get())) << "port " << index;
    }
    EXPECT_EQ (atomPorts, 2);

    const auto presetClass = world.uri (LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (world.plugin, presetClass.get());
    int unnamed = 0;
    LILV_FOREACH (nodes, it, presets)
    {
        const auto label = world.object (lilv_nodes_get (presets, it), LILV_NS_RDFS "label");
        if (label == nullptr || juce::String (lilv_node_as_string (label.get())).trim().isEmpty())
            ++unnamed;
    }
    lilv_nodes_free (presets);
    EXPECT_EQ (unnamed, 0);
}

// Each scale point lies in its property's range, and sending its value, as a host that offers
// the enumeration does, selects the mode its label names (the order of the modes is the
// parameter's).
TEST (Lv2Bundle, ScalePointsLieInTheRangeAndSelectTheModeTheirLabelNames)
{
    std::map<juce::String, std::map<juce::String, int>> modes{
        { "Mid-Side", { { "Off", 0 }, { "On", 1 } } },
        { "Topology", { { "Forward", 0 }, { "Feedback", 1 }, { "SideChain", 2 } } },
        { "Oversampling", { { "1x", 0 }, { "2x", 1 }, { "4x", 2 }, { "8x", 3 }, { "16x", 4 }, { "32x", 5 } } },
        { "Metric_ch0", { { "Peak", 0 }, { "RMS", 1 } } },
        { "Metric_ch1", { { "Peak", 0 }, { "RMS", 1 } } },
    };
    const std::map<juce::String, int> slopes{ { "Off", 0 }, { "12 dB/oct", 1 }, { "24 dB/oct", 2 }, { "36 dB/oct", 3 } };
    for (const auto* id : { "Sidechain-HP-Slope_ch0", "Sidechain-HP-Slope_ch1", "Sidechain-LP-Slope_ch0", "Sidechain-LP-Slope_ch1" })
        modes[id] = slopes;

    const World world;
    ASSERT_NE (world.plugin, nullptr);
    UridMap map;
    const Features features (map, { LV2_ATOM__Int, 4 }, blockLength);
    RunningInstance running (world, features.get(), true);
    ASSERT_NE (running.instance, nullptr);

    std::set<juce::String> enumerated;
    for (const auto& property : world.objects (lilv_plugin_get_uri (world.plugin), LV2_PATCH__writable))
    {
        const juce::String uri = lilv_node_as_uri (property.get());
        const auto id = uri.fromLastOccurrenceOf (":", false, false);
        auto points = world.objects (property.get(), LV2_CORE__scalePoint);
        if (points.empty())
            continue;
        SCOPED_TRACE (id);
        enumerated.insert (id);

        const auto minimum = lilv_node_as_float (world.object (property.get(), LV2_CORE__minimum).get());
        const auto maximum = lilv_node_as_float (world.object (property.get(), LV2_CORE__maximum).get());

        // From the last point down, so that every point sent changes the value.
        std::sort (points.begin(), points.end(), [&] (const Node& a, const Node& b)
                   { return lilv_node_as_float (world.object (a.get(), LILV_NS_RDF "value").get()) > lilv_node_as_float (world.object (b.get(), LILV_NS_RDF "value").get()); });
        for (const auto& point : points)
        {
            const juce::String label = lilv_node_as_string (world.object (point.get(), LILV_NS_RDFS "label").get());
            const auto value = lilv_node_as_float (world.object (point.get(), LILV_NS_RDF "value").get());
            SCOPED_TRACE (label);
            EXPECT_GE (value, minimum);
            EXPECT_LE (value, maximum);

            PatchSetSequence patchSet (map, uri.toRawUTF8(), value);
            lilv_instance_connect_port (running.instance, lv2entry::atomInputPort, &patchSet);
            running.runAndCompare (0);
            lilv_instance_connect_port (running.instance, lv2entry::atomInputPort, nullptr);

            const auto state = savedState (running.instance);
            ASSERT_NE (state, nullptr);
            const auto* parameter = state->getChildByAttribute ("id", id);
            ASSERT_NE (parameter, nullptr);
            const auto known = modes.find (id);
            ASSERT_NE (known, modes.end());
            const auto mode = known->second.find (label);
            ASSERT_NE (mode, known->second.end());
            EXPECT_EQ (parameter->getDoubleAttribute ("value", -1.0), mode->second);
        }
    }

    std::set<juce::String> expected;
    for (const auto& [id, labels] : modes)
        expected.insert (id);
    EXPECT_EQ (enumerated, expected);
}

// A sample rate that is no rate would reach the filters' coefficients: the plug-in refuses to
// instantiate with it, as a host can report, instead of producing non-finite samples.
TEST (Lv2Instance, RefusesASampleRateThatIsNoRate)
{
    const World world;
    ASSERT_NE (world.plugin, nullptr);
    UridMap map;
    const Features features (map, { LV2_ATOM__Int, 4 }, blockLength);

    for (const auto rate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -48000.0 })
    {
        SCOPED_TRACE (rate);
        auto* instance = lilv_plugin_instantiate (world.plugin, rate, features.get());
        EXPECT_EQ (instance, nullptr);
        if (instance != nullptr)
            lilv_instance_free (instance);
    }
}

namespace
{
struct StateDeleter
{
    void operator() (LilvState* state) const { lilv_state_free (state); }
};

/** Plays the preset test signal through a fresh instance in blocks of blockLength, after
    `prepare` has had its say (restoring a state, say); returns Left and Right. */
juce::AudioBuffer<float> renderThroughLilv (const World& world, const LV2_Feature* const* features, const std::function<void (LilvInstance*)>& prepare)
{
    const auto input = testsupport::presetTestSignal();
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    auto* instance = lilv_plugin_instantiate (world.plugin, sampleRate, features);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "no instance";
        return output;
    }

    std::array<std::vector<float>, 6> ports;
    for (uint32_t port = 0; port < ports.size(); ++port)
    {
        ports[port].assign ((size_t) blockLength, 0.0f);
        lilv_instance_connect_port (instance, port, ports[port].data());
    }
    prepare (instance);
    lilv_instance_activate (instance);
    // What a restore hands to the plug-in's message thread (a new oversampling engine) is
    // built there; a host gives it that long before it plays.
    juce::Thread::sleep (300);

    for (int start = 0; start + blockLength <= input.getNumSamples(); start += blockLength)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n (input.getReadPointer (c, start), blockLength, ports[(size_t) c].data());
        lilv_instance_run (instance, blockLength);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, ports[4 + (size_t) c].data(), blockLength);
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    return output;
}
} // namespace

// Every factory preset is in the bundle under its name, as lv2ls and lv2info list them; loaded
// through lilv as hosts load a preset (its state from the world, restored into the instance),
// each sounds unlike the defaults and stays finite.
TEST (Lv2Bundle, everyFactoryPresetIsListedAndLoadsThroughLilvChangingTheSound)
{
    const World world;
    ASSERT_NE (world.plugin, nullptr);
    UridMap map;
    const Features features (map, { LV2_ATOM__Int, 4 }, blockLength);

    std::map<juce::String, juce::String> uriByLabel;
    const auto presetClass = world.uri (LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (world.plugin, presetClass.get());
    LILV_FOREACH (nodes, it, presets)
    {
        const auto* preset = lilv_nodes_get (presets, it);
        lilv_world_load_resource (world.world, preset);
        const auto label = world.object (preset, LILV_NS_RDFS "label");
        ASSERT_NE (label, nullptr);
        uriByLabel[lilv_node_as_string (label.get())] = lilv_node_as_uri (preset);
    }
    lilv_nodes_free (presets);

    std::set<juce::String> expected;
    for (const auto& preset : getFactoryPresets())
        expected.insert (preset.name);
    std::set<juce::String> listed;
    for (const auto& [label, uri] : uriByLabel)
        listed.insert (label);
    EXPECT_EQ (listed, expected);

    const auto reference = renderThroughLilv (world, features.get(), [] (LilvInstance*) {});

    for (const auto& [label, uri] : uriByLabel)
    {
        SCOPED_TRACE (label);
        const auto node = world.uri (uri.toRawUTF8());
        const std::unique_ptr<LilvState, StateDeleter> state (lilv_state_new_from_world (world.world, &map.feature, node.get()));
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (juce::String (lilv_state_get_label (state.get())), label);

        const auto rendered = renderThroughLilv (world, features.get(), [&] (LilvInstance* instance)
                                                 { lilv_state_restore (state.get(), instance, nullptr, nullptr, 0, features.get()); });
        const auto difference = testsupport::largestDifference (rendered, reference);
        EXPECT_TRUE (std::isfinite (difference));
        EXPECT_GT (difference, testsupport::audibleDifference);
    }
}

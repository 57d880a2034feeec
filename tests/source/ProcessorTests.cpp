/*
 * Checks what a host can see of VelmoraAudioProcessor: its identity, its meters at rest, its buses
 * and its editor. Each test builds a processor of its own, so no state carries over between tests.
 * For the buses, makeLayout builds the requests: one test only asks whether a layout is supported,
 * while another applies layouts in sequence and counts the channels that result.
 */
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// List order is bus order, so input 0 is the main bus and input 1 the sidechain. An empty list
// gives a layout with no bus on that side.
juce::AudioProcessor::BusesLayout makeLayout (std::vector<Set> inputs, std::vector<Set> outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    for (auto& set : inputs)
        layout.inputBuses.add (set);
    for (auto& set : outputs)
        layout.outputBuses.add (set);
    return layout;
}

struct LayoutCase
{
    const char* name;
    juce::AudioProcessor::BusesLayout layout;
    bool accepted;
};
} // namespace

TEST (Processor, IdentityProgramsAndFlagsAreWhatHostsExpect)
{
    VelmoraAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Velmora");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.getProgramName (7).isEmpty());
    // Neither this call nor the rename may have an effect: the checks below still expect program 0
    // and an empty name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());

    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (Processor, MetersStartAtTheirRestingValues)
{
    VelmoraAudioProcessor processor;

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (processor.levelMeterValues[(size_t) channel].load(), -500.0f);
        EXPECT_EQ (processor.gainMeterValues[(size_t) channel].load(), 0.0f);
    }
}

TEST (Processor, DeclaresStereoBusesWithAnEnabledSidechain)
{
    VelmoraAudioProcessor processor;

    // The counts are asserted, not just expected, because getBus returns null for a missing bus
    // and the lines below dereference its result.
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (processor.getBus (true, 1)->isEnabled());
    // Two main channels plus two sidechain channels; with the sidechain disabled the total would
    // be 2.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsStereoLayoutsAndRefusesEveryOther)
{
    VelmoraAudioProcessor processor;
    const auto stereo = Set::stereo();
    const auto mono = Set::mono();

    // A sidechain may be left out, disabled or stereo, but the main input and output must both be
    // stereo. The disabled main input row shows that a stereo sidechain cannot stand in for it.
    const std::vector<LayoutCase> cases{
        { "stereo without side chain", makeLayout ({ stereo }, { stereo }), true },
        { "stereo with disabled side chain", makeLayout ({ stereo, Set::disabled() }, { stereo }), true },
        { "stereo with stereo side chain", makeLayout ({ stereo, stereo }, { stereo }), true },
        { "mono main bus", makeLayout ({ mono, stereo }, { mono }), false },
        { "mono input", makeLayout ({ mono }, { stereo }), false },
        { "mono output", makeLayout ({ stereo }, { mono }), false },
        { "mono side chain", makeLayout ({ stereo, mono }, { stereo }), false },
        { "surround", makeLayout ({ Set::create5point1() }, { Set::create5point1() }), false },
        { "no input", makeLayout ({}, { stereo }), false },
        { "disabled main input", makeLayout ({ Set::disabled(), stereo }, { stereo }), false },
        { "no output", makeLayout ({ stereo }, {}), false },
    };

    for (const auto& c : cases)
    {
        // Puts the row's name into a failure message, since the expectation below reads the same
        // for every row.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted);
    }
}

TEST (Processor, HostCanDisableAndReenableTheSidechain)
{
    VelmoraAudioProcessor processor;

    // The disabled set keeps the sidechain's place in the list, because setBusesLayout refuses a
    // layout whose bus count differs from the processor's.
    ASSERT_TRUE (processor.setBusesLayout (makeLayout ({ Set::stereo(), Set::disabled() }, { Set::stereo() })));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    // A refused request must leave the previous layout in force, so the count stays at 2.
    EXPECT_FALSE (processor.setBusesLayout (makeLayout ({ Set::stereo(), Set::mono() }, { Set::stereo() })));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    ASSERT_TRUE (processor.setBusesLayout (makeLayout ({ Set::stereo(), Set::stereo() }, { Set::stereo() })));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
}

TEST (Processor, EditorIsVelmorasOwnWindow)
{
    VelmoraAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<VelmoraAudioProcessorEditor*> (editor.get()), nullptr);
    // The processor remembers its active editor, so it has to be told before the unique_ptr
    // deletes the editor at the end of the scope.
    processor.editorBeingDeleted (editor.get());
}

#include "CurrentPreset.h"
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "StateValidation.h"

#include "PlainValues.h"
#include "ProcessorState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using testsupport::restore;
using testsupport::saveState;

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void apply (VelmoraAudioProcessor& processor, const FactoryPreset& preset)
{
    processor.applyPreset (*preset.makeState (processor.parameters.apvts->state.getType().toString()), preset.name);
}

void edit (VelmoraAudioProcessor& processor)
{
    testsupport::setPlain (*processor.parameters.apvts, "Attack_ch0", 42.0f);
}

const FactoryPreset& somePreset()
{
    return getFactoryPresets()[1];
}
} // namespace

// Sessions saved without a preset, as every older one was, save byte for byte as before.
TEST (CurrentPreset, aSessionWithoutAPresetSavesNoPresetProperties)
{
    VelmoraAudioProcessor processor;
    edit (processor);
    const auto xml = xmlOf (saveState (processor));
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute (CurrentPreset::nameProperty));
    EXPECT_FALSE (xml->hasAttribute (CurrentPreset::modifiedProperty));

    // The same bytes as the tree alone, the way the state was written before presets.
    auto tree = processor.parameters.apvts->copyState();
    juce::MemoryBlock expected;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), expected);
    EXPECT_EQ (saveState (processor), expected);
}

// Applying names the preset, unmodified; an edit after it marks it; restoring a session brings
// back both as they were saved, and the restore's own parameter changes mark nothing.
TEST (CurrentPreset, nameAndModifiedFollowEditsAndRoundTripThroughTheSession)
{
    VelmoraAudioProcessor processor;
    apply (processor, somePreset());
    EXPECT_EQ (processor.currentPreset.getName(), somePreset().name);
    EXPECT_FALSE (processor.currentPreset.isModified());

    const auto unmodified = saveState (processor);
    EXPECT_EQ (xmlOf (unmodified)->getStringAttribute (CurrentPreset::nameProperty), somePreset().name);
    EXPECT_FALSE (xmlOf (unmodified)->hasAttribute (CurrentPreset::modifiedProperty));

    edit (processor);
    EXPECT_TRUE (processor.currentPreset.isModified());
    const auto modified = saveState (processor);

    for (const auto& [session, expectModified] : { std::pair{ unmodified, false }, std::pair{ modified, true } })
    {
        SCOPED_TRACE (expectModified ? "modified" : "unmodified");
        VelmoraAudioProcessor restored;
        restore (restored, session);
        EXPECT_EQ (restored.currentPreset.getName(), somePreset().name);
        EXPECT_EQ (restored.currentPreset.isModified(), expectModified);
    }

    // A session without a preset clears the one applied before it.
    VelmoraAudioProcessor plain;
    restore (processor, saveState (plain));
    EXPECT_TRUE (processor.currentPreset.getName().isEmpty());
    EXPECT_FALSE (processor.currentPreset.isModified());
}

// A saved name is shown in the window, so one that is empty, too long or holds control
// characters is refused, and the session opens without a name and unmodified.
TEST (CurrentPreset, aHostileNameInASessionIsRefusedAndAFairOneKept)
{
    const auto longest = juce::String::repeatedString ("x", maxPresetNameLength);
    const std::pair<juce::String, bool> table[] = {
        { "", false },
        { "   ", false },
        { longest + "x", false },
        { "two\nlines", false },
        { "tab\there", false },
        { "bell\a", false },
        { juce::String ("del") + juce::String::charToString (0x7f), false },
        { juce::String ("next line") + juce::String::charToString (0x85), false },
        { juce::String ("separator") + juce::String::charToString (0x2028), false },
        { longest, true },
        { juce::String::fromUTF8 ("Gl\xc3\xbchen & \"Glow\" <bus>"), true },
    };

    for (const auto& [name, kept] : table)
    {
        SCOPED_TRACE (name.toStdString());
        VelmoraAudioProcessor processor;
        auto xml = processor.parameters.apvts->copyState().createXml();
        xml->setAttribute (CurrentPreset::nameProperty, name);
        xml->setAttribute (CurrentPreset::modifiedProperty, 1);
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);

        restore (processor, chunk);
        EXPECT_EQ (processor.currentPreset.getName(), kept ? name : juce::String());
        EXPECT_EQ (processor.currentPreset.isModified(), kept);
    }
}

// Presets live in the window and the formats' preset files; the host's program list stays one
// program without a name.
TEST (CurrentPreset, theHostVisibleProgramsStayOneUnnamedProgram)
{
    VelmoraAudioProcessor processor;
    apply (processor, somePreset());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
}

// A host may change parameters on its own threads (the audio thread, say) while the window
// applies presets and the host saves the session: the modified mark is set from there, and the
// window hears of it on the message thread (run under ThreadSanitizer).
TEST (CurrentPresetThreads, changesFromAnotherThreadMarkItWhileTheMessageThreadAppliesAndSaves)
{
    VelmoraAudioProcessor processor;
    struct Counter : CurrentPreset::Listener
    {
        void currentPresetChanged() override { ++calls; }
        int calls = 0;
    } counter;
    processor.currentPreset.addListener (&counter);

    std::atomic<bool> running{ true };
    std::atomic<int> changes{ 0 };
    auto& release = testsupport::parameterOf (*processor.parameters.apvts, "Release_ch0");
    std::thread host ([&]
                      {
                          for (int i = 0; running; ++i)
                          {
                              release.setValueNotifyingHost ((float) (i % 100) / 100.0f);
                              ++changes;
                          } });

    for (int round = 0; round < 50; ++round)
    {
        apply (processor, getFactoryPresets()[(size_t) round % getFactoryPresets().size()]);
        (void) saveState (processor);
        (void) processor.currentPreset.getName();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // A loaded machine may not have run the host thread since the last preset: wait until it has
    // changed the parameter after that preset, whose mark it must set.
    const auto afterLastPreset = changes.load();
    for (int wait = 0; changes.load() < afterLastPreset + 2 && wait < 5000; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    running = false;
    host.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_TRUE (processor.currentPreset.isModified());
    EXPECT_GT (counter.calls, 0);
    processor.currentPreset.removeListener (&counter);
}

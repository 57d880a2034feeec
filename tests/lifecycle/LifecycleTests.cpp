// The processor's life as hosts lead it: created and destroyed many times, prepared, processed,
// reset and released in every order, its editor opened and closed again and again. Leaks show
// in the AddressSanitizer build (LeakSanitizer runs at the end of every test process) and in
// JUCE's leak detector in debug builds; here each history must also sound right.

#include "PluginProcessor.h"

#include "../source/support/ExpectedJuceAssertions.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "ParameterIds.h"
#include "PlainValues.h"

#include "../editor/support/OnScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
constexpr double sampleRate = 48000.0;

using testsupport::setPlain;

/** A curve that compresses above -30 dB with fast timing, so that the engine's state (envelope,
    glides, smoothed gains) matters for every block. */
void setCompressingCurve (VelmoraAudioProcessor& processor)
{
    setPlain (processor, testsupport::curves::fastKneeAt30dB());
}

void useStereoWithSidechain (VelmoraAudioProcessor& processor)
{
    ASSERT_TRUE (processor.setBusesLayout (testsupport::stereoLayout (true)));
}

template <typename Sample>
juce::AudioBuffer<Sample> makeBlock (int numChannels, int numSamples)
{
    juce::AudioBuffer<Sample> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto burst = i % 200 < 100 ? 1.0 : 0.02;
            buffer.setSample (c, i, (Sample) (burst * 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * (500.0 + 300.0 * c) * t)));
        }

    return buffer;
}

enum class Step
{
    prepare,
    floatBlock,
    doubleBlock,
    reset,
    release
};

struct Action
{
    Step step;
    int numSamples = 0;
};

/** Runs the actions and returns the last block's two output channels in double precision. */
std::vector<double> perform (VelmoraAudioProcessor& processor, const std::vector<Action>& actions)
{
    std::vector<double> lastOutput;
    juce::MidiBuffer midi;
    const auto numChannels = processor.getTotalNumInputChannels();

    for (const auto& action : actions)
    {
        switch (action.step)
        {
            case Step::prepare:
                processor.setRateAndBufferSizeDetails (sampleRate, action.numSamples);
                processor.prepareToPlay (sampleRate, action.numSamples);
                break;
            case Step::floatBlock:
            {
                auto block = makeBlock<float> (numChannels, action.numSamples);
                processor.processBlock (block, midi);
                lastOutput.assign (block.getReadPointer (0), block.getReadPointer (0) + action.numSamples);
                lastOutput.insert (lastOutput.end(), block.getReadPointer (1), block.getReadPointer (1) + action.numSamples);
                break;
            }
            case Step::doubleBlock:
            {
                auto block = makeBlock<double> (numChannels, action.numSamples);
                processor.processBlock (block, midi);
                lastOutput.assign (block.getReadPointer (0), block.getReadPointer (0) + action.numSamples);
                lastOutput.insert (lastOutput.end(), block.getReadPointer (1), block.getReadPointer (1) + action.numSamples);
                break;
            }
            case Step::reset:
                processor.reset();
                break;
            case Step::release:
                processor.releaseResources();
                break;
        }
    }

    return lastOutput;
}

/** A history, and a shorter one that must leave the processor sounding the same: the last
    blocks of both must agree sample for sample. */
struct History
{
    std::string name;
    int order;
    std::vector<Action> actions;
    std::vector<Action> equivalent;
};

constexpr auto prepare = Step::prepare;
constexpr auto floatBlock = Step::floatBlock;
constexpr auto doubleBlock = Step::doubleBlock;
constexpr auto reset = Step::reset;
constexpr auto release = Step::release;

// Order 0 has no filter memory, so prepare and reset leave nothing of the past behind. At
// order 2 only a change of block size replaces the engine, and with it the filters' memory.
const std::vector<History> histories{
    { "prepareProcessReleaseThenPrepareAgainStartsAfresh", 0, { { prepare, 256 }, { floatBlock, 256 }, { release }, { prepare, 256 }, { floatBlock, 256 } }, { { prepare, 256 }, { floatBlock, 256 } } },
    { "releaseTwiceThenFloatBlockContinuesWhereItWas", 0, { { prepare, 256 }, { floatBlock, 256 }, { release }, { release }, { floatBlock, 256 } }, { { prepare, 256 }, { floatBlock, 256 }, { floatBlock, 256 } } },
    { "releaseBetweenDoubleBlocksChangesNothing", 0, { { prepare, 128 }, { doubleBlock, 128 }, { release }, { doubleBlock, 128 } }, { { prepare, 128 }, { doubleBlock, 128 }, { doubleBlock, 128 } } },
    { "floatBlockAfterReleaseWithoutPrepareMatchesAnUnreleasedOne", 0, { { prepare, 512 }, { doubleBlock, 512 }, { release }, { floatBlock, 512 } }, { { prepare, 512 }, { doubleBlock, 512 }, { floatBlock, 512 } } },
    { "resetBetweenBlocksStartsAfresh", 0, { { prepare, 256 }, { floatBlock, 256 }, { doubleBlock, 256 }, { reset }, { floatBlock, 256 } }, { { prepare, 256 }, { floatBlock, 256 } } },
    { "prepareTwiceWithTheSameSizeStartsAfresh", 0, { { prepare, 256 }, { doubleBlock, 256 }, { prepare, 256 }, { prepare, 256 }, { doubleBlock, 256 } }, { { prepare, 256 }, { doubleBlock, 256 } } },
    { "growingBlockSizesEachStartAfresh", 0, { { prepare, 1 }, { floatBlock, 1 }, { prepare, 64 }, { floatBlock, 64 }, { prepare, 4096 }, { doubleBlock, 4096 } }, { { prepare, 4096 }, { doubleBlock, 4096 } } },
    { "shrinkingBlockSizesEachStartAfresh", 0, { { prepare, 4096 }, { floatBlock, 4096 }, { prepare, 7 }, { floatBlock, 7 }, { prepare, 1 }, { floatBlock, 1 } }, { { prepare, 1 }, { floatBlock, 1 } } },
    { "blocksShorterThanPreparedAfterLongerOnesMatch", 0, { { prepare, 64 }, { floatBlock, 300 }, { reset }, { floatBlock, 50 } }, { { prepare, 64 }, { floatBlock, 50 } } },
    { "changedBlockSizeReplacesTheOversamplingFilters", 2, { { prepare, 64 }, { floatBlock, 64 }, { doubleBlock, 64 }, { release }, { prepare, 512 }, { floatBlock, 512 } }, { { prepare, 512 }, { floatBlock, 512 } } },
    { "releaseKeepsTheOversamplingFilters", 2, { { prepare, 256 }, { floatBlock, 256 }, { release }, { floatBlock, 256 } }, { { prepare, 256 }, { floatBlock, 256 }, { floatBlock, 256 } } },
};

void PrintTo (const History& history, std::ostream* os)
{
    *os << history.name;
}

class LifecycleHistory : public ::testing::TestWithParam<History>
{
};
} // namespace

TEST (ProcessorLifecycle, createdAndDestroyedAHundredTimesEachInstanceStartsComplete)
{
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE (i);
        auto processor = std::make_unique<VelmoraAudioProcessor>();
        EXPECT_EQ (processor->getParameters().size(), testsupport::ids::numParametersBeforeSidechain + testsupport::ids::sidechainIds().size());
        EXPECT_EQ (processor->getLatencySamples(), 0);
        EXPECT_EQ (processor->levelMeterValues[0].load(), -500.0f);

        // Every other instance also runs, so destruction after use is covered too.
        if (i % 2 == 1)
        {
            processor->setRateAndBufferSizeDetails (sampleRate, 64);
            processor->prepareToPlay (sampleRate, 64);
            auto block = makeBlock<float> (processor->getTotalNumInputChannels(), 64);
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            EXPECT_TRUE (std::isfinite (block.getSample (0, 63)));
        }
    }
}

TEST (ProcessorLifecycle, createdAndDestroyedOnAHostThreadWhileTheMessageThreadRuns)
{
    // As an LV2 host leads it: the plug-in is made, changed, run and deleted on the host's own
    // thread while the message thread delivers the changes, and rebuilds engines, beside it.
    std::atomic<bool> done{ false };
    std::atomic<int> nonFiniteBlocks{ 0 };

    std::thread host ([&]
                      {
        for (int i = 0; i < 100; ++i)
        {
            auto processor = std::make_unique<VelmoraAudioProcessor>();
            setPlain (*processor, ids::oversampling, (float) (1 + i % 5));
            setPlain (*processor, ids::linearPhase, (float) (i % 2));
            processor->setRateAndBufferSizeDetails (sampleRate, 64);
            processor->prepareToPlay (sampleRate, 64);
            auto block = makeBlock<float> (processor->getTotalNumInputChannels(), 64);
            juce::MidiBuffer midi;

            // The wrapper's audio callback: under the callback lock, skipped while suspended.
            {
                const juce::ScopedLock callback (processor->getCallbackLock());
                if (!processor->isSuspended())
                    processor->processBlock (block, midi);
            }

            if (!std::isfinite (block.getSample (0, 63)))
                ++nonFiniteBlocks;

            // Every third instance goes while its deferred rebuild is likely still to come or
            // running; the others give the message thread a moment first.
            if (i % 3 != 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        done = true; });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    host.join();
    EXPECT_TRUE (done);
    EXPECT_EQ (nonFiniteBlocks, 0);
}

TEST (ProcessorLifecycle, switchedOffAndOnFromAnotherThreadWhileAudioRuns)
{
    // As Ardour leads it around an export: made, prepared and deleted on one host thread, its
    // audio on a second, and from a third (Ardour's process thread) switched off and on again
    // while blocks run, sometimes with a new block size that replaces the engine. The message
    // thread runs throughout: the parameter tree's timer, the deferred deliveries, the rebuilds.
    std::atomic<bool> done{ false };
    std::atomic<int> nonFiniteBlocks{ 0 };
    std::atomic<int> blocksProcessed{ 0 };

    std::thread host ([&]
                      {
        for (int instance = 0; instance < 8; ++instance)
        {
            auto processor = std::make_unique<VelmoraAudioProcessor>();
            setPlain (*processor, ids::oversampling, (float) (1 + instance % 3));
            setPlain (*processor, ids::linearPhase, (float) (instance % 2));
            processor->setRateAndBufferSizeDetails (sampleRate, 256);
            processor->prepareToPlay (sampleRate, 256);

            std::atomic<bool> stopAudio{ false };
            std::thread audio ([&]
                               {
                auto block = makeBlock<float> (processor->getTotalNumInputChannels(), 256);
                juce::MidiBuffer midi;

                while (!stopAudio)
                {
                    // The wrappers' audio callback: under the callback lock, skipped while suspended.
                    {
                        const juce::ScopedLock callback (processor->getCallbackLock());
                        if (!processor->isSuspended())
                            processor->processBlock (block, midi);
                    }

                    if (!std::isfinite (block.getSample (0, 255)))
                        ++nonFiniteBlocks;

                    ++blocksProcessed;
                    std::this_thread::yield();
                } });

            std::thread resetter ([&]
                               {
                for (int i = 0; i < 40; ++i)
                {
                    processor->releaseResources();
                    const auto numSamples = i % 8 == 7 ? 512 : 256;
                    // The framework keeps the rate and block size in plain fields that every
                    // block reads; the wrappers write them before preparing, unlocked, with
                    // the same rate. That race is the framework's, so it is not repeated here.
                    {
                        const juce::ScopedLock callback (processor->getCallbackLock());
                        processor->setRateAndBufferSizeDetails (sampleRate, numSamples);
                    }
                    processor->prepareToPlay (sampleRate, numSamples);
                    std::this_thread::yield();
                } });

            // Meanwhile the host saves the session and a parameter moves.
            for (int i = 0; i < 20; ++i)
            {
                juce::MemoryBlock state;
                processor->getStateInformation (state);
                EXPECT_GT (state.getSize(), 0u);
                setPlain (*processor, ids::channel (ids::inputGain, 0), (float) (i % 7));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            resetter.join();
            stopAudio = true;
            audio.join();
            processor->releaseResources();
        }
        done = true; });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (!done && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    host.join();
    EXPECT_TRUE (done);
    EXPECT_GT (blocksProcessed.load(), 0);
    EXPECT_EQ (nonFiniteBlocks, 0);
}

TEST (ProcessorLifecycle, theParameterTreeLeavesTheMessageThreadAloneAndStillSavesEveryChange)
{
    // Made on a host thread, as LV2 hosts do: no timer of the tree may call in from the message
    // thread, and a save taken at once, with no message loop run, holds the latest values.
    std::unique_ptr<VelmoraAudioProcessor> processor;
    std::thread host ([&]
                      {
        processor = std::make_unique<VelmoraAudioProcessor>();
        setPlain (*processor, ids::channel (ids::wet, 0), 37.0f);
        setPlain (*processor, ids::oversampling, 2.0f); });
    host.join();

    EXPECT_FALSE (((juce::Timer*) processor->parameters.apvts.get())->isTimerRunning());

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    const auto valueOf = [&xml] (const juce::String& id)
    {
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                return child->getDoubleAttribute ("value", -1.0);
        return -1.0;
    };

    EXPECT_EQ (valueOf (ids::channel (ids::wet, 0)), 37.0);
    EXPECT_EQ (valueOf (ids::oversampling), 2.0);
    processor.reset();
}

TEST (ProcessorLifecycle, deletedOnAHostThreadItsLookAndFeelLastsUntilTheMessageThreadLetsGo)
{
    // As LV2 hosts lead it: made and deleted on the host's own thread, while the message thread,
    // which installed the look and feel as JUCE's default, goes on drawing with the default.
    juce::Label label;

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<VelmoraAudioProcessor> processor;
        std::thread ([&processor]
                     { processor = std::make_unique<VelmoraAudioProcessor>(); })
            .join();

        const juce::LookAndFeel* const installed = &processor->lookAndFeel;
        const auto isDefault = [installed]
        { return &juce::LookAndFeel::getDefaultLookAndFeel() == installed; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (!isDefault() && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        ASSERT_TRUE (isDefault()) << "the look and feel was never installed";
        const juce::WeakReference<juce::LookAndFeel> weak (&processor->lookAndFeel);

        std::atomic<bool> deleted{ false };
        std::thread host ([&]
                          {
            processor.reset();
            deleted = true; });

        // A window painting meanwhile.
        while (!deleted)
            EXPECT_GT (juce::LookAndFeel::getDefaultLookAndFeel().getLabelFont (label).getHeight(), 0.0f);

        host.join();
        EXPECT_NE (weak.get(), nullptr) << "deleted on the host thread while the message thread could read it";

        {
            // The framework asserts on deleting a look and feel that is still watched: this
            // test's own reference is the watcher.
            const testsupport::ExpectJuceAssertionsIn watchedHere ("juce_LookAndFeel.cpp");
            while (weak.get() != nullptr && std::chrono::steady_clock::now() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        EXPECT_EQ (weak.get(), nullptr) << "never deleted";
        EXPECT_FALSE (isDefault());
    }
}

// Exact equality: both runs do the same arithmetic on the same state and input, so any
// difference is state that a lifecycle call kept or lost when it should not have.
TEST_P (LifecycleHistory, soundsLikeItsEquivalentShorterHistory)
{
    const auto& history = GetParam();

    VelmoraAudioProcessor processor;
    useStereoWithSidechain (processor);
    setCompressingCurve (processor);
    setPlain (processor, ids::oversampling, (float) history.order);

    VelmoraAudioProcessor reference;
    useStereoWithSidechain (reference);
    setCompressingCurve (reference);
    setPlain (reference, ids::oversampling, (float) history.order);

    const auto output = perform (processor, history.actions);
    const auto expected = perform (reference, history.equivalent);

    ASSERT_EQ (output.size(), expected.size());
    ASSERT_FALSE (output.empty());

    for (size_t i = 0; i < output.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
        ASSERT_EQ (output[i], expected[i]) << "sample " << i;
    }

    EXPECT_EQ (processor.getLatencySamples(), reference.getLatencySamples());
}

INSTANTIATE_TEST_SUITE_P (Histories, LifecycleHistory, ::testing::ValuesIn (histories), [] (const auto& paramInfo)
                          { return paramInfo.param.name; });

class EditorLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useStereoWithSidechain (processor);
        processor.setRateAndBufferSizeDetails (sampleRate, 128);
        processor.prepareToPlay (sampleRate, 128);
    }

    /** Closes the window the way plug-in wrappers do: tell the processor, then delete. */
    void closeEditor (std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void processOneBlock()
    {
        auto block = makeBlock<float> (processor.getTotalNumInputChannels(), 128);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    VelmoraAudioProcessor processor;
};

TEST_F (EditorLifecycle, openedAndClosedFiftyTimesTheProcessorKeepsNoEditor)
{
    for (int i = 0; i < 50; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        EXPECT_EQ (processor.createEditorIfNeeded(), editor.get());
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);

        processOneBlock();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        closeEditor (editor);
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }
}

TEST_F (EditorLifecycle, shownOnTheDesktopAndClosedFiftyTimesEachWindowAppearsAndGoes)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display; run under xvfb-run for the desktop cycles";

    testsupport::installHostLikeXErrorHandler();

    for (int i = 0; i < 50; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
        EXPECT_TRUE (editor->isOnDesktop());
        EXPECT_NE (editor->getPeer(), nullptr);

        // Timers, repaints and the meters run while the window is up.
        processOneBlock();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_TRUE (editor->isShowing());

        closeEditor (editor);
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
    }
}

TEST_F (EditorLifecycle, openedAndClosedAHundredTimesWhileAnotherThreadPlaysAndAutomates)
{
    std::atomic<bool> stop{ false };
    std::atomic<int> blocks{ 0 };

    // The host's audio thread: blocks, with the envelope, link, gain and knot parameters
    // automated between them, as the engine and the editor's listeners both see them.
    std::thread audio ([&]
                       {
                           juce::ScopedNoDenormals noDenormals;
                           auto block = makeBlock<float> (processor.getTotalNumInputChannels(), 128);
                           juce::MidiBuffer midi;
                           const juce::StringArray automated{ "Attack_ch0", "Input-Gain_is_linked", "Output-Gain_ch1", "Mid-Side", "Y_k4_ch0", "enabled_k2", "Metric_ch1" };

                           for (int i = 0; !stop; ++i)
                           {
                               auto* parameter = processor.parameters.apvts->getParameter (automated[i % automated.size()]);
                               parameter->setValueNotifyingHost ((float) ((i / automated.size()) % 2));
                               processor.processBlock (block, midi);
                               ++blocks;
                           } });

    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // Timers and hand-overs from the audio thread run while the window is open, and now and
        // then it is painted, as a host's window would be.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        if (i % 10 == 0)
        {
            juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }

        closeEditor (editor);
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    // Whatever the closed editors left queued finds nothing to touch.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

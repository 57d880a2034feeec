// The processor under everything a host does at once: an audio thread processing blocks, host
// automation of every parameter from another thread, saved states restored from a third, and
// the message thread (this test's thread) running the engine rebuilds that order and
// filter-kind changes hand to it. Bounded in time; run it under ThreadSanitizer too.

#include "PluginProcessor.h"

#include "BusLayouts.h"

#include <gtest/gtest.h>
#include <tarnix/Oversampling.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int preparedBlockSize = 256;
constexpr auto stressDuration = std::chrono::milliseconds (2000);

/** The latency that an engine with this order and filter kind reports, built on its own. */
int referenceLatency (int order, bool linearPhase)
{
    int latency = -1;
    tarnix::OversamplingSettings settings;
    settings.order = order;
    settings.linearPhase = linearPhase;
    settings.numSamplesPerBlock = preparedBlockSize;
    settings.updateLatency = [&latency] (int l)
    { latency = l; };
    const tarnix::Oversampling<double> engine (settings);
    return latency;
}

float randomNormalised (std::mt19937& rng)
{
    return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
}

/** Saved states of a scratch processor after random changes of all parameters. */
std::vector<juce::MemoryBlock> makeRandomStates (int count, std::mt19937& rng)
{
    std::vector<juce::MemoryBlock> states;
    VelmoraAudioProcessor scratch;

    for (int i = 0; i < count; ++i)
    {
        for (auto* parameter : scratch.getParameters())
            parameter->setValueNotifyingHost (randomNormalised (rng));

        states.emplace_back();
        scratch.getStateInformation (states.back());
    }

    return states;
}

/** A block of noise and a tone at a random level, now and then with a non-finite sample, as a
    broken upstream plug-in might send. */
template <typename Sample>
void fillBlock (juce::AudioBuffer<Sample>& buffer, std::mt19937& rng, std::int64_t& position)
{
    const auto level = std::pow (10.0, std::uniform_real_distribution<double> (-4.0, 0.5) (rng));
    std::uniform_real_distribution<double> noise (-0.3, 0.3);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (double) (position + i) / sampleRate;
            samples[i] = (Sample) (level * (std::sin (2.0 * juce::MathConstants<double>::pi * (300.0 + 200.0 * c) * t) + noise (rng)));
        }
    }

    if (rng() % 64 == 0)
        buffer.setSample ((int) (rng() % (unsigned) buffer.getNumChannels()), (int) (rng() % (unsigned) buffer.getNumSamples()), std::numeric_limits<Sample>::quiet_NaN());

    position += buffer.getNumSamples();
}

class AutomationStressTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (processor.setBusesLayout (testsupport::stereoLayout (GetParam())));

        processor.setRateAndBufferSizeDetails (sampleRate, preparedBlockSize);
        processor.prepareToPlay (sampleRate, preparedBlockSize);
    }

    /** A host's audio callback: takes the callback lock and processes unless suspended. Most
        blocks are within the prepared size; some are longer, as hosts sometimes send. */
    void runAudioThread()
    {
        std::mt19937 rng (11);
        const auto numChannels = processor.getTotalNumInputChannels();
        juce::AudioBuffer<float> floatBuffer (numChannels, 2 * preparedBlockSize);
        juce::AudioBuffer<double> doubleBuffer (numChannels, 2 * preparedBlockSize);
        juce::MidiBuffer midi;
        std::int64_t position = 0;
        bool useDouble = false;

        while (!stop)
        {
            const auto numSamples = rng() % 16 == 0 ? preparedBlockSize + 1 + (int) (rng() % preparedBlockSize)
                                                    : 1 + (int) (rng() % preparedBlockSize);
            useDouble = !useDouble;

            if (useDouble)
                processOneBlock (doubleBuffer, numSamples, rng, midi, position);
            else
                processOneBlock (floatBuffer, numSamples, rng, midi, position);

            // A host waits for the next buffer; without a pause the rebuild could starve for
            // the callback lock.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    template <typename Sample>
    void processOneBlock (juce::AudioBuffer<Sample>& buffer, int numSamples, std::mt19937& rng, juce::MidiBuffer& midi, std::int64_t& position)
    {
        buffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
        fillBlock (buffer, rng, position);

        {
            const juce::ScopedLock sl (processor.getCallbackLock());

            if (processor.isSuspended())
            {
                ++suspendedBlocks;
                return;
            }

            processor.processBlock (buffer, midi);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite (buffer.getSample (c, i)))
                    ++nonFiniteSamples;

        ++processedBlocks;
    }

    /** Host automation: a gesture of a few random values on a random parameter, any of all. */
    void runAutomationThread()
    {
        std::mt19937 rng (23);
        const auto& parameters = processor.getParameters();

        while (!stop)
        {
            auto* parameter = parameters[(int) (rng() % (unsigned) parameters.size())];
            parameter->beginChangeGesture();

            for (auto steps = 1 + rng() % 4; steps > 0; --steps)
                parameter->setValueNotifyingHost (randomNormalised (rng));

            parameter->endChangeGesture();
            ++automationGestures;
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    /** A host saving and recalling the project while it plays. */
    void runStateThread (std::vector<juce::MemoryBlock> states)
    {
        std::mt19937 rng (37);

        while (!stop)
        {
            if (rng() % 4 == 0)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                states[rng() % states.size()] = std::move (saved);
            }
            else
            {
                const auto& state = states[rng() % states.size()];
                processor.setStateInformation (state.getData(), (int) state.getSize());
                ++restoredStates;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    VelmoraAudioProcessor processor;
    std::atomic<bool> stop{ false };
    std::atomic<int> processedBlocks{ 0 };
    std::atomic<int> suspendedBlocks{ 0 };
    std::atomic<int> nonFiniteSamples{ 0 };
    std::atomic<int> automationGestures{ 0 };
    std::atomic<int> restoredStates{ 0 };
};
} // namespace

TEST_P (AutomationStressTest, concurrentAutomationStateRestoresAndRebuildsKeepTheOutputFiniteAndTheEngineInStep)
{
    std::mt19937 rng (5);
    auto states = makeRandomStates (8, rng);

    std::thread audio ([this]
                       { runAudioThread(); });
    std::thread automation ([this]
                            { runAutomationThread(); });
    std::thread restorer ([this, &states]
                          { runStateThread (states); });

    // The message thread delivers the deferred order and filter-kind changes and rebuilds.
    int engineReplacements = 0;
    const auto* engine = &processor.getOversampling();
    const auto deadline = std::chrono::steady_clock::now() + stressDuration;

    while (std::chrono::steady_clock::now() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        if (const auto* current = &processor.getOversampling(); current != engine)
        {
            engine = current;
            ++engineReplacements;
        }
    }

    stop = true;
    audio.join();
    automation.join();
    restorer.join();

    // The next block after the last change sees the lookahead it left; then the changes left
    // pending by the other threads.
    {
        std::mt19937 blockRng (13);
        juce::AudioBuffer<double> buffer (processor.getTotalNumInputChannels(), preparedBlockSize);
        juce::MidiBuffer midi;
        std::int64_t position = 0;
        processOneBlock (buffer, preparedBlockSize, blockRng, midi, position);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_EQ (nonFiniteSamples.load(), 0);

    // Every role made progress, or the run proved nothing.
    EXPECT_GT (processedBlocks.load(), 0);
    EXPECT_GT (automationGestures.load(), 0);
    EXPECT_GT (restoredStates.load(), 0);
    EXPECT_GT (engineReplacements, 0);

    // Once every change has been delivered, the engine is the one the parameters ask for.
    const auto order = processor.parameters.oversampling.order->getIndex();
    const auto linearPhase = processor.parameters.oversampling.linearPhase.isOn();
    SCOPED_TRACE (juce::String ("order ") + juce::String (order) + (linearPhase ? ", linear phase" : ", minimum phase"));
    EXPECT_EQ (processor.getOversampling().getOversamplingFactor(), 1 << order);
    // Feedback has no lookahead; otherwise it adds its milliseconds in samples.
    const auto feedback = processor.parameters.topology->getIndex() == 1;
    const auto lookahead = feedback ? 0 : (int) std::lround (processor.parameters.sidechain.lookahead->get() * 0.001 * processor.getSampleRate());
    EXPECT_EQ (processor.getLatencySamples(), referenceLatency (order, linearPhase) + lookahead);
    EXPECT_FALSE (processor.isSuspended());
}

INSTANTIATE_TEST_SUITE_P (SideChain, AutomationStressTest, ::testing::Values (true, false), [] (const auto& paramInfo)
                          { return paramInfo.param ? std::string ("enabled") : std::string ("disabled"); });

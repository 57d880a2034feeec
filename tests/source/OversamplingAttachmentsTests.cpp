/*
 * Checks that changing the oversampling parameters swaps in a matching engine without losing the
 * old one too early. The fixture holds settings, engine, lock and attachments. A parameter change
 * reaches the attachments, which build a new engine, and each build runs the latency callback that
 * the tests count. Changes made on the message thread take effect before the setter returns, while
 * those from another thread wait until the test pumps messages. The last test runs an audio thread
 * against a stream of rebuilds and checks every block's engine for consistency.
 */
#include "../support/OversamplingUnits.h"
#include "OversamplingAttachments.h"
#include "support/AttachmentTestProcessor.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace
{
using testsupport::completesOnOtherThread;
using testsupport::pumpMessagesUntil;
using testsupport::runOnOtherThread;
using Engine = tarnix::Oversampling<double>;
using Attachments = OversamplingAttachments<double, std::recursive_mutex>;

constexpr int blockSize = 256;

/**
    The processor's side of a rebuild: settings, engine, rebuild lock and attachments, declared in
    the processor's order. Every engine build is counted through the latency callback, which can
    also be made to fail like an allocation.
*/
class OversamplingRebuildTest : public ::testing::Test
{
protected:
    // The settings start at order 0 with IIR filters. Tests that need a different installed state
    // must change the settings before the engine is built, since the engine follows the settings
    // and not the parameters.
    OversamplingRebuildTest()
    {
        settings.numChannels = 2;
        testsupport::setUnitCounts (settings, testsupport::pluginUnits);
        settings.numScalarBuffers = 0;
        settings.numInterleavedBuffers = 0;
        settings.order = 0;
        settings.linearPhase = false;
        settings.numSamplesPerBlock = blockSize;
        settings.firTransitionBand = 4.0;
        settings.updateLatency = [this] (int latency)
        {
            // Counted before the possible throw, so a failed build raises the count too. The
            // exchange clears the flag as it reads it, which makes exactly one build fail and lets
            // the next one through.
            ++builds;
            if (failNextBuild.exchange (false))
                throw std::bad_alloc();
            processor.setLatencySamples (latency);
        };
    }

    // The engine is built first, which accounts for one build. The attachments get the address of
    // the owning pointer, not of the engine, so they can replace what it holds.
    void attach()
    {
        oversampling = std::make_unique<Engine> (settings);
        attachments = std::make_unique<Attachments> (processor.oversamplingParameters, processor.apvts, &processor, &oversampling, &settings, &mutex);
    }

    // The order is the choice index and the factor is two to its power: order 3 gives 8x.
    void setOrder (int order) { processor.setPlainValue ("Oversampling", (float) order); }
    void setLinearPhase (bool on) { processor.setPlainValue ("Linear-Phase-Oversampling", on ? 1.0f : 0.0f); }

    // The latency that an engine with these settings reports, from an engine of its own.
    [[nodiscard]] int referenceLatency (int order, bool linearPhase) const
    {
        // Works on a copy with its own callback, so the reference build neither raises the
        // fixture's count nor changes the processor's latency. The result stays -1 if the engine
        // never reports.
        auto copy = settings;
        copy.order = order;
        copy.linearPhase = linearPhase;
        int latency = -1;
        copy.updateLatency = [&latency] (int l)
        { latency = l; };
        Engine reference (copy);
        return latency;
    }

    AttachmentTestProcessor processor;
    std::atomic<int> builds{ 0 };
    std::atomic<bool> failNextBuild{ false };
    tarnix::OversamplingSettings settings;
    std::unique_ptr<Engine> oversampling;
    std::recursive_mutex mutex;
    // Declared last and therefore destroyed first, while the mutex, engine, settings and processor
    // whose addresses it was given still exist.
    std::unique_ptr<Attachments> attachments;
};

TEST_F (OversamplingRebuildTest, attachingPicksUpTheParametersWithoutRebuilding)
{
    setOrder (3);
    setLinearPhase (true);
    // The settings still say order 0 and IIR while the parameters say order 3 and linear phase.
    // The mismatch is deliberate: a rebuild during attaching would show in the count, the engine's
    // address and the settings.
    oversampling = std::make_unique<Engine> (settings);
    ASSERT_EQ (builds, 1);
    const auto* firstEngine = oversampling.get();
    attachments = std::make_unique<Attachments> (processor.oversamplingParameters, processor.apvts, &processor, &oversampling, &settings, &mutex);

    // Both callbacks ran during construction (the values arrived) and returned at once.
    EXPECT_EQ (attachments->orderAttachment->getValue(), 3.0f);
    EXPECT_TRUE (attachments->linearPhaseAttachment->getValue());
    EXPECT_EQ (builds, 1);
    EXPECT_EQ (oversampling.get(), firstEngine);
    EXPECT_EQ (settings.order, 0);
    EXPECT_FALSE (settings.linearPhase);
    EXPECT_FALSE (processor.isSuspended());
}

TEST_F (OversamplingRebuildTest, changeOnTheMessageThreadInstallsTheNewEngineBeforeReturning)
{
    struct Case
    {
        bool linearPhase;
        int order;
    };

    for (const auto c : { Case{ false, 3 }, Case{ true, 3 }, Case{ true, 5 }, Case{ false, 1 }, Case{ true, 0 } })
    {
        SCOPED_TRACE (juce::String (c.linearPhase ? "FIR" : "IIR") + " order " + juce::String (c.order));
        // No attachments exist at this point, because each round ends by destroying them.
        // Parameters and settings can thus be put back to the start state by hand without causing
        // a rebuild.
        setOrder (0);
        setLinearPhase (false);
        settings.order = 0;
        settings.linearPhase = false;
        attach();
        const auto expectedLatency = referenceLatency (c.order, c.linearPhase);
        const auto buildsBefore = builds.load();

        setLinearPhase (c.linearPhase);
        setOrder (c.order);

        // One build for each parameter that really moves away from order 0 and IIR. FIR at order 5
        // takes two, IIR at order 1 takes one because the filter kind stays the same, and FIR at
        // order 0 also takes one.
        EXPECT_EQ (builds - buildsBefore, (c.linearPhase ? 1 : 0) + (c.order != 0 ? 1 : 0));
        EXPECT_EQ (settings.order, c.order);
        EXPECT_EQ (settings.linearPhase, c.linearPhase);
        EXPECT_EQ (oversampling->oversamplingFactor, 1 << c.order);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency);
        EXPECT_FALSE (processor.isSuspended());

        const auto& up = *oversampling->scalarToVecUpsamplers.front();
        // Exactly one of the two filter pointers is set, and it tells which kind was built.
        EXPECT_EQ (up.firUpsampler != nullptr, c.linearPhase);
        EXPECT_EQ (up.iirUpsampler != nullptr, !c.linearPhase);

        // A linear-phase engine that resamples at all has a start-up delay.
        if (c.linearPhase && c.order > 0)
        {
            EXPECT_GT (processor.getLatencySamples(), 0);
        }
        else if (!c.linearPhase)
        {
            EXPECT_EQ (processor.getLatencySamples(), 0);
        }

        attachments.reset();
    }
}

TEST_F (OversamplingRebuildTest, changesFromAnotherThreadRebuildOnceWithTheLastValue)
{
    attach();
    const auto* oldEngine = oversampling.get();

    runOnOtherThread ([this]
                      {
        setOrder (1);
        setOrder (2);
        setOrder (4); });

    // Nothing has pumped messages yet, so the only build is the one from attach() and the old
    // engine and settings are untouched.
    EXPECT_EQ (builds, 1);
    EXPECT_EQ (oversampling.get(), oldEngine);
    EXPECT_EQ (settings.order, 0);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return builds > 1; }));
    // Keeps dispatching after the first rebuild, so that a second one for the intermediate orders
    // would have time to appear before the count is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (builds, 2);
    EXPECT_EQ (settings.order, 4);
    EXPECT_EQ (oversampling->oversamplingFactor, 16);
}

TEST_F (OversamplingRebuildTest, deferredDeliveryThatChangesNothingKeepsTheEngine)
{
    setOrder (2);
    setLinearPhase (true);
    settings.order = 2;
    settings.linearPhase = true;
    oversampling = std::make_unique<Engine> (settings);
    const auto* engine = oversampling.get();

    // Made off the message thread, as an LV2 host makes the plug-in: both values arrive later.
    runOnOtherThread ([this]
                      { attachments = std::make_unique<Attachments> (processor.oversamplingParameters, processor.apvts, &processor, &oversampling, &settings, &mutex); });
    // No build is expected, so the count cannot signal arrival. The wait watches the attachments'
    // own values instead.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return attachments->orderAttachment->getValue() == 2.0f && attachments->linearPhaseAttachment->getValue(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (builds, 1);
    EXPECT_EQ (oversampling.get(), engine);

    // A change after that still rebuilds.
    runOnOtherThread ([this]
                      { setOrder (3); });
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return builds == 2; }));
    EXPECT_EQ (oversampling->oversamplingFactor, 8);
}

TEST_F (OversamplingRebuildTest, failedBuildKeepsTheOldEngineAndReleasesEverything)
{
    setLinearPhase (true);
    setOrder (2);
    attach();
    // The parameters already ask for order 2 and linear phase, yet the engine runs at 1x because
    // it was built from the untouched settings.
    ASSERT_EQ (oversampling->oversamplingFactor, 1);
    const auto* oldEngine = oversampling.get();

    // The order callback fails first...
    failNextBuild = true;
    EXPECT_THROW (setOrder (3), std::bad_alloc);

    EXPECT_EQ (oversampling.get(), oldEngine);
    EXPECT_EQ (oversampling->oversamplingFactor, 1);
    EXPECT_EQ (settings.order, 0) << "the settings describe the engine that stayed";
    EXPECT_FALSE (processor.isSuspended());
    // ...which must leave the rebuild lock and the attachment's lock free for other threads.
    bool locked = false;
    // The check needs another thread: a recursive mutex lets its owner lock it again, so try_lock
    // here would succeed even if the failed build had left it held.
    EXPECT_TRUE (completesOnOtherThread ([&]
                                         {
        locked = mutex.try_lock();
        if (locked)
            mutex.unlock(); }));
    EXPECT_TRUE (locked);
    EXPECT_TRUE (completesOnOtherThread ([&]
                                         { (void) attachments->orderAttachment->getValue(); }));

    // ...then the filter-kind callback, and a later change still goes through.
    setLinearPhase (false); // the installed engine's kind already: nothing to build
    // One build from attach() and one that failed; going back to IIR added none.
    EXPECT_EQ (builds, 2);
    failNextBuild = true;
    EXPECT_THROW (setLinearPhase (true), std::bad_alloc);
    EXPECT_EQ (oversampling.get(), oldEngine);
    EXPECT_FALSE (processor.isSuspended());

    setOrder (4);
    EXPECT_EQ (oversampling->oversamplingFactor, 16);
    // The failed linear-phase request is not picked up by the later order change: the new 16x
    // engine is still IIR.
    EXPECT_NE (oversampling->scalarToVecUpsamplers.front()->iirUpsampler, nullptr);
}

/**
    Runs blocks through the engine the way a host's audio callback does while rebuilds happen,
    and counts the blocks whose engine did not hang together.
*/
class AudioCallbackEmulator
{
public:
    AudioCallbackEmulator (juce::AudioProcessor& processorToRun, std::unique_ptr<Engine>& engineToRun)
        : processor (processorToRun)
        , engine (engineToRun)
    {
        for (int c = 0; c < 2; ++c)
        {
            input[(size_t) c].resize ((size_t) blockSize);
            for (int i = 0; i < blockSize; ++i)
                input[(size_t) c][(size_t) i] = 0.5 * std::sin (0.05 * (i + 17 * c));
        }

        // Started last, once the input is filled and every member is initialised, because run()
        // uses them at once.
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioCallbackEmulator() { stop(); }

    // May be called twice: after the first join the thread is no longer joinable. The destructor
    // relies on this, and destroying a thread that is still joinable would terminate the program.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks{ 0 };
    std::atomic<int> badBlocks{ 0 };

private:
    void run()
    {
        double* inputs[] = { input[0].data(), input[1].data() };

        while (running)
        {
            // Taken anew for each block and released at the end of each pass, also on continue, so
            // a rebuild can get in between blocks. The engine pointer is read only under this lock
            // and only when processing is not suspended.
            const juce::ScopedLock sl (processor.getCallbackLock());

            if (processor.isSuspended())
                continue;

            if (!processBlock (*engine, inputs))
                ++badBlocks;

            ++blocks;
        }
    }

    static bool processBlock (Engine& e, double* const* inputs)
    {
        const int factor = e.oversamplingFactor;
        e.prepareBuffers (blockSize);

        const auto& ups = e.scalarToVecUpsamplers;
        const auto& downs = e.vecToVecDownsamplers;

        // Checked before front() is used below, which is undefined on an empty vector.
        if (ups.size() != 3 || downs.size() != 2)
            return false;

        const bool fir = ups.front()->firUpsampler != nullptr;
        bool ok = true;
        int numOversampled = 0;

        for (const auto& up : ups)
        {
            ok = ok && (up->firUpsampler != nullptr) == fir && (up->iirUpsampler != nullptr) != fir;
            // Each unit's own rate must match the engine's factor: at order 3 an FIR unit reports
            // 8 and an IIR unit 1 << 3. The leading ok keeps a missing filter of the expected kind
            // from being dereferenced.
            ok = ok && (fir ? (int) up->firUpsampler->getRate() : 1 << up->iirUpsampler->getOrder()) == factor;

            if (!ok)
                return false;

            numOversampled = up->processBlock (inputs, blockSize);
            // IIR filters return exactly blockSize * factor samples, such as 2048 at 8x. A
            // linear-phase filter may return another number, even 0 at the start, so for it only
            // the buffer's size is the limit.
            ok = ok && numOversampled <= up->output.getNumSamples() && (fir || numOversampled == blockSize * factor);
        }

        for (const auto& down : downs)
        {
            ok = ok && (down->firDownsampler != nullptr) == fir && (down->iirDownsampler != nullptr) != fir;
            ok = ok && (fir ? (int) down->firDownsampler->getRate() : 1 << down->iirDownsampler->getOrder()) == factor;

            if (!ok)
                return false;

            // A starting linear-phase filter gives no oversampled block yet.
            if (numOversampled > 0)
            {
                down->processBlock (ups.front()->output, numOversampled, blockSize);
                ok = ok && down->getOutput().getNumSamples() >= blockSize && std::isfinite (down->getOutput().getBuffer2 (0).get()[0]);
            }
        }

        return ok;
    }

    juce::AudioProcessor& processor;
    // A reference to the owning pointer, so that each block uses the engine installed at that
    // moment.
    std::unique_ptr<Engine>& engine;
    std::array<std::vector<double>, 2> input;
    std::atomic<bool> running{ true };
    std::thread thread;
};

TEST_F (OversamplingRebuildTest, audioCallbackNeverSeesAHalfSwappedEngine)
{
    attach();
    AudioCallbackEmulator audio (processor, oversampling);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    int changes = 0;

    while (std::chrono::steady_clock::now() < deadline)
    {
        ++changes;

        // Every third change flips the filter kind and the others step through orders 5, 4, 2, 1
        // and round again. Neighbouring orders differ, so each change needs a rebuild, which the
        // count below relies on.
        if (changes % 3 == 0)
            setLinearPhase (!attachments->linearPhaseAttachment->getValue());
        else
            setOrder ((changes * 5) % 6);

        // Let at least one block through every engine.
        const auto blocksBefore = audio.blocks.load();
        // The limit keeps the test from hanging if the audio thread stops making progress.
        const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (audio.blocks == blocksBefore && std::chrono::steady_clock::now() < wait)
            std::this_thread::yield();
    }

    // Joins the thread first, so the counters are final when they are read.
    audio.stop();

    // Six changes hold all four orders and a flip in each direction.
    EXPECT_GT (changes, 6);
    EXPECT_GE (builds, changes);
    EXPECT_GT (audio.blocks, changes);
    EXPECT_EQ (audio.badBlocks, 0);
}

} // namespace

/*
 * Checks that MessageThreadHandOver calls its callback on the JUCE message thread, wherever it was
 * triggered from. A trigger on that thread calls back at once, while one from another thread, or a
 * post from anywhere, stays pending until the queue is dispatched. Several requests made before a
 * delivery share one call. The test body occupies the message thread, so queued deliveries arrive
 * only while a test runs the dispatch loop.
 */
#include "shared/MessageThreadHandOver.h"

#include "../source/support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using testsupport::pumpMessagesUntil;
using testsupport::runOnOtherThread;

// A hand-over that counts its deliveries.
class CountingHandOver : public ::testing::Test
{
protected:
    void triggerFromAnotherThread()
    {
        runOnOtherThread ([this]
                          { handOver.trigger(); });
    }

    static void dispatchFor (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    // A plain int is enough, since the callback and the checks run on the message thread. Declared
    // before handOver, it is destroyed after it.
    int calls = 0;
    MessageThreadHandOver handOver{ [this]
                                    { ++calls; } };
};

TEST_F (CountingHandOver, runsAtOnceOnTheMessageThread)
{
    handOver.trigger();
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (handOver.isPending());
}

TEST (MessageThreadHandOver, aBurstFromAnotherThreadIsDeliveredOnceOnTheMessageThread)
{
    int calls = 0;
    bool onMessageThread = false;
    MessageThreadHandOver handOver ([&]
                                    {
        ++calls;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });

    runOnOtherThread ([&handOver]
                      {
        for (int i = 0; i < 100; ++i)
            handOver.trigger(); });
    // Nothing has been dispatched yet, so the 100 triggers have left one pending delivery and no
    // call.
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (handOver.isPending());

    EXPECT_TRUE (pumpMessagesUntil ([&calls]
                                    { return calls > 0; }));
    // The pump returns at the first call; another 20 ms gives a surplus delivery time to show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (onMessageThread);
}

TEST_F (CountingHandOver, aDeliveryOnTheMessageThreadCoversWhatAnotherThreadLeftPending)
{
    triggerFromAnotherThread();
    handOver.trigger();
    EXPECT_EQ (calls, 1);
    // Whatever the other thread's trigger left in the queue must now find nothing to deliver, so
    // the count stays at 1.
    dispatchFor (20);
    EXPECT_EQ (calls, 1);
}

TEST_F (CountingHandOver, aPostOnTheMessageThreadWaitsForTheQueue)
{
    handOver.post();
    handOver.post();
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (handOver.isPending());

    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return calls > 0; }));
    dispatchFor (20);
    EXPECT_EQ (calls, 1);
}

TEST_F (CountingHandOver, aStoppedHandOverDeliversNothingMore)
{
    triggerFromAnotherThread();
    ASSERT_TRUE (handOver.isPending());

    handOver.stop();
    EXPECT_FALSE (handOver.isPending());
    handOver.post();
    dispatchFor (50);
    EXPECT_EQ (calls, 0);
}

TEST (MessageThreadHandOver, anOwnerDestroyedWithADeliveryQueuedIsNeverCalled)
{
    // The callback holds its own share of the counter, which can still be read after the hand-over
    // is gone.
    auto called = std::make_shared<std::atomic<int>> (0);
    auto handOver = std::make_unique<MessageThreadHandOver> ([called]
                                                             { ++*called; });
    runOnOtherThread ([&handOver]
                      { handOver->trigger(); });
    ASSERT_TRUE (handOver->isPending());
    handOver.reset();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (*called, 0);
}

TEST (MessageThreadHandOver, deliveriesKeepComingWhileAnotherThreadTriggers)
{
    std::atomic<int> calls{ 0 };
    MessageThreadHandOver handOver ([&calls]
                                    { ++calls; });
    std::atomic<bool> done{ false };
    std::thread other ([&]
                       {
        for (int i = 0; i < 2000; ++i)
        {
            handOver.trigger();
            // Pauses 20 times in 2000 triggers, so that they overlap with the dispatching below.
            if (i % 100 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        done = true; });

    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    other.join();

    // The last trigger is delivered, whenever it came.
    EXPECT_TRUE (pumpMessagesUntil ([&handOver]
                                    { return !handOver.isPending(); }));
    // How many triggers share a call depends on timing, so only one is certain.
    EXPECT_GE (calls.load(), 1);
}

/*
 * Exercises the float and bool parameter attachments against a small test processor, checking when
 * callbacks run, which value reaches the parameter and what the host is told. A typical test makes
 * an attachment, changes the parameter or writes through the attachment, then compares callback
 * counts, values and host counters. The test body runs on the message thread, so a change made
 * there is delivered at once, while one made through runOnOtherThread stays pending until the test
 * pumps messages. Creation on the message thread already runs the callback once, which is why many
 * expected counts start from 1.
 */
#include "Attachments.h"
#include "support/AttachmentTestProcessor.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace
{
using testsupport::completesOnOtherThread;
using testsupport::pumpMessagesUntil;
using testsupport::runOnOtherThread;

// Blocks for the full time while the message loop dispatches. Tests call it after the awaited
// delivery, so that a surplus callback would have time to arrive and spoil the count.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Records the values that an attachment's callback saw, in order. */
struct FloatRecorder
{
    // For an attachment made on the message thread, the first entry is a NaN placeholder from
    // inside make(). Tests therefore count that entry but compare only later ones.
    std::vector<float> values;
    FloatAttachment* attachment = nullptr; // null while make() has not returned
};

// GoogleTest builds a new fixture object for each test, so parameter values and host counters do
// not carry over from one test to the next.
class AttachmentTest : public ::testing::Test
{
protected:
    // Ties an attachment to a recorder. The callback keeps a reference to the recorder, so the
    // recorder has to outlive the attachment; callers declare it first, and reverse destruction
    // order does the rest.
    std::unique_ptr<FloatAttachment> makeRecordingFloat (juce::String const& id,
                                                         FloatRecorder& recorder,
                                                         juce::NormalisableRange<float> range = { 0.0f, 500.0f, 1.0f, 1.0f })
    {
        std::function<void()> callback = [&recorder]
        {
            if (recorder.attachment != nullptr)
                recorder.values.push_back (recorder.attachment->getValue());
            else
                recorder.values.push_back (std::nanf (""));
        };
        auto attachment = FloatAttachment::make (processor.apvts, id, callback, range);
        // Set only after make() returns. A callback that fires during make() still finds null and
        // records NaN, while a deferred one finds the pointer and records the real value.
        recorder.attachment = attachment.get();
        return attachment;
    }

    // Valid only for an id that exists, because the looked-up parameter is dereferenced without a
    // check.
    [[nodiscard]] int indexOf (juce::String const& id) const
    {
        return processor.apvts.getParameter (id)->getParameterIndex();
    }

    // Must stay declared before host, which is constructed from it and is destroyed first.
    AttachmentTestProcessor processor;
    HostNotificationCounter host{ processor };
};

TEST_F (AttachmentTest, initialSynchronisationOnTheMessageThreadDeliversTheCurrentValue)
{
    // Changed before the attachment exists, so reading 321 later shows that make() fetched the
    // current value and did not wait for a change.
    processor.setPlainValue ("Time", 321.0f);

    int calls = 0;
    // Three outcomes can be told apart: -1 means no call, -2 a call from inside make(), and
    // anything else a call after raw was set.
    float seenInCallback = -1.0f;
    FloatAttachment* raw = nullptr;
    std::function<void()> callback = [&]
    {
        ++calls;
        // The first call comes from inside make(), before the pointer is known.
        seenInCallback = raw == nullptr ? -2.0f : raw->getValue();
    };
    juce::NormalisableRange<float> range{ 0.0f, 500.0f, 1.0f, 1.0f };
    auto attachment = FloatAttachment::make (processor.apvts, "Time", callback, range);
    raw = attachment.get();

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (seenInCallback, -2.0f);
    EXPECT_EQ (attachment->getValue(), 321.0f);
}

TEST_F (AttachmentTest, changeOnTheMessageThreadIsDeliveredBeforeTheCallReturns)
{
    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Time", recorder);
    ASSERT_EQ (recorder.values.size(), 1u);

    processor.setPlainValue ("Time", 123.0f);

    // No messages are pumped between the write and this check, so the second entry can only come
    // from a synchronous delivery.
    ASSERT_EQ (recorder.values.size(), 2u);
    EXPECT_EQ (recorder.values.back(), 123.0f);
    EXPECT_EQ (attachment->getValue(), 123.0f);
}

TEST_F (AttachmentTest, changesFromAnotherThreadAreDeferredAndCoalescedIntoTheLastValue)
{
    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Time", recorder);
    ASSERT_EQ (recorder.values.size(), 1u);

    runOnOtherThread ([this]
                      {
        processor.setPlainValue ("Time", 100.0f);
        processor.setPlainValue ("Time", 200.0f);
        processor.setPlainValue ("Time", 300.0f); });

    // Nothing reaches the callback until the message thread runs.
    EXPECT_EQ (recorder.values.size(), 1u);
    // Still the value read at creation. The attachment's own copy moves with the delivery, not
    // with the write on the other thread.
    EXPECT_EQ (attachment->getValue(), 50.0f);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return recorder.values.size() > 1; }));
    pumpMessages (50);

    // One entry from make() plus one for all three writes. Without coalescing there would be four.
    ASSERT_EQ (recorder.values.size(), 2u);
    EXPECT_EQ (recorder.values.back(), 300.0f);
}

TEST_F (AttachmentTest, changeOnTheMessageThreadSupersedesAPendingUpdate)
{
    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Time", recorder);

    // The message loop has not run since, so this update is still pending when the next line
    // writes 400 on the message thread.
    runOnOtherThread ([this]
                      { processor.setPlainValue ("Time", 100.0f); });
    processor.setPlainValue ("Time", 400.0f);
    pumpMessages (50);

    // The deferred delivery would have repeated the value: one callback only.
    ASSERT_EQ (recorder.values.size(), 2u);
    EXPECT_EQ (recorder.values.back(), 400.0f);
}

TEST_F (AttachmentTest, attachmentMadeOffTheMessageThreadSynchronisesLaterOnIt)
{
    processor.setPlainValue ("Time", 77.0f);
    FloatRecorder recorder;
    std::unique_ptr<FloatAttachment> attachment;

    runOnOtherThread ([&]
                      { attachment = makeRecordingFloat ("Time", recorder); });
    // The callback did not run on the creating thread; if it had, a NaN would already be recorded.
    EXPECT_TRUE (recorder.values.empty());

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return !recorder.values.empty(); }));
    // Getting 77 and not NaN also shows that the delivery came after make() had returned and the
    // recorder knew its attachment.
    EXPECT_EQ (recorder.values.front(), 77.0f);
}

TEST_F (AttachmentTest, boolAttachmentIsOnFromOneHalfUpwards)
{
    struct Case
    {
        float plain;
        bool expected;
    };
    // The third case is the largest float below 0.5, which pins the threshold: 0.5 itself is on,
    // its nearest lower neighbour is off.
    const Case cases[] = {
        { 0.0f, false },
        { 0.4f, false },
        { std::nextafter (0.5f, 0.0f), false },
        { 0.5f, true },
        { 1.0f, true },
        { 0.0f, false },
    };

    int calls = 0;
    std::function<void()> callback = [&calls]
    { ++calls; };
    auto attachment = BoolAttachment::make (processor.apvts, "Amount", callback);
    ASSERT_EQ (calls, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plain);
        // Force a change even when the value repeats, so that each case is delivered.
        processor.setPlainValue ("Amount", c.plain == 0.25f ? 0.75f : 0.25f);
        processor.setPlainValue ("Amount", c.plain);
        EXPECT_EQ (attachment->getValue(), c.expected);
    }
    // One initial call plus two per case, 1 + 2 * 6 = 13. This holds because no case uses 0.25, so
    // the forced step and the case's own value are both real changes.
    EXPECT_EQ (calls, 1 + 2 * (int) std::size (cases));
}

TEST_F (AttachmentTest, guiValueIsSnappedIntoTheRangeBeforeItReachesTheParameter)
{
    struct Case
    {
        float guiValue;
        float expectedPlain; // snapped to multiples of 10, clamped to 0..500
    };
    // With a step of 10, 123.4 is 12.34 steps and rounds to 12, giving 120, while 126 is 12.6
    // steps and gives 130. The values 720.3 and -5 lie outside the range and end at its limits.
    const Case cases[] = {
        { 123.4f, 120.0f },
        { 126.0f, 130.0f },
        { 500.0f, 500.0f },
        { 720.3f, 500.0f },
        { -5.0f, 0.0f },
        { 4.9f, 0.0f },
    };

    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Time", recorder, { 0.0f, 500.0f, 10.0f, 1.0f });
    auto* parameter = processor.apvts.getParameter ("Time");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.guiValue);
        attachment->setValueFromGui (c.guiValue);
        // The normalised value is one division, p / 500: within a few float ulps.
        EXPECT_FLOAT_EQ (parameter->getValue(), c.expectedPlain / 500.0f);
        EXPECT_FLOAT_EQ (attachment->getValue(), c.expectedPlain);
    }
}

// The snapping function raises its input to at least 1.0e-6 before taking the logarithm, so zero
// or a negative value cannot produce an infinity or NaN.
TEST_F (AttachmentTest, guiValueUsesTheRangesOwnSnappingFunction)
{
    // Snaps to powers of two; no clamping of its own.
    juce::NormalisableRange<float> range (
        1.0f,
        256.0f,
        [] (float start, float end, float proportion)
        { return start + (end - start) * proportion; },
        [] (float start, float end, float value)
        { return (value - start) / (end - start); },
        [] (float, float, float value)
        { return std::exp2 (std::round (std::log2 (std::max (value, 1.0e-6f)))); });

    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Amount", recorder, range);
    auto* parameter = processor.apvts.getParameter ("Amount");

    // log2 (60) is about 5.91 and rounds to 6, so the value snaps to 64. The attachment's range of
    // 1 to 256 then normalises it to 63 / 255, about 0.247.
    attachment->setValueFromGui (60.0f);
    EXPECT_FLOAT_EQ (parameter->getValue(), (64.0f - 1.0f) / 255.0f);

    // Without a limit after snapping, 1024 would normalise to 1023 / 255, about 4.01. Expecting
    // exactly 1 checks that the result is brought back to the end of the range.
    attachment->setValueFromGui (1000.0f); // snaps to 1024, beyond the end
    EXPECT_FLOAT_EQ (parameter->getValue(), 1.0f);
}

TEST_F (AttachmentTest, guiValueThatLeavesTheParameterUnchangedDoesNotNotifyTheHost)
{
    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("Time", recorder, { 0.0f, 500.0f, 10.0f, 1.0f });
    const auto index = indexOf ("Time");

    attachment->setValueFromGui (120.0f);
    ASSERT_EQ (host.valueChanges[(size_t) index], 1);

    attachment->setValueFromGui (120.0f);
    attachment->setValueFromGui (121.0f); // snaps back to 120
    EXPECT_EQ (host.valueChanges[(size_t) index], 1);

    attachment->setValueFromGui (130.0f);
    EXPECT_EQ (host.valueChanges[(size_t) index], 2);
    // The total covers the other parameters too, so it also rules out a notification sent to the
    // wrong one.
    EXPECT_EQ (host.totalValueChanges(), 2);
}

TEST_F (AttachmentTest, guiWriteFromInsideTheAttachmentsOwnCallbackIsIgnored)
{
    FloatAttachment* raw = nullptr;
    int calls = 0;
    std::function<void()> callback = [&]
    {
        ++calls;
        // Skipped during make(), when raw is still null. On the later change it tries to overwrite
        // the value being delivered, which the attachment has to ignore.
        if (raw != nullptr)
            raw->setValueFromGui (400.0f);
    };
    juce::NormalisableRange<float> range{ 0.0f, 500.0f, 1.0f, 1.0f };
    auto attachment = FloatAttachment::make (processor.apvts, "Time", callback, range);
    raw = attachment.get();

    processor.setPlainValue ("Time", 200.0f);

    // The initial call and the one for 200. An accepted nested write would leave 400 in the
    // parameter and raise the host's count above the single notification caused by
    // setPlainValue().
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (processor.getPlainValue ("Time"), 200.0f);
    EXPECT_EQ (attachment->getValue(), 200.0f);
    EXPECT_EQ (host.valueChanges[(size_t) indexOf ("Time")], 1);
}

TEST_F (AttachmentTest, emptyCallbackThrowsFromTheInitialSynchronisation)
{
    const std::function<void()> empty;
    const juce::NormalisableRange<float> range{ 0.0f, 500.0f, 1.0f, 1.0f };

    // On the message thread make() itself invokes the callback, and calling an empty std::function
    // throws. The exception leaves make() before the caller receives an attachment.
    EXPECT_THROW (FloatAttachment::make (processor.apvts, "Time", empty, range), std::bad_function_call);
    EXPECT_THROW (BoolAttachment::make (processor.apvts, "Switch", empty), std::bad_function_call);

    // The half-made attachments unregistered themselves: changes reach nobody.
    processor.setPlainValue ("Time", 10.0f);
    // There is no result to compare here: a listener left behind could only show up as an
    // exception or a crash during these writes.
    processor.setPlainValue ("Switch", 1.0f);
}

TEST_F (AttachmentTest, emptyCallbackThrowsWithTheFlagAndTheLockRestored)
{
    const std::function<void()> empty;
    std::unique_ptr<FloatAttachment> floatAttachment;
    std::unique_ptr<BoolAttachment> boolAttachment;

    // Made off the message thread, the initial delivery is deferred and nothing throws yet.
    runOnOtherThread ([&]
                      {
        floatAttachment = FloatAttachment::make (processor.apvts, "Time", empty, { 0.0f, 500.0f, 1.0f, 1.0f });
        boolAttachment = BoolAttachment::make (processor.apvts, "Switch", empty); });

    // Messages are not pumped before this, so the exception comes from the synchronous delivery
    // inside setPlainValue() and not from the deferred initial one.
    EXPECT_THROW (processor.setPlainValue ("Time", 10.0f), std::bad_function_call);
    EXPECT_THROW (processor.setPlainValue ("Switch", 1.0f), std::bad_function_call);
    // The new value is stored before the callback is invoked, so it survives the exception.
    EXPECT_EQ (floatAttachment->getValue(), 10.0f);
    EXPECT_TRUE (boolAttachment->getValue());

    // A flag left set would make the editor's write a silent no-op.
    EXPECT_THROW (floatAttachment->setValueFromGui (20.0f), std::bad_function_call);
    EXPECT_EQ (processor.getPlainValue ("Time"), 20.0f);

    // A lock left held would block every other thread.
    EXPECT_TRUE (completesOnOtherThread ([&]
                                         { (void) floatAttachment->getValue(); }));
    EXPECT_TRUE (completesOnOtherThread ([&]
                                         { (void) boolAttachment->getValue(); }));
}

TEST_F (AttachmentTest, unknownIdSkipsTheInitialSynchronisationAndGesturesDoNothing)
{
    FloatRecorder recorder;
    auto attachment = makeRecordingFloat ("No-Such-Parameter", recorder);
    int boolCalls = 0;
    std::function<void()> callback = [&boolCalls]
    { ++boolCalls; };
    auto boolAttachment = BoolAttachment::make (processor.apvts, "No-Such-Parameter", callback);

    EXPECT_TRUE (recorder.values.empty());
    EXPECT_EQ (boolCalls, 0);
    EXPECT_EQ (attachment->getValue(), 0.0f);
    EXPECT_FALSE (boolAttachment->getValue());

    // Puts one action into the current undo transaction. If a gesture on the unknown id opened a
    // new transaction, the count checked at the end would drop from 1 to 0.
    processor.apvts.state.setProperty ("marker", 1, processor.undoManager.get());
    ASSERT_EQ (processor.undoManager->getNumActionsInCurrentTransaction(), 1);

    attachment->beginParameterChange();
    attachment->setValueFromGui (250.0f);
    attachment->endParameterChange();
    boolAttachment->beginParameterChange();
    boolAttachment->endParameterChange();

    EXPECT_EQ (host.totalValueChanges(), 0);
    // An unknown id has no parameter index to look up, so every counter slot is checked.
    for (size_t i = 0; i < HostNotificationCounter::maxParameters; ++i)
    {
        EXPECT_EQ (host.gestureBegins[i], 0);
        EXPECT_EQ (host.gestureEnds[i], 0);
    }
    EXPECT_EQ (processor.undoManager->getNumActionsInCurrentTransaction(), 1);
}

TEST_F (AttachmentTest, destroyedAttachmentNeverRunsItsPendingUpdate)
{
    int destroyedCalls = 0;
    std::function<void()> countDestroyed = [&destroyedCalls]
    { ++destroyedCalls; };
    auto doomed = FloatAttachment::make (processor.apvts, "Time", countDestroyed, { 0.0f, 500.0f, 1.0f, 1.0f });
    int witnessCalls = 0;
    std::function<void()> countWitness = [&witnessCalls]
    { ++witnessCalls; };
    // Its update is queued after the doomed attachment's, from the same thread, so seeing it
    // arrive means the loop has been dispatching.
    auto witness = BoolAttachment::make (processor.apvts, "Switch", countWitness);
    ASSERT_EQ (destroyedCalls, 1);
    ASSERT_EQ (witnessCalls, 1);

    runOnOtherThread ([this]
                      {
        processor.setPlainValue ("Time", 100.0f);
        processor.setPlainValue ("Switch", 1.0f); });
    // Has to happen before any pumping, while the update for 100 is still pending.
    doomed.reset();

    // The witness proves that the loop ran the updates posted alongside.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return witnessCalls == 2; }));
    pumpMessages (50);
    EXPECT_EQ (destroyedCalls, 1);
}

TEST_F (AttachmentTest, destructionOnAnotherThreadWaitsForADeliveryInProgress)
{
    // An LV2 host creates and deletes the plug-in on its own thread while JUCE's message thread
    // runs beside it: the first delivery can still be running when the attachment goes.
    std::atomic<bool> delivering{ false }, destroyed{ false }, destroyedDuringDelivery{ false }, workerDone{ false };
    // Holds the delivery open for 50 ms. If destruction did not wait, the other thread would set
    // destroyed within that time and the load after the sleep would see it. Calls on other threads
    // are ignored.
    std::function<void()> slowCallback = [&]
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            delivering = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            destroyedDuringDelivery = destroyed.load();
        }
    };

    std::thread hostThread ([&]
                            {
        auto attachment = FloatAttachment::make (processor.apvts, "Time", slowCallback, { 0.0f, 500.0f, 1.0f, 1.0f });
        // Bounds the wait, so that a missing delivery fails the check on delivering below and does
        // not hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (!delivering && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The flag is set only after reset() returns, so it marks completed destruction and not
        // merely its start.
        attachment.reset();
        destroyed = true;
        workerDone = true; });

    const auto finished = pumpMessagesUntil ([&]
                                             { return workerDone.load(); });
    // Joins before the assertion, because ASSERT_TRUE returns on failure and destroying a joinable
    // std::thread terminates the program.
    hostThread.join();
    ASSERT_TRUE (finished);
    EXPECT_TRUE (delivering);
    EXPECT_FALSE (destroyedDuringDelivery);
}

// Uses no fixture because each pass needs its own processor, built with or without an undo
// manager.
TEST (AttachmentGestures, gesturesReachTheHostAndOpenANewUndoTransaction)
{
    for (const bool withUndoManager : { true, false })
    {
        SCOPED_TRACE (withUndoManager ? "with undo manager" : "without undo manager");
        AttachmentTestProcessor processor (withUndoManager);
        HostNotificationCounter host (processor);
        // Does nothing but is not empty: an empty function would throw from make().
        std::function<void()> ignore = [] {};
        auto floatAttachment = FloatAttachment::make (processor.apvts, "Time", ignore, { 0.0f, 500.0f, 1.0f, 1.0f });
        auto boolAttachment = BoolAttachment::make (processor.apvts, "Switch", ignore);
        const auto timeIndex = (size_t) processor.apvts.getParameter ("Time")->getParameterIndex();
        const auto switchIndex = (size_t) processor.apvts.getParameter ("Switch")->getParameterIndex();

        if (withUndoManager)
        {
            processor.apvts.state.setProperty ("marker", 1, processor.undoManager.get());
            ASSERT_EQ (processor.undoManager->getNumActionsInCurrentTransaction(), 1);
        }

        floatAttachment->beginParameterChange();
        EXPECT_EQ (host.gestureBegins[timeIndex], 1);
        EXPECT_EQ (host.gestureEnds[timeIndex], 0);
        if (withUndoManager)
        {
            // The marker action belonged to the previous transaction. Zero shows that beginning
            // the gesture opened a new one, so the edit can be undone separately from what came
            // before.
            EXPECT_EQ (processor.undoManager->getNumActionsInCurrentTransaction(), 0);
        }

        floatAttachment->setValueFromGui (300.0f);
        floatAttachment->endParameterChange();
        EXPECT_EQ (host.gestureEnds[timeIndex], 1);
        EXPECT_EQ (host.valueChanges[timeIndex], 1);

        // A gesture with no value change in between must still reach the host as one begin and one
        // end.
        boolAttachment->beginParameterChange();
        boolAttachment->endParameterChange();
        EXPECT_EQ (host.gestureBegins[switchIndex], 1);
        EXPECT_EQ (host.gestureEnds[switchIndex], 1);
    }
}

} // namespace

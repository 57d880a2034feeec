#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/** True on JUCE's message thread. Asks without making a message manager: a thread that asks first
    must not become the message thread. Where the message thread is needed (an offline tool), the
    program makes the message manager itself, as a host always has one. */
[[nodiscard]] bool isMessageThread() noexcept;

/**
    Runs a callback on the message thread after a change announced on any thread.

    On the message thread trigger() runs the callback at once. On any other thread it only marks
    the change and posts one message, already allocated, unless one is pending: a burst of
    changes is delivered once. The callback reads whatever it needs afresh (a parameter's latest
    value, say), so nothing is carried with the message.

    The message is reference-counted and outlives its owner while it is queued; the owner disowns
    it under the message's lock, which a delivery in progress holds, so a delivery never reaches
    a destroyed owner. The owner must stop whatever calls trigger() (unregister its listeners)
    before it is destroyed.
*/
class MessageThreadHandOver
{
public:
    explicit MessageThreadHandOver (std::function<void()> callback);
    ~MessageThreadHandOver();

    /** Any thread. Takes no lock of this object's and allocates nothing; off the message thread
        JUCE's message queue is written once per burst. */
    void trigger();

    /** Any thread: like trigger(), but always deferred, also on the message thread; for owners
        that decide for themselves when to run at once. */
    void post();

    /** Drops a pending delivery; any thread. */
    void cancel() noexcept;

    /** Ends deliveries for good, waiting for one in progress; any thread. The destructor calls
        it; an owner whose callback reaches a derived object calls it in the derived destructor. */
    void stop();

    /** True while a change announced off the message thread waits for delivery. */
    [[nodiscard]] bool isPending() const noexcept;

private:
    class Message;

    void deliver();

    std::function<void()> callback;
    juce::ReferenceCountedObjectPtr<Message> message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadHandOver)
};

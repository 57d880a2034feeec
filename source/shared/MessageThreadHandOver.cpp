/*
 * Turns changes from any thread into callback runs on the message thread, using one reusable
 * message. Its atomic pending flag merges bursts, and its lock orders a delivery against disown(),
 * which cuts the link to the owner.
 */
#include "MessageThreadHandOver.h"

class MessageThreadHandOver::Message : public juce::MessageManager::MessageBase
{
public:
    explicit Message (MessageThreadHandOver& handOver)
        : owner (&handOver)
    {
    }

    void trigger()
    {
        // Only the call that flips the flag posts; later ones rely on the message already queued.
        if (pending.exchange (true))
            return;

        // Without a message manager to take it, nothing is pending.
        if (!post())
            pending = false;
    }

    // The queued message still arrives, but finds the flag clear and does nothing.
    void cancel() noexcept { pending = false; }

    [[nodiscard]] bool isPending() const noexcept { return pending; }

    void disown()
    {
        const juce::ScopedLock sl (lock);
        owner = nullptr;
        pending = false;
    }

    void messageCallback() override
    {
        const juce::ScopedLock sl (lock);

        // The flag is cleared before the callback runs, so a change announced during it posts a
        // new message instead of being lost.
        if (owner != nullptr && pending.exchange (false))
            owner->deliver();
    }

private:
    juce::CriticalSection lock;
    MessageThreadHandOver* owner;
    std::atomic<bool> pending{ false };
};

bool isMessageThread() noexcept
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

MessageThreadHandOver::MessageThreadHandOver (std::function<void()> callbackToUse)
    : callback (std::move (callbackToUse))
    , message (new Message (*this))
{
}

MessageThreadHandOver::~MessageThreadHandOver()
{
    stop();
}

void MessageThreadHandOver::trigger()
{
    if (isMessageThread())
    {
        // Anything left pending by another thread is covered by this delivery.
        message->cancel();
        deliver();
    }
    else
    {
        message->trigger();
    }
}

void MessageThreadHandOver::post()
{
    message->trigger();
}

void MessageThreadHandOver::cancel() noexcept
{
    message->cancel();
}

void MessageThreadHandOver::stop()
{
    message->disown();
}

bool MessageThreadHandOver::isPending() const noexcept
{
    return message->isPending();
}

void MessageThreadHandOver::deliver()
{
    // Calling an empty std::function would throw.
    if (callback)
        callback();
}

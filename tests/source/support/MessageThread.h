#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

/** Running work off the message thread and waiting for what it posts back, for the tests whose
    first thread is the message thread. */
namespace testsupport
{

inline void runOnOtherThread (std::function<void()> const& work)
{
    std::thread thread (work);
    thread.join();
}

/** Pumps the message loop until the condition holds; the bound only keeps a broken build from
    hanging. */
inline bool pumpMessagesUntil (std::function<bool()> const& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** True when `work` finishes on another thread, false if it stays blocked (a lock left held). A
    blocked thread is left behind rather than hanging the whole test run. */
inline bool completesOnOtherThread (std::function<void()> work)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread thread ([work = std::move (work), finished]
                        {
        work();
        finished->set_value(); });

    if (future.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        thread.detach();
        return false;
    }

    thread.join();
    return true;
}

} // namespace testsupport

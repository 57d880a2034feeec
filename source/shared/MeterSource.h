#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

/** What the audio thread metered in one block: per channel, the detector level and the gain
    change in dB, and the block's length in samples at the host rate. */
struct MeterRecord
{
    std::array<float, 2> levels{};
    std::array<float, 2> gains{};
    int numSamples = 0;
};

/**
    The meters as the audio thread publishes them: the latest values, which any thread may read
    at any time, and every block's record in a single-producer, single-consumer queue.

    publish() is for the audio thread alone and pop() for one reader thread alone. Neither
    locks nor allocates; the queue's storage is made with the source. When the reader falls
    behind and the queue is full, the newest records are dropped (and counted) rather than
    overwriting ones the reader may be reading.
*/
class MeterSource
{
public:
    /** Records the queue holds: several seconds of blocks at the smallest usual block sizes. */
    static constexpr std::size_t capacity = 4096;

    /** The latest values live in the given atomics, which must outlive the source. */
    MeterSource (std::array<std::atomic<float>, 2>& latestLevels, std::array<std::atomic<float>, 2>& latestGains);

    /** Audio thread: stores the latest values (level 0, gain 0, level 1, gain 1, in this order)
        and queues the record. */
    void publish (MeterRecord const& record) noexcept;

    /** Reader thread: takes the oldest queued record; false when there is none. */
    bool pop (MeterRecord& record) noexcept;

    /** Reader thread: drops everything queued, as a reader does when it starts reading. */
    void discardQueued() noexcept;

    /** Any thread: records dropped because the queue was full. */
    [[nodiscard]] std::size_t getNumDropped() const noexcept { return numDropped.load (std::memory_order_relaxed); }

    /** Any thread: the latest values, for meters that show only the present. */
    std::array<std::atomic<float>, 2>& levels;
    std::array<std::atomic<float>, 2>& gains;

private:
    static_assert ((capacity & (capacity - 1)) == 0, "the indices wrap by masking");

    std::unique_ptr<MeterRecord[]> records;
    // Free-running counts of records written and read; only their owner thread writes each.
    alignas (64) std::atomic<std::size_t> written{ 0 };
    alignas (64) std::atomic<std::size_t> read{ 0 };
    std::atomic<std::size_t> numDropped{ 0 };
};

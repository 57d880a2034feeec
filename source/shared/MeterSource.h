#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

/** What the audio thread metered over a span of one or more blocks: per channel, the detector
    level and the gain change in dB at the span's end, the span's sample peaks of the input and
    the output in dBFS (Left and Right), its lowest gain change in dB, and its length in samples
    at the host rate. */
struct MeterRecord
{
    std::array<float, 2> levels{};
    std::array<float, 2> gains{};
    int numSamples = 0;
    std::array<float, 2> inputPeaks{ silentPeakDb, silentPeakDb };
    std::array<float, 2> outputPeaks{ silentPeakDb, silentPeakDb };
    std::array<float, 2> lowestGains{};

    /** The peak of a span that held only zeros (and the floor of every peak). */
    static constexpr float silentPeakDb = -200.0f;

    /** Takes in the next block's record: the latest meter values, the larger peaks, the lower
        gain and the sum of the lengths. */
    void merge (MeterRecord const& next) noexcept;
};

/**
    The meters as the audio thread publishes them: the latest values, which any thread may read
    at any time, and every block's record in a single-producer, single-consumer queue.

    publish() is for the audio thread alone and pop() for one reader thread alone. Neither
    locks nor allocates; the queue's storage is made with the source. When the reader falls
    behind and the queue is full, the newest records are dropped (and counted) rather than
    overwriting ones the reader may be reading.

    Blocks shorter than the minimum span are merged into one record until it is reached, so
    that tiny blocks do not flood the queue: at a 2 ms span it holds over 8 seconds.
*/
class MeterSource
{
public:
    /** Records the queue holds: several seconds of blocks at the smallest usual block sizes. */
    static constexpr std::size_t capacity = 4096;

    /** The latest values live in the given atomics, which must outlive the source. */
    MeterSource (std::array<std::atomic<float>, 2>& latestLevels, std::array<std::atomic<float>, 2>& latestGains);

    /** Audio thread: stores the latest values (level 0, gain 0, level 1, gain 1, in this order)
        and queues the record, merged with those of earlier blocks while they are shorter
        together than the minimum span. */
    void publish (MeterRecord const& record) noexcept;

    /** While no audio is processed: records cover at least this many samples (0, as made:
        every block makes one). A part-filled record is dropped. */
    void setMinimumSpan (int numSamples) noexcept;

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

    void queue (MeterRecord const& record) noexcept;

    std::unique_ptr<MeterRecord[]> records;
    // Audio thread only: the blocks not yet long enough for a record.
    MeterRecord pending;
    bool hasPending = false;
    int minimumSpan = 0;
    // Free-running counts of records written and read; only their owner thread writes each.
    alignas (64) std::atomic<std::size_t> written{ 0 };
    alignas (64) std::atomic<std::size_t> read{ 0 };
    std::atomic<std::size_t> numDropped{ 0 };
};

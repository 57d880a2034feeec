/*
 * Publishes the latest meter values through shared atomics and queues merged records in a
 * lock-free ring for one writer and one reader. publish() gathers records until they span enough
 * samples, then queue() advances the written count; pop() and discardQueued() advance the read
 * count.
 */
#include "MeterSource.h"

#include <algorithm>

void MeterRecord::merge (MeterRecord const& next) noexcept
{
    // Levels and gains take the newer value, while peaks and lowest gains keep the extreme of the
    // whole span, so next must be the later record.
    levels = next.levels;
    gains = next.gains;
    numSamples += next.numSamples;

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        inputPeaks[channel] = std::max (inputPeaks[channel], next.inputPeaks[channel]);
        outputPeaks[channel] = std::max (outputPeaks[channel], next.outputPeaks[channel]);
        lowestGains[channel] = std::min (lowestGains[channel], next.lowestGains[channel]);
    }
}

MeterSource::MeterSource (std::array<std::atomic<float>, 2>& latestLevels, std::array<std::atomic<float>, 2>& latestGains)
    : levels (latestLevels)
    , gains (latestGains)
    , records (new MeterRecord[capacity])
{
}

void MeterSource::publish (MeterRecord const& record) noexcept
{
    levels[0] = record.levels[0];
    gains[0] = record.gains[0];
    levels[1] = record.levels[1];
    gains[1] = record.gains[1];

    if (hasPending)
        pending.merge (record);
    else
        pending = record;

    // With a minimum span of 1000 and blocks of 512, the first block waits and the second
    // completes a record of 1024. A span of 0 queues each block at once.
    hasPending = pending.numSamples < minimumSpan;

    if (!hasPending)
        queue (pending);
}

void MeterSource::setMinimumSpan (int numSamples) noexcept
{
    minimumSpan = std::max (0, numSamples);
    // Drops a partly gathered record.
    hasPending = false;
}

void MeterSource::queue (MeterRecord const& record) noexcept
{
    const auto w = written.load (std::memory_order_relaxed);

    // The counts are not wrapped to the ring, so their difference is the number queued. When full,
    // the new record is dropped and the older ones stay.
    if (w - read.load (std::memory_order_acquire) >= capacity)
    {
        numDropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // The mask stands in for a modulo, which needs a power-of-two capacity: with 8 slots, count 10
    // lands in slot 2.
    records[w & (capacity - 1)] = record;
    // Release: the reader that sees the new count sees the record.
    written.store (w + 1, std::memory_order_release);
}

bool MeterSource::pop (MeterRecord& record) noexcept
{
    const auto r = read.load (std::memory_order_relaxed);

    if (r == written.load (std::memory_order_acquire))
        return false;

    record = records[r & (capacity - 1)];
    // Release: the writer that sees the slot free no longer races this copy.
    read.store (r + 1, std::memory_order_release);
    return true;
}

void MeterSource::discardQueued() noexcept
{
    // Stores the read count, so it belongs to the reader's side, like pop().
    read.store (written.load (std::memory_order_acquire), std::memory_order_release);
}

/*
 * Turns a stream of meter records into a ring of columns that each cover the same number of host
 * samples. The running sample count places a record in time, and absolute column numbers modulo
 * the ring's size give its slots, so nothing is moved as time passes. Column count, rate and
 * length together set a column's span, and changing one of them empties the ring.
 */
#include "LevelHistory.h"

#include <algorithm>
#include <cmath>

LevelHistory::LevelHistory (int columnCount)
    : columns ((std::size_t) std::max (1, columnCount))
{
    updateSpan();
}

void LevelHistory::setNumColumns (int newColumnCount)
{
    newColumnCount = std::max (1, newColumnCount);
    if (newColumnCount == getNumColumns())
        return;

    columns.assign ((std::size_t) newColumnCount, {});
    updateSpan();
}

void LevelHistory::setSampleRate (double newSampleRate)
{
    if (!(std::isfinite (newSampleRate) && newSampleRate > 0.0))
        newSampleRate = 48000.0;

    if (newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    updateSpan();
}

void LevelHistory::setSeconds (int newSeconds)
{
    if (std::find (lengthChoices.begin(), lengthChoices.end(), newSeconds) == lengthChoices.end())
        newSeconds = defaultSeconds;

    if (newSeconds == seconds)
        return;

    seconds = newSeconds;
    updateSpan();
}

void LevelHistory::updateSpan()
{
    // 48000 Hz over 5 seconds in 480 columns gives 500 samples per column.
    samplesPerColumn = sampleRate * (double) seconds / (double) getNumColumns();
    clear();
}

void LevelHistory::clear() noexcept
{
    std::fill (columns.begin(), columns.end(), Column{});
    numSamples = 0;
    newestColumn = -1;
}

void LevelHistory::add (MeterRecord const& record) noexcept
{
    if (record.numSamples <= 0)
        return;

    const auto first = (std::int64_t) std::floor ((double) numSamples / samplesPerColumn);
    numSamples += record.numSamples;
    // Counts to the record's last sample, so one that ends on a boundary does not open the next
    // column: at 500 samples per column, the first 500 fill column 0 alone and the next 100 start
    // column 1.
    const auto last = (std::int64_t) std::floor ((double) (numSamples - 1) / samplesPerColumn);

    // A record longer than the whole history leaves only its end in it.
    const auto count = (std::int64_t) columns.size();
    for (auto c = std::max (first, last - count + 1); c <= last; ++c)
    {
        auto& column = columns[(std::size_t) (c % count)];

        // The slot may still hold a column from one turn of the ring earlier; a column already
        // begun is kept and merged into.
        if (c > newestColumn)
            column = Column{};

        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            column.inputPeaks[channel] = std::max (column.inputPeaks[channel], record.inputPeaks[channel]);
            column.outputPeaks[channel] = std::max (column.outputPeaks[channel], record.outputPeaks[channel]);
            column.lowestGains[channel] = std::min (column.lowestGains[channel], record.lowestGains[channel]);
        }

        column.filled = true;
    }

    newestColumn = std::max (newestColumn, last);
}

LevelHistory::Column const& LevelHistory::getColumn (int age) const noexcept
{
    // While empty, newestColumn is -1 and the last test catches every remaining age, so the modulo
    // never gets a negative number.
    if (age < 0 || age >= getNumColumns() || newestColumn - age < 0)
        return emptyColumn;

    return columns[(std::size_t) ((newestColumn - age) % (std::int64_t) columns.size())];
}

#pragma once

#include "shared/MeterSource.h"

#include <array>
#include <cstdint>
#include <vector>

/**
    The last seconds of the meters, as columns of equal time: each column holds the sample peaks
    of the input and the output and the lowest gain change (the largest reduction) of every
    record that overlaps its span. Time is counted in host samples, so the oversampling order and
    the block size change nothing. Message thread only (or whichever one thread owns it).
*/
class LevelHistory
{
public:
    struct Column
    {
        std::array<float, 2> inputPeaks{ MeterRecord::silentPeakDb, MeterRecord::silentPeakDb };
        std::array<float, 2> outputPeaks{ MeterRecord::silentPeakDb, MeterRecord::silentPeakDb };
        std::array<float, 2> lowestGains{};
        /** False for a column that no record has reached since the last clear. */
        bool filled = false;
    };

    /** Columns across the whole length, whatever it is, unless the history is made with
        another count. */
    static constexpr int numColumns = 480;
    /** The lengths offered, in seconds; the second is the default. */
    static constexpr std::array<int, 3> lengthChoices{ 2, 5, 10 };
    static constexpr int defaultSeconds = 5;

    explicit LevelHistory (int columnCount = numColumns);

    /** Clears the history when it changes the count; at least one column. */
    void setNumColumns (int newColumnCount);
    [[nodiscard]] int getNumColumns() const noexcept { return (int) columns.size(); }

    /** Both clear the history when they change anything. A rate that is not a positive finite
        number is taken as 48 kHz; a length not among the choices as the default. */
    void setSampleRate (double newSampleRate);
    void setSeconds (int newSeconds);

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] int getSeconds() const noexcept { return seconds; }
    [[nodiscard]] double getSamplesPerColumn() const noexcept { return samplesPerColumn; }

    /** Spreads a record over the columns its span overlaps, after those already added. */
    void add (MeterRecord const& record) noexcept;

    /** Forgets everything; time starts again at zero. */
    void clear() noexcept;

    /** The column `age` columns before the newest one (0: the newest); an empty column for an
        age beyond the history. */
    [[nodiscard]] Column const& getColumn (int age) const noexcept;

    /** The number of the newest column counted from the first since the last clear, -1 while
        empty: it grows by one for every column's span of time. */
    [[nodiscard]] std::int64_t getNewestIndex() const noexcept { return newestColumn; }

    /** Host samples added since the last clear. */
    [[nodiscard]] std::int64_t getNumSamples() const noexcept { return numSamples; }

private:
    void updateSpan();

    std::vector<Column> columns;
    Column emptyColumn;
    double sampleRate = 48000.0;
    int seconds = defaultSeconds;
    double samplesPerColumn = 0.0;
    std::int64_t numSamples = 0;
    // The absolute index of the newest column, -1 before the first record.
    std::int64_t newestColumn = -1;
};

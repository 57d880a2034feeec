#include "PluginProcessor.h"
#include "editor/LevelHistory.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "ParameterIds.h"
#include "PlainValues.h"

#include <bristo/CpuFeatures.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
constexpr double sampleRate = 48000.0;

MeterRecord recordOf (int numSamples, float inputPeak, float outputPeak, float gain)
{
    MeterRecord record;
    record.numSamples = numSamples;
    record.inputPeaks = { inputPeak, inputPeak - 1.0f };
    record.outputPeaks = { outputPeak, outputPeak - 1.0f };
    record.gains = { gain, gain };
    record.lowestGains = { gain, gain - 1.0f };
    return record;
}

void prepare (VelmoraAudioProcessor& processor, int blockSize)
{
    EXPECT_TRUE (processor.setBusesLayout (testsupport::stereoLayout (false)));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** Plays the two channels through the processor in blocks of `blockSize`, handing every queued
    record to `read` about every 30 ms of audio, as the window's timer would. */
template <class Read>
void play (VelmoraAudioProcessor& processor, std::vector<std::vector<double>> const& input, int blockSize, Read&& read)
{
    const auto length = (int) input[0].size();
    const auto readEvery = (int) (0.03 * sampleRate);
    auto sinceRead = 0;
    juce::MidiBuffer midi;
    juce::AudioBuffer<double> buffer (2, blockSize);

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            std::copy_n (input[(size_t) c].data() + start, n, buffer.getWritePointer (c));
        processor.processBlock (buffer, midi);

        if ((sinceRead += n) >= readEvery)
        {
            read();
            sinceRead = 0;
        }
    }

    read();
}

void drainInto (MeterSource& source, LevelHistory& history)
{
    MeterRecord record;
    while (source.pop (record))
        history.add (record);
}
} // namespace

//==============================================================================
// Short blocks are merged into records of the minimum span: nothing is lost, peaks and the
// lowest gain are those of the whole span, and the latest values are every block's own.
TEST (MeterSpans, ShortBlocksAreMergedIntoOneRecordOfTheirWholeSpan)
{
    std::array<std::atomic<float>, 2> levels{};
    std::array<std::atomic<float>, 2> gains{};
    MeterSource source (levels, gains);
    source.setMinimumSpan (100);

    source.publish (recordOf (40, -20.0f, -30.0f, -2.0f));
    EXPECT_EQ (gains[0].load(), -2.0f);
    source.publish (recordOf (40, -6.0f, -40.0f, -9.0f));
    EXPECT_EQ (gains[0].load(), -9.0f);

    MeterRecord record;
    EXPECT_FALSE (source.pop (record)) << "80 of 100 samples make no record yet";

    source.publish (recordOf (30, -50.0f, -12.0f, -1.0f));
    ASSERT_TRUE (source.pop (record));
    EXPECT_EQ (record.numSamples, 110);
    EXPECT_EQ (record.inputPeaks, (std::array<float, 2>{ -6.0f, -7.0f }));
    EXPECT_EQ (record.outputPeaks, (std::array<float, 2>{ -12.0f, -13.0f }));
    EXPECT_EQ (record.lowestGains, (std::array<float, 2>{ -9.0f, -10.0f }));
    EXPECT_EQ (record.gains, (std::array<float, 2>{ -1.0f, -1.0f })) << "the span's end";
    EXPECT_FALSE (source.pop (record));

    // A block as long as the span is a record of its own; a new span drops the part-filled one.
    source.publish (recordOf (10, 0.0f, 0.0f, -30.0f));
    source.setMinimumSpan (100);
    source.publish (recordOf (100, -3.0f, -3.0f, -3.0f));
    ASSERT_TRUE (source.pop (record));
    EXPECT_EQ (record.numSamples, 100);
    EXPECT_EQ (record.lowestGains[0], -3.0f);
}

// The span's peaks are the largest magnitudes of its samples, per channel, whichever kernel finds
// them and wherever in the block (the vector body or its tail) the loudest sample lies.
TEST (MeterSpans, PeaksAreTheLargestMagnitudesAtEverySimdLevel)
{
    for (const auto level : { bristo::SimdLevel::sse2, bristo::SimdLevel::avx2 })
        for (const auto loudestAt : { 0, 5, 33, 35, 36 })
        {
            SCOPED_TRACE ("level " + std::to_string ((int) level) + ", loudest sample at " + std::to_string (loudestAt));
            const bristo::ScopedSimdLimit limit (level);
            VelmoraAudioProcessor processor;
            prepare (processor, 37);
            processor.meterSource.setMinimumSpan (0);

            juce::AudioBuffer<double> buffer (2, 37);
            for (int i = 0; i < 37; ++i)
            {
                buffer.setSample (0, i, 0.01 * std::sin (0.3 * i));
                buffer.setSample (1, i, 0.02 * std::cos (0.7 * i));
            }
            buffer.setSample (0, loudestAt, -0.75);
            buffer.setSample (1, 36 - loudestAt, 0.125);

            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            MeterRecord record;
            ASSERT_TRUE (processor.meterSource.pop (record));
            EXPECT_NEAR (record.inputPeaks[0], 20.0 * std::log10 (0.75), 1.0e-5);
            EXPECT_NEAR (record.inputPeaks[1], 20.0 * std::log10 (0.125), 1.0e-5);
            // One block is too short for the attack to act: the output keeps about the input's peaks.
            EXPECT_NEAR (record.outputPeaks[0], record.inputPeaks[0], 0.5);
        }
}

//==============================================================================
struct SpreadCase
{
    const char* name;
    std::vector<int> lengths; // in samples; the column span is 500 at 48 kHz over 5 s
    std::int64_t newestColumnSamples;
    int numColumns = LevelHistory::numColumns;
};

class LevelHistorySpreading : public ::testing::TestWithParam<SpreadCase>
{
};

// However the records fall on the columns, each column holds the extremes of every record that
// overlaps it, and the time counted is the sum of the records' lengths.
TEST_P (LevelHistorySpreading, EveryColumnHoldsTheExtremesOfTheRecordsOverlappingIt)
{
    const auto& c = GetParam();
    LevelHistory history (c.numColumns);
    history.setSampleRate (sampleRate);
    ASSERT_EQ (history.getSeconds(), 5);
    ASSERT_EQ (history.getNumColumns(), c.numColumns);
    const auto span = history.getSamplesPerColumn();
    ASSERT_DOUBLE_EQ (span, 48000.0 * 5.0 / c.numColumns);

    // Record k has input peak -k dB and gain -k dB: a column's values name its loudest record.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::int64_t position = 0;
    for (size_t k = 0; k < c.lengths.size(); ++k)
    {
        history.add (recordOf (c.lengths[k], -(float) k, -(float) k, -(float) k));
        ranges.emplace_back (position, position + c.lengths[k]);
        position += c.lengths[k];
    }

    EXPECT_EQ (history.getNumSamples(), position);
    const auto newest = (std::int64_t) std::floor ((double) (position - 1) / span);
    // Column i spans the samples s with i <= s / span < i + 1.
    const auto firstSample = [span] (std::int64_t index)
    { return (std::int64_t) std::ceil ((double) index * span); };
    EXPECT_EQ (history.getNewestIndex(), newest);

    for (int age = 0; age < c.numColumns; ++age)
    {
        SCOPED_TRACE ("age " + std::to_string (age));
        const auto index = newest - age;
        const auto& column = history.getColumn (age);

        if (index < 0)
        {
            EXPECT_FALSE (column.filled);
            continue;
        }

        const auto from = firstSample (index);
        const auto to = firstSample (index + 1);
        auto loudest = std::numeric_limits<float>::lowest();
        auto lowestGain = 0.0f;
        for (size_t k = 0; k < ranges.size(); ++k)
            if (ranges[k].first < to && ranges[k].second > from)
            {
                loudest = std::max (loudest, -(float) k);
                lowestGain = std::min (lowestGain, -(float) k - 1.0f);
            }

        ASSERT_TRUE (column.filled);
        EXPECT_EQ (column.inputPeaks[0], loudest);
        EXPECT_EQ (column.inputPeaks[1], loudest - 1.0f);
        EXPECT_EQ (column.lowestGains[1], lowestGain);
    }

    EXPECT_EQ (firstSample (newest), c.newestColumnSamples);
    EXPECT_FALSE (history.getColumn (c.numColumns).filled);
}

INSTANTIATE_TEST_SUITE_P (
    RecordLengths,
    LevelHistorySpreading,
    ::testing::Values (
        SpreadCase{ "ShorterThanAColumn", { 96, 96, 96, 96, 96, 96, 37, 200 }, 500 },
        SpreadCase{ "ExactlyAColumn", { 500, 500, 500 }, 1000 },
        SpreadCase{ "AcrossColumnEdges", { 700, 333, 1200, 1 }, 2000 },
        SpreadCase{ "LongerThanTheHistory", { 100, 300000, 4096 }, 304000 },
        // A column per pixel of the graph at 100 %: 527.47 samples each, so the fifth column
        // starts at sample 2110 and the 577th at 303825.
        SpreadCase{ "AcrossFractionalColumnEdges", { 700, 333, 1200, 1 }, 2110, 455 },
        SpreadCase{ "LongerThanAFractionalHistory", { 100, 300000, 4096 }, 303825, 455 }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.name); });

TEST (LevelHistory, LengthRateAndClearStartItAgainAndBadValuesFallBack)
{
    LevelHistory history;
    history.setSampleRate (sampleRate);
    history.add (recordOf (1000, -1.0f, -1.0f, -1.0f));
    ASSERT_TRUE (history.getColumn (0).filled);

    history.setSeconds (10);
    EXPECT_EQ (history.getSamplesPerColumn(), 1000.0);
    EXPECT_FALSE (history.getColumn (0).filled);
    EXPECT_EQ (history.getNumSamples(), 0);

    for (const auto bad : { 0, 3, -5, 1000000 })
    {
        history.setSeconds (bad);
        EXPECT_EQ (history.getSeconds(), LevelHistory::defaultSeconds);
    }

    for (const auto bad : { 0.0, -44100.0, std::nan (""), HUGE_VAL })
    {
        history.setSampleRate (bad);
        EXPECT_EQ (history.getSampleRate(), 48000.0);
        EXPECT_TRUE (std::isfinite (history.getSamplesPerColumn()));
    }

    history.setSampleRate (96000.0);
    history.add (recordOf (10, -1.0f, -1.0f, -1.0f));
    history.clear();
    EXPECT_FALSE (history.getColumn (0).filled);
    EXPECT_EQ (history.getNumSamples(), 0);
    EXPECT_EQ (history.getNewestIndex(), -1);

    // Another column count spreads the same length over it and starts again; there is always
    // at least one column.
    history.add (recordOf (10, -1.0f, -1.0f, -1.0f));
    history.setNumColumns (910);
    EXPECT_EQ (history.getNumColumns(), 910);
    EXPECT_DOUBLE_EQ (history.getSamplesPerColumn(), 96000.0 * 5.0 / 910.0);
    EXPECT_FALSE (history.getColumn (0).filled);
    EXPECT_EQ (history.getNumSamples(), 0);
    for (const auto bad : { 0, -3 })
    {
        history.setNumColumns (bad);
        EXPECT_EQ (history.getNumColumns(), 1);
        history.add (recordOf (10, -1.0f, -1.0f, -1.0f));
        EXPECT_TRUE (history.getColumn (0).filled);
        EXPECT_FALSE (history.getColumn (1).filled);
    }
}

//==============================================================================
struct TimingCase
{
    int order; // the Oversampling choice: 0 is 1x, 5 is 32x
    int blockSize;
};

class LevelHistoryTiming : public ::testing::TestWithParam<TimingCase>
{
};

// A 1 ms burst at -6 dBFS in silence lands in the column of its time, at its peak, whatever the
// oversampling and block size; the history counts exactly the samples played.
TEST_P (LevelHistoryTiming, AOneMillisecondBurstShowsAtItsPeakAndItsTime)
{
    const auto& c = GetParam();
    VelmoraAudioProcessor processor;
    testsupport::setPlain (processor, ids::oversampling, (float) c.order);
    prepare (processor, c.blockSize);

    const auto length = (int) (1.2 * sampleRate);
    const auto burstStart = (int) (0.8 * sampleRate);
    const auto burstLength = (int) (0.001 * sampleRate);
    const auto peak = 0.5;
    std::vector<std::vector<double>> input (2, std::vector<double> ((size_t) length, 0.0));
    for (int i = 0; i < burstLength; ++i)
    {
        input[0][(size_t) (burstStart + i)] = peak * std::sin (juce::MathConstants<double>::pi * (i + 0.5) / burstLength);
        input[1][(size_t) (burstStart + i)] = -input[0][(size_t) (burstStart + i)];
    }
    const auto burstPeak = std::abs (input[0][(size_t) (burstStart + burstLength / 2)]);

    LevelHistory history;
    history.setSampleRate (sampleRate);
    history.setSeconds (2);
    play (processor, input, c.blockSize, [&]
          { drainInto (processor.meterSource, history); });

    EXPECT_EQ (processor.meterSource.getNumDropped(), 0u);
    // All but the blocks of a last span shorter than the minimum.
    const auto minimumSpan = (int) std::ceil (VelmoraAudioProcessor::minimumMeterSpanSeconds * sampleRate);
    const auto counted = history.getNumSamples();
    ASSERT_LE (counted, length);
    ASSERT_GT (counted, length - minimumSpan);

    // The burst's columns: where its input peak shows.
    const auto span = history.getSamplesPerColumn();
    std::vector<int> loudAges;
    for (int age = 0; age < LevelHistory::numColumns; ++age)
        if (history.getColumn (age).inputPeaks[0] > -60.0f)
            loudAges.push_back (age);

    ASSERT_FALSE (loudAges.empty()) << "the burst does not show";
    // The burst may straddle two records: a column of the other one holds only its flank.
    for (int channel = 0; channel < 2; ++channel)
    {
        auto loudest = MeterRecord::silentPeakDb;
        for (const auto age : loudAges)
            loudest = std::max (loudest, history.getColumn (age).inputPeaks[(size_t) channel]);
        EXPECT_NEAR (loudest, 20.0 * std::log10 (burstPeak), 0.01);
    }

    // A record covers a block, or the minimum span of merged blocks: the burst may spread over
    // the columns of that record, and no further.
    const auto recordSpan = std::max (c.blockSize, minimumSpan);
    const auto ageOf = [&] (int sample)
    { return (int) ((double) (counted - 1) / span) - (int) ((double) sample / span); };
    const auto slack = (int) std::ceil (recordSpan / span) + 1;
    EXPECT_LE (loudAges.front(), ageOf (burstStart + burstLength - 1)) << "later than the burst";
    EXPECT_GE (loudAges.front(), ageOf (burstStart + burstLength - 1) - slack);
    EXPECT_GE (loudAges.back(), ageOf (burstStart));
    EXPECT_LE (loudAges.back(), ageOf (burstStart) + slack) << "earlier than the burst";

    // The output burst shows too, after the latency.
    auto loudestOutput = MeterRecord::silentPeakDb;
    for (int age = 0; age < LevelHistory::numColumns; ++age)
        loudestOutput = std::max (loudestOutput, history.getColumn (age).outputPeaks[0]);
    EXPECT_GT (loudestOutput, -20.0f);
}

INSTANTIATE_TEST_SUITE_P (
    OrdersAndBlocks,
    LevelHistoryTiming,
    ::testing::Values (TimingCase{ 0, 1 }, TimingCase{ 0, 37 }, TimingCase{ 0, 4096 }, TimingCase{ 5, 1 }, TimingCase{ 5, 37 }, TimingCase{ 5, 4096 }),
    [] (const auto& paramInfo)
    { return std::string (paramInfo.param.order == 0 ? "1x" : "32x") + "Block" + std::to_string (paramInfo.param.blockSize); });

//==============================================================================
// A reader on another thread, as the window's, gets every sample's record while the audio plays
// in blocks of changing length: the history it builds counts every sample and holds the
// loudest peak and the largest reduction.
TEST (MeterSpans, AReaderOnAnotherThreadGetsEverySamplesRecord)
{
    VelmoraAudioProcessor processor;
    testsupport::setPlain (processor, testsupport::curves::hardKneeAt20dB());
    prepare (processor, 4096);
    processor.meterSource.discardQueued();

    LevelHistory history;
    history.setSampleRate (sampleRate);
    history.setSeconds (10);
    std::atomic<bool> producing{ true };

    std::thread reader ([&]
                        {
                            for (;;)
                            {
                                const auto more = producing.load();
                                drainInto (processor.meterSource, history);
                                if (!more)
                                    break;
                                std::this_thread::yield();
                            } });

    const std::vector<int> lengths{ 512, 1, 37, 300, 5, 96, 4096 };
    juce::MidiBuffer midi;
    std::int64_t played = 0;
    auto loudest = 0.0;
    auto lowestGain = 0.0f;

    // Ends on the longest block, which leaves no part-filled record behind.
    for (int b = 0; played < (std::int64_t) (4.0 * sampleRate) || b % (int) lengths.size() != 0; ++b)
    {
        const auto n = lengths[(size_t) b % lengths.size()];
        juce::AudioBuffer<double> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            const auto value = 0.9 * std::sin (0.0007 * (double) (played + i)) * std::sin (0.00001 * (double) (played + i));
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, 0.5 * value);
            loudest = std::max (loudest, std::abs (value));
        }
        processor.processBlock (buffer, midi);
        lowestGain = std::min (lowestGain, processor.gainMeterValues[0].load());
        played += n;
    }

    producing = false;
    reader.join();

    EXPECT_EQ (processor.meterSource.getNumDropped(), 0u);
    EXPECT_EQ (history.getNumSamples(), played);

    auto loudestSeen = MeterRecord::silentPeakDb;
    auto lowestSeen = 0.0f;
    for (int age = 0; age < LevelHistory::numColumns; ++age)
    {
        loudestSeen = std::max (loudestSeen, history.getColumn (age).inputPeaks[0]);
        lowestSeen = std::min (lowestSeen, history.getColumn (age).lowestGains[0]);
    }

    EXPECT_NEAR (loudestSeen, 20.0 * std::log10 (loudest), 1.0e-4);
    ASSERT_LT (lowestGain, -3.0f) << "the signal should be compressed";
    EXPECT_EQ (lowestSeen, lowestGain);
}

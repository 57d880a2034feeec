/*
 * Tests a buffer that keeps channels as separate runs of samples and offers a table of channel
 * pointers next to operator[]. The tests fill it with values that identify channel and sample,
 * change its length or channel count, and then check that kept samples survive, exposed ones are
 * zero and the pointers match the storage. Growth past the capacity may move the samples, so
 * pointers taken earlier are compared just for changes within it.
 */
#include <bristo/ScalarBuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using Buffer = bristo::ScalarBuffer<double>;

// Null would pass this check, which is why expectConsistentPointers tests for it separately.
bool isAligned64 (const void* p) { return reinterpret_cast<std::uintptr_t> (p) % 64 == 0; }

// Sample s of channel c becomes base + 100 * c + s. The tests pass base 1, so no filled value is
// zero and a leftover cannot be mistaken for cleared memory.
void fill (Buffer& buffer, double base)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            buffer[c][s] = base + 100.0 * c + s;
}

// Covers the half-open range from..to - 1. A failing ASSERT leaves this function at the first
// nonzero sample, but the calling test goes on.
void expectZeros (const Buffer& buffer, int channel, int from, int to)
{
    for (int s = from; s < to; ++s)
        ASSERT_EQ (buffer[channel][s], 0.0) << "channel " << channel << ", sample " << s;
}

// The pointer table must agree with operator[] and point at aligned storage.
void expectConsistentPointers (const Buffer& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        EXPECT_EQ (buffer.get()[c], buffer[c]) << "channel " << c;
        if (buffer.getNumSamples() > 0)
        {
            EXPECT_NE (buffer[c], nullptr) << "channel " << c;
            EXPECT_TRUE (isAligned64 (buffer[c])) << "channel " << c;
        }
    }
}

TEST (ScalarBuffer, DefaultsAreTwoZeroedChannelsOf256Samples)
{
    const Buffer buffer;
    EXPECT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getNumSamples(), 256);
    EXPECT_EQ (buffer.getCapacity(), 256);
    expectZeros (buffer, 0, 0, 256);
    expectZeros (buffer, 1, 0, 256);
    expectConsistentPointers (buffer);
}

TEST (ScalarBuffer, ZeroSamplesGiveNullPointersAndRegrowingGivesZeros)
{
    Buffer buffer (3, 16);
    fill (buffer, 1.0);

    buffer.setNumSamples (0);
    EXPECT_EQ (buffer.getNumSamples(), 0);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ (buffer[c], nullptr) << "channel " << c;
        EXPECT_EQ (buffer.get()[c], nullptr) << "channel " << c;
    }

    // The buffer held nonzero values before its length went to 0, so these five samples must be
    // cleared, not recovered.
    buffer.setNumSamples (5);
    expectConsistentPointers (buffer);
    for (int c = 0; c < 3; ++c)
        expectZeros (buffer, c, 0, 5);
}

TEST (ScalarBuffer, ResizingWithinTheCapacityNeitherAllocatesNorRevivesOldValues)
{
    Buffer buffer (2, 512);
    fill (buffer, 1.0);
    const double* storage[2] = { buffer[0], buffer[1] };

    buffer.setNumSamples (100);
    EXPECT_EQ (buffer.getCapacity(), 512);
    EXPECT_EQ (buffer[0], storage[0]);
    EXPECT_EQ (buffer[1], storage[1]);

    // Samples 100 to 511 still had the fill pattern before the shrink; growing back in the same
    // storage has to zero them.
    buffer.setNumSamples (512);
    EXPECT_EQ (buffer[0], storage[0]);
    EXPECT_EQ (buffer[1], storage[1]);
    for (int c = 0; c < 2; ++c)
    {
        for (int s = 0; s < 100; ++s)
            ASSERT_EQ (buffer[c][s], 1.0 + 100.0 * c + s) << "kept sample " << s;
        expectZeros (buffer, c, 100, 512);
    }
}

TEST (ScalarBuffer, GrowthBeyondTheCapacityRefreshesThePointers)
{
    Buffer buffer (2, 8);
    fill (buffer, 1.0);

    buffer.setNumSamples (10000);
    EXPECT_EQ (buffer.getCapacity(), 10000);
    EXPECT_EQ (buffer.getNumSamples(), 10000);
    // If the storage moved and the table was not rebuilt, the two views of a channel would differ
    // here.
    expectConsistentPointers (buffer);
    for (int c = 0; c < 2; ++c)
    {
        for (int s = 0; s < 8; ++s)
            ASSERT_EQ (buffer[c][s], 1.0 + 100.0 * c + s);
        expectZeros (buffer, c, 8, 10000);
    }
}

TEST (ScalarBuffer, AddedChannelsAreZeroedAndGetTheReservedRoom)
{
    Buffer buffer (2, 128);
    fill (buffer, 1.0);

    buffer.setNumChannels (3);
    EXPECT_EQ (buffer.getNumChannels(), 3);
    expectConsistentPointers (buffer);
    expectZeros (buffer, 2, 0, 128);
    // The last sample of an old channel, 228, shows that adding a channel left the others intact.
    EXPECT_EQ (buffer[1][127], 1.0 + 100.0 + 127);

    // The new channel can be resized up to the capacity from the same storage.
    const double* added = buffer[2];
    buffer.setNumSamples (buffer.getCapacity());
    EXPECT_EQ (buffer[2], added);
}

TEST (ScalarBuffer, FewerChannelsShortenThePointerTable)
{
    Buffer buffer (4, 8);
    fill (buffer, 1.0);
    buffer.setNumChannels (1);
    EXPECT_EQ (buffer.getNumChannels(), 1);
    EXPECT_EQ (buffer.getNumSamples(), 8);
    EXPECT_EQ (buffer[0][7], 8.0);
    expectConsistentPointers (buffer);
}

TEST (ScalarBuffer, DiscardingContentZeroesTheKeptSamples)
{
    Buffer buffer (2, 16);
    fill (buffer, 1.0);
    // Passing false drops the content: even the 12 samples within the new length are cleared,
    // which the default would keep.
    buffer.setNumSamples (12, false);
    EXPECT_EQ (buffer.getNumSamples(), 12);
    expectZeros (buffer, 0, 0, 12);
    expectZeros (buffer, 1, 0, 12);
}

} // namespace

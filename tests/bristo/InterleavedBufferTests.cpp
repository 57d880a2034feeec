/*
 * Tests a buffer that stores channels in pairs, with channel 2i in lane 0 and channel 2i + 1 in
 * lane 1 of buffer i. Data goes in from per-channel arrays through interleave and comes back
 * through deinterleave, and the tests inspect the lanes in between. Others change channel count,
 * length and capacity and check what survives: kept samples stay, newly exposed ones read as zero,
 * and storage stays put within the capacity. Input values identify their channel and sample, so a
 * swapped lane or shifted index shows as a wrong number.
 */
#include <bristo/InterleavedBuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using Buffer = bristo::InterleavedBuffer<double>;

// A null pointer counts as aligned here, since 0 % 64 is 0.
bool isAligned64 (const void* p) { return reinterpret_cast<std::uintptr_t> (p) % 64 == 0; }

/** Per-channel arrays with a distinct value for every channel and sample. */
struct Channels
{
    // Sample s of channel c becomes base + 100 * (c + 1) + s, so with base 0 channel 2, sample 3
    // holds 303. Values stay distinct for up to 100 samples per channel, and a different base
    // tells one data set from another.
    Channels (int numChannels, int numSamples, double base = 0.0)
        : data (static_cast<std::size_t> (numChannels), std::vector<double> (static_cast<std::size_t> (numSamples)))
    {
        for (int c = 0; c < numChannels; ++c)
            for (int s = 0; s < numSamples; ++s)
                at (c, s) = base + 100.0 * (c + 1) + s;
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    double& at (int channel, int sample) { return data[(std::size_t) channel][(std::size_t) sample]; }
    double at (int channel, int sample) const { return data[(std::size_t) channel][(std::size_t) sample]; }

    std::vector<std::vector<double>> data;
    // These point into data, so a channel must not be resized, nor the object copied, while they
    // are in use: a copy would still point at the original's arrays.
    std::vector<double*> pointers;
};

TEST (InterleavedBuffer, DefaultsAreTwoZeroedChannelsOf256Samples)
{
    const Buffer buffer;
    EXPECT_EQ (buffer.getNumChannels(), 2);
    EXPECT_EQ (buffer.getNumSamples(), 256);
    EXPECT_EQ (buffer.getCapacity(), 256);
    ASSERT_EQ (buffer.getNumBuffers2(), 1);
    ASSERT_EQ (buffer.getBuffer2 (0).getNumSamples(), 256);
    // 256 samples of two lanes make 512 doubles, which get() exposes as one flat array.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getBuffer2 (0).get()[i], 0.0) << "element " << i;
}

TEST (InterleavedBuffer, ChannelsArePairedIntoCeilHalfTwoLaneBuffers)
{
    for (int c : { 0, 1, 2, 3, 4, 7 })
    {
        SCOPED_TRACE (c);
        Buffer buffer (c, 10);
        EXPECT_EQ (buffer.getNumChannels(), c);
        // Rounded up: 3 channels need 2 buffers, and 0 channels need none.
        EXPECT_EQ (buffer.getNumBuffers2(), (c + 1) / 2);
        for (int i = 0; i < buffer.getNumBuffers2(); ++i)
        {
            EXPECT_EQ (buffer.getBuffer2 (i).getNumSamples(), 10);
            EXPECT_TRUE (isAligned64 (buffer.getBuffer2 (i).get()));
        }
    }
}

TEST (InterleavedBuffer, InterleavePutsChannelPairsIntoLanes)
{
    Buffer buffer;
    const Channels in (4, 5);
    // The default buffer has 2 channels and 256 samples, so interleave itself has to add a buffer
    // and set the length to 5.
    ASSERT_TRUE (buffer.interleave (in.pointers.data(), 4, 5));
    ASSERT_EQ (buffer.getNumBuffers2(), 2);
    EXPECT_EQ (buffer.getNumSamples(), 5);
    for (int i = 0; i < 2; ++i)
    {
        for (int s = 0; s < 5; ++s)
        {
            // Buffer 1 carries channels 2 and 3, so at sample 4 its lanes must read 304 and 404.
            EXPECT_EQ (buffer.getBuffer2 (i)[s][0], in.at (2 * i, s));
            EXPECT_EQ (buffer.getBuffer2 (i)[s][1], in.at (2 * i + 1, s));
        }
    }
}

TEST (InterleavedBuffer, OddChannelCountLeavesZeroInTheUnusedLane)
{
    // A 4-channel interleave first leaves nonzero values behind in lane 1 of buffer 1.
    Buffer buffer;
    const Channels previous (4, 4, 0.5);
    ASSERT_TRUE (buffer.interleave (previous.pointers.data(), 4, 4));

    const Channels in (3, 4);
    EXPECT_TRUE (buffer.interleave (in.pointers.data(), 3, 4));
    ASSERT_EQ (buffer.getNumBuffers2(), 2);
    for (int s = 0; s < 4; ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (buffer.getBuffer2 (0)[s][0], in.at (0, s));
        EXPECT_EQ (buffer.getBuffer2 (0)[s][1], in.at (1, s));
        EXPECT_EQ (buffer.getBuffer2 (1)[s][0], in.at (2, s));
        // This lane held 400.5 and up after the first call, so the zero has to come from the
        // second interleave and not from construction.
        EXPECT_EQ (buffer.getBuffer2 (1)[s][1], 0.0);
    }
}

TEST (InterleavedBuffer, InterleavingFewerChannelsLeavesTheExtraBufferUntouched)
{
    Buffer buffer (4, 6);
    const Channels four (4, 6, 0.25);
    ASSERT_TRUE (buffer.interleave (four.pointers.data(), 4, 6));

    const Channels two (2, 6);
    EXPECT_TRUE (buffer.interleave (two.pointers.data(), 2, 6));
    // interleave raises the channel count when it is given more but does not lower it, so buffer 1
    // still holds channels 2 and 3 of the first call.
    EXPECT_EQ (buffer.getNumChannels(), 4);
    ASSERT_EQ (buffer.getNumBuffers2(), 2);
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ (buffer.getBuffer2 (0)[s][0], two.at (0, s));
        EXPECT_EQ (buffer.getBuffer2 (0)[s][1], two.at (1, s));
        EXPECT_EQ (buffer.getBuffer2 (1)[s][0], four.at (2, s));
        EXPECT_EQ (buffer.getBuffer2 (1)[s][1], four.at (3, s));
    }
}

TEST (InterleavedBuffer, InterleaveAddsChannelsWhenGivenMore)
{
    Buffer buffer (1, 8);
    const Channels in (5, 3);
    EXPECT_TRUE (buffer.interleave (in.pointers.data(), 5, 3));
    EXPECT_EQ (buffer.getNumChannels(), 5);
    ASSERT_EQ (buffer.getNumBuffers2(), 3);
    // Channel 4 has no partner: lane 0 holds 500 + 2 = 502 and lane 1 must be zero.
    EXPECT_EQ (buffer.getBuffer2 (2)[2][0], in.at (4, 2));
    EXPECT_EQ (buffer.getBuffer2 (2)[2][1], 0.0);
}

TEST (InterleavedBuffer, InterleaveOfZeroChannelsReturnsFalseAndCopiesNothing)
{
    Buffer buffer (2, 4);
    const Channels before (2, 4, 0.5);
    ASSERT_TRUE (buffer.interleave (before.pointers.data(), 2, 4));

    // With zero channels there is no pointer to read, so null is passed as the source. The loop
    // below then proves that the earlier content survived the call.
    EXPECT_FALSE (buffer.interleave (nullptr, 0, 4));
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ (buffer.getBuffer2 (0)[s][0], before.at (0, s));
        EXPECT_EQ (buffer.getBuffer2 (0)[s][1], before.at (1, s));
    }

    // Zero channels give false even when the buffer has none itself.
    Buffer empty (0, 4);
    EXPECT_FALSE (empty.interleave (nullptr, 0, 4));
}

TEST (InterleavedBuffer, DeinterleaveRefusesRequestsBeyondTheContentAndWritesNothing)
{
    Buffer buffer (2, 4);
    const Channels in (2, 4);
    ASSERT_TRUE (buffer.interleave (in.pointers.data(), 2, 4));

    struct Request
    {
        int channels;
        int samples;
    };
    // The content is 2 channels by 4 samples. The first two requests exceed it by one channel and
    // by one sample; the third asks for no channels, which is refused as well.
    for (const Request r : { Request{ 3, 4 }, Request{ 2, 5 }, Request{ 0, 4 } })
    {
        SCOPED_TRACE (std::to_string (r.channels) + " channels, " + std::to_string (r.samples) + " samples");
        // Sized for the largest request in both directions, so a write that should not happen
        // lands inside the arrays and shows in the comparison.
        Channels out (3, 5, -1000.0);
        const Channels untouched (3, 5, -1000.0);
        EXPECT_FALSE (buffer.deinterleave (out.pointers.data(), r.channels, r.samples));
        EXPECT_EQ (out.data, untouched.data);
    }
}

TEST (InterleavedBuffer, DeinterleaveReadsBackFewerChannelsAndSamples)
{
    Buffer buffer;
    const Channels in (4, 6);
    ASSERT_TRUE (buffer.interleave (in.pointers.data(), 4, 6));

    Channels out (3, 6, -1000.0);
    // Three channels end in the middle of a pair: lane 0 of buffer 1 is wanted, lane 1 is not, and
    // there is no fourth pointer to write it to.
    EXPECT_TRUE (buffer.deinterleave (out.pointers.data(), 3, 4));
    for (int c = 0; c < 3; ++c)
    {
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ (out.at (c, s), in.at (c, s));
        // Beyond the four requested samples the fill pattern must remain, for example -1000 + 200
        // + 5 = -795 in channel 1, sample 5.
        for (int s = 4; s < 6; ++s)
            EXPECT_EQ (out.at (c, s), -1000.0 + 100.0 * (c + 1) + s) << "written beyond the request";
    }
}

TEST (InterleavedBuffer, RoundTripReproducesTheInputBitForBit)
{
    for (int c : { 1, 2, 3, 4, 5 })
    {
        SCOPED_TRACE (c);
        Channels in (c, 7);
        // These values need the bytewise comparison below: -0.0 equals 0.0 under ==, and NaN does
        // not equal itself. 5e-324 is the smallest subnormal and would become zero if it were
        // flushed. With one channel the three still sit in different samples: 0, 5 and 6.
        in.at (0, 0) = -0.0;
        in.at (c - 1, 6) = std::nan ("");
        in.at (c - 1, 5) = 5e-324;

        Buffer buffer;
        ASSERT_TRUE (buffer.interleave (in.pointers.data(), c, 7));
        Channels out (c, 7, -1000.0);
        ASSERT_TRUE (buffer.deinterleave (out.pointers.data(), c, 7));
        for (int ch = 0; ch < c; ++ch)
            EXPECT_EQ (std::memcmp (in.data[(std::size_t) ch].data(), out.data[(std::size_t) ch].data(), 7 * sizeof (double)), 0) << "channel " << ch;
    }
}

TEST (InterleavedBuffer, ReserveRaisesOnlyTheCapacity)
{
    Buffer buffer (2, 64);
    buffer.reserve (512);
    EXPECT_EQ (buffer.getCapacity(), 512);
    EXPECT_EQ (buffer.getNumSamples(), 64);
    EXPECT_EQ (buffer.getBuffer2 (0).getNumSamples(), 64);

    // A smaller request must not shrink the capacity.
    buffer.reserve (100);
    EXPECT_EQ (buffer.getCapacity(), 512);
    EXPECT_EQ (buffer.getNumSamples(), 64);

    // Growing past the reserve raises the capacity to exactly the new length, with no extra
    // headroom.
    buffer.setNumSamples (700);
    EXPECT_EQ (buffer.getCapacity(), 700);
    EXPECT_EQ (buffer.getNumSamples(), 700);
}

TEST (InterleavedBuffer, ResizingWithinTheCapacityKeepsEveryBuffersStorage)
{
    Buffer buffer (2, 32);
    buffer.reserve (1024);

    // Channels added after the reserve get the room too.
    buffer.setNumChannels (6);
    ASSERT_EQ (buffer.getNumBuffers2(), 3);
    // The addresses are taken at length 32, well below the reserved 1024, and serve as the
    // reference for each later resize.
    std::vector<const double*> storage;
    for (int i = 0; i < 3; ++i)
        storage.push_back (buffer.getBuffer2 (i).get());

    // The lengths go to the full capacity, down to zero and up again. At 0 the address is left
    // open, but 513 must bring back the recorded one, so passing through zero may not give up the
    // storage.
    for (int n : { 1024, 1, 0, 513 })
    {
        SCOPED_TRACE (n);
        buffer.setNumSamples (n);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (buffer.getBuffer2 (i).getNumSamples(), n);
            if (n > 0)
            {
                EXPECT_EQ (buffer.getBuffer2 (i).get(), storage[(std::size_t) i]) << "buffer " << i;
            }
        }
    }
}

TEST (InterleavedBuffer, GrowthAfterShrinkingIsZeroFilled)
{
    Buffer buffer (2, 8);
    const Channels in (2, 8, 0.5);
    ASSERT_TRUE (buffer.interleave (in.pointers.data(), 2, 8));

    // Samples 3 to 7 held nonzero input before the shrink, so growing back has to clear them.
    // Sample 2 was inside the length throughout and must keep its value.
    buffer.setNumSamples (3);
    buffer.setNumSamples (8);
    for (int s = 3; s < 8; ++s)
    {
        EXPECT_EQ (buffer.getBuffer2 (0)[s][0], 0.0) << "sample " << s;
        EXPECT_EQ (buffer.getBuffer2 (0)[s][1], 0.0) << "sample " << s;
    }
    EXPECT_EQ (buffer.getBuffer2 (0)[2][1], in.at (1, 2));
}

TEST (InterleavedBuffer, GrowthBeyondTheCapacityMovesDataAlongAndStaysAligned)
{
    Buffer buffer (3, 16);
    const Channels in (3, 16);
    ASSERT_TRUE (buffer.interleave (in.pointers.data(), 3, 16));

    // 5000 samples go far beyond the 16 the buffer was made with, so the content has to follow
    // into larger storage that is aligned again.
    buffer.setNumSamples (5000);
    for (int i = 0; i < buffer.getNumBuffers2(); ++i)
        EXPECT_TRUE (isAligned64 (buffer.getBuffer2 (i).get())) << "buffer " << i;
    // The last old sample, 300 + 15 = 315, must have survived, and the last new one must be zero.
    EXPECT_EQ (buffer.getBuffer2 (1)[15][0], in.at (2, 15));
    EXPECT_EQ (buffer.getBuffer2 (1)[4999][0], 0.0);
}

TEST (InterleavedBuffer, FewerChannelsDropTheSurplusBuffers)
{
    Buffer buffer (6, 4);
    buffer.setNumChannels (3);
    EXPECT_EQ (buffer.getNumChannels(), 3);
    // Three channels still need two buffers, the second one half used, and dropping channels
    // leaves the length alone.
    ASSERT_EQ (buffer.getNumBuffers2(), 2);
    EXPECT_EQ (buffer.getBuffer2 (1).getNumSamples(), 4);
}

} // namespace

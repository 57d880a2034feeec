#include "FloatWavWriter.h"

#include <gtest/gtest.h>

namespace
{
juce::uint32 readUint32 (const juce::MemoryBlock& bytes, size_t offset)
{
    return (juce::uint32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset);
}

juce::uint64 readUint64 (const juce::MemoryBlock& bytes, size_t offset)
{
    return juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (bytes.getData()) + offset);
}

juce::String readId (const juce::MemoryBlock& bytes, size_t offset)
{
    return juce::String (static_cast<const char*> (bytes.getData()) + offset, 4);
}

// Beyond 4 GiB the 32-bit size fields cannot hold the sizes: they say 0xFFFFFFFF and the real
// sizes go into a ds64 chunk right after "WAVE".
TEST (FloatWavWriter, LongRendersGetAnRf64HeaderWithTheSizesInDs64)
{
    struct Case
    {
        juce::int64 numFrames;
        bool rf64;
    };

    // 536870905 stereo float frames are the most whose RIFF size still fits 32 bits.
    const juce::uint64 headerAfterRiffSize = 4 + 26 + 12 + 8;
    const auto largestPlain = (juce::int64) ((0xffffffffull - headerAfterRiffSize) / 8);

    for (const auto& testCase : { Case{ 0, false }, Case{ largestPlain, false }, Case{ largestPlain + 1, true }, Case{ 3'000'000'000LL, true } })
    {
        SCOPED_TRACE (testCase.numFrames);
        const auto header = FloatWavWriter::makeHeader (96000.0, 2, testCase.numFrames);
        const auto dataSize = (juce::uint64) testCase.numFrames * 8;

        if (!testCase.rf64)
        {
            ASSERT_EQ (header.getSize(), 58u);
            EXPECT_EQ (readId (header, 0), "RIFF");
            EXPECT_EQ (readUint32 (header, 4), headerAfterRiffSize + dataSize);
            EXPECT_EQ (readUint32 (header, 54), dataSize);
            continue;
        }

        // RF64, ds64 (28 bytes: RIFF size, data size, frame count, no table), fmt as before and
        // no fact chunk, since ds64 holds the frame count.
        ASSERT_EQ (header.getSize(), 58u + 36u - 12u);
        EXPECT_EQ (readId (header, 0), "RF64");
        EXPECT_EQ (readUint32 (header, 4), 0xffffffffu);
        EXPECT_EQ (readId (header, 8), "WAVE");
        EXPECT_EQ (readId (header, 12), "ds64");
        EXPECT_EQ (readUint32 (header, 16), 28u);
        EXPECT_EQ (readUint64 (header, 20), headerAfterRiffSize + 36 - 12 + dataSize);
        EXPECT_EQ (readUint64 (header, 28), dataSize);
        EXPECT_EQ (readUint64 (header, 36), (juce::uint64) testCase.numFrames);
        EXPECT_EQ (readUint32 (header, 44), 0u);
        EXPECT_EQ (readId (header, 48), "fmt ");
        EXPECT_EQ (readUint32 (header, 52), 18u);
        EXPECT_EQ (readUint32 (header, 56), 0x00020003u); // IEEE float, 2 channels
        EXPECT_EQ (readId (header, 74), "data");
        EXPECT_EQ (readUint32 (header, 78), 0xffffffffu);
    }
}

// The header is final before the first sample, so frames beyond it must be refused, and a
// short render must show as incomplete.
TEST (FloatWavWriter, WritesExactlyTheAnnouncedFramesAfterTheHeader)
{
    auto* stream = new juce::MemoryOutputStream();
    FloatWavWriter writer (stream, 48000.0, 2, 3);
    juce::AudioBuffer<float> samples (2, 3);

    for (int i = 0; i < 3; ++i)
    {
        samples.setSample (0, i, 0.25f * (float) (i + 1));
        samples.setSample (1, i, -0.5f * (float) (i + 1));
    }

    EXPECT_TRUE (writer.writeFromAudioSampleBuffer (samples, 0, 2));
    EXPECT_FALSE (writer.isComplete());
    EXPECT_FALSE (writer.writeFromAudioSampleBuffer (samples, 0, 2)) << "one frame more than announced";
    EXPECT_TRUE (writer.writeFromAudioSampleBuffer (samples, 2, 1));
    EXPECT_TRUE (writer.isComplete());

    // Interleaved little-endian floats, bit for bit.
    ASSERT_EQ (stream->getDataSize(), 58u + 3 * 8);
    const auto* data = static_cast<const char*> (stream->getData()) + 58;

    for (int i = 0; i < 3; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto bits = juce::ByteOrder::littleEndianInt (data + 4 * (2 * i + channel));
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            EXPECT_EQ (value, samples.getSample (channel, i)) << "frame " << i << " channel " << channel;
        }
}
} // namespace

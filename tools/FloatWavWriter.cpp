#include "FloatWavWriter.h"

namespace
{
constexpr juce::uint16 waveFormatIeeeFloat = 3;
constexpr juce::uint32 bytesPerSample = 4;

// The 32-bit fields of a plain RIFF file cannot hold more than this.
constexpr juce::uint64 maxRiffSize = 0xffffffffu;

// Sizes of the chunk bodies: fmt with its cbSize field, fact, and ds64 without a table.
constexpr juce::uint32 fmtSize = 18;
constexpr juce::uint32 factSize = 4;
constexpr juce::uint32 ds64Size = 28;

void writeId (juce::MemoryOutputStream& out, const char* id)
{
    out.write (id, 4);
}
} // namespace

juce::MemoryBlock FloatWavWriter::makeHeader (double headerSampleRate, unsigned int headerNumChannels, juce::int64 numFrames)
{
    const auto rate = (juce::uint32) juce::jlimit (0.0, 4294967295.0, headerSampleRate);
    const auto blockAlign = (juce::uint16) (headerNumChannels * bytesPerSample);
    const auto dataSize = (juce::uint64) numFrames * blockAlign;

    // Everything after "RIFF" and its size: "WAVE", the chunks and the samples.
    const auto plainRiffSize = 4 + (8 + fmtSize) + (8 + factSize) + 8 + dataSize;
    const auto isRf64 = plainRiffSize > maxRiffSize;

    juce::MemoryOutputStream out;
    writeId (out, isRf64 ? "RF64" : "RIFF");
    out.writeInt ((int) (isRf64 ? maxRiffSize : plainRiffSize));
    writeId (out, "WAVE");

    if (isRf64)
    {
        writeId (out, "ds64");
        out.writeInt ((int) ds64Size);
        out.writeInt64 ((juce::int64) (plainRiffSize - (8 + factSize) + 8 + ds64Size));
        out.writeInt64 ((juce::int64) dataSize);
        out.writeInt64 (numFrames);
        out.writeInt (0); // no table of other chunk sizes
    }

    writeId (out, "fmt ");
    out.writeInt ((int) fmtSize);
    out.writeShort ((short) waveFormatIeeeFloat);
    out.writeShort ((short) headerNumChannels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * blockAlign)); // bytes per second
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) (8 * bytesPerSample));
    out.writeShort (0); // cbSize: no extension follows

    // RF64 counts the frames in ds64; its readers (libsndfile) do not expect a fact chunk.
    if (!isRf64)
    {
        writeId (out, "fact");
        out.writeInt ((int) factSize);
        out.writeInt ((int) numFrames);
    }

    writeId (out, "data");
    out.writeInt ((int) (isRf64 ? maxRiffSize : dataSize));

    return out.getMemoryBlock();
}

FloatWavWriter::FloatWavWriter (juce::OutputStream* streamToOwn, double rate, unsigned int channels, juce::int64 numFrames)
    : juce::AudioFormatWriter (streamToOwn, "WAV file", rate, channels, 8 * bytesPerSample)
    , framesAnnounced (numFrames)
{
    usesFloatingPointData = true;
    const auto header = makeHeader (rate, channels, numFrames);
    headerWritten = output != nullptr && output->write (header.getData(), header.getSize());
}

bool FloatWavWriter::write (const int** samplesToWrite, int numSamples)
{
    if (!headerWritten || numSamples < 0 || framesWritten + numSamples > framesAnnounced)
        return false;

    const auto channels = (int) numChannels;

    if (numSamples * channels > interleavedCapacity)
    {
        interleavedCapacity = numSamples * channels;
        interleaved.malloc (interleavedCapacity);
    }

    // The base class passes float channels as int pointers in a null-terminated array; a
    // missing channel is silent.
    auto listEnded = false;

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* source = listEnded ? nullptr : reinterpret_cast<const float*> (samplesToWrite[channel]);
        listEnded = source == nullptr;

        for (int i = 0; i < numSamples; ++i)
            interleaved[i * channels + channel] = source != nullptr ? source[i] : 0.0f;
    }

    // Stored little-endian, as WAV requires; a no-op on x86-64.
    for (int i = 0; i < numSamples * channels; ++i)
        interleaved[i] = juce::ByteOrder::swapIfBigEndian (interleaved[i]);

    if (!output->write (interleaved.get(), (size_t) (numSamples * channels) * sizeof (float)))
        return false;

    framesWritten += numSamples;
    return true;
}

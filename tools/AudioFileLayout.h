#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    Where the samples of a WAV (RIFF, RF64) or AIFF (AIFF, AIFC) file are, read from its chunk
    headers, and the WAV format fields. It lets the renderer compare the length that a header
    claims with what the file really holds, and read the WAV encodings that JUCE does not.
*/
struct AudioFileLayout
{
    enum class Container
    {
        wav,
        aiff
    };

    Container container = Container::wav;
    /** Byte offset of the first sample frame. */
    juce::int64 dataOffset = 0;
    /** The size of the sample data chunk as the header gives it. */
    juce::uint64 claimedDataBytes = 0;
    /** AIFF only: the frame count of the "COMM" chunk, which may differ from the data chunk's size. */
    std::optional<juce::int64> claimedFrames;

    // From the WAV "fmt " chunk; formatTag is the sub-format's for WAVE_FORMAT_EXTENSIBLE.
    int formatTag = 0;
    unsigned int numChannels = 0;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
};

/** WAVE_FORMAT_IEEE_FLOAT, in a plain or an extensible "fmt " chunk. */
inline constexpr int waveFormatIeeeFloat = 3;

/** Reads the chunk headers; nothing for other files or when no sample data chunk is found. */
[[nodiscard]] std::optional<AudioFileLayout> readAudioFileLayout (juce::InputStream& stream);

/** The same for a file. */
[[nodiscard]] std::optional<AudioFileLayout> readAudioFileLayout (const juce::File& file);

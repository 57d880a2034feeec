#include "AudioFileLayout.h"

namespace
{
constexpr juce::uint32 waveFormatExtensible = 0xfffe;

bool hasId (const char* id, const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}

bool readId (juce::InputStream& stream, char* id)
{
    return stream.read (id, 4) == 4;
}

std::optional<AudioFileLayout> readWav (juce::InputStream& stream, bool isRf64)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::wav;
    juce::uint64 rf64DataSize = 0;
    auto hasFormat = false;
    char id[4];

    // Chunks are word-aligned: an odd-sized chunk is followed by a pad byte.
    while (readId (stream, id))
    {
        const auto size = (juce::uint32) stream.readInt();
        const auto bodyStart = stream.getPosition();

        if (stream.isExhausted() && !hasId (id, "data"))
            return std::nullopt;

        if (hasId (id, "ds64") && size >= 16)
        {
            stream.readInt64(); // the RIFF size
            rf64DataSize = (juce::uint64) stream.readInt64();
        }
        else if (hasId (id, "fmt ") && size >= 16)
        {
            layout.formatTag = (juce::uint16) stream.readShort();
            layout.numChannels = (juce::uint16) stream.readShort();
            layout.sampleRate = (double) (juce::uint32) stream.readInt();
            stream.skipNextBytes (6); // bytes per second and block alignment
            layout.bitsPerSample = (juce::uint16) stream.readShort();

            // The extensible form names its encoding by a GUID whose first two bytes are the tag.
            if ((juce::uint32) layout.formatTag == waveFormatExtensible && size >= 40)
            {
                stream.skipNextBytes (8); // cbSize, valid bits and channel mask
                layout.formatTag = (juce::uint16) stream.readShort();
            }

            hasFormat = true;
        }
        else if (hasId (id, "data"))
        {
            if (!hasFormat)
                return std::nullopt;

            layout.dataOffset = bodyStart;
            layout.claimedDataBytes = isRf64 && size == 0xffffffffu ? rf64DataSize : size;
            return layout;
        }

        if (!stream.setPosition (bodyStart + size + (size & 1u)))
            return std::nullopt;
    }

    return std::nullopt;
}

std::optional<AudioFileLayout> readAiff (juce::InputStream& stream)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::aiff;
    auto hasSoundData = false;
    char id[4];

    // "COMM" may come before or after "SSND": read on until the end or a size beyond it.
    while (readId (stream, id))
    {
        const auto size = (juce::uint32) stream.readIntBigEndian();
        const auto bodyStart = stream.getPosition();

        if (stream.isExhausted())
            break;

        if (hasId (id, "COMM") && size >= 6)
        {
            stream.skipNextBytes (2); // the channel count
            layout.claimedFrames = (juce::uint32) stream.readIntBigEndian();
        }
        else if (hasId (id, "SSND") && size >= 8)
        {
            // An offset to the first frame and a block size, then the frames.
            const auto offset = (juce::uint32) stream.readIntBigEndian();
            layout.dataOffset = bodyStart + 8 + offset;
            layout.claimedDataBytes = size - 8 >= offset ? size - 8 - offset : 0;
            hasSoundData = true;
        }

        if (!stream.setPosition (bodyStart + size + (size & 1u)))
            break;
    }

    return hasSoundData ? std::optional<AudioFileLayout> (layout) : std::nullopt;
}
} // namespace

std::optional<AudioFileLayout> readAudioFileLayout (juce::InputStream& stream)
{
    char riff[4];
    char form[4];

    if (!readId (stream, riff))
        return std::nullopt;

    stream.readInt(); // the container's size, which a truncated file contradicts anyway

    if (!readId (stream, form))
        return std::nullopt;

    if ((hasId (riff, "RIFF") || hasId (riff, "RF64")) && hasId (form, "WAVE"))
        return readWav (stream, hasId (riff, "RF64"));

    if (hasId (riff, "FORM") && (hasId (form, "AIFF") || hasId (form, "AIFC")))
        return readAiff (stream);

    return std::nullopt;
}

std::optional<AudioFileLayout> readAudioFileLayout (const juce::File& file)
{
    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return std::nullopt;

    return readAudioFileLayout (stream);
}

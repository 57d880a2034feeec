/*
 * Reads interleaved 64-bit float frames from a WAV stream and splits them into channels. open
 * accepts a stream only if its header fits this format; readDoubles then does all the reading, and
 * readSamples calls it with scratch memory and narrows the result to float. Both keep their
 * scratch blocks between calls in members, so one reader must not be used from two threads at
 * once.
 */
#include "Float64WavReader.h"

std::unique_ptr<Float64WavReader> Float64WavReader::open (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    const auto layout = readAudioFileLayout (*stream);

    // The channel count must not be zero, because the constructor divides by it.
    if (!layout.has_value() || layout->container != AudioFileLayout::Container::wav || layout->formatTag != waveFormatIeeeFloat
        || layout->bitsPerSample != 64 || layout->numChannels == 0 || layout->sampleRate <= 0.0)
        return nullptr;

    // The constructor is private, which rules out std::make_unique. The base class deletes the
    // released stream; on the earlier returns the unique_ptr does.
    return std::unique_ptr<Float64WavReader> (new Float64WavReader (stream.release(), *layout));
}

Float64WavReader::Float64WavReader (juce::InputStream* streamToOwn, const AudioFileLayout& layout)
    : juce::AudioFormatReader (streamToOwn, "WAV file")
    , dataOffset (layout.dataOffset)
{
    sampleRate = layout.sampleRate;
    numChannels = layout.numChannels;
    bitsPerSample = 64;
    usesFloatingPointData = true;
    // Eight bytes per sample: 1600 bytes in two channels make 100 frames, and an incomplete last
    // frame is dropped. The length is what the header claims, so the file may end sooner.
    lengthInSamples = (juce::int64) (layout.claimedDataBytes / (8u * numChannels));
}

bool Float64WavReader::readDoubles (double* const* destChannels, int numDestChannels, juce::int64 startSampleInFile, int numSamples)
{
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (destChannels[channel] != nullptr)
            std::fill (destChannels[channel], destChannels[channel] + numSamples, 0.0);

    // Only the frames that lie inside the file's length are read; the rest stays silent.
    const auto first = juce::jlimit ((juce::int64) 0, lengthInSamples, startSampleInFile);
    // Both ends are clamped to the file: with 1000 frames, 256 from 900 gives 900 to 1000, so 100
    // are read. A request for 50 from -10 gives 0 to 40.
    const auto last = juce::jlimit ((juce::int64) 0, lengthInSamples, startSampleInFile + numSamples);
    const auto numToRead = (int) (last - first);

    if (numToRead <= 0)
        return true;

    const auto channels = (int) numChannels;

    // The block only grows, so repeated reads of the same size allocate once.
    if (numToRead * channels > framesCapacity)
    {
        framesCapacity = numToRead * channels;
        frames.malloc (framesCapacity);
    }

    const auto bytesWanted = (int) ((size_t) (numToRead * channels) * sizeof (double));

    if (!input->setPosition (dataOffset + first * channels * (juce::int64) sizeof (double)))
        return false;

    const auto bytesRead = input->read (frames.get(), bytesWanted);

    if (bytesRead < 0)
        return false;

    // A file shorter than its header: what is missing is silent (the caller has been warned).
    if (bytesRead < bytesWanted)
        std::memset (reinterpret_cast<char*> (frames.get()) + bytesRead, 0, (size_t) (bytesWanted - bytesRead));

    // Non-zero only for a start before the file: from -10 the first frame lands at index 10, after
    // ten silent ones.
    const auto offset = (int) (first - startSampleInFile);

    for (int channel = 0; channel < juce::jmin (numDestChannels, channels); ++channel)
    {
        if (auto* dest = destChannels[channel])
        {
            for (int i = 0; i < numToRead; ++i)
            {
                // Stored little-endian; reading the bits through an integer swaps them on a big-endian machine.
                juce::uint64 bits;
                // Frames are interleaved: in stereo, channel 1 of frame 3 is value 3 * 2 + 1 = 7.
                std::memcpy (&bits, frames.get() + i * channels + channel, sizeof (bits));
                bits = juce::ByteOrder::swapIfBigEndian (bits);
                std::memcpy (dest + offset + i, &bits, sizeof (bits));
            }
        }
    }

    return true;
}

bool Float64WavReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples)
{
    // The capacity counts frames per channel and is also the distance between the channels in the
    // block, so a shorter read later leaves their starting points unchanged.
    if (numSamples > channelScratchCapacity)
    {
        channelScratchCapacity = numSamples;
        channelScratch.malloc ((size_t) channelScratchCapacity * numChannels);
    }

    std::vector<double*> channels ((size_t) numChannels);

    for (size_t channel = 0; channel < channels.size(); ++channel)
        channels[channel] = channelScratch.get() + channel * (size_t) channelScratchCapacity;

    // All of the file's channels are read from index 0 of the scratch memory; the caller's offset,
    // missing channels and null pointers are dealt with in the loop below.
    if (!readDoubles (channels.data(), (int) numChannels, startSampleInFile, numSamples))
        return false;

    // The reader interface delivers float samples for a floating-point format.
    for (int channel = 0; channel < numDestChannels; ++channel)
    {
        if (destChannels[channel] == nullptr)
            continue;

        auto* dest = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;

        for (int i = 0; i < numSamples; ++i)
            dest[i] = channel < (int) numChannels ? (float) channels[(size_t) channel][i] : 0.0f;
    }

    return true;
}

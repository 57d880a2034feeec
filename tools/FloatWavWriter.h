#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/**
    Writes 32-bit float WAV in the form that strict readers (sox, libsndfile) take without a
    warning: a WAVE_FORMAT_IEEE_FLOAT "fmt " chunk of 18 bytes (with its empty extension size)
    and the "fact" chunk that every non-PCM WAV must have. The length is given up front, so the
    header is final before the first sample and the stream never seeks: the file can go to a FIFO
    or a device. Beyond 4 GiB the file is RF64, with the sizes in a "ds64" chunk instead.
*/
class FloatWavWriter : public juce::AudioFormatWriter
{
public:
    /** Takes ownership of the stream and writes the header for numFrames frames at once. */
    FloatWavWriter (juce::OutputStream* streamToOwn, double rate, unsigned int channels, juce::int64 numFrames);

    /** The header bytes that precede numFrames frames of float samples. */
    [[nodiscard]] static juce::MemoryBlock makeHeader (double headerSampleRate, unsigned int headerNumChannels, juce::int64 numFrames);

    /** Takes float channels (as int pointers, the base class's convention); false on a write error or past numFrames. */
    bool write (const int** samplesToWrite, int numSamples) override;

    /** True when every announced frame was written and the header was accepted by the stream. */
    [[nodiscard]] bool isComplete() const noexcept { return headerWritten && framesWritten == framesAnnounced; }

private:
    juce::int64 framesAnnounced;
    juce::int64 framesWritten = 0;
    bool headerWritten = false;
    juce::HeapBlock<float> interleaved;
    int interleavedCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FloatWavWriter)
};

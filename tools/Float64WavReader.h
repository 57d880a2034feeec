#pragma once

#include "AudioFileLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    Reads 64-bit float WAV (plain or extensible "fmt " chunk), which JUCE's WAV reader refuses
    and which engineers export. Through the reader interface the samples arrive as float;
    readDoubles hands them over at full precision, which the renderer uses since the processor
    runs in double precision anyway.
*/
class Float64WavReader : public juce::AudioFormatReader
{
public:
    /** A reader when the stream is a 64-bit float WAV, nothing otherwise; takes the stream either way. */
    [[nodiscard]] static std::unique_ptr<Float64WavReader> open (std::unique_ptr<juce::InputStream> stream);

    /**
        Reads numSamples frames from startSampleInFile into numDestChannels channels; frames
        outside the file and channels it lacks are silent. False if the stream fails.
    */
    bool readDoubles (double* const* destChannels, int numDestChannels, juce::int64 startSampleInFile, int numSamples);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override;

private:
    Float64WavReader (juce::InputStream* streamToOwn, const AudioFileLayout& layout);

    juce::int64 dataOffset;
    juce::HeapBlock<double> frames;
    int framesCapacity = 0;
    juce::HeapBlock<double> channelScratch;
    int channelScratchCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Float64WavReader)
};

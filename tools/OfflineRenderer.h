#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>

/**
    Peak and energy of one channel over a whole render. Non-finite samples (which the processor
    treats as silence) are counted and left out, so that one of them cannot make the figures
    infinite.
*/
struct ChannelLevels
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 numNonFinite = 0;

    void add (const float* samples, int numSamples) noexcept;
    void add (const double* samples, int numSamples) noexcept;

    /** Peak in dBFS; minus infinity for silence. */
    [[nodiscard]] double getPeakDb() const;
    /** RMS over the finite ones of numSamples samples in dBFS; minus infinity for silence or no samples. */
    [[nodiscard]] double getRmsDb (juce::int64 numSamples) const;
};

/** What a render saw: its length, the reported latency, levels and gain-meter extremes. */
struct RenderReport
{
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    int blockSize = 0;
    int latencySamples = 0;
    bool midSide = false;
    std::array<ChannelLevels, 2> input;
    std::array<ChannelLevels, 2> output;
    /** Per processing channel, the lowest gain meter value of any block, in dB (at most 0). */
    std::array<float, 2> lowestGain{ 0.0f, 0.0f };
};

/**
    Plays audio through a VelmoraAudioProcessor the way a host bounces a track offline: stereo
    in and out, the side chain enabled only when it is fed, double precision, non-realtime,
    fixed-size blocks (the last one may be shorter). Call everything on the message thread so
    that parameter changes which rebuild objects take effect at once.
*/
class OfflineRenderer
{
public:
    using ProgressCallback = std::function<void (double fractionDone)>;

    /** Negotiates the bus layout and the precision; throws RenderError if they are refused. */
    OfflineRenderer (VelmoraAudioProcessor& processorToDrive, bool withSidechain);

    /**
        Prepares the processor for the input's rate and the block size, renders the whole input
        into the writer and releases the processor. The side chain reader, when given, must match
        the input's rate; past its end the side chain is silent. Calls latencyReported once
        prepared. Throws RenderError when reading or writing fails.
    */
    RenderReport render (juce::AudioFormatReader& input,
                         juce::AudioFormatReader* sidechain,
                         juce::AudioFormatWriter& output,
                         int blockSize,
                         const std::function<void (int latencySamples)>& latencyReported,
                         const ProgressCallback& progress);

private:
    VelmoraAudioProcessor& processor;
    [[maybe_unused]] bool sidechainEnabled; // checked by jassert only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineRenderer)
};

/** The per-channel summary lines printed after a render. */
[[nodiscard]] juce::String formatReport (const RenderReport& report);

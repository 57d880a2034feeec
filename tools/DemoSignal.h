#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    The built-in demo: a few seconds of drum-like bursts (a pitched-down kick and a noise snare)
    over a sustained two-note tone, stereo, peaking below full scale. Rendered when no input
    file is given, so that the compressor can be heard out of the box.
*/
[[nodiscard]] juce::AudioBuffer<float> makeDemoSignal (double sampleRate);

/** The demo's sample rate and length. */
inline constexpr double demoSampleRate = 48000.0;
inline constexpr double demoSeconds = 6.0;

/** Serves an in-memory buffer through the reader interface, so the demo renders like a file. */
[[nodiscard]] std::unique_ptr<juce::AudioFormatReader> makeBufferReader (juce::AudioBuffer<float> buffer, double sampleRate);

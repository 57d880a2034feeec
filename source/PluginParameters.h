#pragma once

#include "SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class VelmoraAudioProcessor;

/** Every automatable parameter, in typed pointers for lock-free reads on the audio thread. The
    processor holds it as VelmoraAudioProcessor::Parameters; it has a header of its own so that
    the window can name the parameters without the processor. */
struct VelmoraParameters
{
    struct GammaEnvParameters
    {
        LinkableParameter<juce::AudioParameterFloat> attack;
        LinkableParameter<juce::AudioParameterFloat> release;
        LinkableParameter<juce::AudioParameterFloat> attackDelay;
        LinkableParameter<juce::AudioParameterFloat> releaseDelay;
        LinkableParameter<juce::AudioParameterChoice> metric;
    };

    struct OversamplingParameters
    {
        juce::AudioParameterChoice* order = nullptr;
        WrappedBoolParameter linearPhase;
    };

    /** The detector's filters, what the output plays while listening to them, and the
        lookahead of the audio against the detector. */
    struct SidechainParameters
    {
        LinkableParameter<juce::AudioParameterChoice> highPassSlope;
        LinkableParameter<juce::AudioParameterFloat> highPassFrequency;
        LinkableParameter<juce::AudioParameterChoice> lowPassSlope;
        LinkableParameter<juce::AudioParameterFloat> lowPassFrequency;
        WrappedBoolParameter listen;
        juce::AudioParameterFloat* lookahead = nullptr;
    };

    /** The gain curve's user knots, and the knots fixed in it; the engine has a knot slot
        for each of them. */
    static constexpr int numKnots = 8;
    static constexpr std::array<SplineParameters::KnotData, 1> fixedKnots{ { { -96.0f, -96.0f, 1.0f, 1.0f } } };

    explicit VelmoraParameters (VelmoraAudioProcessor& processor);
    ~VelmoraParameters();

    juce::AudioParameterBool* midSide = nullptr;
    juce::AudioParameterChoice* topology = nullptr;
    LinkableParameter<juce::AudioParameterFloat> inputGain;
    LinkableParameter<juce::AudioParameterFloat> outputGain;
    LinkableParameter<juce::AudioParameterFloat> wet;
    GammaEnvParameters gammaEnv;
    juce::AudioParameterFloat* stereoLink = nullptr;
    juce::AudioParameterFloat* smoothingTime = nullptr;
    OversamplingParameters oversampling;
    std::unique_ptr<SplineParameters> spline;
    SidechainParameters sidechain;
    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraParameters)
};

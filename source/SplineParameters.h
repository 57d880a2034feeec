#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

/** Parameters in host order, collected before the tree that is to manage them is made. */
struct ParameterList
{
    template <typename... Parameters>
    void add (Parameters&&... parameters)
    {
        (items.emplace_back (std::forward<Parameters> (parameters)), ...);
    }

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> items;
};

/**
    An on/off switch held either by a bool parameter or by a float parameter with range 0 to 1
    and step 1. Read on the audio thread with a single plain load.
*/
struct WrappedBoolParameter
{
    juce::AudioParameterBool* boolParameter = nullptr;
    juce::AudioParameterFloat* floatParameter = nullptr;

    /** Creates the backing parameter, with the ID as its name, and keeps a pointer to it. */
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const juce::String& id,
                                                                 bool defaultValue,
                                                                 bool useBoolParameter);

    [[nodiscard]] bool isOn() const;
};

/** One parameter per channel plus a switch that makes both channels use channel 0's. */
template <class T>
struct LinkableParameter
{
    WrappedBoolParameter linked;
    std::array<T*, 2> channelParameters{ nullptr, nullptr };

    /** The parameter in effect for channel 0 or 1. */
    [[nodiscard]] T* getActive (int channel) const
    {
        return linked.isOn() ? channelParameters[0] : channelParameters[(size_t) channel];
    }
};

/**
    The parameters of the spline gain curve's knots: per knot an enabled and a linked switch and,
    per channel, X, Y, Tangent and Smoothness. Created before the parameter tree and owned by the
    processor afterwards; only the remembered switch states change, on the audio thread.
*/
class SplineParameters
{
public:
    /** A knot that is always part of the curve and is not a parameter. */
    struct KnotData
    {
        float x;
        float y;
        float tangent;
        float smoothness;
    };

    /** The parameters of one knot for one channel. */
    struct KnotParameters
    {
        juce::AudioParameterFloat* x = nullptr;
        juce::AudioParameterFloat* y = nullptr;
        juce::AudioParameterFloat* tangent = nullptr;
        juce::AudioParameterFloat* smoothness = nullptr;
    };

    struct LinkableKnotParameters
    {
        bool wasLinked = false;
        bool wasEnabled = false;
        std::array<KnotParameters, 2> channelKnotParameters;
        WrappedBoolParameter enabled;
        WrappedBoolParameter linked;

        [[nodiscard]] KnotParameters* getActiveParameters (int channel);

        /** getActiveParameters() for a link state read before. */
        [[nodiscard]] KnotParameters* getActiveParameters (int channel, bool isLinked);

        /** True once after each change of the enabled or linked switch. */
        bool needsReset();

        /** needsReset() for switch states read before. */
        bool needsReset (bool isEnabled, bool isLinked);
    };

    /** The most knots a set can have: one bit each in Switches. */
    static constexpr int maxKnots = 32;

    /** Every knot's enabled and linked switch, read at one moment: bit i is knot i. A block
        reads them once and takes both its slot layout and its decision to jump from that one
        reading, so that a switch flipped by the host meanwhile cannot make the two disagree.
    */
    struct Switches
    {
        std::uint32_t enabled = 0;
        std::uint32_t linked = 0;

        [[nodiscard]] bool isEnabled (size_t knot) const noexcept { return ((enabled >> knot) & 1u) != 0; }
        [[nodiscard]] bool isLinked (size_t knot) const noexcept { return ((linked >> knot) & 1u) != 0; }
    };

    SplineParameters (juce::String prefix,
                      ParameterList& layout,
                      int numKnots,
                      juce::NormalisableRange<float> rangeX,
                      juce::NormalisableRange<float> rangeY,
                      juce::NormalisableRange<float> rangeTangent,
                      std::function<bool (int)> isKnotEnabledByDefault,
                      std::vector<KnotData> fixedKnots);

    /** True when a knot's enabled or linked switch changed; reports one knot per call. */
    bool needsReset();

    /** needsReset() against a reading of the switches instead of the parameters. */
    bool needsReset (const Switches& switches);

    /** Reads every knot's enabled and linked switch. */
    [[nodiscard]] Switches readSwitches() const;

    /** Fixed knots plus enabled knots. */
    [[nodiscard]] int getNumActiveKnots() const;

    std::vector<LinkableKnotParameters> knotParameters;
    std::vector<KnotData> fixedKnots;
    juce::NormalisableRange<float> rangeX;
    juce::NormalisableRange<float> rangeY;
    juce::NormalisableRange<float> rangeTangent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineParameters)
};

#pragma once

#include <juce_core/juce_core.h>

/**
    The plug-in's parameter IDs, for tests that set or read parameters by ID. The test of the
    parameter set itself checks the IDs against their literal spelling; everything else takes
    them from here.
*/
namespace testsupport::ids
{

inline const juce::String midSide{ "Mid-Side" };
inline const juce::String smoothingTime{ "Smoothing-Time" };
inline const juce::String topology{ "Topology" };
inline const juce::String oversampling{ "Oversampling" };
inline const juce::String linearPhase{ "Linear-Phase-Oversampling" };
inline const juce::String stereoLink{ "Stereo-Link" };

/** Bases of the per-channel parameters, which are named by channel() and linkSwitch(). */
inline const juce::String inputGain{ "Input-Gain" };
inline const juce::String outputGain{ "Output-Gain" };
inline const juce::String wet{ "Wet" };
inline const juce::String attack{ "Attack" };
inline const juce::String release{ "Release" };
inline const juce::String attackDelay{ "Attack-Delay" };
inline const juce::String releaseDelay{ "Release-Delay" };
inline const juce::String metric{ "Metric" };

/** A per-channel parameter: channel("Attack", 1) is "Attack_ch1". */
inline juce::String channel (const juce::String& base, int channel)
{
    return base + "_ch" + juce::String (channel);
}

/** The link switch of a per-channel parameter: "Attack_is_linked". */
inline juce::String linkSwitch (const juce::String& base)
{
    return base + "_is_linked";
}

/** Names of the knot values, which are named by knot(). */
inline const juce::String x{ "X" };
inline const juce::String y{ "Y" };
inline const juce::String tangent{ "Tangent" };
inline const juce::String smoothness{ "Smoothness" };

/** A knot value of one channel, knots numbered from 1 as in the IDs: knot(x, 1, 0) is "X_k1_ch0". */
inline juce::String knot (const juce::String& name, int knotNumber, int channel)
{
    return name + "_k" + juce::String (knotNumber) + "_ch" + juce::String (channel);
}

/** A switch of one knot, "enabled" or "linked": knotSwitch("linked", 1) is "linked_k1". */
inline juce::String knotSwitch (const juce::String& name, int knotNumber)
{
    return name + "_k" + juce::String (knotNumber);
}

inline juce::String knotEnabled (int knotNumber)
{
    return knotSwitch ("enabled", knotNumber);
}

inline juce::String knotLinked (int knotNumber)
{
    return knotSwitch ("linked", knotNumber);
}

/** The knots the plug-in has. */
constexpr int numKnots = 8;

/** The side chain's per-channel bases, and its switch and lookahead. */
inline const juce::String highPassSlope{ "Sidechain-HP-Slope" };
inline const juce::String highPassFrequency{ "Sidechain-HP-Cutoff" };
inline const juce::String lowPassSlope{ "Sidechain-LP-Slope" };
inline const juce::String lowPassFrequency{ "Sidechain-LP-Cutoff" };
inline const juce::String listen{ "Sidechain-Listen" };
inline const juce::String lookahead{ "Lookahead" };

/** The parameters before the side chain's, whose host indices never change. */
constexpr int numParametersBeforeSidechain = 110;

/** The side chain's parameters, appended after those, in host order. */
inline juce::StringArray sidechainIds()
{
    juce::StringArray names;
    for (const auto& base : { highPassSlope, highPassFrequency, lowPassSlope, lowPassFrequency })
        names.addArray (juce::StringArray{ linkSwitch (base), channel (base, 0), channel (base, 1) });
    names.addArray (juce::StringArray{ listen, lookahead });
    return names;
}

} // namespace testsupport::ids

#pragma once

#include "ParameterIds.h"

/** Knot parameter IDs for knots counted from 0, as the spline editor counts them; the IDs count
    from 1. */
inline juce::String knotId (juce::String const& name, int knot, int channel)
{
    return testsupport::ids::knot (name, knot + 1, channel);
}

/** The "enabled" or "linked" switch of a knot counted from 0. */
inline juce::String switchId (juce::String const& name, int knot)
{
    return testsupport::ids::knotSwitch (name, knot + 1);
}

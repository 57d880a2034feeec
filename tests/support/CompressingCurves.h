#pragma once

#include "ParameterIds.h"
#include "PlainValues.h"

/** Settings that make the plug-in compress, as plain parameter values for setPlain(). Knot values
    are channel 0's; the knots stay linked. */
namespace testsupport::curves
{

/** Every knot but the first `numOn` switched off. */
inline PlainValues onlyFirstKnots (int numOn)
{
    PlainValues values;
    for (int knot = 1; knot <= ids::numKnots; ++knot)
        values.emplace_back (ids::knotEnabled (knot), knot <= numOn ? 1.0f : 0.0f);
    return values;
}

/** A hard knee: the fixed knot (-96, -96), then (-20, -20) with tangent 1 and (0, -10) with
    tangent 0.5, both with smoothness 0, every other knot off. The identity below -20 dB, 2:1
    above, so a steady 0 dB peak is reduced by 10 dB. */
inline PlainValues hardKneeAt20dB()
{
    auto values = onlyFirstKnots (2);
    values.insert (values.end(),
                   { { ids::knot (ids::x, 1, 0), -20.0f },
                     { ids::knot (ids::y, 1, 0), -20.0f },
                     { ids::knot (ids::tangent, 1, 0), 1.0f },
                     { ids::knot (ids::smoothness, 1, 0), 0.0f },
                     { ids::knot (ids::x, 2, 0), 0.0f },
                     { ids::knot (ids::y, 2, 0), -10.0f },
                     { ids::knot (ids::tangent, 2, 0), 0.5f },
                     { ids::knot (ids::smoothness, 2, 0), 0.0f } });
    return values;
}

/** Knots 1 and 2 switched on as a smooth knee at -30 dB with 2:1 above it ((-30, -30) and
    (0, -15) with tangent 0.5); the knots enabled by default stay on, and the envelope keeps its
    default timing. What the whole-plug-in benchmarks measure. */
inline PlainValues kneeAt30dB()
{
    return { { ids::knotEnabled (1), 1.0f },
             { ids::knot (ids::x, 1, 0), -30.0f },
             { ids::knot (ids::y, 1, 0), -30.0f },
             { ids::knotEnabled (2), 1.0f },
             { ids::knot (ids::x, 2, 0), 0.0f },
             { ids::knot (ids::y, 2, 0), -15.0f },
             { ids::knot (ids::tangent, 2, 0), 0.5f } };
}

/** kneeAt30dB() alone, every other knot off (below -30 dB the identity, above about 2:1), with
    2 ms attack and 20 ms release: the envelope follows music within a few milliseconds, so the
    compressor works, and its state matters, within a tenth of a second. */
inline PlainValues fastKneeAt30dB()
{
    auto values = onlyFirstKnots (2);
    const auto knee = kneeAt30dB();
    values.insert (values.end(), knee.begin(), knee.end());
    values.insert (values.end(),
                   { { ids::channel (ids::attack, 0), 2.0f },
                     { ids::channel (ids::release, 0), 20.0f } });
    return values;
}

} // namespace testsupport::curves

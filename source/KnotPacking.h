#pragma once

#include "SplineParameters.h"

#include <bristo/Vec2d.h>
#include <sonra/Spline.h>

/**
    Packs the knot parameters into the knot slots of a gain curve: the fixed knots first, the same
    in both lanes, then every enabled knot in knot order, lane c from channel c's active parameters
    (channel 0's while the knot is linked). Which knots are enabled and linked comes from one
    reading of the switches, so that a switch flipped meanwhile cannot change the layout halfway.
    Fills at most numSlots slots and returns how many it filled.

    The engine and the editor's drawing share it, so that the curve on screen is the curve the
    engine computes. Reads each parameter with one plain load; allocates nothing, takes no lock.
*/
inline int packKnots (SplineParameters& splineParameters, const SplineParameters::Switches& switches, sonra::Knot<Vec2d>* slots, int numSlots) noexcept
{
    int slot = 0;

    for (const auto& fixed : splineParameters.fixedKnots)
    {
        if (slot == numSlots)
            return slot;

        slots[slot++] = { Vec2d ((double) fixed.x), Vec2d ((double) fixed.y), Vec2d ((double) fixed.tangent), Vec2d ((double) fixed.smoothness) };
    }

    for (size_t i = 0; i < splineParameters.knotParameters.size(); ++i)
    {
        if (!switches.isEnabled (i))
            continue;

        if (slot == numSlots)
            return slot;

        for (int lane = 0; lane < 2; ++lane)
        {
            const auto& parameters = *splineParameters.knotParameters[i].getActiveParameters (lane, switches.isLinked (i));
            slots[slot].x.set (lane, (double) parameters.x->get());
            slots[slot].y.set (lane, (double) parameters.y->get());
            slots[slot].tangent.set (lane, (double) parameters.tangent->get());
            slots[slot].smoothness.set (lane, (double) parameters.smoothness->get());
        }

        ++slot;
    }

    return slot;
}

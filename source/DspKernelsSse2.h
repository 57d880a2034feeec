#pragma once

// Part of Dsp.cpp: the SSE2 kernel's gain passes, the build's baseline.

#include "DspKernels.h"

namespace
{
// GainStage's passes on a local copy of the stage, which the compiler can keep in registers.
template <class CurveAt>
__attribute__ ((flatten)) void runGainPassesSse2 (GainStage& stage, Vec2d* io, Vec2d* values, int n, CurveAt& curveAt) noexcept
{
    auto local = stage;
    local.runPasses (io, values, n, curveAt);
    stage = local;
}
} // namespace

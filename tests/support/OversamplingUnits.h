#pragma once

#include <tarnix/Oversampling.h>

/** The unit sets that the oversampling tests build engines with. */
namespace testsupport
{

/** How many up- and downsamplers of each kind an engine gets. */
struct UnitCounts
{
    int scalarToVecUpsamplers = 0;
    int vecToVecUpsamplers = 0;
    int scalarToScalarUpsamplers = 0;
    int vecToScalarDownsamplers = 0;
    int scalarToScalarDownsamplers = 0;
    int vecToVecDownsamplers = 0;
};

/** The plug-in's own set: wet, dry and detector upsamplers, wet and dry downsamplers. */
inline constexpr UnitCounts pluginUnits{ 3, 0, 0, 0, 0, 2 };

inline constexpr UnitCounts oneOfEveryKind{ 1, 1, 1, 1, 1, 1 };

inline void setUnitCounts (tarnix::OversamplingSettings& settings, const UnitCounts& units)
{
    settings.numScalarToVecUpsamplers = units.scalarToVecUpsamplers;
    settings.numVecToVecUpsamplers = units.vecToVecUpsamplers;
    settings.numScalarToScalarUpsamplers = units.scalarToScalarUpsamplers;
    settings.numVecToScalarDownsamplers = units.vecToScalarDownsamplers;
    settings.numScalarToScalarDownsamplers = units.scalarToScalarDownsamplers;
    settings.numVecToVecDownsamplers = units.vecToVecDownsamplers;
}

} // namespace testsupport

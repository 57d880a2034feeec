#pragma once

#include <bristo/CpuFeatures.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport
{

/** The levels of `kernelLevels` (the lowest level of each kernel a unit has) that this
    processor runs. A test made over them, with a bristo::ScopedSimdLimit of each while it
    builds its objects, runs every kernel the machine has. */
inline std::vector<bristo::SimdLevel> availableLevels (std::initializer_list<bristo::SimdLevel> kernelLevels)
{
    std::vector<bristo::SimdLevel> levels;

    for (auto level : kernelLevels)
        if (level <= bristo::detectedSimdLevel())
            levels.push_back (level);

    return levels;
}

inline std::string levelName (bristo::SimdLevel level)
{
    switch (level)
    {
        case bristo::SimdLevel::sse2:
            return "sse2";
        case bristo::SimdLevel::avx:
            return "avx";
        case bristo::SimdLevel::avx2:
            return "avx2";
        case bristo::SimdLevel::avx512:
            return "avx512";
    }

    return "unknown";
}

} // namespace testsupport

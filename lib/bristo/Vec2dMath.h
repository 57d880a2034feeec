#pragma once

#include "Vec2d.h"

#include <cmath>

// Included at the end of Vec2d.h.

// TODO: vectorise; forwards lane by lane to libm for now.
inline Vec2d exp (Vec2d x) noexcept
{
    return Vec2d (std::exp (x[0]), std::exp (x[1]));
}

// TODO: vectorise; forwards lane by lane to libm for now.
inline Vec2d log (Vec2d x) noexcept
{
    return Vec2d (std::log (x[0]), std::log (x[1]));
}

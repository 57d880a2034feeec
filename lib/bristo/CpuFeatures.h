#pragma once

#include <algorithm>
#include <atomic>

namespace bristo
{

/** The instruction sets the kernels are written for, narrowest first; each includes the ones
    before it. avx2 means AVX2 with FMA; avx512 means AVX-512 F, VL and DQ. */
enum class SimdLevel
{
    sse2,
    avx,
    avx2,
    avx512
};

/** The widest level that the processor and the operating system run, checked once. */
[[nodiscard]] inline SimdLevel detectedSimdLevel() noexcept
{
    static const SimdLevel detected = []
    {
        // The explicit init makes the check safe from static initialisers too.
        __builtin_cpu_init();

        if (!__builtin_cpu_supports ("avx"))
            return SimdLevel::sse2;

        if (!__builtin_cpu_supports ("avx2") || !__builtin_cpu_supports ("fma"))
            return SimdLevel::avx;

        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq"))
            return SimdLevel::avx512;

        return SimdLevel::avx2;
    }();

    return detected;
}

namespace detail
{
inline std::atomic<SimdLevel>& simdLimit() noexcept
{
    static std::atomic<SimdLevel> limit{ SimdLevel::avx512 };
    return limit;
}
} // namespace detail

/** The widest level a kernel may use: the detected level, capped by limitSimdLevel(). */
[[nodiscard]] inline SimdLevel simdLevel() noexcept
{
    return std::min (detectedSimdLevel(), detail::simdLimit().load (std::memory_order_relaxed));
}

/** True when kernels of the given level may run. */
[[nodiscard]] inline bool canUse (SimdLevel level) noexcept
{
    return simdLevel() >= level;
}

/** The one way to force a narrower kernel, for tests and benchmarks: every kernel chosen from
    now on is at most `level` wide (a level the processor lacks changes nothing). Objects pick
    their kernel when they are made or prepared, so set the limit before that, while nothing is
    processing.
*/
inline void limitSimdLevel (SimdLevel level) noexcept
{
    detail::simdLimit().store (level, std::memory_order_relaxed);
}

/** limitSimdLevel() for a scope; the previous limit comes back when it ends. */
class ScopedSimdLimit
{
public:
    explicit ScopedSimdLimit (SimdLevel level) noexcept
        : previous (detail::simdLimit().load (std::memory_order_relaxed))
    {
        limitSimdLevel (level);
    }

    ~ScopedSimdLimit() { limitSimdLevel (previous); }

    ScopedSimdLimit (const ScopedSimdLimit&) = delete;
    ScopedSimdLimit& operator= (const ScopedSimdLimit&) = delete;

private:
    SimdLevel previous;
};

} // namespace bristo

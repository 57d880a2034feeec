/*
 * Tests SIMD level detection and the helper that turns a runtime integer into a template argument.
 * The level is shared state: the first test lowers it through scoped limits and requires the
 * detected value before and after. Detection itself is compared with the compiler's CPU queries.
 */
#include <bristo/CpuFeatures.h>
#include <bristo/Dispatch.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using bristo::SimdLevel;

TEST (CpuFeatures, LimitCapsTheLevelAndTheScopeRestoresIt)
{
    const auto detected = bristo::detectedSimdLevel();
    ASSERT_EQ (bristo::simdLevel(), detected);

    for (auto level : { SimdLevel::sse2, SimdLevel::avx, SimdLevel::avx2, SimdLevel::avx512 })
    {
        SCOPED_TRACE (static_cast<int> (level));
        const bristo::ScopedSimdLimit limit (level);

        // A limit lowers the level but cannot raise it: on an avx2 machine, a limit of avx512
        // still gives avx2.
        EXPECT_EQ (bristo::simdLevel(), std::min (level, detected));
        EXPECT_TRUE (bristo::canUse (SimdLevel::sse2));
        EXPECT_EQ (bristo::canUse (SimdLevel::avx512), level == SimdLevel::avx512 && detected == SimdLevel::avx512);
    }

    EXPECT_EQ (bristo::simdLevel(), detected);
}

TEST (CpuFeatures, DetectionAgreesWithTheCompilersChecks)
{
    __builtin_cpu_init();
    const auto detected = bristo::detectedSimdLevel();

    EXPECT_EQ (detected >= SimdLevel::avx, __builtin_cpu_supports ("avx") != 0);
    // The avx2 level also requires FMA, so a CPU with AVX2 alone must be reported lower.
    EXPECT_EQ (detected >= SimdLevel::avx2, __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"));
    if (detected == SimdLevel::avx512)
    {
        EXPECT_TRUE (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq"));
    }
}

template <int n>
int variant()
{
    return n;
}

TEST (Dispatch, EveryValueReachesItsVariantAndOutsideValuesAreClamped)
{
    for (int value = -3; value <= 12; ++value)
    {
        SCOPED_TRACE (value);
        const auto chosen = bristo::dispatch<1, 9> (value, [] (auto n)
                                                    { return variant<decltype (n)::value>(); });
        EXPECT_EQ (chosen, std::clamp (value, 1, 9));
    }

    // With a range of one value, 0 is clamped to 4, and the single recorded entry shows that the
    // callable ran exactly once.
    std::vector<int> seen;
    bristo::dispatch<4, 4> (0, [&] (auto n)
                            { seen.push_back (n); });
    EXPECT_EQ (seen, std::vector<int>{ 4 });
}

} // namespace

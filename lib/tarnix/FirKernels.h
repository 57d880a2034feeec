#pragma once

#include "FirKernelsFma.h"
#include "FirKernelsSse2.h"

namespace tarnix
{

namespace detail
{

/** Instruction sets the FIR kernels can use, in increasing order. */
enum class SimdLevel
{
    sse2,
    avx2,
    avx512
};

/** The widest instruction set this processor offers the FIR kernels. */
[[nodiscard]] inline SimdLevel bestSimdLevel() noexcept
{
#if TARNIX_FIR_AVX2
    if (cpuHasAvx512Vl())
        return SimdLevel::avx512;

    if (cpuHasAvx2Fma())
        return SimdLevel::avx2;
#endif
    return SimdLevel::sse2;
}

template <int fixedOrder, typename Sink>
inline void symmetricFirFor (SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
#if TARNIX_FIR_AVX2
    if constexpr (fixedOrder > 0)
    {
        if (level != SimdLevel::sse2)
        {
            symmetricFirAvx2Short<fixedOrder> (x, count, gPairs, order, sink);
            return;
        }
    }
    else
    {
        if (level == SimdLevel::avx512)
        {
            symmetricFirAvx512 (x, count, gPairs, order, sink);
            return;
        }

        if (level == SimdLevel::avx2)
        {
            symmetricFirAvx2 (x, count, gPairs, order, sink);
            return;
        }
    }
#else
    (void) level;
#endif
    symmetricFir<fixedOrder> (x, count, gPairs, order, sink);
}

/** Runs the symmetric FIR with the widest kernel the given level allows. The short filters
    of the upper stages, which run at the highest rates, get kernels with their length fixed
    at compile time so that the tap loop unrolls. */
template <typename Sink>
inline void runSymmetricFir (SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
    switch (order)
    {
        case 7:
            symmetricFirFor<7> (level, x, count, gPairs, order, sink);
            break;
        case 8:
            symmetricFirFor<8> (level, x, count, gPairs, order, sink);
            break;
        case 9:
            symmetricFirFor<9> (level, x, count, gPairs, order, sink);
            break;
        case 10:
            symmetricFirFor<10> (level, x, count, gPairs, order, sink);
            break;
        case 11:
            symmetricFirFor<11> (level, x, count, gPairs, order, sink);
            break;
        case 12:
            symmetricFirFor<12> (level, x, count, gPairs, order, sink);
            break;
        case 13:
            symmetricFirFor<13> (level, x, count, gPairs, order, sink);
            break;
        case 14:
            symmetricFirFor<14> (level, x, count, gPairs, order, sink);
            break;
        default:
            symmetricFirFor<0> (level, x, count, gPairs, order, sink);
            break;
    }
}

} // namespace detail

} // namespace tarnix

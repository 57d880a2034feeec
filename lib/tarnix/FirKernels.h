#pragma once

#include "FirKernelsFma.h"
#include "FirKernelsSse2.h"

#include <bristo/CpuFeatures.h>

namespace tarnix
{

namespace detail
{

/** symmetricFir() by the widest kernel that level allows (at most bristo::simdLevel()): the
    AVX2 kernels unrolled for the short filters, the rotating ones for the long filter; the
    AVX level has no FIR kernel of its own and runs the SSE2 one. */
template <int fixedOrder, typename Sink>
inline void symmetricFirFor (bristo::SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
    if constexpr (fixedOrder > 0)
    {
        if (level >= bristo::SimdLevel::avx2)
        {
            symmetricFirAvx2Short<fixedOrder> (x, count, gPairs, order, sink);
            return;
        }
    }
    else
    {
        if (level == bristo::SimdLevel::avx512)
        {
            symmetricFirAvx512 (x, count, gPairs, order, sink);
            return;
        }

        if (level == bristo::SimdLevel::avx2)
        {
            symmetricFirAvx2 (x, count, gPairs, order, sink);
            return;
        }
    }

    symmetricFir<fixedOrder> (x, count, gPairs, order, sink);
}

/** Runs the symmetric FIR with the widest kernel the given level allows. The short filters
    of the upper stages, which run at the highest rates, get kernels with their length fixed
    at compile time so that the tap loop unrolls. */
template <typename Sink>
inline void runSymmetricFir (bristo::SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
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

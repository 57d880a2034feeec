#pragma once

#include "FirKernelsFma.h"
#include "FirKernelsSse2.h"

#include <bristo/CpuFeatures.h>
#include <bristo/Dispatch.h>

namespace tarnix
{

namespace detail
{

/** symmetricFir() by the widest kernel that level (one the processor runs) allows: the AVX2
    kernels unrolled for the short filters, the rotating ones for the long filter; the AVX
    level has no FIR kernel of its own and runs the SSE2 one. */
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
    of the upper stages (7 to 14 unique taps), which run at the highest rates, get kernels with
    their length fixed at compile time so that the tap loop unrolls; other lengths run the
    generic ones. */
template <typename Sink>
inline void runSymmetricFir (bristo::SimdLevel level, const double* x, int count, const double* gPairs, int order, Sink& sink) noexcept
{
    if (order < 7 || order > 14)
    {
        symmetricFirFor<0> (level, x, count, gPairs, order, sink);
        return;
    }

    bristo::dispatch<7, 14> (order, [&] (auto fixedOrder)
                             { symmetricFirFor<decltype (fixedOrder)::value> (level, x, count, gPairs, order, sink); });
}

} // namespace detail

} // namespace tarnix

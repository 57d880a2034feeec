#pragma once

#include <bristo/Dispatch.h>
#include <bristo/Vec2d.h>
#include <bristo/VecBuffer.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace sonra
{

/** One knot slot of a gain curve; every field holds one value per lane (channel). */
template <class Vec>
struct Knot
{
    /** Input level, dB. */
    Vec x;
    /** Output level at the knot, dB. */
    Vec y;
    /** Slope of the curve at the knot, dB per dB. */
    Vec tangent;
    /** 0 for straight segments, 1 for a cubic Hermite segment, a blend in between. */
    Vec smoothness;
};

/** Evaluates the gain curve through the first numActiveKnots knots at v, lane by lane and
    without branches on the data.

    The knots may be in any slot order: the scan keeps the nearest knot below u (left
    neighbour), the nearest knot at or above u (right neighbour) and the lowest and highest
    knots, the earliest slot winning every tie. Between neighbours the curve blends the
    straight segment with the cubic Hermite segment by the interpolated smoothness; beyond the
    end knots it continues along their tangents. A knot exactly at u is the right neighbour, so
    the curve passes through every knot.

    Where isSymmetric is nonzero the curve is evaluated at |v| and takes the sign of v (an odd
    function). With no active knot the result is v. Allocates nothing; meant for sample loops.
*/
template <class Vec>
[[nodiscard]] inline Vec evaluate (const Knot<Vec>* knots, int numActiveKnots, Vec isSymmetric, Vec v) noexcept
{
    if (numActiveKnots <= 0)
        return v;

    // Start values of the neighbour candidates; a candidate still at its start value is "none".
    const Vec none (3.4028234663852886e38);
    const Vec zero (0.0);

    const auto symmetric = isSymmetric != zero;
    const Vec u = select (symmetric, abs (v), v);

    // The end knots do not depend on u; scanned apart, they can be hoisted out of a sample
    // loop whose knots stay put.
    Vec xLo = knots[0].x, yLo = knots[0].y, tLo = knots[0].tangent;
    Vec xHi = xLo, yHi = yLo, tHi = tLo;
    for (int k = 1; k < numActiveKnots; ++k)
    {
        const auto& knot = knots[k];

        const auto isLo = knot.x < xLo;
        xLo = select (isLo, knot.x, xLo);
        yLo = select (isLo, knot.y, yLo);
        tLo = select (isLo, knot.tangent, tLo);

        const auto isHi = knot.x > xHi;
        xHi = select (isHi, knot.x, xHi);
        yHi = select (isHi, knot.y, yHi);
        tHi = select (isHi, knot.tangent, tHi);
    }

    Vec xl = -none, yl = zero, tl = zero, sl = zero;
    Vec xr = none, yr = zero, tr = zero, sr = zero;
    for (int k = 0; k < numActiveKnots; ++k)
    {
        const auto& knot = knots[k];

        const auto isLeft = (knot.x < u) & (knot.x > xl);
        xl = select (isLeft, knot.x, xl);
        yl = select (isLeft, knot.y, yl);
        tl = select (isLeft, knot.tangent, tl);
        sl = select (isLeft, knot.smoothness, sl);

        const auto isRight = (knot.x >= u) & (knot.x < xr);
        xr = select (isRight, knot.x, xr);
        yr = select (isRight, knot.y, yr);
        tr = select (isRight, knot.tangent, tr);
        sr = select (isRight, knot.smoothness, sr);
    }

    const Vec one (1.0);
    const Vec dx = max (xr - xl, Vec (1.1754943508222875e-38));
    const Vec dy = yr - yl;
    const Vec t = (u - xl) / dx;
    const Vec slope = dy / dx;
    const Vec straight = slope * u + (yl - xl * slope);
    const Vec s = one - t;
    // Cubic Hermite: the chord plus a cubic term that bends it onto both end tangents.
    const Vec hermite = s * yl + t * yr + t * s * (s * (tl * dx - dy) + t * (dy - tr * dx));
    const Vec smoothness = s * sl + t * sr;
    const Vec inside = straight + smoothness * (hermite - straight);

    const Vec above = yHi + tHi * (u - xHi);
    const Vec below = yLo + tLo * (u - xLo);

    const Vec f = select (xr == none, above, select (xl == -none, below, inside));
    return flipSign (f, symmetric & signBit (v));
}

/** Moves the first numKnots knots towards their targets, every field as
    value <- target + alpha (value - target). With alpha 0 the knots jump to the targets.
*/
template <class Vec>
inline void glideKnots (Knot<Vec>* knots, const Knot<Vec>* targets, Vec alpha, int numKnots) noexcept
{
    const auto glideValue = [alpha] (Vec& value, Vec target)
    { value = target + alpha * (value - target); };

    for (int k = 0; k < numKnots; ++k)
    {
        glideValue (knots[k].x, targets[k].x);
        glideValue (knots[k].y, targets[k].y);
        glideValue (knots[k].tangent, targets[k].tangent);
        glideValue (knots[k].smoothness, targets[k].smoothness);
    }
}

/** Automator for static knots: the stored knots are used unchanged. */
struct FakeAutomator
{
    /** Per-sample form over M local knot slots; does nothing. */
    template <int M>
    struct VecAutomator
    {
        VecAutomator() = default;
        explicit VecAutomator (const FakeAutomator&) noexcept {}

        template <class Vec>
        void automate (Knot<Vec>*, int) const noexcept
        {
        }
    };
};

/** Automator that makes the knots glide towards target knots, one step per sample, so that
    curve changes do not click. alpha is the per-sample smoothing coefficient (0 jumps).
*/
template <class Vec, int N>
struct SmoothingAutomator
{
    static_assert (N >= 1, "an automator needs at least one knot slot");

    Vec alpha;
    Knot<Vec> targetKnots[static_cast<std::size_t> (N)];

    /** One glide step of the first numActiveKnots knots towards targetKnots; for sample loops. */
    void glide (Knot<Vec>* knots, int numActiveKnots) const noexcept
    {
        glideKnots (knots, targetKnots, alpha, std::min (numActiveKnots, N));
    }

    /** Per-sample form: local copies of alpha and the first M targets. */
    template <int M>
    struct VecAutomator
    {
        static_assert (M >= 1 && M <= N, "more local slots than targets");

        explicit VecAutomator (const SmoothingAutomator& automator) noexcept
            : alpha (automator.alpha)
        {
            for (int k = 0; k < M; ++k)
                targetKnots[k] = automator.targetKnots[k];
        }

        void automate (Knot<Vec>* knots, int numActiveKnots) const noexcept
        {
            glideKnots (knots, targetKnots, alpha, std::min (numActiveKnots, M));
        }

        Vec alpha;
        Knot<Vec> targetKnots[static_cast<std::size_t> (M)];
    };
};

/** A gain curve (input level in dB to output level in dB) through up to N knot slots, with
    knots that may differ per lane. Only the first numActiveKnots slots are used; they need not
    be sorted by x. See evaluate() for the curve itself.

    processBlock_<M> is the block evaluation specialised for at most M active knots, so that
    the knot scan can be unrolled; pick the variant once per block, e.g. through the table from
    makeDispatchTable(). The spline holds no state besides its knots.
*/
template <class Vec, int N>
struct alignas (64) Spline
{
    static_assert (N >= 1, "a spline needs at least one knot slot");

    /** Per lane: nonzero makes the curve odd (evaluated at |v|, sign of v). */
    Vec isSymmetric;
    Knot<Vec> knots[static_cast<std::size_t> (N)];

    /** Local copy of the flag and the first M knot slots, for a sample loop. */
    template <int M>
    struct VecSpline
    {
        static_assert (M >= 1 && M <= N, "more local slots than the spline has");

        explicit VecSpline (const Spline& spline) noexcept
            : isSymmetric (spline.isSymmetric)
        {
            for (int k = 0; k < M; ++k)
                knots[k] = spline.knots[k];
        }

        /** Lets the automator move the first numActiveKnots (at most M) knots one step, then
            evaluates the curve at x over them.
        */
        template <class VecAutomator>
        [[nodiscard]] Vec process (Vec x, const VecAutomator& automator, int numActiveKnots) noexcept
        {
            automator.automate (knots, numActiveKnots);
            return evaluate (knots, numActiveKnots, isSymmetric, x);
        }

        Vec isSymmetric;
        Knot<Vec> knots[static_cast<std::size_t> (M)];
    };

    /** Evaluates the curve on every sample of input into output (resized to the input's
        length; it may be the same buffer). Variant M scans numActiveKnots knots, clamped to
        0..M; with none, output is a copy of input. Knots moved by the automator are stored
        back, so a glide continues in the next block.

        Allocates only when output has less room than input has samples.
    */
    template <int M, class Automator>
    void processBlock_ (const bristo::VecBuffer<Vec>& input, bristo::VecBuffer<Vec>& output, int numActiveKnots, const Automator& automator)
    {
        static_assert (M >= 0 && M <= N, "variant for more knots than the spline has");

        const bool inPlace = &input == &output;
        const int numSamples = input.getNumSamples();
        if (!inPlace)
            output.setNumSamples (numSamples);

        const int numKnots = std::clamp (numActiveKnots, 0, M);
        if (numKnots == 0)
        {
            if (!inPlace)
                for (int i = 0; i < numSamples; ++i)
                    output[i] = input[i];
            return;
        }

        constexpr int numSlots = M < 1 ? 1 : M;
        VecSpline<numSlots> local (*this);
        const typename Automator::template VecAutomator<numSlots> vecAutomator (automator);

        for (int i = 0; i < numSamples; ++i)
            output[i] = local.process (input[i], vecAutomator, numKnots);

        for (int k = 0; k < numKnots; ++k)
            knots[k] = local.knots[k];
    }

    template <class Automator = FakeAutomator>
    using ProcessBlockFunction = void (Spline::*) (const bristo::VecBuffer<Vec>&, bristo::VecBuffer<Vec>&, int, const Automator&);

    template <class Automator = FakeAutomator>
    using DispatchTable = std::array<ProcessBlockFunction<Automator>, static_cast<std::size_t> (N) + 1>;

    /** The variants processBlock_<0> to processBlock_<N>, indexed by the active-knot count:
        call (spline.*table[numActiveKnots]) (input, output, numActiveKnots, automator).
    */
    template <class Automator = FakeAutomator>
    [[nodiscard]] static DispatchTable<Automator> makeDispatchTable() noexcept
    {
        DispatchTable<Automator> table{};
        for (int count = 0; count <= N; ++count)
            table[static_cast<std::size_t> (count)] = bristo::dispatch<0, N> (count, [] (auto numSlots)
                                                                              { return &Spline::template processBlock_<decltype (numSlots)::value, Automator>; });
        return table;
    }
};

} // namespace sonra

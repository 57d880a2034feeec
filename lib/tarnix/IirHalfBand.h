#pragma once

#include <bristo/Vec2d.h>

#include <array>
#include <cstddef>

namespace tarnix
{

namespace detail
{

/** One path of a polyphase half-band filter at the lower rate: a cascade of M first-order
    all-pass sections A(z) = (a + z^-1) / (1 + a z^-1), i.e. y[n] = a x[n] + x[n-1] - a y[n-1].

    The state array holds M + 1 values: state[0] is the previous input and state[i + 1] the
    previous output of section i, which is also the previous input of section i + 1.
*/
template <int M>
struct AllPassPath
{
    std::array<Vec2d, (std::size_t) M> a{};
    /** a² and 1 - a², for the two-sample step. */
    std::array<Vec2d, (std::size_t) M> aa{};
    std::array<Vec2d, (std::size_t) M> g{};

    void setCoef (int i, double coef) noexcept
    {
        a[(std::size_t) i] = Vec2d (coef);
        aa[(std::size_t) i] = Vec2d (coef * coef);
        g[(std::size_t) i] = Vec2d (1.0 - coef * coef);
    }

    /** One sample through every section. */
    static Vec2d process (Vec2d x, const AllPassPath& path, Vec2d* state) noexcept
    {
#pragma GCC unroll 16
        for (int i = 0; i < M; ++i)
        {
            // y[n] = a (x[n] - y[n-1]) + x[n-1]: three operations per section
            const Vec2d y = path.a[(std::size_t) i] * (x - state[i + 1]) + state[i];
            state[i] = x;
            x = y;
        }
        state[M] = x;
        return x;
    }

    /** Two consecutive samples x0, x1 through every section, in place.

        Short paths, which the high-rate stages have, would wait on each section's recursion
        rather than on arithmetic; for them both outputs are computed from the output before
        the pair, y1 = a (x1 - x[-1]) + (1 - a²) x0 + a² y[-1], so the recursion advances two
        samples per multiply-add. Longer paths have enough independent sections in flight
        and take the cheaper single steps.
    */
    static void processPair (Vec2d& x0, Vec2d& x1, const AllPassPath& path, Vec2d* state) noexcept
    {
        if constexpr (M > 2)
        {
            x0 = process (x0, path, state);
            x1 = process (x1, path, state);
        }
        else
        {
#pragma GCC unroll 16
            for (int i = 0; i < M; ++i)
            {
                const Vec2d coef = path.a[(std::size_t) i];
                const Vec2d xPrevious = state[i];
                const Vec2d yPrevious = state[i + 1];
                const Vec2d y0 = coef * (x0 - yPrevious) + xPrevious;
                // y1 = a x1 + x0 - a y0 with y0 expanded, so that it does not wait for y0
                const Vec2d y1 = (coef * (x1 - xPrevious) + path.g[(std::size_t) i] * x0) + path.aa[(std::size_t) i] * yPrevious;
                state[i] = x1;
                x0 = y0;
                x1 = y1;
            }
            state[M] = x1;
        }
    }
};

/** Coefficients and states of the two all-pass paths of an N-coefficient half-band filter:
    H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2, with A0 built from the even-indexed and A1 from the
    odd-indexed coefficients of the ascending design.
*/
template <int N>
class HalfBandPaths
{
public:
    static_assert (N >= 1, "a half-band stage needs at least one coefficient");

    static constexpr int numCoefs = N;

    /** Loads N coefficients, ascending as the designer produces them. */
    void set_coefs (const double* coefs) noexcept
    {
        for (int i = 0; i < N; ++i)
        {
            if (i % 2 == 0)
                even.setCoef (i / 2, coefs[i]);
            else
                odd.setCoef (i / 2, coefs[i]);
        }
    }

    /** Returns the filter to silence; the coefficients stay. */
    void clear_buffers() noexcept
    {
        evenState.fill (Vec2d());
        oddState.fill (Vec2d());
    }

protected:
    static constexpr int numEven = (N + 1) / 2;
    static constexpr int numOdd = N / 2;
    using EvenPath = AllPassPath<numEven>;
    using OddPath = AllPassPath<numOdd>;

    EvenPath even;
    OddPath odd;
    std::array<Vec2d, (std::size_t) numEven + 1> evenState{};
    std::array<Vec2d, (std::size_t) numOdd + 1> oddState{};
};

} // namespace detail

/** 2x upsampler for one pair of double channels: a polyphase IIR half-band filter made of two
    paths of first-order all-pass sections running at the input rate (Valenzuela and
    Constantinides, "Digital signal processing schemes for efficient interpolation and
    decimation", 1983). Lane 0 carries the first channel of the pair, lane 1 the second.

    Minimum phase and cheap: each output pair costs one section per coefficient. The state
    lives in the object; process_block keeps it in locals for the whole block.
*/
template <int N>
class HalfBandUpsampler2x : public detail::HalfBandPaths<N>
{
    using Base = detail::HalfBandPaths<N>;

public:
    /** Turns numFrames interleaved stereo frames at in into 2 numFrames frames at out.
        Both arrays are 16-byte aligned and must not overlap.
    */
    void process_block (double* out, const double* in, long numFrames) noexcept
    {
        const auto evenPath = this->even;
        const auto oddPath = this->odd;
        auto evenHistory = this->evenState;
        auto oddHistory = this->oddState;

        // Even output instants come from A0, odd ones from A1 (the z^-1 branch).
        long i = 0;
        for (; i + 1 < numFrames; i += 2)
        {
            const Vec2d x0 = Vec2d::loadAligned (in + 2 * i);
            const Vec2d x1 = Vec2d::loadAligned (in + 2 * i + 2);
            Vec2d e0 = x0, e1 = x1, o0 = x0, o1 = x1;
            Base::EvenPath::processPair (e0, e1, evenPath, evenHistory.data());
            Base::OddPath::processPair (o0, o1, oddPath, oddHistory.data());
            e0.storeAligned (out + 4 * i);
            o0.storeAligned (out + 4 * i + 2);
            e1.storeAligned (out + 4 * i + 4);
            o1.storeAligned (out + 4 * i + 6);
        }

        if (i < numFrames)
        {
            const Vec2d x = Vec2d::loadAligned (in + 2 * i);
            Base::EvenPath::process (x, evenPath, evenHistory.data()).storeAligned (out + 4 * i);
            Base::OddPath::process (x, oddPath, oddHistory.data()).storeAligned (out + 4 * i + 2);
        }

        this->evenState = evenHistory;
        this->oddState = oddHistory;
    }
};

/** 2x downsampler for one pair of double channels, the decimating counterpart of
    HalfBandUpsampler2x with the same two all-pass paths running at the output rate.
*/
template <int N>
class HalfBandDownsampler2x : public detail::HalfBandPaths<N>
{
    using Base = detail::HalfBandPaths<N>;

public:
    /** Turns 2 numFrames interleaved stereo frames at in into numFrames frames at out.
        Both arrays are 16-byte aligned; out may equal in (each output frame is written after
        the input frames it needs have been read).
    */
    void process_block (double* out, const double* in, long numFrames) noexcept
    {
        const auto evenPath = this->even;
        const auto oddPath = this->odd;
        auto evenHistory = this->evenState;
        auto oddHistory = this->oddState;
        const Vec2d half (0.5);

        // The later frame of each input pair feeds A0, the earlier one the delayed branch A1.
        long i = 0;
        for (; i + 1 < numFrames; i += 2)
        {
            Vec2d o0 = Vec2d::loadAligned (in + 4 * i);
            Vec2d e0 = Vec2d::loadAligned (in + 4 * i + 2);
            Vec2d o1 = Vec2d::loadAligned (in + 4 * i + 4);
            Vec2d e1 = Vec2d::loadAligned (in + 4 * i + 6);
            Base::EvenPath::processPair (e0, e1, evenPath, evenHistory.data());
            Base::OddPath::processPair (o0, o1, oddPath, oddHistory.data());
            ((e0 + o0) * half).storeAligned (out + 2 * i);
            ((e1 + o1) * half).storeAligned (out + 2 * i + 2);
        }

        if (i < numFrames)
        {
            const Vec2d earlier = Vec2d::loadAligned (in + 4 * i);
            const Vec2d later = Vec2d::loadAligned (in + 4 * i + 2);
            const Vec2d y0 = Base::EvenPath::process (later, evenPath, evenHistory.data());
            const Vec2d y1 = Base::OddPath::process (earlier, oddPath, oddHistory.data());
            ((y0 + y1) * half).storeAligned (out + 2 * i);
        }

        this->evenState = evenHistory;
        this->oddState = oddHistory;
    }
};

} // namespace tarnix

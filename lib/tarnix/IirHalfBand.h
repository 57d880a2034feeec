#pragma once

#include <bristo/Vec2d.h>

#include <array>
#include <cstddef>

namespace tarnix
{

namespace detail
{

/** A cascade of M first-order all-pass sections A(z) = (a + z^-1) / (1 + a z^-1), one step of
    one path of a polyphase half-band filter at the lower rate.

    state[0] is the previous input and state[i + 1] the previous output of section i, which is
    also the previous input of section i + 1, so M sections need M + 1 states.
*/
template <int M>
struct AllPassCascade
{
    static Vec2d process (Vec2d x, const Vec2d* coefs, Vec2d* state) noexcept
    {
#pragma GCC unroll 16
        for (int i = 0; i < M; ++i)
        {
            // y[n] = a (x[n] - y[n-1]) + x[n-1]
            const Vec2d y = coefs[i] * (x - state[i + 1]) + state[i];
            state[i] = x;
            x = y;
        }
        state[M] = x;
        return x;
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
                even[(std::size_t) (i / 2)] = Vec2d (coefs[i]);
            else
                odd[(std::size_t) (i / 2)] = Vec2d (coefs[i]);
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

    std::array<Vec2d, numEven> even{};
    std::array<Vec2d, numOdd> odd{};
    std::array<Vec2d, numEven + 1> evenState{};
    std::array<Vec2d, numOdd + 1> oddState{};
};

} // namespace detail

/** 2x upsampler for one pair of double channels: a polyphase IIR half-band filter made of two
    paths of first-order all-pass sections running at the input rate (Valenzuela and
    Constantinides, "Digital signal processing schemes for efficient interpolation and
    decimation", 1983). Lane 0 carries the first channel of the pair, lane 1 the second.

    Minimum phase and multiplier-cheap: each output pair costs N multiplies. The state lives in
    the object; process_block keeps it in locals for the whole block.
*/
template <int N>
class HalfBandUpsampler2x : public detail::HalfBandPaths<N>
{
public:
    /** Turns numFrames interleaved stereo frames at in into 2 numFrames frames at out.
        Both arrays are 16-byte aligned and must not overlap.
    */
    void process_block (double* out, const double* in, long numFrames) noexcept
    {
        using Base = detail::HalfBandPaths<N>;
        const auto even = this->even;
        const auto odd = this->odd;
        auto evenState = this->evenState;
        auto oddState = this->oddState;

        for (long i = 0; i < numFrames; ++i)
        {
            const Vec2d x = Vec2d::loadAligned (in + 2 * i);
            // Even output instants come from A0, odd ones from A1 (the z^-1 branch).
            const Vec2d y0 = detail::AllPassCascade<Base::numEven>::process (x, even.data(), evenState.data());
            const Vec2d y1 = detail::AllPassCascade<Base::numOdd>::process (x, odd.data(), oddState.data());
            y0.storeAligned (out + 4 * i);
            y1.storeAligned (out + 4 * i + 2);
        }

        this->evenState = evenState;
        this->oddState = oddState;
    }
};

/** 2x downsampler for one pair of double channels, the decimating counterpart of
    HalfBandUpsampler2x with the same two all-pass paths running at the output rate.
*/
template <int N>
class HalfBandDownsampler2x : public detail::HalfBandPaths<N>
{
public:
    /** Turns 2 numFrames interleaved stereo frames at in into numFrames frames at out.
        Both arrays are 16-byte aligned; out may equal in (each output frame is written after
        the two input frames it needs have been read).
    */
    void process_block (double* out, const double* in, long numFrames) noexcept
    {
        using Base = detail::HalfBandPaths<N>;
        const auto even = this->even;
        const auto odd = this->odd;
        auto evenState = this->evenState;
        auto oddState = this->oddState;
        const Vec2d half (0.5);

        for (long i = 0; i < numFrames; ++i)
        {
            // The later frame of each pair feeds A0, the earlier one the delayed branch A1.
            const Vec2d earlier = Vec2d::loadAligned (in + 4 * i);
            const Vec2d later = Vec2d::loadAligned (in + 4 * i + 2);
            const Vec2d y0 = detail::AllPassCascade<Base::numEven>::process (later, even.data(), evenState.data());
            const Vec2d y1 = detail::AllPassCascade<Base::numOdd>::process (earlier, odd.data(), oddState.data());
            ((y0 + y1) * half).storeAligned (out + 2 * i);
        }

        this->evenState = evenState;
        this->oddState = oddState;
    }
};

} // namespace tarnix

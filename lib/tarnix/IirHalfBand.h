#pragma once

#include <bristo/CpuFeatures.h>
#include <bristo/Vec2d.h>

#include <array>
#include <cstddef>
#include <immintrin.h>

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
    /** Paths this short take four samples per step (processQuad); longer ones take single
        steps, which are cheaper and keep enough sections in flight. */
    static constexpr bool quadStep = M <= 3;

    std::array<Vec2d, (std::size_t) M> a{};
    /** a², 1 - a² and a⁴, for the four-sample step. */
    std::array<Vec2d, (std::size_t) M> aa{};
    std::array<Vec2d, (std::size_t) M> g{};
    std::array<Vec2d, (std::size_t) M> a4{};

    void setCoef (int i, double coef) noexcept
    {
        const double squared = coef * coef;
        a[(std::size_t) i] = Vec2d (coef);
        aa[(std::size_t) i] = Vec2d (squared);
        g[(std::size_t) i] = Vec2d (1.0 - squared);
        a4[(std::size_t) i] = Vec2d (squared * squared);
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

    /** Four consecutive samples x0 .. x3 through every section, in place.

        A short path waits on each section's recursion rather than on arithmetic. For
        quadStep paths the last output of the four, which the next step needs, is computed
        straight from the output before them,
        y3 = (a (x3 - x1) + (1 - a²) x2) + a² (a (x1 - x[-1]) + (1 - a²) x0) + a⁴ y[-1],
        so that the recursion advances four samples per multiply-add; y1 comes the same way
        from y[-1] and y2 from y1. Longer paths take four single steps.
    */
    static void processQuad (Vec2d& x0, Vec2d& x1, Vec2d& x2, Vec2d& x3, const AllPassPath& path, Vec2d* state) noexcept
    {
        if constexpr (!quadStep)
        {
            x0 = process (x0, path, state);
            x1 = process (x1, path, state);
            x2 = process (x2, path, state);
            x3 = process (x3, path, state);
        }
        else
        {
#pragma GCC unroll 16
            for (int i = 0; i < M; ++i)
            {
                const auto k = (std::size_t) i;
                const Vec2d coef = path.a[k];
                const Vec2d xPrevious = state[i];
                const Vec2d yPrevious = state[i + 1];
                const Vec2d y0 = coef * (x0 - yPrevious) + xPrevious;
                const Vec2d t1 = coef * (x1 - xPrevious) + path.g[k] * x0;
                const Vec2d y1 = t1 + path.aa[k] * yPrevious;
                const Vec2d y2 = coef * (x2 - y1) + x1;
                const Vec2d t3 = coef * (x3 - x1) + path.g[k] * x2;
                const Vec2d y3 = (t3 + path.aa[k] * t1) + path.a4[k] * yPrevious;
                state[i] = x3;
                x0 = y0;
                x1 = y1;
                x2 = y2;
                x3 = y3;
            }
            state[M] = x3;
        }
    }
};

/** Both all-pass paths of an N-coefficient half-band in one 256-bit register: the even path
    (numEven sections) in the low half, the odd path (numOdd sections) in the high half. The
    sections both paths have run side by side; the one extra section of the even path, if
    any, runs on the low half alone. Each lane computes exactly what AllPassPath computes,
    operation for operation and without fused multiply-adds (the target has none), so the
    results are bit-identical to the SSE2 kernel. That needs both paths to take the same kind
    of step (single samples, or the four-sample step of short paths); other designs stay on
    SSE2.
*/
template <int N>
struct DualAllPass
{
    static constexpr int numEven = (N + 1) / 2;
    static constexpr int numOdd = N / 2;
    static constexpr bool hasExtra = numEven > numOdd;
    static constexpr bool quadStep = AllPassPath<numEven>::quadStep;
    static constexpr bool supported = numOdd >= 1 && quadStep == AllPassPath<numOdd>::quadStep;

    __m256d a[(std::size_t) numOdd];
    __m256d aa[(std::size_t) numOdd];
    __m256d g[(std::size_t) numOdd];
    __m256d a4[(std::size_t) numOdd];
    __m128d extraA;
    __m128d extraAa;
    __m128d extraG;
    __m128d extraA4;
    /** state[i] holds the previous inputs of section i of both paths; state[numOdd] the odd
        path's previous output, which in the low half is the extra section's previous input. */
    __m256d state[(std::size_t) numOdd + 1];
    /** The extra section's previous output. */
    __m128d extraState;

    __attribute__ ((target ("avx"))) void load (const AllPassPath<numEven>& even, const AllPassPath<numOdd>& odd, const Vec2d* evenState, const Vec2d* oddState) noexcept
    {
        for (int i = 0; i < numOdd; ++i)
        {
            const auto k = (std::size_t) i;
            a[i] = _mm256_set_m128d (odd.a[k], even.a[k]);
            aa[i] = _mm256_set_m128d (odd.aa[k], even.aa[k]);
            g[i] = _mm256_set_m128d (odd.g[k], even.g[k]);
            a4[i] = _mm256_set_m128d (odd.a4[k], even.a4[k]);
        }

        for (int i = 0; i <= numOdd; ++i)
            state[i] = _mm256_set_m128d (oddState[i], evenState[i]);

        if constexpr (hasExtra)
        {
            const auto k = (std::size_t) numOdd;
            extraA = even.a[k];
            extraAa = even.aa[k];
            extraG = even.g[k];
            extraA4 = even.a4[k];
            extraState = evenState[numOdd + 1];
        }
    }

    __attribute__ ((target ("avx"))) void store (Vec2d* evenState, Vec2d* oddState) const noexcept
    {
        for (int i = 0; i <= numOdd; ++i)
        {
            evenState[i] = _mm256_castpd256_pd128 (state[i]);
            oddState[i] = _mm256_extractf128_pd (state[i], 1);
        }

        if constexpr (hasExtra)
            evenState[numOdd + 1] = extraState;
    }

    /** One sample per path; returns the even path's output, the odd one's is in the high
        half of x. */
    __attribute__ ((target ("avx"))) __m128d step (__m256d& x) noexcept
    {
        for (int i = 0; i < numOdd; ++i)
        {
            const __m256d y = _mm256_add_pd (_mm256_mul_pd (a[i], _mm256_sub_pd (x, state[i + 1])), state[i]);
            state[i] = x;
            x = y;
        }

        const __m128d previousInput = _mm256_castpd256_pd128 (state[numOdd]);
        state[numOdd] = x;

        if constexpr (hasExtra)
        {
            const __m128d y = _mm_add_pd (_mm_mul_pd (extraA, _mm_sub_pd (_mm256_castpd256_pd128 (x), extraState)), previousInput);
            extraState = y;
            return y;
        }
        else
        {
            (void) previousInput;
            return _mm256_castpd256_pd128 (x);
        }
    }

    /** Four samples per path as AllPassPath::processQuad takes them; the even path's outputs
        go to e, the odd path's are in the high halves of x. */
    __attribute__ ((target ("avx"))) void stepQuad (__m256d* x, __m128d* e) noexcept
    {
        if constexpr (!quadStep)
        {
            for (int j = 0; j < 4; ++j)
                e[j] = step (x[j]);
        }
        else
        {
            for (int i = 0; i < numOdd; ++i)
            {
                const __m256d xPrevious = state[i];
                const __m256d yPrevious = state[i + 1];
                const __m256d y0 = _mm256_add_pd (_mm256_mul_pd (a[i], _mm256_sub_pd (x[0], yPrevious)), xPrevious);
                const __m256d t1 = _mm256_add_pd (_mm256_mul_pd (a[i], _mm256_sub_pd (x[1], xPrevious)), _mm256_mul_pd (g[i], x[0]));
                const __m256d y1 = _mm256_add_pd (t1, _mm256_mul_pd (aa[i], yPrevious));
                const __m256d y2 = _mm256_add_pd (_mm256_mul_pd (a[i], _mm256_sub_pd (x[2], y1)), x[1]);
                const __m256d t3 = _mm256_add_pd (_mm256_mul_pd (a[i], _mm256_sub_pd (x[3], x[1])), _mm256_mul_pd (g[i], x[2]));
                const __m256d y3 = _mm256_add_pd (_mm256_add_pd (t3, _mm256_mul_pd (aa[i], t1)), _mm256_mul_pd (a4[i], yPrevious));
                state[i] = x[3];
                x[0] = y0;
                x[1] = y1;
                x[2] = y2;
                x[3] = y3;
            }

            const __m128d xPrevious = _mm256_castpd256_pd128 (state[numOdd]);
            state[numOdd] = x[3];

            if constexpr (hasExtra)
            {
                const __m128d u0 = _mm256_castpd256_pd128 (x[0]);
                const __m128d u1 = _mm256_castpd256_pd128 (x[1]);
                const __m128d u2 = _mm256_castpd256_pd128 (x[2]);
                const __m128d u3 = _mm256_castpd256_pd128 (x[3]);
                const __m128d yPrevious = extraState;
                e[0] = _mm_add_pd (_mm_mul_pd (extraA, _mm_sub_pd (u0, yPrevious)), xPrevious);
                const __m128d t1 = _mm_add_pd (_mm_mul_pd (extraA, _mm_sub_pd (u1, xPrevious)), _mm_mul_pd (extraG, u0));
                e[1] = _mm_add_pd (t1, _mm_mul_pd (extraAa, yPrevious));
                e[2] = _mm_add_pd (_mm_mul_pd (extraA, _mm_sub_pd (u2, e[1])), u1);
                const __m128d t3 = _mm_add_pd (_mm_mul_pd (extraA, _mm_sub_pd (u3, u1)), _mm_mul_pd (extraG, u2));
                e[3] = _mm_add_pd (_mm_add_pd (t3, _mm_mul_pd (extraAa, t1)), _mm_mul_pd (extraA4, yPrevious));
                extraState = e[3];
            }
            else
            {
                (void) xPrevious;
                for (int j = 0; j < 4; ++j)
                    e[j] = _mm256_castpd256_pd128 (x[j]);
            }
        }
    }

    /** The even output in the low half, the odd one from the high half of x. Without an
        extra section the even output is the low half of x already. */
    __attribute__ ((target ("avx"))) static __m256d join (__m128d even, __m256d x) noexcept
    {
        if constexpr (hasExtra)
            return _mm256_blend_pd (x, _mm256_castpd128_pd256 (even), 0x3);
        else
        {
            (void) even;
            return x;
        }
    }
};

/** True when a stage made now runs the AVX kernel: the design has one and
    bristo::simdLevel() allows AVX. */
template <int N>
[[nodiscard]] inline bool useAvxKernel() noexcept
{
    return DualAllPass<N>::supported && bristo::canUse (bristo::SimdLevel::avx);
}

template <int N>
__attribute__ ((target ("avx"))) void upsampleAvx (const AllPassPath<(N + 1) / 2>& even, const AllPassPath<N / 2>& odd, Vec2d* evenState, Vec2d* oddState, double* out, const double* in, long numFrames) noexcept
{
    DualAllPass<N> paths;
    paths.load (even, odd, evenState, oddState);

    long i = 0;
    for (; i + 3 < numFrames; i += 4)
    {
        __m256d x[4];
        __m128d e[4];
        for (int j = 0; j < 4; ++j)
            x[j] = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (in + 2 * (i + j)));
        paths.stepQuad (x, e);
        for (int j = 0; j < 4; ++j)
            _mm256_store_pd (out + 4 * (i + j), DualAllPass<N>::join (e[j], x[j]));
    }

    for (int left = (int) (numFrames - i); left > 0; --left, ++i)
    {
        __m256d x = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (in + 2 * i));
        const __m128d e = paths.step (x);
        _mm256_store_pd (out + 4 * i, DualAllPass<N>::join (e, x));
    }

    paths.store (evenState, oddState);
}

template <int N>
__attribute__ ((target ("avx"))) void downsampleAvx (const AllPassPath<(N + 1) / 2>& even, const AllPassPath<N / 2>& odd, Vec2d* evenState, Vec2d* oddState, double* out, const double* in, long numFrames) noexcept
{
    DualAllPass<N> paths;
    paths.load (even, odd, evenState, oddState);
    const __m128d half = _mm_set1_pd (0.5);

    // The later frame of each input pair feeds the even path, the earlier one the odd path.
    long i = 0;
    for (; i + 3 < numFrames; i += 4)
    {
        __m256d x[4];
        __m128d e[4];
        for (int j = 0; j < 4; ++j)
            x[j] = _mm256_set_m128d (_mm_load_pd (in + 4 * (i + j)), _mm_load_pd (in + 4 * (i + j) + 2));
        paths.stepQuad (x, e);
        for (int j = 0; j < 4; ++j)
            _mm_store_pd (out + 2 * (i + j), _mm_mul_pd (_mm_add_pd (e[j], _mm256_extractf128_pd (x[j], 1)), half));
    }

    for (int left = (int) (numFrames - i); left > 0; --left, ++i)
    {
        __m256d x = _mm256_set_m128d (_mm_load_pd (in + 4 * i), _mm_load_pd (in + 4 * i + 2));
        const __m128d e = paths.step (x);
        _mm_store_pd (out + 2 * i, _mm_mul_pd (_mm_add_pd (e, _mm256_extractf128_pd (x, 1)), half));
    }

    paths.store (evenState, oddState);
}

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

    /** True when process_block runs the AVX kernel, chosen when the stage was made (a stage
        made under bristo::limitSimdLevel (SimdLevel::sse2) runs the SSE2 one). Both kernels
        give bit-identical results. */
    [[nodiscard]] bool isAvxEnabled() const noexcept { return avx; }

protected:
    static constexpr int numEven = (N + 1) / 2;
    static constexpr int numOdd = N / 2;
    using EvenPath = AllPassPath<numEven>;
    using OddPath = AllPassPath<numOdd>;

    EvenPath even;
    OddPath odd;
    std::array<Vec2d, (std::size_t) numEven + 1> evenState{};
    std::array<Vec2d, (std::size_t) numOdd + 1> oddState{};
    bool avx = useAvxKernel<N>();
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
        if constexpr (detail::DualAllPass<N>::supported)
        {
            if (this->avx)
            {
                detail::upsampleAvx<N> (this->even, this->odd, this->evenState.data(), this->oddState.data(), out, in, numFrames);
                return;
            }
        }

        const auto evenPath = this->even;
        const auto oddPath = this->odd;
        auto evenHistory = this->evenState;
        auto oddHistory = this->oddState;

        // Even output instants come from A0, odd ones from A1 (the z^-1 branch).
        long i = 0;
        for (; i + 3 < numFrames; i += 4)
        {
            Vec2d e[4], o[4];
            for (int j = 0; j < 4; ++j)
                e[j] = o[j] = Vec2d::loadAligned (in + 2 * (i + j));
            Base::EvenPath::processQuad (e[0], e[1], e[2], e[3], evenPath, evenHistory.data());
            Base::OddPath::processQuad (o[0], o[1], o[2], o[3], oddPath, oddHistory.data());
            for (int j = 0; j < 4; ++j)
            {
                e[j].storeAligned (out + 4 * (i + j));
                o[j].storeAligned (out + 4 * (i + j) + 2);
            }
        }

        for (int left = (int) (numFrames - i); left > 0; --left, ++i)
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
        if constexpr (detail::DualAllPass<N>::supported)
        {
            if (this->avx)
            {
                detail::downsampleAvx<N> (this->even, this->odd, this->evenState.data(), this->oddState.data(), out, in, numFrames);
                return;
            }
        }

        const auto evenPath = this->even;
        const auto oddPath = this->odd;
        auto evenHistory = this->evenState;
        auto oddHistory = this->oddState;
        const Vec2d half (0.5);

        // The later frame of each input pair feeds A0, the earlier one the delayed branch A1.
        long i = 0;
        for (; i + 3 < numFrames; i += 4)
        {
            Vec2d e[4], o[4];
            for (int j = 0; j < 4; ++j)
            {
                o[j] = Vec2d::loadAligned (in + 4 * (i + j));
                e[j] = Vec2d::loadAligned (in + 4 * (i + j) + 2);
            }
            Base::EvenPath::processQuad (e[0], e[1], e[2], e[3], evenPath, evenHistory.data());
            Base::OddPath::processQuad (o[0], o[1], o[2], o[3], oddPath, oddHistory.data());
            for (int j = 0; j < 4; ++j)
                ((e[j] + o[j]) * half).storeAligned (out + 2 * (i + j));
        }

        for (int left = (int) (numFrames - i); left > 0; --left, ++i)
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

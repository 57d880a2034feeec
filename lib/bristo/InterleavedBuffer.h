#pragma once

#include "VecBuffer.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace bristo
{

/** A multichannel signal packed into 2-lane vector buffers: channel 2i is lane 0 and
    channel 2i + 1 is lane 1 of buffer i, so a stereo pair is processed as one Vec2d stream.

    The 4- and 8-lane lists exist for wider SIMD builds and are kept empty here. Every vector
    buffer has room for getCapacity() samples, so setNumSamples() within it never allocates.
    Not thread-safe: a buffer belongs to one thread at a time.
*/
template <typename T>
class InterleavedBuffer
{
public:
    static_assert (std::is_same_v<T, double>, "only double samples are supported");

    explicit InterleavedBuffer (int initialNumChannels = 2, int initialNumSamples = 256)
        : numSamples (initialNumSamples)
    {
        setNumChannels (initialNumChannels);
    }

    InterleavedBuffer (InterleavedBuffer&&) noexcept = default;
    InterleavedBuffer& operator= (InterleavedBuffer&&) noexcept = default;
    InterleavedBuffer (const InterleavedBuffer&) = delete;
    InterleavedBuffer& operator= (const InterleavedBuffer&) = delete;

    /** Sets the channel count; the 2-lane buffers become ceil(c / 2), new ones zero-filled to the
        current length, removed ones freed. A negative count is ignored. */
    void setNumChannels (int c)
    {
        if (c < 0)
            return;

        numChannels = c;
        buffers8.clear();
        buffers8.shrink_to_fit();
        buffers4.clear();
        buffers4.shrink_to_fit();

        const auto oldNumBuffers = buffers2.size();
        buffers2.resize (static_cast<std::size_t> (numPairs (c)));

        // New buffers get the recorded room too, or a later resize within the capacity would allocate.
        for (auto i = oldNumBuffers; i < buffers2.size(); ++i)
            buffers2[i].reserve (capacity);

        setNumSamples (numSamples);
    }

    /** Resizes every vector buffer to n samples (zero-filled growth), reserving first if n exceeds
        the capacity. A negative count is ignored. */
    void setNumSamples (int n)
    {
        if (n < 0)
            return;

        numSamples = n;
        reserve (n);
        forEachBuffer ([n] (auto& b)
                       { b.setNumSamples (n); });
    }

    /** Makes room for n samples in every vector buffer if n exceeds the capacity; the length is
        unchanged. */
    void reserve (int n)
    {
        if (n <= capacity)
            return;

        capacity = n;
        forEachBuffer ([n] (auto& b)
                       { b.reserve (n); });
    }

    /** Packs c channels of n samples into the 2-lane buffers, adding channels if c exceeds the
        current count (a buffer with more channels keeps the extra ones). The unused lane of an odd
        last channel reads 0.0.

        Reads exactly c pointers of n samples each. Returns false if there is nothing to write.
    */
    bool interleave (const double* const* input, int c, int n)
    {
        if (c < 0 || n < 0)
            return false;

        if (numChannels < c)
            setNumChannels (c);

        setNumSamples (n);

        if (c % 2 != 0)
            forEachBuffer ([] (auto& b)
                           { b.clear(); });

        const int pairs = std::min (static_cast<int> (buffers2.size()), numPairs (c));

        for (int i = 0; i < pairs; ++i)
        {
            const int j = 2 * i;
            double* out = buffers2[static_cast<std::size_t> (i)].get();

            if (c - j >= 2)
            {
                const double* in0 = input[j];
                const double* in1 = input[j + 1];

                for (int s = 0; s < n; ++s)
                {
                    out[2 * s] = in0[s];
                    out[2 * s + 1] = in1[s];
                }

                if (j + 2 == c)
                    return true;
            }
            else
            {
                const double* in0 = input[j];

                for (int s = 0; s < n; ++s)
                    out[2 * s] = in0[s];

                return true;
            }
        }

        return false;
    }

    /** Unpacks c channels of n samples into per-channel arrays. Returns false and writes nothing
        if c or n exceeds what the buffer holds, or if c is 0.

        Writes exactly c pointers of n samples each.
    */
    bool deinterleave (double** output, int c, int n) const
    {
        if (c < 0 || n < 0 || c > numChannels || n > numSamples)
            return false;

        const int pairs = std::min (static_cast<int> (buffers2.size()), numPairs (c));

        for (int i = 0; i < pairs; ++i)
        {
            const int j = 2 * i;
            const double* in = buffers2[static_cast<std::size_t> (i)].get();

            if (c - j >= 2)
            {
                double* out0 = output[j];
                double* out1 = output[j + 1];

                for (int s = 0; s < n; ++s)
                {
                    out0[s] = in[2 * s];
                    out1[s] = in[2 * s + 1];
                }

                if (j + 2 == c)
                    return true;
            }
            else
            {
                double* out0 = output[j];

                for (int s = 0; s < n; ++s)
                    out0[s] = in[2 * s];

                return true;
            }
        }

        return false;
    }

    [[nodiscard]] int getNumChannels() const noexcept { return numChannels; }
    [[nodiscard]] int getNumSamples() const noexcept { return numSamples; }
    [[nodiscard]] int getCapacity() const noexcept { return capacity; }

    [[nodiscard]] int getNumBuffers2() const noexcept { return static_cast<int> (buffers2.size()); }

    /** The 2-lane buffer holding channels 2i and 2i + 1; i must be below getNumBuffers2(). */
    [[nodiscard]] VecBuffer<Vec2d>& getBuffer2 (int i) noexcept { return buffers2[static_cast<std::size_t> (i)]; }
    [[nodiscard]] const VecBuffer<Vec2d>& getBuffer2 (int i) const noexcept { return buffers2[static_cast<std::size_t> (i)]; }

private:
    static int numPairs (int c) noexcept { return c > 0 ? (c + 1) / 2 : 0; }

    template <typename Fn>
    void forEachBuffer (Fn&& fn)
    {
        for (auto& b : buffers8)
            fn (b);
        for (auto& b : buffers4)
            fn (b);
        for (auto& b : buffers2)
            fn (b);
    }

    std::vector<VecBuffer<Vec8d>> buffers8;
    std::vector<VecBuffer<Vec4d>> buffers4;
    std::vector<VecBuffer<Vec2d>> buffers2;
    int numChannels = 0;
    int capacity = 256;
    int numSamples = 0;
};

} // namespace bristo

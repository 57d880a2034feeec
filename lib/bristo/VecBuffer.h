#pragma once

#include "AlignedStorage.h"
#include "Vec2d.h"

#include <cstddef>

namespace bristo
{

/** One contiguous array of SIMD vectors, one vector of V::size() lanes per sample instant.

    Sample i, lane k is double i * V::size() + k of the storage, which is 64-byte aligned, so
    every sample can be used in place as a V. The length is the only size kept; room reserved
    beyond it is kept across shrinking, so resizing within that room never allocates.
*/
template <typename V>
class VecBuffer
{
public:
    static constexpr int numLanes = V::size();

    static_assert (sizeof (V) == numLanes * sizeof (double), "V must be exactly its lanes");
    static_assert (sampleAlignment % alignof (V) == 0, "the storage must align every sample");

    VecBuffer() = default;
    VecBuffer (VecBuffer&&) noexcept = default;
    VecBuffer& operator= (VecBuffer&&) noexcept = default;
    VecBuffer (const VecBuffer&) = delete;
    VecBuffer& operator= (const VecBuffer&) = delete;

    [[nodiscard]] int getNumSamples() const noexcept { return static_cast<int> (data.size() / numLanes); }

    /** Number of samples that fit without allocating. */
    [[nodiscard]] int getCapacity() const noexcept { return static_cast<int> (data.capacity() / numLanes); }

    /** Growth appends zero samples; shrinking only shortens and keeps the storage. A negative
        count is ignored. */
    void setNumSamples (int n)
    {
        if (n >= 0)
            data.resize (static_cast<std::size_t> (n) * numLanes, 0.0);
    }

    /** Makes room for n samples without changing the length. */
    void reserve (int n)
    {
        if (n >= 0)
            data.reserve (static_cast<std::size_t> (n) * numLanes);
    }

    /** Sets every sample of the current length to zero. */
    void clear() noexcept
    {
        for (auto& x : data)
            x = 0.0;
    }

    /** Frees the storage, leaving an empty buffer. */
    void release() noexcept { AlignedVector<double>().swap (data); }

    [[nodiscard]] V& operator[] (int i) noexcept { return *reinterpret_cast<V*> (data.data() + static_cast<std::size_t> (i) * numLanes); }

    [[nodiscard]] const V& operator[] (int i) const noexcept
    {
        return *reinterpret_cast<const V*> (data.data() + static_cast<std::size_t> (i) * numLanes);
    }

    /** Start of the array; null while no storage has been allocated. */
    [[nodiscard]] double* get() noexcept { return data.data(); }
    [[nodiscard]] const double* get() const noexcept { return data.data(); }

private:
    AlignedVector<double> data;
};

} // namespace bristo

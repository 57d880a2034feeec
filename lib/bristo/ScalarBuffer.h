#pragma once

#include "AlignedStorage.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace bristo
{

/** A multichannel signal as one 64-byte aligned array per channel, with a table of channel
    pointers that can be handed to code taking double**.

    Every channel has room for getCapacity() samples, so setNumSamples() within it never
    allocates and the pointers stay valid. A channel of length 0 has a null pointer.
    Not thread-safe: a buffer belongs to one thread at a time.
*/
template <typename T>
class ScalarBuffer
{
public:
    static_assert (std::is_same_v<T, double>, "only double samples are supported");

    explicit ScalarBuffer (int initialNumChannels = 2, int initialNumSamples = 256)
    {
        setNumChannels (initialNumChannels);
        setNumSamples (initialNumSamples);
    }

    ScalarBuffer (ScalarBuffer&&) noexcept = default;
    ScalarBuffer& operator= (ScalarBuffer&&) noexcept = default;
    ScalarBuffer (const ScalarBuffer&) = delete;
    ScalarBuffer& operator= (const ScalarBuffer&) = delete;

    /** Adds zero-filled channels of the current length, or frees the surplus ones at the end.
        A negative count is ignored. */
    void setNumChannels (int c)
    {
        if (c < 0)
            return;

        channels.resize (static_cast<std::size_t> (c));

        for (auto& channel : channels)
        {
            channel.reserve (static_cast<std::size_t> (capacity));
            channel.resize (static_cast<std::size_t> (numSamples), 0.0);
        }

        updatePointers();
    }

    /** Resizes every channel to n samples, reserving first if n exceeds the capacity. Growth
        appends 0.0; shrinking keeps the storage, so a later growth appends zeros again.

        With keepExistingContent false the whole length is zeroed as well.
        A negative count is ignored.
    */
    void setNumSamples (int n, bool keepExistingContent = true)
    {
        if (n < 0)
            return;

        if (n > capacity)
        {
            capacity = n;

            for (auto& channel : channels)
                channel.reserve (static_cast<std::size_t> (n));

            updatePointers();
        }

        numSamples = n;

        for (auto& channel : channels)
        {
            channel.resize (static_cast<std::size_t> (n), 0.0);

            if (!keepExistingContent)
                std::fill (channel.begin(), channel.end(), 0.0);
        }

        updatePointers();
    }

    /** Refills the pointer table from the channel arrays. */
    void updatePointers()
    {
        pointers.resize (channels.size());

        for (std::size_t i = 0; i < channels.size(); ++i)
            pointers[i] = channels[i].empty() ? nullptr : channels[i].data();
    }

    [[nodiscard]] int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }
    [[nodiscard]] int getNumSamples() const noexcept { return numSamples; }
    [[nodiscard]] int getCapacity() const noexcept { return capacity; }

    /** The channel pointer table, one entry per channel. The const form still hands out
        writable channel pointers (only the table is const), so a const buffer can feed
        functions that take double* const*. */
    [[nodiscard]] double** get() noexcept { return pointers.data(); }
    [[nodiscard]] double* const* get() const noexcept { return pointers.data(); }

    /** Start of channel ch, or null while it is empty; ch must be below getNumChannels(). */
    [[nodiscard]] double* operator[] (int ch) noexcept { return pointers[static_cast<std::size_t> (ch)]; }
    [[nodiscard]] const double* operator[] (int ch) const noexcept { return pointers[static_cast<std::size_t> (ch)]; }

private:
    std::vector<AlignedVector<double>> channels;
    std::vector<double*> pointers;
    int numSamples = 0;
    int capacity = 0;
};

} // namespace bristo

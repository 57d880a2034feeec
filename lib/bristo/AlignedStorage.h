#pragma once

#include <boost/align/aligned_allocator.hpp>

#include <vector>

namespace bristo
{

/** Alignment of all sample storage: a cache line, so every vector load is aligned and every
    buffer starts on its own line. */
inline constexpr std::size_t sampleAlignment = 64;

/** A growable sample array on 64-byte aligned storage. */
template <typename T>
using AlignedVector = std::vector<T, boost::alignment::aligned_allocator<T, sampleAlignment>>;

} // namespace bristo

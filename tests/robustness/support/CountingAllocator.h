#pragma once

#include <cstddef>
#include <string>

/**
    Counts heap traffic on one thread while armed. CountingAllocator.cpp replaces every global
    operator new and delete (plain, array, aligned, nothrow, sized) and, outside sanitizer builds,
    the C allocation functions (malloc, calloc, realloc, free, posix_memalign, aligned_alloc,
    memalign, valloc, pvalloc), so that framework buffers and aligned sample storage are seen too.
    Only calls made on a thread inside a ScopedAllocationCount count; the first allocation and
    the first deallocation keep their call stack for the report.
*/
namespace robustness
{

/** Arms counting on the calling thread for its lifetime; not nestable. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;
};

struct AllocationCounts
{
    long allocations = 0;
    long deallocations = 0;
};

/** Zeroes the counts and forgets the recorded call stacks. */
void resetAllocationCounts() noexcept;

[[nodiscard]] AllocationCounts getAllocationCounts() noexcept;

/** The function, size and call stack of the first allocation and deallocation since the last
    reset, one frame per line; empty when there was none. */
[[nodiscard]] std::string describeFirstCalls();

/** Whether the C allocation functions are replaced too (not in sanitizer builds, whose runtime
    owns them). */
[[nodiscard]] bool countsCAllocations() noexcept;

} // namespace robustness

/*
 * Replaces the global operator new and delete and, in builds without a sanitizer, the C allocation
 * functions, to count the calls a thread makes while it is armed. A ScopedAllocationCount arms its
 * thread; each replaced function notes its call, which does nothing on an unarmed thread, and then
 * passes the request on to the underlying allocator. Counters and the two first-call records are
 * shared by the threads, while the armed flag is per thread. A measurement resets the counts, runs
 * the code inside a scope, and reads the counts and the description of the first calls after the
 * scope has ended.
 */
#include "CountingAllocator.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime brings its own malloc and free, so with this defined the C functions stay
// as they are and only the C++ operators count.
#define VELMORA_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_SANITIZED_BUILD 1
#endif
#endif

#ifndef VELMORA_SANITIZED_BUILD
// glibc's own allocator, under the names it exports for replacements of malloc to call.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void __libc_free (void* pointer);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void* __libc_valloc (std::size_t size);
    void* __libc_pvalloc (std::size_t size);
}
#endif

namespace
{
// A fixed size lets a stack be stored without heap memory. Deeper stacks are cut at the outer end;
// the frames nearest the allocation are kept.
constexpr int maxFrames = 48;

struct CallRecord
{
    // Only the pointer is stored, so the name must outlive the record; the callers here pass
    // string literals.
    const char* function = nullptr;
    // Stays 0 for deallocations, and describe then prints no size.
    std::size_t size = 0;
    void* frames[maxFrames] = {};
    int numFrames = 0;
};

// Plain zero-initialised thread-local storage: reading it never allocates.
thread_local bool armed = false;

// Atomic because several threads can be armed at once and add to the same totals.
std::atomic<long> numAllocations{ 0 };
std::atomic<long> numDeallocations{ 0 };
// These flags tell whether the records below hold anything; a record's content means nothing while
// its flag is false.
std::atomic<bool> haveFirstAllocation{ false };
std::atomic<bool> haveFirstDeallocation{ false };
CallRecord firstAllocation;
CallRecord firstDeallocation;

// Call it only on an armed thread: it ends by arming the thread whatever the state was before.
void record (CallRecord& call, const char* function, std::size_t size) noexcept
{
    // Taking the stack may allocate (the unwinder is loaded on first use); that must not count.
    armed = false;
    call.function = function;
    call.size = size;
    call.numFrames = backtrace (call.frames, maxFrames);
    armed = true;
}

void noteAllocation (const char* function, std::size_t size) noexcept
{
    // Checked first, so that calls from unarmed threads, and those made while a stack is being
    // taken, leave no trace.
    if (!armed)
        return;

    ++numAllocations;
    // exchange returns the old value, so of several threads arriving together just one sees false
    // and writes the record. Later calls only raise the counter until the next reset.
    if (!haveFirstAllocation.exchange (true))
        record (firstAllocation, function, size);
}

void noteDeallocation (const char* function, void* pointer) noexcept
{
    // Freeing a null pointer releases nothing, so it does not count.
    if (!armed || pointer == nullptr)
        return;

    ++numDeallocations;
    if (!haveFirstDeallocation.exchange (true))
        record (firstDeallocation, function, 0);
}

// Loads the unwinder before main, so the first recorded stack does not depend on it.
const int unwinderLoaded = []
{
    void* frames[2];
    return backtrace (frames, 2);
}();

#ifdef VELMORA_SANITIZED_BUILD
// The three raw functions belong together: memory from either allocating one is handed back
// through rawFree, so they must stay on the same heap.
void* rawAllocate (std::size_t size) noexcept
{
    return std::malloc (size);
}

void* rawAllocateAligned (std::size_t alignment, std::size_t size) noexcept
{
    void* pointer = nullptr;
    // Failure comes as an error code here; turning it into null gives the callers one test for
    // both builds.
    return posix_memalign (&pointer, alignment, size) == 0 ? pointer : nullptr;
}

void rawFree (void* pointer) noexcept
{
    std::free (pointer);
}
#else
// Goes straight to glibc. Through malloc, which is replaced below, one operator new would count
// twice.
void* rawAllocate (std::size_t size) noexcept
{
    return __libc_malloc (size);
}

void* rawAllocateAligned (std::size_t alignment, std::size_t size) noexcept
{
    return __libc_memalign (alignment, size);
}

void rawFree (void* pointer) noexcept
{
    __libc_free (pointer);
}
#endif

// The call is noted before the attempt, so a failed allocation counts too.
void* allocateOrThrow (const char* function, std::size_t size)
{
    noteAllocation (function, size);
    // operator new must return a non-null pointer even for zero bytes, which malloc does not
    // promise, so one byte is requested. The record keeps the size asked for, 0.
    if (auto* pointer = rawAllocate (size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (const char* function, std::size_t size, std::align_val_t alignment)
{
    noteAllocation (function, size);
    // The raw function takes the alignment first, this one the size. Both are plain integers after
    // the cast, so swapping them would still compile.
    if (auto* pointer = rawAllocateAligned ((std::size_t) alignment, size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

// For the nothrow forms: null goes back to the caller in place of an exception.
void* allocateOrNull (const char* function, std::size_t size) noexcept
{
    noteAllocation (function, size);
    return rawAllocate (size == 0 ? 1 : size);
}

void* allocateAlignedOrNull (const char* function, std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation (function, size);
    return rawAllocateAligned ((std::size_t) alignment, size == 0 ? 1 : size);
}

// The operator delete forms all end here. Their size and alignment arguments are dropped, since
// free needs neither.
void release (const char* function, void* pointer) noexcept
{
    noteDeallocation (function, pointer);
    rawFree (pointer);
}

std::string demangle (const char* line)
{
    // "binary(mangled+0x12) [0x...]": the mangled name sits between '(' and '+'.
    std::string text (line);
    const auto open = text.find ('(');
    // The search starts at the parenthesis, so that a plus in the path, as in "libstdc++.so.6(",
    // is not taken for the offset's.
    const auto plus = text.find ('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;

    int status = 0;
    // For "app(_Z3foov+0x12)", open is 3 and plus is 11, so 7 characters from index 4 give
    // "_Z3foov" and the result reads "app(foo()+0x12)".
    const auto mangled = text.substr (open + 1, plus - open - 1);
    char* readable = abi::__cxa_demangle (mangled.c_str(), nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as "main", fails here and the line stays as it
    // was.
    if (status != 0 || readable == nullptr)
        return text;

    text = text.substr (0, open + 1) + readable + text.substr (plus);
    std::free (readable);
    return text;
}

std::string describe (const char* title, const CallRecord& call)
{
    std::string text = std::string (title) + ": " + call.function;
    if (call.size > 0)
        text += " of " + std::to_string (call.size) + " bytes";
    text += "\n";

    // Returns null when it cannot get memory; the text then has its title line only.
    if (char** symbols = backtrace_symbols (call.frames, call.numFrames))
    {
        // Hidden symbols (the plug-in code is built with hidden visibility) show as offsets only.
        std::string unnamed;

        // Frame 0 is the recorder, inlined into the replaced function or not.
        for (int i = 1; i < call.numFrames; ++i)
        {
            const std::string line = demangle (symbols[i]);
            text += "    " + line + "\n";

            // From "velmora_allocation_tests(+0x1a2b)" this takes "0x1a2b": it skips "(+" and
            // stops before ")". Offsets in other binaries are left out, as the addr2line command
            // names this one.
            const auto offset = line.find ("(+0x");
            if (offset != std::string::npos && line.find ("velmora_allocation_tests") != std::string::npos)
                unnamed += " " + line.substr (offset + 2, line.find (')', offset) - offset - 2);
        }
        // The array and its strings are one block, so a single free releases them all.
        std::free (symbols);

        if (!unnamed.empty())
            text += "    unnamed frames: addr2line -f -C -e velmora_allocation_tests" + unnamed + "\n";
    }

    return text;
}
} // namespace

namespace robustness
{
// Arms the constructing thread only, and does not reset the counters: they add up over successive
// scopes.
ScopedAllocationCount::ScopedAllocationCount() noexcept
{
    armed = true;
}

// Disarms without restoring an earlier state, so the end of an inner scope also stops the counting
// of an outer one. It must run on the thread that constructed the object.
ScopedAllocationCount::~ScopedAllocationCount()
{
    armed = false;
}

// The old records stay in memory, but with their flags cleared they are ignored and the next first
// call overwrites them. The four stores are separate steps, so reset while no thread is armed.
void resetAllocationCounts() noexcept
{
    numAllocations = 0;
    numDeallocations = 0;
    haveFirstAllocation = false;
    haveFirstDeallocation = false;
}

AllocationCounts getAllocationCounts() noexcept
{
    return { numAllocations.load(), numDeallocations.load() };
}

std::string describeFirstCalls()
{
    // Building the text allocates and frees; disarming keeps that out of the counts, and the
    // caller's state is put back at the end.
    const auto wasArmed = armed;
    armed = false;

    std::string text;
    if (haveFirstAllocation)
        text += describe ("first allocation", firstAllocation);
    if (haveFirstDeallocation)
        text += describe ("first deallocation", firstDeallocation);

    armed = wasArmed;
    return text;
}

// Tells a test whether a count of zero also covers malloc and its relatives or only the C++
// operators.
bool countsCAllocations() noexcept
{
#ifdef VELMORA_SANITIZED_BUILD
    return false;
#else
    return true;
#endif
}
} // namespace robustness

// Every replaceable global allocation and deallocation function.
void* operator new (std::size_t size)
{
    return allocateOrThrow ("operator new", size);
}

void* operator new[] (std::size_t size)
{
    return allocateOrThrow ("operator new[]", size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow ("aligned operator new", size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow ("aligned operator new[]", size, alignment);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull ("nothrow operator new", size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull ("nothrow operator new[]", size);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull ("nothrow aligned operator new", size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull ("nothrow aligned operator new[]", size, alignment);
}

// <new> declares the sized forms only where sized deallocation is on (GCC's default, not
// clang's in C++17); they are replaced all the same, for code compiled with it.
#if !defined(__cpp_sized_deallocation)
void operator delete (void* pointer, std::size_t) noexcept;
void operator delete[] (void* pointer, std::size_t) noexcept;
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* pointer) noexcept
{
    release ("operator delete", pointer);
}

void operator delete[] (void* pointer) noexcept
{
    release ("operator delete[]", pointer);
}

void operator delete (void* pointer, std::size_t) noexcept
{
    release ("sized operator delete", pointer);
}

void operator delete[] (void* pointer, std::size_t) noexcept
{
    release ("sized operator delete[]", pointer);
}

void operator delete (void* pointer, std::align_val_t) noexcept
{
    release ("aligned operator delete", pointer);
}

void operator delete[] (void* pointer, std::align_val_t) noexcept
{
    release ("aligned operator delete[]", pointer);
}

void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept
{
    release ("sized aligned operator delete", pointer);
}

void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept
{
    release ("sized aligned operator delete[]", pointer);
}

// The nothrow forms of delete are called by the language when a constructor throws inside a
// nothrow new expression.
void operator delete (void* pointer, const std::nothrow_t&) noexcept
{
    release ("nothrow operator delete", pointer);
}

void operator delete[] (void* pointer, const std::nothrow_t&) noexcept
{
    release ("nothrow operator delete[]", pointer);
}

void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release ("nothrow aligned operator delete", pointer);
}

void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release ("nothrow aligned operator delete[]", pointer);
}

#ifndef VELMORA_SANITIZED_BUILD
// The C allocation functions: JUCE's HeapBlock and the aligned sample storage use these.
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation ("malloc", size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        // The product is the total in bytes for the report, 4 elements of 8 bytes giving 32; glibc
        // gets the two factors unchanged.
        noteAllocation ("calloc", count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        // Counts as one allocation and never as a deallocation, even when the old block is moved
        // or freed.
        noteAllocation ("realloc", size);
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer) noexcept
    {
        noteDeallocation ("free", pointer);
        __libc_free (pointer);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation ("posix_memalign", size);
        // The alignment must be a multiple of the pointer size and a power of two. With 8-byte
        // pointers 4 fails the first test; 24 passes it but fails the second, as 24 & 23 is 16. A
        // rejected call has already been counted.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);
        // Errors are returned, and the caller's pointer is left untouched.
        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation ("aligned_alloc", size);
        // The block comes from the same glibc heap as malloc's, so the replaced free and realloc
        // can take it.
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation ("memalign", size);
        return __libc_memalign (alignment, size);
    }

    void* valloc (std::size_t size) noexcept
    {
        noteAllocation ("valloc", size);
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size) noexcept
    {
        noteAllocation ("pvalloc", size);
        return __libc_pvalloc (size);
    }
}
#endif

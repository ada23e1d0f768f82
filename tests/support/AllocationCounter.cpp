/*
 * Replaces the global operator new and delete and, outside sanitizer builds, the C allocation
 * functions, to keep per-thread tallies of allocations, frees and held bytes. The operators do
 * their own counting and raise tlInsideMalloc around the C call, which makes the replacements
 * below forward to glibc without counting again. The guards and query functions at the end work on
 * the same thread-local state: ExpectNoAllocations compares two snapshots, and RefuseAllocations
 * raises tlRefuse, which the allocating functions test before they forward.
 */
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <malloc.h>

#if defined(PLUMORA_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLUMORA_COUNT_MALLOC 0
#else
#define PLUMORA_COUNT_MALLOC 1
#endif

namespace {
// Plain thread_local integers: no constructor, so they are usable from inside malloc itself.
thread_local std::uint64_t tlAllocations = 0;
thread_local std::uint64_t tlFrees = 0;
thread_local int tlInsideMalloc = 0;  // new -> malloc must count once, not twice
thread_local int tlRefuse = 0;        // the heap says no on this thread while set
// Signed, because a thread that frees blocks allocated by another can fall below zero.
thread_local std::int64_t tlHeldBytes = 0; // usable bytes allocated less those freed

// Asks the allocator for the block's real size, so adding and removing agree without the requested
// size being stored anywhere.
void addHeld(void* p) noexcept {
    if (p) tlHeldBytes += static_cast<std::int64_t>(malloc_usable_size(p));
}
void removeHeld(void* p) noexcept {
    if (p) tlHeldBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
}

// The attempt is counted before the refusal test, so a refused allocation still shows up in the
// tally. A size of 0 becomes 1 because malloc(0) may return null, while operator new must return a
// non-null pointer.
void* allocateOrThrow(std::size_t size) {
    ++tlAllocations;
    if (tlRefuse) throw std::bad_alloc();
    ++tlInsideMalloc;
    void* p = std::malloc(size == 0 ? 1 : size);
    --tlInsideMalloc;
    if (!p) throw std::bad_alloc();
    addHeld(p);
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t align) {
    ++tlAllocations;
    if (tlRefuse) throw std::bad_alloc();
    ++tlInsideMalloc;
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at 16 become (20 +
    // 15) / 16 * 16 = 32. Zero bytes take one full alignment unit.
    std::size_t rounded = (size + a - 1) / a * a;
    void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
    --tlInsideMalloc;
    if (!p) throw std::bad_alloc();
    addHeld(p);
    return p;
}

// Serves plain and aligned blocks alike, since free accepts both. Deleting null is not counted.
void release(void* p) noexcept {
    if (!p) return;
    ++tlFrees;
    // Must come before free, after which the block's size can no longer be asked for.
    removeHeld(p);
    ++tlInsideMalloc;
    std::free(p);
    --tlInsideMalloc;
}
} // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
// The nothrow forms turn the exception into null; the attempt has been counted by then.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocateOrThrow(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocateOrThrow(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAlignedOrThrow(size, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAlignedOrThrow(size, a); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed in is ignored, as release gets the usable size from the allocator.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#if PLUMORA_COUNT_MALLOC
// glibc exports its allocator under these names, so the replacements can forward to it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Held bytes are counted here only for the C callers: operator new counts its own.
void* malloc(std::size_t size) {
    if (!tlInsideMalloc) ++tlAllocations;
    if (tlRefuse) return nullptr;
    void* p = __libc_malloc(size);
    if (!tlInsideMalloc) addHeld(p);
    return p;
}
void* calloc(std::size_t n, std::size_t size) {
    if (!tlInsideMalloc) ++tlAllocations;
    if (tlRefuse) return nullptr;
    void* p = __libc_calloc(n, size);
    if (!tlInsideMalloc) addHeld(p);
    return p;
}
void* realloc(void* p, std::size_t size) {
    if (tlRefuse) return nullptr;  // the old block stays valid, as after a real failure
    // A resize counts as one allocation plus, if there was an old block, one free. A refused call
    // has returned by now and counts as neither, unlike a refused malloc.
    if (!tlInsideMalloc) {
        ++tlAllocations;
        if (p) ++tlFrees;
    }
    // Read before the call, because p may no longer be valid afterwards.
    const std::int64_t before = p ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0;
    void* moved = __libc_realloc(p, size);
    // A null result for a nonzero size means failure: the old block is still held and the tally
    // stays. Otherwise the old size goes out and the new one comes in, so usable sizes of 24 and
    // then 40 add 16.
    if (!tlInsideMalloc && (moved || size == 0)) {
        tlHeldBytes -= before;
        addHeld(moved);
    }
    return moved;
}
void* aligned_alloc(std::size_t align, std::size_t size) {
    if (!tlInsideMalloc) ++tlAllocations;
    if (tlRefuse) return nullptr;
    void* p = __libc_memalign(align, size);
    if (!tlInsideMalloc) addHeld(p);
    return p;
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
    if (!tlInsideMalloc) ++tlAllocations;
    if (tlRefuse) return 12;  // ENOMEM
    void* p = __libc_memalign(align, size);
    // On failure the error is the return value and *out is left untouched.
    if (!p) return 12;  // ENOMEM
    if (!tlInsideMalloc) addHeld(p);
    *out = p;
    return 0;
}
void free(void* p) {
    // Calls from release arrive with tlInsideMalloc raised and go straight to glibc, having been
    // counted there.
    if (p && !tlInsideMalloc) {
        ++tlFrees;
        removeHeld(p);
    }
    __libc_free(p);
}
}
#endif

namespace plumora::test {

AllocationCounts threadAllocationCounts() noexcept { return {tlAllocations, tlFrees}; }

std::int64_t threadHeldBytes() noexcept { return tlHeldBytes; }

bool mallocFamilyIsCounted() noexcept { return PLUMORA_COUNT_MALLOC != 0; }

// A depth and not a flag, so guards can nest and refusal ends with the outermost one. The count is
// thread-local, so a guard must be destroyed on the thread that made it.
RefuseAllocations::RefuseAllocations() noexcept { ++tlRefuse; }
RefuseAllocations::~RefuseAllocations() { --tlRefuse; }

// what is declared before start and so is initialised first; memory for the text is obtained
// before the snapshot and is not charged to the scope.
ExpectNoAllocations::ExpectNoAllocations(std::string whatText)
    : what(std::move(whatText)), start(threadAllocationCounts()) {}

AllocationCounts ExpectNoAllocations::sinceStart() const noexcept {
    const AllocationCounts now = threadAllocationCounts();
    return {now.allocations - start.allocations, now.frees - start.frees};
}

ExpectNoAllocations::~ExpectNoAllocations() {
    // The difference is taken before the failure message is built, since that allocates. what is
    // released after this body and does not count either.
    const AllocationCounts counted = sinceStart();
    if (counted.allocations != 0 || counted.frees != 0) {
        ADD_FAILURE() << (what.empty() ? std::string("scope") : what) << " allocated "
                      << counted.allocations << " time(s) and freed " << counted.frees
                      << " time(s); expected none";
    }
}

} // namespace plumora::test

#pragma once
// Counts heap allocations and frees made by the calling thread, so tests can prove that the
// audio path neither allocates nor frees. Every form of operator new/delete is replaced; the C
// malloc family is replaced too, except in sanitizer builds, whose runtimes own malloc.

#include <cstdint>
#include <string>

namespace plumora::test {

struct AllocationCounts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

/** What the calling thread has allocated and freed since it started. */
AllocationCounts threadAllocationCounts() noexcept;

/** The heap bytes (usable sizes) the calling thread has allocated less those it has freed since
    it started. Memory one thread allocates and another frees skews both threads' figures. */
std::int64_t threadHeldBytes() noexcept;

/** True when the malloc family is counted as well as operator new/delete. */
bool mallocFamilyIsCounted() noexcept;

/** Fails the running test when the calling thread allocates or frees while the guard lives. */
class ExpectNoAllocations {
public:
    explicit ExpectNoAllocations(std::string what = {});
    ~ExpectNoAllocations();
    ExpectNoAllocations(const ExpectNoAllocations&) = delete;
    ExpectNoAllocations& operator=(const ExpectNoAllocations&) = delete;

    /** Allocations and frees counted so far inside the scope. */
    AllocationCounts sinceStart() const noexcept;

private:
    std::string what;
    AllocationCounts start;
};

/** While it lives, every allocation of the calling thread fails as if the heap were exhausted:
    operator new throws std::bad_alloc and, where the malloc family is replaced
    (mallocFamilyIsCounted()), malloc and its kin return null. */
class RefuseAllocations {
public:
    RefuseAllocations() noexcept;
    ~RefuseAllocations();
    RefuseAllocations(const RefuseAllocations&) = delete;
    RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

/** Runs f and returns the heap bytes it left allocated on the calling thread. */
template <typename F>
std::int64_t heldBytesAfter(F&& f) {
    const std::int64_t before = threadHeldBytes();
    f();
    return threadHeldBytes() - before;
}

/** Runs f and returns what it allocated and freed on the calling thread. */
template <typename F>
AllocationCounts countAllocations(F&& f) {
    const AllocationCounts before = threadAllocationCounts();
    f();
    const AllocationCounts after = threadAllocationCounts();
    return {after.allocations - before.allocations, after.frees - before.frees};
}

} // namespace plumora::test

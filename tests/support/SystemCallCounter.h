#pragma once
// Counts the locks taken and the system calls made by the calling thread through the C library,
// so a host program can show what a plug-in does on its audio thread. The program defines the
// C library's lock and system-call functions itself (forwarding to the library's own), and
// exports them, so a plug-in it loads calls them too. Sanitizer runtimes intercept the same
// functions: in sanitizer builds nothing is counted (callsAreCounted() says so).

#include <cstdint>

extern "C" {
void plumora_thread_call_counts(std::uint64_t* locks, std::uint64_t* systemCalls);
int plumora_calls_are_counted(void);
}

namespace plumora::test {

struct CallCounts {
    /** Mutex, read-write and spin locks, semaphore and condition waits, tried or taken. */
    std::uint64_t locks = 0;
    /** Calls of the C library's system-call functions (writes, reads, polls, sleeps, futex and
        other syscall() calls, condition and semaphore wake-ups, files and mappings). */
    std::uint64_t systemCalls = 0;
};

/** What the calling thread has locked and called since it started. */
inline CallCounts threadCallCounts() noexcept {
    CallCounts counts;
    plumora_thread_call_counts(&counts.locks, &counts.systemCalls);
    return counts;
}

/** False in sanitizer builds, where the sanitizer's runtime owns these functions. */
inline bool callsAreCounted() noexcept { return plumora_calls_are_counted() != 0; }

/** Runs f and returns what it locked and called on the calling thread. */
template <typename F>
CallCounts countCalls(F&& f) {
    const CallCounts before = threadCallCounts();
    f();
    const CallCounts after = threadCallCounts();
    return {after.locks - before.locks, after.systemCalls - before.systemCalls};
}

} // namespace plumora::test

#pragma once
// Process-wide services the runtime's value types share.

#include <atomic>

namespace Patchkit {

class Platform {
public:
    /** Set once the first index error of the process has been reported; shared by all lists on
     *  every thread, so a patch that keeps reading past a list's end prints one line, not one
     *  per sample. */
    static std::atomic<bool> s_ErrorReportingInfo;

    /** Prints message and a newline on standard output when no index error has been reported
     *  yet in this process; later calls print nothing. Safe on any thread; the flag is claimed
     *  by one atomic exchange. */
    static void reportIndexErrorOnce(const char* message) noexcept;
};

} // namespace Patchkit

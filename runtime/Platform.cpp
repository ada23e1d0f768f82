/*
 * One atomic flag, shared by all threads, lets a single index error through to standard output.
 */
#include "runtime/Platform.h"

#include <cstdio>

namespace Patchkit {

std::atomic<bool> Platform::s_ErrorReportingInfo{false};

void Platform::reportIndexErrorOnce(const char* message) noexcept {
    // Exactly one caller sees false here; relaxed order is enough because the flag guards no other
    // data.
    if (s_ErrorReportingInfo.exchange(true, std::memory_order_relaxed))
        return;
    std::fputs(message, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace Patchkit

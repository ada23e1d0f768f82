#pragma once
// The guard both formats' entry points run their bodies under: no exception of the plug-in may
// reach a host, many of which are C programs that end when one arrives.

#include "runtime/Log.h"

#include <cxxabi.h>
#include <exception>
#include <string>
#include <utility>

namespace Orvale::entry {

/** Logs an exception that an entry point stopped. */
inline void noteEscape(const char* format, const char* what) noexcept {
    try {
        Orvale::Error(std::string(format) + " entry point failed: " + what, format);
    } catch (...) {
    }
}

/** Runs an entry point's body; an exception is logged and the host gets `failed`. A host's
    cancellation of its thread is no exception of ours: it unwinds on into the host's frames
    (swallowed, it would end the host), which is also why this is not noexcept. */
template <typename Result, typename Body>
Result shielded(const char* format, Result failed, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        noteEscape(format, e.what());
    } catch (...) {
        noteEscape(format, "an exception of unknown type");
    }
    return failed;
}

} // namespace Orvale::entry

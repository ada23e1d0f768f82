#pragma once
// The guard both formats' entry points run their bodies under: no exception of the plug-in may
// reach a host, many of which are C programs that end when one arrives.

#include "runtime/Log.h"

#include <algorithm>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace Orvale::entry {

/** Logs an exception that an entry point stopped. */
inline void noteEscape(const char* format, const char* what) noexcept {
    try {
        Orvale::Error(std::string(format) + " entry point failed: " + what, format);
    } catch (...) {
    }
}

/** Logs an exception that an audio thread's entry point stopped, without allocating or touching
    the file there (the row waits in the log's audio-thread queue). */
inline void noteAudioThreadEscape(const char* format, const char* call, const char* what,
                                  const char* outcome) noexcept {
    char row[256];
    const int length = std::snprintf(row, sizeof row, "%s entry point failed: %s: %s; %s", format, call, what, outcome);
    if (length > 0)
        Orvale::LogText(std::string_view(row, std::min(static_cast<std::size_t>(length), sizeof row - 1)),
                        Orvale::Msg::Type::Error);
}

/** An audio thread's entry point: its body runs as an audio thread; an exception is noted without
    allocating, with what `failed()` then makes of the block (`outcome`), and the host's
    cancellation unwinds on. */
template <typename Body, typename Failed>
auto audioShielded(const char* format, const char* call, const char* outcome, Body&& body, Failed&& failed) {
    const Orvale::AudioThreadScope audioThread;
    try {
        return std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        noteAudioThreadEscape(format, call, e.what(), outcome);
    } catch (...) {
        noteAudioThreadEscape(format, call, "an exception of unknown type", outcome);
    }
    return std::forward<Failed>(failed)();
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

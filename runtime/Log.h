#pragma once
// The diagnostic log: HTML rows appended to "log.html" in the data folder, only when that file
// existed when the library was loaded. With logging off every call costs one flag test.
//
// Rows from other threads are written at once, under one process-wide lock held from opening the
// file to closing it. Rows from a thread marked as an audio thread (AudioThreadScope) never touch
// the file or the heap there: they are copied into a bounded lock-free queue that a background
// writer appends, whole and in order; rows that find the queue full are counted and reported.
//
// The file is kept within LogSizeLimit: the row that would pass it is replaced by one saying that
// logging stopped, and nothing more is written until the file is emptied (a new processor's
// backend empties it) or removed.

#include "runtime/LogBufferView.h"
#include "runtime/LogMessageType.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Orvale {

// The start-up values. Atomic only so that taking them again (InitLogging) cannot race with the
// background writer; callers read them like plain values.

/** The log switch: "log.html" existed as a file (not a folder) when the library was loaded. */
extern std::atomic<bool> _LogExists;
/** The load time in milliseconds since the Unix epoch, origin of the elapsed-time column. */
extern std::atomic<std::int64_t> _LogTimestamp;

/** The most the log file holds, the row saying that logging stopped included. */
inline constexpr std::uintmax_t LogSizeLimit = std::uintmax_t{4} << 20;

/** The log's clock, in milliseconds since the Unix epoch: the elapsed-time column and
    RepeatedLogRow read it. */
std::int64_t LogClockMs() noexcept;

/** Replaces the log's clock (tests run an hour of rows in moments); null restores the wall
    clock. Before any thread logs. */
void SetLogClock(std::int64_t (*clock)() noexcept) noexcept;

/**
    Takes the start-up values: the switch from the log file's existence and the load time. Runs
    once while the library loads; the plug-in layer and tests may run it again (after
    SetUserApplicationDataRoot) before any thread logs. Never creates the folder or the file.
*/
void InitLogging();

/** "log.html" in the data folder. */
std::filesystem::path GetLogFile();

/**
    Appends one row. An empty source shows the type's default tag, or the milliseconds since load
    when the type has none. Message and source are shown as plain text (HTML-escaped). Never
    throws or reports failure; a row that cannot be written is dropped.
    On an audio thread the call neither allocates nor opens the file; only the caller's own
    strings are released, so audio-thread callers pass short texts or build them off the thread.
*/
void Log(std::string message, Msg::Type type, std::string source);

/** One row from a text the caller already holds (a literal, or one built in stack storage):
    nothing is allocated for it, so audio-thread callers can log without building strings. */
void LogText(std::string_view message, Msg::Type type) noexcept;

/** Log with the type Stats. */
void Log(std::string message, std::string source);

/** Log with the type Error. */
void Error(std::string message, std::string source);

/** Appends two Stats rows summarising the buffer (see LogBufferSummary); the int is unused. */
void Log(const LogBufferView& buffer, int);

/** Writes every row the audio threads have queued; returns when they are in the file. */
void FlushLog();

/** Marks the calling thread as an audio thread for the scope's lifetime. Nests. */
class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool wasAudioThread;
};

bool IsAudioThread() noexcept;

/** How many times the calling thread has opened the log file (a diagnostic for tests). */
std::uint64_t LogFileOpensOnThisThread() noexcept;

} // namespace Orvale

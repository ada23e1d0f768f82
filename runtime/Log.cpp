#include "runtime/Log.h"

#include "runtime/DataFolder.h"
#include "runtime/LogBufferSummary.h"
#include "runtime/LogRow.h"
#include "runtime/LogRowQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace Orvale {

constinit std::atomic<bool> _LogExists{false};
constinit std::atomic<std::int64_t> _LogTimestamp{0};

namespace {

constexpr std::size_t queueCapacity = 512;
constexpr std::size_t fileBufferSize = 16384;
constexpr auto writerInterval = std::chrono::milliseconds(5);

thread_local bool audioThread = false;
thread_local std::uint64_t fileOpens = 0;

static_assert(LogSizeLimit == 4u << 20, "the row below names the limit");
constexpr std::string_view stoppedRow = "Logging stopped: the log reached its limit of 4 MiB";
// Room kept below the limit for the row saying that logging stopped.
constexpr std::uintmax_t stoppedRowRoom = 1024;

std::int64_t wallClockMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

constinit std::atomic<std::int64_t (*)() noexcept> logClock{nullptr};

std::int64_t nowMs() noexcept {
    const auto clock = logClock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : wallClockMs();
}

std::int64_t elapsedMs() noexcept {
    return nowMs() - _LogTimestamp;
}

class LogWriter;

// Set the first time logging is found on, never before: with logging off nothing is allocated
// and no thread runs.
std::atomic<LogWriter*>& activeWriter() noexcept {
    static constinit std::atomic<LogWriter*> pointer{nullptr};
    return pointer;
}

// Owns the log file, the queue of audio-thread rows and the background thread that appends
// them. Lives until the process ends.
class LogWriter {
public:
    explicit LogWriter(std::filesystem::path logFile) : file(std::move(logFile)), queue(queueCapacity) {
        thread = std::thread([this] { run(); });
    }

    ~LogWriter() {
        activeWriter().store(nullptr, std::memory_order_release);
        {
            const std::lock_guard lock(wakeMutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    /** Queued rows still go to the old file. */
    void setFile(std::filesystem::path logFile) {
        const std::lock_guard lock(fileMutex);
        {
            Sink sink(*this);
            drainInto(sink);
        }
        file = std::move(logFile);
        stoppedAt.reset();
    }

    bool enqueue(std::string_view message, Msg::Type type, std::string_view source, std::int64_t elapsed,
                 bool markup) noexcept {
        return queue.push(message, type, source, elapsed, markup);
    }

    /** Writes the queued rows, then these, in one opening of the file. */
    void write(std::span<const LogRow> rows) {
        const std::lock_guard lock(fileMutex);
        Sink sink(*this);
        drainInto(sink);
        for (const LogRow& row : rows)
            sink(row);
    }

    void flush() {
        const std::lock_guard lock(fileMutex);
        Sink sink(*this);
        drainInto(sink);
    }

private:
    // Opens the file at its first row only, so an idle writer never touches it. Used with
    // fileMutex held, which makes the lock span the file's opening to its closing. Keeps the
    // file within LogSizeLimit: the row that would pass the limit is replaced by the row saying
    // that logging stopped; later rows are dropped until the file is found emptied or removed.
    class Sink {
    public:
        explicit Sink(LogWriter& owner) : writer(owner) {}

        void operator()(const LogRow& row) {
            if (!opened && !open())
                return;
            if (!out.is_open() || writer.stoppedAt)
                return;
            text.clear();
            row.appendTo(text);
            if (size + text.size() + stoppedRowRoom > LogSizeLimit) {
                text.clear();
                LogRow{stoppedRow, Msg::Type::Error, {}, row.elapsedMs, false}.appendTo(text);
                writer.stoppedAt = size + text.size();
            }
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            size += text.size();
        }

    private:
        bool open() {
            opened = true;
            if (writer.file.empty())
                return false;
            std::error_code error;
            const std::uintmax_t existing = std::filesystem::file_size(writer.file, error);
            size = error ? 0 : existing;
            // Emptied (by a new processor's backend) or removed since logging stopped: it starts again.
            if (writer.stoppedAt && size < *writer.stoppedAt)
                writer.stoppedAt.reset();
            if (writer.stoppedAt)
                return false;
            out.rdbuf()->pubsetbuf(writer.fileBuffer.data(), static_cast<std::streamsize>(writer.fileBuffer.size()));
            out.open(writer.file, std::ios::binary | std::ios::app);
            ++fileOpens;
            return true;
        }

        LogWriter& writer;
        std::ofstream out;
        std::string text;
        std::uintmax_t size = 0;
        bool opened = false;
    };

    void drainInto(Sink& sink) { queue.drain(sink, elapsedMs()); }

    void run() {
        std::unique_lock lock(wakeMutex);
        for (;;) {
            const bool last = stopping;
            lock.unlock();
            try {
                flush();
            } catch (...) {
                // Rows that cannot be formatted or written are dropped; the writer keeps going.
            }
            if (last)
                return;
            lock.lock();
            wake.wait_for(lock, writerInterval, [this] { return stopping; });
        }
    }

    std::mutex fileMutex; // the process-wide row lock
    std::filesystem::path file;
    /** The file's size after the row saying that logging stopped, while it is stopped. */
    std::optional<std::uintmax_t> stoppedAt;
    std::array<char, fileBufferSize> fileBuffer{};
    LogRowQueue queue;

    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

LogWriter* writer() noexcept {
    return activeWriter().load(std::memory_order_acquire);
}

void writeRows(std::span<const LogRow> rows) noexcept {
    try {
        if (LogWriter* w = writer())
            w->write(rows);
    } catch (...) {
        // No log call throws: the rows are dropped.
    }
}

const bool startupValuesTaken = (InitLogging(), true);

} // namespace

void InitLogging() {
    _LogTimestamp = nowMs();
    try {
        const std::filesystem::path file = GetLogFile();
        std::error_code error;
        // Only a regular file turns logging on: a folder must not, and a pipe or a device could
        // block every row.
        const bool exists = !file.empty() && std::filesystem::is_regular_file(file, error);
        _LogExists = exists;
        if (!exists)
            return;
        if (LogWriter* w = writer()) {
            w->setFile(file);
            return;
        }
        static LogWriter instance(file);
        activeWriter().store(&instance, std::memory_order_release);
    } catch (...) {
        _LogExists = false;
    }
}

std::int64_t LogClockMs() noexcept {
    return nowMs();
}

void SetLogClock(std::int64_t (*clock)() noexcept) noexcept {
    logClock.store(clock, std::memory_order_relaxed);
}

std::filesystem::path GetLogFile() {
    const std::filesystem::path folder = GetDataFolder();
    return folder.empty() ? folder : folder / "log.html";
}

void Log(std::string message, Msg::Type type, std::string source) {
    if (!_LogExists)
        return;
    const std::int64_t elapsed = elapsedMs();
    if (audioThread) {
        if (LogWriter* w = writer())
            w->enqueue(message, type, source, elapsed, false);
        return;
    }
    const LogRow row{message, type, source, elapsed, false};
    writeRows({&row, 1});
}

void LogText(std::string_view message, Msg::Type type) noexcept {
    if (!_LogExists)
        return;
    const std::int64_t elapsed = elapsedMs();
    if (audioThread) {
        if (LogWriter* w = writer())
            w->enqueue(message, type, {}, elapsed, false);
        return;
    }
    const LogRow row{message, type, {}, elapsed, false};
    writeRows({&row, 1});
}

void Log(std::string message, std::string source) {
    Log(std::move(message), Msg::Type::Stats, std::move(source));
}

void Error(std::string message, std::string source) {
    Log(std::move(message), Msg::Type::Error, std::move(source));
}

void Log(const LogBufferView& buffer, int) {
    if (!_LogExists)
        return;
    const LogBufferSummary summary(buffer);
    const std::int64_t elapsed = elapsedMs();
    if (audioThread) {
        if (LogWriter* w = writer()) {
            w->enqueue(summary.headline(), Msg::Type::Stats, {}, elapsed, false);
            w->enqueue(summary.levels(), Msg::Type::Stats, {}, elapsed, true);
        }
        return;
    }
    const std::array<LogRow, 2> rows{
        LogRow{summary.headline(), Msg::Type::Stats, {}, elapsed, false},
        LogRow{summary.levels(), Msg::Type::Stats, {}, elapsed, true},
    };
    writeRows(rows);
}

void FlushLog() {
    try {
        if (LogWriter* w = writer())
            w->flush();
    } catch (...) {
    }
}

AudioThreadScope::AudioThreadScope() noexcept : wasAudioThread(audioThread) {
    audioThread = true;
}

AudioThreadScope::~AudioThreadScope() {
    audioThread = wasAudioThread;
}

bool IsAudioThread() noexcept {
    return audioThread;
}

std::uint64_t LogFileOpensOnThisThread() noexcept {
    return fileOpens;
}

} // namespace Orvale

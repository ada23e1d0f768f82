#pragma once
// Rows that audio threads log, waiting for the log writer. A push copies the texts into a
// preallocated slot (truncating very long ones), so it neither locks nor allocates; a row that
// finds the queue full is counted, and the count is reported as an error row in its place.

#include "runtime/BoundedMpscQueue.h"
#include "runtime/LogMessageType.h"
#include "runtime/LogRow.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace Orvale {

class LogRowQueue {
public:
    static constexpr std::size_t messageCapacity = 1024;
    static constexpr std::size_t sourceCapacity = 64;

    explicit LogRowQueue(std::size_t capacity) : rows(capacity) {}

    /** Copies one row in; false (and counted) when the queue is full. Any thread; lock-free. */
    bool push(std::string_view message, Msg::Type type, std::string_view source, std::int64_t elapsedMs,
              bool messageIsMarkup) noexcept;

    /**
        Hands every queued row to write(const LogRow&), oldest first, preceded where rows were
        lost by a row that says how many; nowElapsedMs dates a report of losses since the last
        queued row. One consumer at a time.
    */
    template <typename Write>
    void drain(Write&& write, std::int64_t nowElapsedMs);

    /** The text of the report row for count lost rows. */
    static std::string droppedRowsText(std::uint64_t count);

private:
    struct QueuedRow {
        std::int64_t elapsedMs = 0;
        std::uint64_t droppedBefore = 0;
        Msg::Type type = Msg::Type::Stats;
        bool messageIsMarkup = false;
        bool truncated = false;
        std::size_t messageLength = 0;
        std::size_t sourceLength = 0;
        std::array<char, messageCapacity> message{};
        std::array<char, sourceCapacity> source{};
    };

    template <typename Write>
    static void report(Write& write, std::uint64_t count, std::int64_t elapsedMs) {
        const std::string text = droppedRowsText(count);
        write(LogRow{text, Msg::Type::Error, {}, elapsedMs, false});
    }

    BoundedMpscQueue<QueuedRow> rows;
    std::atomic<std::uint64_t> dropped{0};
};

template <typename Write>
void LogRowQueue::drain(Write&& write, std::int64_t nowElapsedMs) {
    std::string message;
    while (rows.tryPop([&](const QueuedRow& queued) {
        if (queued.droppedBefore > 0)
            report(write, queued.droppedBefore, queued.elapsedMs);
        message.assign(queued.message.data(), queued.messageLength);
        if (queued.truncated)
            message += "\u2026";
        write(LogRow{message, queued.type, std::string_view(queued.source.data(), queued.sourceLength),
                     queued.elapsedMs, queued.messageIsMarkup});
    })) {
    }
    if (const std::uint64_t count = dropped.exchange(0, std::memory_order_relaxed); count > 0)
        report(write, count, nowElapsedMs);
}

} // namespace Orvale

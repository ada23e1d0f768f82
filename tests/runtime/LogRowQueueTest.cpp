/*
 * Checks a fixed-size queue that carries log rows from several producer threads to one consumer
 * without allocating. A push fills a slot or returns false when the queue is full; a drain hands
 * the waiting rows to a callback in order. Refused rows are counted, and the count reaches the
 * consumer as an extra error row, placed where the loss happened. Space for text is limited, so
 * long texts arrive shortened.
 */
#include "runtime/BoundedMpscQueue.h"
#include "runtime/LogRowQueue.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvale::LogRow;
using Orvale::LogRowQueue;
using Orvale::Msg::Type;

// A drained row, with its views copied out.
struct Drained {
    std::string message;
    Type type;
    std::string source;
    std::int64_t elapsedMs;
    bool markup;
};

// Copies each row's text inside the callback, so the result does not depend on the queue's slots
// afterwards. The time passed as now ends up on the row that reports losses.
std::vector<Drained> drainAll(LogRowQueue& queue, std::int64_t now = 999) {
    std::vector<Drained> out;
    queue.drain([&](const LogRow& row) {
        out.push_back({std::string(row.message), row.type, std::string(row.source), row.elapsedMs, row.messageIsMarkup});
    }, now);
    return out;
}

TEST(BoundedMpscQueue, CapacityRoundsUpAndSlotsAreReused) {
    Orvale::BoundedMpscQueue<int> queue(3);
    EXPECT_EQ(queue.capacity(), 4u);
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 10; ++round) {
        // Pushes until the queue refuses, so next counts just the accepted values: 4 per round, 40
        // after ten rounds, with the slots reused each time.
        while (queue.tryPush([&](int& slot) { slot = next; }))
            ++next;
        int popped = -1;
        while (queue.tryPop([&](int& slot) { popped = slot; })) {
            EXPECT_EQ(popped, expected);
            ++expected;
        }
    }
    EXPECT_EQ(next, 40);
    EXPECT_EQ(expected, 40);
}

TEST(LogRowQueue, RowsComeOutInOrderWithTheirFields) {
    LogRowQueue queue(8);
    EXPECT_TRUE(queue.push("first", Type::Audio, "Track", 10, false));
    EXPECT_TRUE(queue.push("Ch. 1 &#9608;", Type::Stats, "", 11, true));
    const auto rows = drainAll(queue);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message, "first");
    EXPECT_EQ(rows[0].type, Type::Audio);
    EXPECT_EQ(rows[0].source, "Track");
    EXPECT_EQ(rows[0].elapsedMs, 10);
    EXPECT_FALSE(rows[0].markup);
    EXPECT_EQ(rows[1].message, "Ch. 1 &#9608;");
    EXPECT_TRUE(rows[1].markup);
    EXPECT_TRUE(drainAll(queue).empty());
}

TEST(LogRowQueue, PushAllocatesNothing) {
    LogRowQueue queue(4);
    const std::string longMessage(5000, 'x');
    // The guard starts after the 5000-byte string is built. The pushes then cover a short row, a
    // shortened one and, once the queue is full, refused ones.
    plumora::test::ExpectNoAllocations guard("LogRowQueue::push");
    queue.push("short", Type::Audio, "", 1, false);
    queue.push(longMessage, Type::Audio, longMessage, 1, false);
    for (int i = 0; i < 10; ++i)
        queue.push("overflow", Type::Audio, "", 1, false);
}

TEST(LogRowQueue, LossesAreReportedAfterTheLastQueuedRow) {
    LogRowQueue queue(2);
    EXPECT_TRUE(queue.push("a", Type::Stats, "", 1, false));
    EXPECT_TRUE(queue.push("b", Type::Stats, "", 2, false));
    EXPECT_FALSE(queue.push("c", Type::Stats, "", 3, false));
    EXPECT_FALSE(queue.push("d", Type::Stats, "", 4, false));
    const auto rows = drainAll(queue, 50);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].message, "b");
    EXPECT_EQ(rows[2].message, LogRowQueue::droppedRowsText(2));
    EXPECT_EQ(rows[2].message, "2 log rows dropped: the audio-thread log queue was full");
    EXPECT_EQ(rows[2].type, Type::Error);
    EXPECT_EQ(rows[2].elapsedMs, 50);
    // Reported once.
    EXPECT_TRUE(drainAll(queue).empty());
}

TEST(LogRowQueue, LossesTravelWithTheNextRowThatGetsThrough) {
    LogRowQueue queue(2);
    queue.push("a", Type::Stats, "", 1, false);
    queue.push("b", Type::Stats, "", 2, false);
    queue.push("lost", Type::Stats, "", 3, false);
    // While the writer is busy with "b", the producer finds a free slot again.
    std::vector<std::string> messages;
    // When the callback handles "b", the slot of "a" is already free, so "e" fits in a queue of
    // two. The row lost earlier is reported between "b" and "e", where it went missing.
    queue.drain([&](const LogRow& row) {
        messages.emplace_back(row.message);
        if (row.message == "b")
            queue.push("e", Type::Stats, "", 5, false);
    }, 99);
    EXPECT_EQ(messages, (std::vector<std::string>{"a", "b", LogRowQueue::droppedRowsText(1), "e"}));
}

TEST(LogRowQueue, LongTextsAreCutAtCharacterBoundaries) {
    LogRowQueue queue(2);
    std::string message;
    while (message.size() < 3000)
        message += "\xC3\xA9"; // é, two bytes
    const std::string source(100, 's');
    queue.push(message, Type::Stats, source, 1, false);
    const auto rows = drainAll(queue);
    ASSERT_EQ(rows.size(), 1u);
    const std::string ellipsis = "\u2026";
    // Without this check the subtraction below could wrap around for a short message.
    ASSERT_GT(rows[0].message.size(), ellipsis.size());
    const std::string kept = rows[0].message.substr(0, rows[0].message.size() - ellipsis.size());
    EXPECT_EQ(rows[0].message.substr(kept.size()), ellipsis);
    EXPECT_LE(kept.size(), LogRowQueue::messageCapacity);
    // The message consists of two-byte characters, so an odd length would mean that one was cut in
    // half.
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept, message.substr(0, kept.size()));
    EXPECT_EQ(rows[0].source, source.substr(0, LogRowQueue::sourceCapacity));
}

TEST(LogRowQueue, ConcurrentProducersKeepTheirOrderAndLoseNothingUnreported) {
    constexpr int producerCount = 4;
    constexpr int rowsPerProducer = 3000;
    LogRowQueue queue(64);

    std::atomic<int> running{producerCount};
    std::vector<std::thread> producers;
    for (int p = 0; p < producerCount; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < rowsPerProducer; ++i) {
                const std::string text = std::to_string(p) + ":" + std::to_string(i);
                queue.push(text, Type::Audio, "", i, false);
            }
            running.fetch_sub(1);
        });
    }

    std::vector<int> lastSeen(producerCount, -1);
    int received = 0;
    int reportedLost = 0;
    const auto consume = [&](const LogRow& row) {
        const std::string text(row.message);
        // Loss reports are told apart first: their text starts with the count, which stoi reads,
        // but what follows their colon is no number and would make the second stoi below throw.
        if (row.type == Type::Error) {
            reportedLost += std::stoi(text);
            return;
        }
        const auto colon = text.find(':');
        const int p = std::stoi(text.substr(0, colon));
        const int i = std::stoi(text.substr(colon + 1));
        // Rows may be missing but not reordered, so each number need only be higher than the last
        // one from that producer.
        EXPECT_GT(i, lastSeen[static_cast<std::size_t>(p)]);
        lastSeen[static_cast<std::size_t>(p)] = i;
        ++received;
    };
    // Producers count themselves out after their last push, so at zero all rows have been offered,
    // though some may still be queued; the drain after the joins fetches those.
    while (running.load() > 0)
        queue.drain(consume, 0);
    for (auto& producer : producers)
        producer.join();
    queue.drain(consume, 0);

    // Each of the 12000 rows is either received or part of a reported loss; the second check rules
    // out a run in which all were lost.
    EXPECT_EQ(received + reportedLost, producerCount * rowsPerProducer);
    EXPECT_GT(received, 0);
}

} // namespace

// The poll that serves announcements made on audio threads: instances made and dropped on
// several host threads, and what an audio thread may do when it announces.
#include "plugin/host/PendingEvents.h"
#include "runtime/Log.h"
#include "tests/plugin/host/HostFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SystemCallCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace {

using plumora::test::dispatchPending;
using plumora::test::dispatchUntil;

/** Threads of this process. */
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

struct Updates : juce::AsyncUpdater {
    void handleAsyncUpdate() override {
        if (events && events->beginDrain()) ++drains;
    }
    Patchkit::PendingEvents* events = nullptr;
    std::atomic<int> drains{0};
};

/** A client of the poll, as the processor and the editor are. */
struct Client {
    Client() { events.emplace(updates); updates.events = &*events; }
    ~Client() { events.reset(); }
    Updates updates;
    std::optional<Patchkit::PendingEvents> events;
};

// One host thread drops the last client while another makes the next one, round after round.
// The drop joins only the poll thread it stopped: it returns while the other client still lives
// (the other thread keeps its client until then; a drop that waited for that client's life
// would never return). Afterwards no poll thread is left.
TEST(PendingEventsThreads, ADropNeverWaitsForAnInstanceMadeMeanwhileOnAnotherThread) {
    plumora::test::messageThread();
    dispatchPending();
    // A first poll thread, started and stopped, so that what starts once per process with the
    // first thread (a sanitizer's own thread) is in the baseline.
    std::thread([] { Client first; }).join();
    const std::size_t baseline = threadCount();
    constexpr int rounds = 300;
    std::atomic<int> dropRound{-1};     // the dropping thread is about to drop in this round
    std::atomic<int> droppedRound{-1};  // ... and its drop returned
    std::atomic<int> madeRound{-1};     // the other thread's client of this round exists
    std::atomic<int> dropsWhileTheOtherLived{0};

    std::thread dropping([&] {
        for (int round = 0; round < rounds; ++round) {
            auto client = std::make_unique<Client>();
            while (madeRound.load() != round - 1) std::this_thread::yield();
            dropRound = round;
            client.reset();  // the last client unless the other thread was quicker
            droppedRound = round;
        }
    });
    std::thread making([&] {
        for (int round = 0; round < rounds; ++round) {
            while (dropRound.load() != round) std::this_thread::yield();
            auto client = std::make_unique<Client>();  // races the drop
            while (droppedRound.load() != round) std::this_thread::yield();
            ++dropsWhileTheOtherLived;
            madeRound = round;
        }
    });
    dropping.join();
    making.join();
    EXPECT_EQ(dropsWhileTheOtherLived.load(), rounds);
    EXPECT_EQ(threadCount(), baseline);
}

// Whichever thread the message thread was last (a host that moved the framework to its own
// thread, a thread id used again by a new audio thread), a thread marked as an audio thread
// only marks: no allocation, lock or system call. The poll posts the drain.
TEST(PendingEventsThreads, AnAudioThreadOnlyMarksEvenWhereADrainRan) {
    plumora::test::messageThread();
    Client client;
    dispatchPending();
    const int before = client.updates.drains.load();
    std::thread([&] {
        // A drain on this thread, as the framework's message thread moved to a host's thread.
        client.updates.handleAsyncUpdate();
        const Orvale::AudioThreadScope audioThread;
        const auto calls = plumora::test::countCalls([&] {
            const auto allocations = plumora::test::countAllocations([&] {
                for (int i = 0; i < 100; ++i) client.events->announce();
            });
            EXPECT_EQ(allocations.allocations, 0u);
            EXPECT_EQ(allocations.frees, 0u);
        });
        if (plumora::test::callsAreCounted()) {
            EXPECT_EQ(calls.locks, 0u);
            EXPECT_EQ(calls.systemCalls, 0u);
        }
    }).join();
    EXPECT_TRUE(dispatchUntil([&] { return client.updates.drains.load() > before + 1; }));
}

// A host that runs its blocks on the message thread itself (an offline render) is served by
// the poll: what it announces there is drained once the thread returns to its queue.
TEST(PendingEventsThreads, BlocksOnTheMessageThreadAreDrainedThroughThePoll) {
    plumora::test::messageThread();
    Client client;
    dispatchPending();
    client.updates.handleAsyncUpdate();
    const int before = client.updates.drains.load();
    {
        const Orvale::AudioThreadScope audioThread;
        client.events->announce();
    }
    EXPECT_TRUE(dispatchUntil([&] { return client.updates.drains.load() > before; }));
}

} // namespace

// Sets shared between engines: found while someone holds them, told apart by name, frame length
// and bytes, and published once when several preparations race.

#include "sandrel/SharedSets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Sandrel::SharedSetKey;

// Each call makes a distinct object, so comparing pointers shows whose set was returned.
std::shared_ptr<const numkit::hrirtools> aSet() { return std::make_shared<const numkit::hrirtools>(""); }

} // namespace

TEST(SandrelSharedSets, AHeldSetIsFoundUnderItsKeyOnly) {
    const SharedSetKey key{"shared_test_a", 512, 0x1000, 64};
    // This local owner keeps the set alive for the lookups below.
    auto set = aSet();
    EXPECT_EQ(Sandrel::shareSet(key, set), set);
    EXPECT_EQ(Sandrel::findSharedSet(key), set);

    // Each key differs from the held one in exactly one field, so ignoring any field would produce
    // a false match.
    const SharedSetKey others[] = {{"shared_test_b", 512, 0x1000, 64},
                                   {"shared_test_a", 256, 0x1000, 64},
                                   {"shared_test_a", 512, 0x2000, 64},
                                   {"shared_test_a", 512, 0x1000, 65}};
    for (const auto& other : others)
        EXPECT_EQ(Sandrel::findSharedSet(other), nullptr);

    // A second publisher under the same key gets the first set.
    EXPECT_EQ(Sandrel::shareSet(key, aSet()), set);
}

TEST(SandrelSharedSets, ASetNobodyHoldsIsGone) {
    const SharedSetKey key{"shared_test_released", 64, 0x10, 8};
    // The returned pointer is discarded, so no owner outlives this statement and the lookup must
    // find nothing.
    Sandrel::shareSet(key, aSet());
    EXPECT_EQ(Sandrel::findSharedSet(key), nullptr);
    auto next = aSet();
    // An expired entry must not block its key: the new set is published and returned.
    EXPECT_EQ(Sandrel::shareSet(key, next), next);
}

TEST(SandrelSharedSets, ConcurrentPublishersAllGetOneSet) {
    const SharedSetKey key{"shared_test_race", 128, 0x40, 16};
    constexpr int threads = 8;
    std::vector<std::shared_ptr<const numkit::hrirtools>> results(threads);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Workers wait here until all are created, which makes overlapping lookups likelier.
            while (!go.load())
                std::this_thread::yield();
            auto found = Sandrel::findSharedSet(key);
            // Several workers can miss before any publishes, so shareSet must settle on one
            // winner. Each writes only its own presized element, which needs no lock and keeps the
            // set held after the worker ends.
            results[static_cast<std::size_t>(t)] = found ? found : Sandrel::shareSet(key, aSet());
        });
    }
    go = true;
    for (auto& worker : workers)
        worker.join();
    for (const auto& result : results) {
        // Without this check, all-null results would pass as equal.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result, results.front());
    }
}

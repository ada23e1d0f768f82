// The values model: per parameter the action with the highest number wins, whichever row it is
// in; a restore names only what it holds; entries are read whole while writers run.

#include "runtime/ValueLedger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using Patchkit::ValueLedger;

TEST(ValueLedger, TheHighestNumberWinsAcrossBothRowsAndATieGoesToTheBlocksRow) {
    ValueLedger ledger;
    const double start[] = {1.0, 2.0, 3.0};
    ledger.reset(start, 3);
    EXPECT_EQ(ledger.read(1).value, 2.0);

    const auto set = ledger.set(1, 20.0, nullptr);
    EXPECT_EQ(ledger.read(1).value, 20.0);

    // The block applied it and the patch settled on another value for the same action.
    ledger.record(1, 19.5, set, nullptr);
    EXPECT_EQ(ledger.read(1).value, 19.5);
    EXPECT_EQ(ledger.read(1).number, set);

    // A later set on a client thread beats the block's older record, and an older record never
    // replaces a newer one in the block's row.
    const auto older = ledger.takeNumber();
    const auto later = ledger.set(1, 30.0, nullptr);
    ledger.record(1, 5.0, older, nullptr);
    EXPECT_EQ(ledger.read(1).value, 30.0);
    ledger.record(1, 31.0, later + 1, nullptr);
    ledger.record(1, 6.0, later, nullptr);
    EXPECT_EQ(ledger.read(1).value, 31.0);

    EXPECT_EQ(ledger.read(7).number, 0u);  // no such parameter
    EXPECT_EQ(ledger.set(7, 1.0, nullptr), 0u);
}

TEST(ValueLedger, ARestoreNamesWhatItHoldsAndLeavesTheOthers) {
    ValueLedger ledger;
    const double start[] = {1.0, 2.0, 3.0};
    ledger.reset(start, 3);
    const auto before = ledger.set(2, 9.0, nullptr);
    const double tree[] = {10.0, std::nan(""), std::nan("")};
    const auto restore = ledger.restore(tree, 3);
    EXPECT_GT(restore, before);
    EXPECT_EQ(ledger.read(0).value, 10.0);
    EXPECT_TRUE(ledger.read(0).restored);
    EXPECT_EQ(ledger.read(1).value, 2.0);
    EXPECT_EQ(ledger.read(2).value, 9.0) << "a value the restore does not name stays";
    const double nothing[] = {std::nan(""), std::nan(""), std::nan("")};
    EXPECT_EQ(ledger.restore(nothing, 3), 0u);

    std::vector<double> values;
    ledger.readValues(values);
    EXPECT_EQ(values, (std::vector<double>{10.0, 2.0, 9.0}));
}

// Writers on both rows store value == number; a reader that ever sees them differ saw an entry
// half-written.
TEST(ValueLedgerThreads, ReadersSeeEveryEntryWholeWhileBothRowsAreWritten) {
    ValueLedger ledger;
    const double start[] = {0.0, 0.0};
    ledger.reset(start, 2);
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::thread client([&] {
        for (int k = 0; k < 200000; ++k) {
            const auto n = ledger.takeNumber();
            (void)n;
            const auto number = ledger.set(k % 2, 0.0, nullptr);
            (void)number;
        }
    });
    std::thread block([&] {
        while (!stop.load()) {
            const auto n = ledger.takeNumber();
            ledger.record(0, static_cast<double>(n), n, nullptr);
            ValueLedger::Entry entry;
            ledger.readForBlock(1, entry);
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            const auto entry = ledger.read(0);
            // The client row writes 0.0 under its number; the block row writes its number.
            if (entry.value != 0.0 && entry.value != static_cast<double>(entry.number)) ++torn;
        }
    });
    client.join();
    stop = true;
    block.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace

// The slot table: exact key matching, recalls of the slot's list, the store route with its mode
// and gate control, the message boxes, and no allocation after initialize.

#include "patch/store/SlotTable.h"
#include "tests/editor/services/TempDataFolder.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;

namespace {

/** Writes down what leaves the table: "L a b c" for a list, "N v" for a number. */
class RecordingOutlet final : public SlotTable::Outlet {
public:
    std::vector<std::string> sent;
    const SlotTable* table = nullptr;
    std::vector<std::size_t> slotLengthsWhenNumberLeft;  // slot 2, seen from inside the outlet

    void slotListOut(const list& values) override {
        std::string line = "L";
        for (const double v : values) line += " " + format(v);
        sent.push_back(line);
    }
    void slotNumberOut(double value) override {
        sent.push_back("N " + format(value));
        if (table != nullptr) slotLengthsWhenNumberLeft.push_back(table->slot(2).size());
    }

private:
    static std::string format(double v) {
        std::string text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
};

struct TableRig {
    SlotTable table;
    RecordingOutlet outlet;

    TableRig() {
        table.initialize();
        table.setOutlet(&outlet);
        outlet.table = &table;
        // Slots as one of the allpass tables holds them: 0 to 3 filled, 4 and 5 empty.
        table.setSlot(0, list{7, 0, 1});
        table.setSlot(1, list{17, 0, 1});
        table.setSlot(2, list{28, 0, 1});
        table.setSlot(3, list{35, 0, 1});
    }
    void key(double k) { table.receiveKey(k, 0.0); }
    void store(const list& message) { table.handleStoreMessage(message, 0.0); }
    std::vector<std::string> take() { return std::exchange(outlet.sent, {}); }
};

using Sent = std::vector<std::string>;

} // namespace

TEST(SlotTableKeys, AKeyRecallsItsSlotEveryTimeItArrives) {
    TableRig rig;
    rig.key(2);
    rig.key(2);
    EXPECT_EQ(rig.take(), (Sent{"L 28 0 1", "L 28 0 1"}));
    EXPECT_EQ(rig.table.gateControl(), 3.0);
}

TEST(SlotTableKeys, EmptySlotsAndKeysThatMatchNoSlotSendNothing) {
    for (const double key : {4.0, 5.0, 1.5, 6.0, -1.0, 0.999999, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(key);
        TableRig rig;
        rig.key(key);
        EXPECT_TRUE(rig.take().empty());
    }
    TableRig filled;
    filled.table.setSlot(5, list{0.707946});
    filled.key(5);
    EXPECT_EQ(filled.take(), (Sent{"L 0.707946"}));
}

TEST(SlotTableKeys, TheStoreRouteServesTheSlotOfTheLastKeyWithTheModeInForce) {
    TableRig rig;
    rig.store({1, 5});  // fresh: mode 0 routes nothing, then the mode becomes 1
    EXPECT_TRUE(rig.take().empty());
    EXPECT_EQ(rig.table.mode(), 1.0);

    rig.key(2);
    rig.take();
    rig.store({1, 5});
    EXPECT_EQ(rig.take(), (Sent{"N 5"}));
    EXPECT_EQ(rig.table.slot(2), (list{5}));
    // The number leaves before the slot is written.
    EXPECT_EQ(rig.outlet.slotLengthsWhenNumberLeft, (std::vector<std::size_t>{3}));
    rig.key(2);
    EXPECT_EQ(rig.take(), (Sent{"L 5"}));

    rig.store({2, 9});  // still mode 1: stored, then mode 2
    rig.store({2, 9});  // mode 2: sent only
    EXPECT_EQ(rig.take(), (Sent{"N 9", "N 9"}));
    EXPECT_EQ(rig.table.slot(2), (list{9}));
}

TEST(SlotTableKeys, AKeyOutsideTheSlotsClosesTheStoreRoute) {
    for (const double key : {1.5, 6.0, -1.0}) {
        SCOPED_TRACE(key);
        TableRig rig;
        rig.table.setMode(1);
        rig.key(key);
        rig.store({1, 4});
        EXPECT_TRUE(rig.take().empty());
        for (int k = 0; k < SlotTable::slotCount; ++k) EXPECT_NE(rig.table.slot(k), (list{4}));
    }
    TableRig slotFive;  // gate control 6 still serves slot 5
    slotFive.table.setMode(1);
    slotFive.key(5);
    slotFive.store({0, 4});
    EXPECT_EQ(slotFive.take(), (Sent{"N 4"}));
    EXPECT_EQ(slotFive.table.slot(5), (list{4}));
}

TEST(SlotTableKeys, ModesOtherThanOneAndTwoDropAndShortListsOnlySetTheMode) {
    struct Case {
        list message;
        double modeAfter;
    };
    const std::vector<Case> cases{{{7}, 7}, {{}, 0}, {{1.5, 3}, 1.5}, {{-1, 3, 9, 9}, -1}};
    TableRig rig;
    rig.key(1);
    rig.take();
    for (const Case& c : cases) {
        rig.store(c.message);
        EXPECT_EQ(rig.table.mode(), c.modeAfter);
    }
    rig.store({0, 3});  // mode -1 drops
    EXPECT_TRUE(rig.take().empty());
    EXPECT_EQ(rig.table.slot(1), (list{17, 0, 1}));

    rig.table.setMode(2);  // the mode send
    rig.store({0, 3});
    EXPECT_EQ(rig.take(), (Sent{"N 3"}));
    EXPECT_EQ(rig.table.slot(1), (list{17, 0, 1}));
}

TEST(SlotTableKeys, MessageBoxesReplaceTheirSlotSilentlyAndABangSendsIt) {
    TableRig rig;  // standalone, so the boxes have no path in front of their names
    rig.table.processBangMessage("listin"_tag, "message_obj-10"_tag, 0.0);  // slot 4, empty
    EXPECT_TRUE(rig.take().empty());
    rig.table.processListMessage("listin"_tag, "message_obj-10"_tag, 0.0, list{1, 2, 3});
    rig.table.processNumMessage("listin"_tag, "message_obj-9"_tag, 0.0, 8.0);
    EXPECT_TRUE(rig.take().empty());
    rig.key(4);
    rig.key(5);
    rig.table.processBangMessage("listin"_tag, "message_obj-38"_tag, 0.0);
    EXPECT_EQ(rig.take(), (Sent{"L 1 2 3", "L 8", "L 7 0 1"}));
    // Another tag, or an object that is not a box of this table, changes nothing.
    rig.table.processNumMessage("valin"_tag, "message_obj-38"_tag, 0.0, 1.0);
    rig.table.processNumMessage("listin"_tag, "s[3]/message_obj-38"_tag, 0.0, 1.0);
    EXPECT_EQ(rig.table.slot(0), (list{7, 0, 1}));
    EXPECT_STREQ(rig.table.resolveTag("message_obj-11"_tag), "message_obj-11");
    EXPECT_STREQ(rig.table.resolveTag("listout"_tag), "listout");
    EXPECT_EQ(rig.table.resolveTag("valin"_tag), nullptr);
}

TEST(SlotTableKeys, InitializeKeepsTheSlotsAndResetsKeyAndMode) {
    TableRig rig;
    rig.key(3);
    rig.table.setMode(2);
    rig.table.initialize();
    EXPECT_EQ(rig.table.gateControl(), 0.0);
    EXPECT_EQ(rig.table.mode(), 0.0);
    EXPECT_EQ(rig.table.slot(3), (list{35, 0, 1}));
}

TEST(SlotTableKeys, HandlersAllocateNothingAndKeepTheReservedRoom) {
    TableRig rig;
    rig.table.setOutlet(nullptr);
    list hundred;
    for (int k = 0; k < 100; ++k) hundred.push(k);
    const list storeFour{1, 4};
    const list storeSix{2, 6};
    {
        plumora::test::ExpectNoAllocations guard("slot table");
        rig.key(1);
        rig.table.setMode(1);
        rig.store(storeFour);
        rig.key(4);
        rig.store(storeSix);  // into the empty slot 4
        rig.table.processListMessage("listin"_tag, "message_obj-9"_tag, 0.0, hundred);
        rig.table.processNumMessage("listin"_tag, "message_obj-5"_tag, 0.0, 2.0);
    }
    EXPECT_EQ(rig.table.slot(1), (list{2}));
    EXPECT_EQ(rig.table.slot(4), (list{6}));
    // A list longer than a slot's room keeps its first values, in order.
    const list& kept = rig.table.slot(5);
    ASSERT_GE(kept.size(), SlotTable::slotCapacity);
    ASSERT_LT(kept.size(), 100u);
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], static_cast<double>(k));
}

TEST(SlotTableKeys, AListBeyondASlotsRoomIsLoggedOnce) {
    plumora::test::TempDataFolder folder(/*logging=*/true);
    TableRig rig;
    list hundred;
    for (int k = 0; k < 100; ++k) hundred.push(k);
    rig.table.processListMessage("listin"_tag, "message_obj-9"_tag, 0.0, hundred);
    rig.table.processListMessage("listin"_tag, "message_obj-9"_tag, 0.0, hundred);
    const std::string log = folder.log();
    const auto first = log.find("List cut short");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("List cut short", first + 1), std::string::npos) << "reported once";
}

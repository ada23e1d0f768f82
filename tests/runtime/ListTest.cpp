/*
 * Checks the value semantics, growth and out-of-range behaviour of the list type, in its growing
 * form and in the form with a fixed maximum. Growth is observed from outside, through capacity()
 * and a count of allocations made while a lambda runs. The out-of-range tests capture the printed
 * output and depend on a process-wide report flag, which must be reset before each capture that
 * expects a message.
 */
#include "runtime/Array.h"
#include "runtime/List.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/StreamCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Patchkit::list;
using plumora::test::countAllocations;
using plumora::test::ExpectNoAllocations;
using plumora::test::StreamCapture;

namespace {

std::vector<double> values(const list& l) {
    // The braces pick the iterator-range constructor, because the iterators do not convert to
    // double.
    return {l.begin(), l.end()};
}

list countingList(std::size_t n) {
    list l;
    for (std::size_t i = 0; i < n; ++i)
        l.push(static_cast<double>(i + 1));
    return l;
}

// The index-error report is once per process; tests that look at it start from a clean flag.
class ListReport : public ::testing::Test {
protected:
    void SetUp() override { Patchkit::Platform::s_ErrorReportingInfo.store(false); }
};

} // namespace

TEST(List, PushGrowsToTheNextMultipleOfEightAboveTheLength) {
    struct Case {
        std::size_t pushes;
        std::size_t capacity;
        std::uint64_t allocations;
    };
    // Storage is added when a push finds the list full: the first push gives room for 8, the ninth
    // for 16, the seventeenth for 24. Eight pushes therefore still fit the first allocation.
    for (const Case c : {Case{1, 8, 1}, Case{8, 8, 1}, Case{9, 16, 2}, Case{16, 16, 2},
                         Case{17, 24, 3}}) {
        SCOPED_TRACE(c.pushes);
        list l;
        const auto counts = countAllocations([&] {
            for (std::size_t i = 0; i < c.pushes; ++i)
                l.push(static_cast<double>(i + 1));
        });
        EXPECT_EQ(l.capacity(), c.capacity);
        EXPECT_EQ(counts.allocations, c.allocations);
        EXPECT_EQ(values(l), values(countingList(c.pushes)));
    }
}

TEST(List, AssignmentGrowsByTheRuleAndNeverShrinks) {
    list target;
    const list eight = countingList(8);
    // The source has capacity 8, filled by pushes. Assignment asks for a multiple of 8 strictly
    // above the length, so the same 8 values take 16 here.
    target = eight;
    EXPECT_EQ(target.capacity(), 16u) << "8 values need the next multiple of 8 above 8";
    EXPECT_EQ(values(target), values(eight));

    const list three{7, 8, 9};
    const auto counts = countAllocations([&] { target = three; });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(target.capacity(), 16u);
    EXPECT_EQ(values(target), (std::vector<double>{7, 8, 9}));

    // Assigning a list to itself must not clear the target before the source is read.
    target = target;
    EXPECT_EQ(values(target), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(target.capacity(), 16u);
}

TEST(List, CopiesAreIndependentValues) {
    list original{1, 2, 3};
    list copy(original);
    copy[0] = 10;
    EXPECT_EQ(original[0], 1.0);
    EXPECT_EQ(copy.capacity(), 8u);

    const list empty;
    const list emptyCopy(empty);
    // The exception to the growth rule, which would otherwise give 8 for a length of 0.
    EXPECT_EQ(emptyCopy.capacity(), 0u) << "an empty copy holds no storage";

    list moved(std::move(copy));
    EXPECT_EQ(values(moved), (std::vector<double>{10, 2, 3}));
}

TEST(List, FixedLiteralsAreBuiltWithoutAllocationAndAssignedWhole) {
    std::vector<double> expected;
    const auto counts = countAllocations([&] {
        // Holds its 48 values inside the object, so building it leaves the heap alone.
        const Patchkit::listbase<double, 48> literal{
            1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
            33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
        EXPECT_EQ(literal.length(), 48u);
        expected.assign(literal.begin(), literal.end());
    });
    EXPECT_EQ(counts.allocations, 1u) << "only the vector of expectations allocates";

    const Patchkit::listbase<double, 48> literal{
        1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
        33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
    list target;
    target = literal;
    EXPECT_EQ(values(target), expected);
    // 48 is itself a multiple of 8, so the next one above it is 56.
    EXPECT_EQ(target.capacity(), 56u);

    const Patchkit::listbase<double, 4> pair{-11, -3, 11, -3};
    const list fromLiteral(pair);
    EXPECT_EQ(values(fromLiteral), (std::vector<double>{-11, -3, 11, -3}));
}

TEST(List, ConcatLeavesBothOperandsUnchanged) {
    const list three{1, 2, 3};
    const list seven{4, 5, 6, 7, 8, 9, 10};
    const list joined = three.concat(seven);
    EXPECT_EQ(values(joined), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // 3 + 7 = 10 values, rounded up to 16.
    EXPECT_EQ(joined.capacity(), 16u);
    EXPECT_EQ(values(three), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values(seven), (std::vector<double>{4, 5, 6, 7, 8, 9, 10}));

    // Both operands are the same object, so the result has to be built apart from them.
    const list self = three.concat(three);
    EXPECT_EQ(values(self), (std::vector<double>{1, 2, 3, 1, 2, 3}));
}

// The count is cut to what the list holds: asking for 3 of 2 values takes 2 and leaves none. The
// taken part gets storage by the same rule, 8 for two or three values, and none at all when
// nothing is taken.
TEST(List, SpliceTakesTheFirstThreeValues) {
    struct Case {
        std::vector<double> before;
        std::vector<double> taken;
        std::vector<double> left;
        std::size_t takenCapacity;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, {1, 2, 3}, {4, 5}, 8},
        {{1, 2}, {1, 2}, {}, 8},
        {{}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.size());
        list l;
        for (double v : c.before)
            l.push(v);
        const std::size_t capacity = l.capacity();
        const list taken = l.splice(0, 3);
        EXPECT_EQ(values(taken), c.taken);
        EXPECT_EQ(taken.capacity(), c.takenCapacity);
        EXPECT_EQ(values(l), c.left);
        EXPECT_EQ(l.capacity(), capacity) << "splicing keeps the storage";
    }
}

TEST(List, PushIntoReservedRoomDoesNotAllocate) {
    list l;
    // Room for 5 is rounded up, so seven pushes fit. The guard starts after this allocation and,
    // being declared after the list, ends before the list frees its storage.
    l.reserve(5);
    ExpectNoAllocations guard("push within capacity");
    for (int i = 0; i < 7; ++i)
        l.push(i);
    EXPECT_EQ(l.length(), 7u);
}

TEST_F(ListReport, OutOfRangeReadsGiveZeroAndWritesAreLost) {
    StreamCapture output;
    list l{1, 2};
    EXPECT_EQ(l[5], 0.0);
    l[5] = 42;
    EXPECT_EQ(l[5], 0.0) << "a write past the end is lost";
    // Index 2 is within the allocated 8 but equals the length; the length decides, and nothing is
    // appended.
    l[2] = 7;
    EXPECT_EQ(values(l), (std::vector<double>{1, 2}));
    const list& constant = l;
    EXPECT_EQ(constant[-1], 0.0) << "negative indices count as past the end";

    const Patchkit::listbase<double, 3> fixed{1, 2};
    // The same holds for the fixed form: it has room for 3, yet holds 2 values.
    EXPECT_EQ(fixed[2], 0.0);

    list other;
    EXPECT_EQ(other[0], 0.0);
    // Seven stray accesses on three lists, two of them of different types, print one line between
    // them.
    EXPECT_EQ(output.finish(), "list index out of range\n");
}

TEST_F(ListReport, ShiftRemovesTheFirstValueAndSharesTheReportFlag) {
    list l{4, 5, 6};
    EXPECT_EQ(l.shift(), 4.0);
    EXPECT_EQ(values(l), (std::vector<double>{5, 6}));

    StreamCapture first;
    list empty;
    EXPECT_EQ(empty.shift(), 0.0);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty[0], 0.0);
    // The shift reports first and uses up the flag, so the index error after it stays silent.
    // Below, with the flag reset, the order and the surviving message are reversed.
    EXPECT_EQ(first.finish(), "cannot shift out of empty list\n");

    Patchkit::Platform::s_ErrorReportingInfo.store(false);
    StreamCapture second;
    EXPECT_EQ(empty[3], 0.0);
    EXPECT_EQ(empty.shift(), 0.0);
    EXPECT_EQ(second.finish(), "list index out of range\n");
}

// Each thread reads indices 1 to 10000 of its own one-element list while both share the flag.
// Testing the flag and setting it in two separate steps could let both threads print.
TEST_F(ListReport, ReportIsPrintedOnceWhenThreadsGoOutOfRangeTogether) {
    StreamCapture output;
    auto readPastEnd = [] {
        list l{1};
        double sum = 0;
        for (int i = 0; i < 10000; ++i)
            sum += l[1 + static_cast<std::size_t>(i)];
        EXPECT_EQ(sum, 0.0);
    };
    std::thread a(readPastEnd);
    std::thread b(readPastEnd);
    a.join();
    b.join();
    EXPECT_EQ(output.finish(), "list index out of range\n");
}

TEST(ListArray, HoldsItsElementsAndSendsStrayIndicesToTheSpare) {
    Patchkit::array<list, 2> pair;
    pair[0] = list{1};
    pair[1] = list{2, 3};
    // Unlike a stray write to a list, this one is kept: index 2 is past the two elements and goes
    // to spare, which size() does not count.
    pair[2] = list{9};
    EXPECT_EQ(values(pair[0]), (std::vector<double>{1}));
    EXPECT_EQ(values(pair[1]), (std::vector<double>{2, 3}));
    EXPECT_EQ(values(pair.spare), (std::vector<double>{9}));
    EXPECT_EQ(pair.size(), 2u);
}

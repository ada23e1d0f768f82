// The group iterator: a matrix cell list cut into cells in list order, and what those cells do
// to a gain matrix.

#include "patch/reverb/RampedMatrix.h"
#include "patch/store/GroupIterator.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace Patchkit;

namespace {

using Cells = std::vector<std::vector<double>>;

class RecordingCells final : public GroupIterator::Outlet {
public:
    Cells cells;
    void cellOut(std::span<const double> cell) override { cells.emplace_back(cell.begin(), cell.end()); }
};

/** Hands every cell to a real matrix, the way the store's outlet does. */
class MatrixCells final : public GroupIterator::Outlet {
public:
    RampedMatrix matrix;
    MatrixCells() { matrix.initialize(); }
    void cellOut(std::span<const double> cell) override { matrix.applyCellList(cell); }
};

std::vector<double> counting(std::size_t n) {
    std::vector<double> values(n);
    std::iota(values.begin(), values.end(), 0.0);
    return values;
}

Cells cut(const std::vector<double>& values) {
    GroupIterator iterator;
    RecordingCells outlet;
    iterator.initialize();
    iterator.setOutlet(&outlet);
    iterator.receiveList(std::span<const double>(values), 0.0);
    return outlet.cells;
}

} // namespace

TEST(GroupIteratorCells, CellsAreConsecutiveTriplesWithOneShortCellAtTheEnd) {
    const Cells whole = cut(counting(48));
    ASSERT_EQ(whole.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        const double first = 3.0 * static_cast<double>(k);
        EXPECT_EQ(whole[k], (std::vector<double>{first, first + 1, first + 2}));
    }
    // 50 values: sixteen cells, then the last two values.
    const Cells fifty = cut(counting(50));
    ASSERT_EQ(fifty.size(), 17u);
    EXPECT_EQ(fifty.back(), (std::vector<double>{48, 49}));
    // 13 values: the first stage's groups of 12 and 1, so four cells and a single value.
    const Cells thirteen = cut(counting(13));
    ASSERT_EQ(thirteen.size(), 5u);
    EXPECT_EQ(thirteen[3], (std::vector<double>{9, 10, 11}));
    EXPECT_EQ(thirteen[4], (std::vector<double>{12}));
    // 14 values: the second group of the first stage is cut again into [12, 13].
    EXPECT_EQ(cut(counting(14)).back(), (std::vector<double>{12, 13}));
    EXPECT_TRUE(cut({}).empty());
}

TEST(GroupIteratorCells, CellsSetTheMatrixTargetsAsTheMatrixReadsThem) {
    struct Case {
        std::vector<double> list;
        std::size_t row, column;
        double target;  // -1: no cell changes
    };
    const std::vector<Case> cases{
        {{3, 1, 0.5}, 3, 1, 0.5},   {{3, 1}, 3, 1, 0.0},      {{9, 2, 0.5}, 7, 1, 0.5},
        {{2.9, 0.99, 1}, 2, 0, 1.0}, {{1, 0, -3}, 1, 0, 0.0},  {{1, 0, 0.5, 7}, 1, 0, 0.5},
        {{-1, 0, 1}, 0, 0, -1},     {{1, -0.5, 1}, 0, 0, -1}, {{1}, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        GroupIterator iterator;
        MatrixCells outlet;
        iterator.initialize();
        iterator.setOutlet(&outlet);
        // Every cell starts at 0.25 so a write of 0 shows.
        for (std::size_t row = 0; row < 8; ++row) {
            for (std::size_t column = 0; column < 2; ++column) {
                const std::array<double, 3> cell{double(row), double(column), 0.25};
                outlet.matrix.applyCellList(cell);
            }
        }
        iterator.receiveList(std::span<const double>(c.list), 0.0);
        for (std::size_t row = 0; row < 8; ++row) {
            for (std::size_t column = 0; column < 2; ++column) {
                const bool written = c.target >= 0.0 && row == c.row && column == c.column;
                EXPECT_EQ(outlet.matrix.cell(row, column).target, written ? c.target : 0.25) << row << "," << column;
            }
        }
    }
}

TEST(GroupIteratorCells, ANumberIsAOneValueGroupAndSetsNoCell) {
    GroupIterator iterator;
    RecordingCells outlet;
    iterator.initialize();
    iterator.setOutlet(&outlet);
    iterator.receiveNumber(5.0, 0.0);
    EXPECT_EQ(outlet.cells, (Cells{{5.0}}));
}

TEST(GroupIteratorCells, CuttingAllocatesNothing) {
    GroupIterator iterator;
    MatrixCells outlet;
    iterator.initialize();
    iterator.setOutlet(&outlet);
    const std::vector<double> values = counting(50);
    plumora::test::ExpectNoAllocations guard("group iterator");
    iterator.receiveList(std::span<const double>(values), 0.0);
    iterator.receiveNumber(1.0, 0.0);
}

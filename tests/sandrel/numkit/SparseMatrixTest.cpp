/*
 * Exercises numkit's sparse matrix from construction through element access, transposition and
 * narrowing to products. Most tests compare the stored state directly: zero-based row-major linear
 * indices in ascending order, with a parallel list of values. Refused calls run through
 * expectNumkitFailure, which is handed the expected identifier, function name and message. The
 * product tests draw random operands and hold the results against naiveProduct, a plain triple
 * loop over the dense forms, by way of expectClose.
 */
#include "ExpectFailure.h"

#include <numkit/smatrix>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using numkit::matrix;
using numkit::smatrix;
using plumora::test::expectNumkitFailure;
using Indices = std::vector<std::uint64_t>;

// The constructors report this text for linear and coordinate indices alike. Element access uses
// it for a single index only; with two subscripts the expected text is "Indices exceed array
// bounds.", so the two can't be merged.
const std::string bounds = "Index exceeds array bounds.";
const std::string dimensions = "Matrix dimensions must agree.";

// Repeats are summed first and zeros dropped afterwards. Indices {5, 2, 5} with values {1, 2, 3}
// give 1 + 3 = 4 at index 5, stored after the 2 at index 2. The pair 1 and -1 at index 1 sums to
// zero and leaves no entry, which dropping zeros before summing would miss.
TEST(NumkitSparseMatrix, LinearConstructionSortsAndSumsRepeats) {
    struct Case {
        const char* name;
        Indices indices;
        std::vector<double> values;
        Indices storedIndices;
        std::vector<double> storedValues;
    };
    const std::vector<Case> cases = {
        {"repeats sum", {5, 2, 5}, {1, 2, 3}, {2, 5}, {2, 4}},
        {"cancelling repeats vanish", {1, 1}, {1, -1}, {}, {}},
        {"zeros are dropped", {0, 3, 4}, {0.0, -0.0, 1.5}, {4}, {1.5}},
        {"nothing", {}, {}, {}, {}},
        {"last index", {5}, {7}, {5}, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const smatrix<double> s(2, 3, c.indices, c.values);
        EXPECT_EQ(s.rows(), 2u);
        EXPECT_EQ(s.cols(), 3u);
        EXPECT_EQ(s.indices(), c.storedIndices);
        EXPECT_EQ(s.values(), c.storedValues);
    }
}

// NaN is not equal to zero, so dropping zeros must not take it away. Sorting {2, 0} puts it in
// second place, and isnan is needed because NaN never compares equal to itself.
TEST(NumkitSparseMatrix, NaNValuesStay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const smatrix<double> s(1, 3, Indices{2, 0}, {nan, 1.0});
    ASSERT_EQ(s.indices(), (Indices{0, 2}));
    EXPECT_TRUE(std::isnan(s.values()[1]));
}

// With three columns, (0, 2) is 0 * 3 + 2 = 2 and collects 1 + 2 = 3, while (1, 0) is 1 * 3 + 0 =
// 3 and holds 4. Column-major numbering would give 4 and 1 instead, so this test pins the order.
TEST(NumkitSparseMatrix, CoordinateConstructionUsesRowMajorIndices) {
    const smatrix<double> s(2, 3, Indices{0, 1, 0}, Indices{2, 0, 2}, {1, 4, 2});
    EXPECT_EQ(s.indices(), (Indices{2, 3}));
    EXPECT_EQ(s.values(), (std::vector<double>{3, 4}));
    EXPECT_EQ(s(0, 2), 3.0);
    EXPECT_EQ(s(1, 0), 4.0);
    EXPECT_EQ(s(1, 1), 0.0);
}

TEST(NumkitSparseMatrix, ConstructionFailures) {
    struct Case {
        const char* name;
        // Construction is deferred so that it runs inside expectNumkitFailure and not while the
        // table is being filled.
        std::function<void()> build;
        std::string message;
    };
    // A 2 x 3 matrix has linear indices 0 to 5, so 6 is the first one refused. ~0ull is the
    // largest 64-bit value; a range check that added one to it would wrap to 0 and accept it.
    const std::vector<Case> cases = {
        {"linear index past the end", [] { smatrix<double>(2, 3, Indices{1, 6}, {1, 2}); }, bounds},
        {"huge linear index", [] { smatrix<double>(2, 3, Indices{~0ull}, {1}); }, bounds},
        {"linear lengths differ", [] { smatrix<double>(2, 3, Indices{1, 2}, {1}); }, dimensions},
        {"row out of range", [] { smatrix<double>(2, 3, Indices{2}, Indices{0}, {1}); }, bounds},
        // Column 3 of row 0 would be a valid linear index (row 1, column 0): still refused.
        {"column out of range", [] { smatrix<double>(2, 3, Indices{0}, Indices{3}, {1}); }, bounds},
        {"coordinate lengths differ", [] { smatrix<double>(2, 3, Indices{0, 1}, Indices{0}, {1, 2}); }, dimensions},
        {"value count differs", [] { smatrix<double>(2, 3, Indices{0}, Indices{0}, {1, 2}); }, dimensions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNumkitFailure(c.build, "numkit/smatrix", "smatrix", c.message);
    }
}

TEST(NumkitSparseMatrix, ElementAccess) {
    // Linear index 4 is (1, 1), since 1 * 3 + 1 = 4.
    smatrix<double> s(2, 3, Indices{1, 4}, {10, 40});
    EXPECT_EQ(s(1), 10.0);
    EXPECT_EQ(s(0), 0.0);
    EXPECT_EQ(s(1, 1), 40.0);
    EXPECT_EQ(s(1, 2), 0.0);
    // The matrix is not const here, yet reading the absent elements 0 and (1, 2) must not have
    // created entries.
    EXPECT_EQ(s.nnz(), 2u);

    expectNumkitFailure([&] { (void)s(6); }, "numkit/smatrix", "operator()", bounds);
    expectNumkitFailure([&] { (void)s(2, 0); }, "numkit/smatrix", "operator()", "Indices exceed array bounds.");
    // (0, 3) would alias linear index 3.
    expectNumkitFailure([&] { (void)s(0, 3); }, "numkit/smatrix", "operator()", "Indices exceed array bounds.");

    // ref creates the entry when it is missing: indices 0 and 5 are new, while index 1 already
    // holds 10 and becomes 11. New entries have to land in sorted position, not at the end.
    s.ref(0, 0) = 5;
    s.ref(1) += 1;
    s.ref(5) = 6;
    EXPECT_EQ(s.indices(), (Indices{0, 1, 4, 5}));
    EXPECT_EQ(s.values(), (std::vector<double>{5, 11, 40, 6}));

    (void)s.ref(2);
    // Merely calling ref(2) leaves an explicit zero behind, and nnz counts stored entries, zeros
    // included. check() then removes it, bringing the five entries back to four.
    EXPECT_EQ(s.nnz(), 5u);
    s.check();
    EXPECT_EQ(s.indices(), (Indices{0, 1, 4, 5}));
    expectNumkitFailure([&] { (void)s.ref(9); }, "numkit/smatrix", "operator()", bounds);
}

// Assigning through s(i, j) must store, while only reading it must not, so the result of the call
// has to tell the two apart. In the compound case the absent index 3 reads as 0, and 0 * 3 is
// still stored as an explicit zero. Assigning one element from another copies the value 10 to
// index 3 and leaves the source in place.
TEST(NumkitSparseMatrix, WritingThroughTheCallOperatorStoresTheValueInOrder) {
    struct Case {
        const char* name;
        std::function<void(smatrix<double>&)> write;
        Indices storedIndices;
        std::vector<double> storedValues;
    };
    // Starts as 2 x 3 with 10 at (0, 1) and 40 at (1, 1).
    const std::vector<Case> cases = {
        {"a new entry between two", [](smatrix<double>& s) { s(0, 2) = 5.0; }, {1, 2, 4}, {10, 5, 40}},
        {"a new entry first", [](smatrix<double>& s) { s(0) = -1.5; }, {0, 1, 4}, {-1.5, 10, 40}},
        {"a new entry last", [](smatrix<double>& s) { s(1, 2) = 7.0; }, {1, 4, 5}, {10, 40, 7}},
        {"a stored entry", [](smatrix<double>& s) { s(1, 1) = 2.0; }, {1, 4}, {10, 2}},
        {"compound", [](smatrix<double>& s) { s(0, 1) += 1.0, s(3) *= 3.0; }, {1, 3, 4}, {11, 0, 40}},
        {"from another element", [](smatrix<double>& s) { s(1, 0) = s(0, 1); }, {1, 3, 4}, {10, 10, 40}},
        {"reads store nothing",
         [](smatrix<double>& s) {
             // Only (0, 1) is stored, so the sum is 0 + 10 + 0.
             const double sum = s(0, 0) + s(0, 1) + s(5);
             EXPECT_EQ(sum, 10.0);
         },
         {1, 4},
         {10, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh matrix, because the writes would otherwise carry over into the
        // next one.
        smatrix<double> s(2, 3, Indices{1, 4}, {10, 40});
        c.write(s);
        EXPECT_EQ(s.indices(), c.storedIndices);
        EXPECT_EQ(s.values(), c.storedValues);
    }

    smatrix<double> s(2, 3);
    s(0, 2) = 5.0;
    // A read through a const reference and the dense copy must both see the element just written.
    EXPECT_EQ(static_cast<const smatrix<double>&>(s)(0, 2), 5.0);
    EXPECT_EQ(s.full()(0, 2), 5.0);
    // A zero written stays stored until check drops it.
    s(1, 1) = 0.0;
    EXPECT_EQ(s.nnz(), 2u);
    s.check();
    EXPECT_EQ(s.indices(), (Indices{2}));

    // Positions outside are refused before anything is read or written.
    expectNumkitFailure([&] { s(6) = 1.0; }, "numkit/smatrix", "operator()", bounds);
    expectNumkitFailure([&] { s(2, 0) = 1.0; }, "numkit/smatrix", "operator()", "Indices exceed array bounds.");
    expectNumkitFailure([&] { s(0, 3) = 1.0; }, "numkit/smatrix", "operator()", "Indices exceed array bounds.");
    EXPECT_EQ(s.indices(), (Indices{2}));
}

// Swapping coordinates disturbs the order. The stored indices 0, 2, 3 stand for (0, 0), (0, 2),
// (1, 0); in the 3 x 2 result they become 0, 4, 1, so the entries must be put back in order.
TEST(NumkitSparseMatrix, TransposeMovesEntries) {
    const smatrix<double> s(2, 3, Indices{0, 1, 0}, Indices{2, 0, 0}, {1, 2, 3});
    const smatrix<double> t = s.transpose();
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.cols(), 2u);
    EXPECT_EQ(t(2, 0), 1.0);
    EXPECT_EQ(t(4), 1.0);
    EXPECT_EQ(t(0, 1), 2.0);
    EXPECT_EQ(t(0, 0), 3.0);
    EXPECT_TRUE(std::is_sorted(t.indices().begin(), t.indices().end()));
    EXPECT_EQ(t.transpose().indices(), s.indices());
    EXPECT_EQ(t.transpose().values(), s.values());
}

// 1e-60 is below the smallest positive float and rounds to zero, so zeros have to be dropped after
// narrowing, not before.
TEST(NumkitSparseMatrix, ConversionToFloatDropsUnderflowedValues) {
    const smatrix<double> d(1, 4, Indices{0, 1, 3}, {0.5, 1e-60, -2.0});
    const smatrix<float> f(d);
    EXPECT_EQ(f.indices(), (Indices{0, 3}));
    EXPECT_EQ(f.values(), (std::vector<float>{0.5f, -2.0f}));
}

// One generator serves the whole file. The seed is fixed, but the numbers a test gets depend on
// which tests drew before it.
std::mt19937 random(11);

matrix<float> randomDense(std::uint64_t rows, std::uint64_t columns) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    matrix<float> m(rows, columns);
    for (float& x : m)
        x = value(random);
    return m;
}

// The same index may be drawn more than once and is then summed, so the result can hold fewer than
// the requested entries. Both dimensions must be nonzero, or the upper bound wraps round to the
// largest 64-bit value.
smatrix<float> randomSparse(std::uint64_t rows, std::uint64_t columns, std::uint64_t entries) {
    std::uniform_int_distribution<std::uint64_t> index(0, rows * columns - 1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Indices indices;
    std::vector<float> values;
    for (std::uint64_t k = 0; k < entries; ++k) {
        indices.push_back(index(random));
        values.push_back(value(random));
    }
    return smatrix<float>(rows, columns, indices, values);
}

// Sums in double so that the reference's own rounding is small beside that of the float products.
// It relies on a new matrix starting at zero, and on a.cols() equalling b.rows(), which it does
// not check.
matrix<double> naiveProduct(const matrix<float>& a, const matrix<float>& b) {
    matrix<double> c(a.rows(), b.cols());
    for (std::uint64_t i = 0; i < a.rows(); ++i)
        for (std::uint64_t j = 0; j < b.cols(); ++j)
            for (std::uint64_t k = 0; k < a.cols(); ++k)
                c(i, j) += static_cast<double>(a(i, k)) * b(k, j);
    return c;
}

// The tolerance is absolute up to magnitude 1 and relative above it: 1e-5 for an expected 0.2,
// 4e-5 for 4. A shape mismatch leaves this helper before the elements are indexed, but the calling
// test carries on.
template <typename M>
void expectClose(const M& actual, const matrix<double>& expected) {
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (std::uint64_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-5 * std::max(1.0, std::abs(expected[k]))) << k;
}

TEST(NumkitSparseMatrix, ProductsMatchTheDenseProduct) {
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        const smatrix<float> s = randomSparse(7, 9, 20);
        const matrix<float> right = randomDense(9, 4);
        const matrix<float> left = randomDense(3, 7);
        const smatrix<float> other = randomSparse(9, 5, 15);

        expectClose(numkit::mtimes(s, right), naiveProduct(s.full(), right));
        expectClose(numkit::mtimes(left, s), naiveProduct(left, s.full()));
        const smatrix<float> product = numkit::mtimes(s, other);
        EXPECT_TRUE(std::is_sorted(product.indices().begin(), product.indices().end()));
        // A product element with no contributing terms, or whose terms cancel exactly, must not be
        // stored.
        EXPECT_EQ(std::count(product.values().begin(), product.values().end(), 0.0f), 0);
        expectClose(product.full(), naiveProduct(s.full(), other.full()));
        // A transposed operand serves directly.
        const matrix<float> transposedRight = randomDense(7, 2);
        expectClose(numkit::mtimes(s.transpose(), transposedRight),
                    naiveProduct(s.transpose().full(), transposedRight));
    }
}

TEST(NumkitSparseMatrix, ProductShapeFailures) {
    // The matrix has no entries on purpose: shapes must be checked even when there is nothing to
    // multiply. In each call the inner dimensions are 3 and 2.
    const smatrix<float> s(2, 3);
    expectNumkitFailure([&] { (void)numkit::mtimes(s, matrix<float>(2, 2)); }, "numkit/smatrix", "mtimes", dimensions);
    expectNumkitFailure([&] { (void)numkit::mtimes(matrix<float>(2, 3), s); }, "numkit/smatrix", "mtimes", dimensions);
    expectNumkitFailure([&] { (void)numkit::mtimes(s, s); }, "numkit/smatrix", "mtimes", dimensions);
}

TEST(NumkitSparseMatrix, PermutationUndoneByItsTranspose) {
    // P = permutation of rows, Q of columns; (P' (P H Q)) Q' gives H back, as used to unscramble.
    const Indices rowTargets = {2, 0, 3, 1};
    const Indices columnTargets = {1, 2, 0};
    Indices rowsOfP, columnsOfP, rowsOfQ, columnsOfQ;
    // P has its ones at (k, rowTargets[k]), so row k of P * H is row rowTargets[k] of H; row 0
    // comes from row 2.
    for (std::uint64_t k = 0; k < 4; ++k) {
        rowsOfP.push_back(k);
        columnsOfP.push_back(rowTargets[k]);
    }
    // Q multiplies from the right, so here column k of H moves to column columnTargets[k]; column
    // 0 lands in column 1.
    for (std::uint64_t k = 0; k < 3; ++k) {
        rowsOfQ.push_back(k);
        columnsOfQ.push_back(columnTargets[k]);
    }
    const smatrix<float> p(smatrix<double>(4, 4, rowsOfP, columnsOfP, std::vector<double>(4, 1.0)));
    const smatrix<float> q(smatrix<double>(3, 3, rowsOfQ, columnsOfQ, std::vector<double>(3, 1.0)));
    const matrix<float> h = randomDense(4, 3);
    const matrix<float> scrambled = numkit::mtimes(numkit::mtimes(p, h), q);
    // Without this, products that returned H unchanged would pass the next check too.
    EXPECT_NE(scrambled, h);
    // Exact comparison works because each result element is one value times 1 plus zeros, so
    // nothing is rounded.
    EXPECT_EQ(numkit::mtimes(numkit::mtimes(p.transpose(), scrambled), q.transpose()), h);
    // P times its transpose is the identity, whose diagonal in a 4 x 4 matrix sits at k * 4 + k.
    const smatrix<float> identity = numkit::mtimes(p, p.transpose());
    EXPECT_EQ(identity.indices(), (Indices{0, 5, 10, 15}));
}

} // namespace

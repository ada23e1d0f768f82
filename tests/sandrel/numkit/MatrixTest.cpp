/*
 * Checks numkit's dense matrix and the routines built on it: arithmetic, resizing, scalar
 * conversion, the accumulating product tgemm, norms, sorting helpers and index views. Many tests
 * run a table of cases, with inputs built by filled and results flattened by elementsOf for
 * comparison with a literal list. Refusals go through expectNumkitFailure, which is given the
 * action, the source name, the function name and the exact message, so rewording a message in the
 * library breaks these tests. Where an operation changes its operand in place, the tests also
 * compare that operand with a copy after a failure, because a refused call must leave it as it
 * was.
 */
#include "ExpectFailure.h"

#include "tests/support/StreamCapture.h"

#include <numkit/matrix>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using numkit::matrix;
using plumora::test::catchNumkitFailure;
using plumora::test::expectNumkitFailure;

// Shared by the tests that expect a shape mismatch; it is compared as exact text, full stop
// included.
const std::string dimensions = "Matrix dimensions must agree.";

// Numbers the elements consecutively in storage order, so a value tells where it came from:
// filled(2, 3, 10.0f) holds 10, 11, 12 in row 0 and 13, 14, 15 in row 1. With zero rows or columns
// nothing is written.
matrix<float> filled(std::uint64_t rows, std::uint64_t columns, float first = 1.0f) {
    matrix<float> m(rows, columns);
    for (std::uint64_t k = 0; k < m.size(); ++k)
        m[k] = first + static_cast<float>(k);
    return m;
}

// The flat copy carries no shape: a 2x3 and a 3x2 matrix can give equal lists, so rows and columns
// need their own checks.
std::vector<float> elementsOf(const matrix<float>& m) { return {m.begin(), m.end()}; }

TEST(NumkitMatrix, ConstructionFromRowsIsRowMajor) {
    const matrix<float> m({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(m.rows(), 2u);
    EXPECT_EQ(m.cols(), 3u);
    EXPECT_EQ(elementsOf(m), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m(1, 0), 4.0f);
    // Row 1, column 2 of a three-column matrix is flat index 1 * 3 + 2 = 5.
    EXPECT_EQ(m(1, 2), m[5]);
}

TEST(NumkitMatrix, RaggedRowsReadNothingOutsideARow) {
    // The first row sets the width to 3. The second row is padded with two zeros and the 8 at the
    // end of the third is dropped.
    const matrix<float> m({{1, 2, 3}, {4}, {5, 6, 7, 8}});
    EXPECT_EQ(m.rows(), 3u);
    EXPECT_EQ(elementsOf(m), (std::vector<float>{1, 2, 3, 4, 0, 0, 5, 6, 7}));
    // With no rows at all there is no first row to take a width from, and the result is simply
    // empty.
    EXPECT_TRUE(matrix<float>(std::vector<std::vector<float>>{}).empty());
}

TEST(NumkitMatrix, AnEmptyFirstRowGivesRowsWithoutColumns) {
    const struct {
        std::vector<std::vector<float>> rows;
        std::uint64_t expectedRows;
    } cases[] = {
        {{{}, {}, {}}, 3},
        // The first row fixes the width, so the later row's elements are not read.
        {{{}, {1, 2}}, 2},
        {{{}}, 1},
    };
    for (const auto& c : cases) {
        const matrix<float> m(c.rows);
        // The row count survives even though nothing is stored, so a 3x0 matrix is empty but still
        // reports three rows.
        EXPECT_EQ(m.rows(), c.expectedRows);
        EXPECT_EQ(m.cols(), 0u);
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.size(), 0u);
    }
}

TEST(NumkitMatrix, ReportAndFailureAgree) {
    // Both operands hold six elements, so a check that compared sizes instead of shapes would miss
    // this mismatch.
    const matrix<float> a(2, 3);
    const matrix<float> b(3, 2);
    // Must be in place before the addition, since the report is written on the way to the
    // exception.
    plumora::test::StreamCapture capture;
    try {
        (void)(a + b);
        ADD_FAILURE() << "no failure";
    } catch (const numkit::failure& f) {
        const std::string report = capture.finish();
        // Matched by shape: the line number is whatever line holds the check.
        const std::string head = "\nError in numkit/matrix at line ";
        const std::string rest = " with function 'operator+':\nMatrix dimensions must agree.\n\n";
        // Fatal on mismatch, because the cut below subtracts both lengths from the report's and
        // only makes sense when both ends are present.
        ASSERT_TRUE(report.starts_with(head) && report.ends_with(rest)) << report;
        const std::string number = report.substr(head.size(), report.size() - head.size() - rest.size());
        // all_of holds for an empty range and std::stoi throws without digits, so an empty number
        // has to be ruled out first.
        ASSERT_FALSE(number.empty());
        EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) << number;
        EXPECT_EQ(std::stoi(number), f.line());
        EXPECT_EQ(f.header(), "numkit/matrix");
        EXPECT_EQ(f.function(), "operator+");
        EXPECT_EQ(f.message(), dimensions);
        // what() gives the bare message, without the source and function names that the printed
        // report adds.
        EXPECT_STREQ(f.what(), dimensions.c_str());
    }
}

// One row of the broadcasting table. When fails is set, rows, columns and expected are not looked
// at and are just filled with zeros and an empty list.
struct BroadcastCase {
    const char* name;
    char op;
    matrix<float> a;
    matrix<float> b;
    bool fails;
    std::uint64_t rows;
    std::uint64_t columns;
    std::vector<float> expected;
};

// Any character other than '+' and '-' multiplies. The product is element by element, not a matrix
// product.
matrix<float> apply(char op, const matrix<float>& a, const matrix<float>& b) {
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    default: return a * b;
    }
}

TEST(NumkitMatrix, ElementwiseOperatorsBroadcastOneByOne) {
    const matrix<float> scalar(1, 1, 10.0f);
    // A 1x1 operand on either side stretches to the other's shape, and operand order still counts:
    // 10 - 1 gives 9, while 1 - 10 gives -9. Otherwise the shapes must be equal, even when both
    // sides are empty, so 0x5 with 5x0 fails. An empty result is reported as 0x0: 0x5 times 0x5
    // does not keep its five columns.
    const std::vector<BroadcastCase> cases = {
        {"2x3 + 1x1", '+', filled(2, 3), scalar, false, 2, 3, {11, 12, 13, 14, 15, 16}},
        {"1x1 - 2x3", '-', scalar, filled(2, 3), false, 2, 3, {9, 8, 7, 6, 5, 4}},
        {"2x3 - 1x1", '-', filled(2, 3), scalar, false, 2, 3, {-9, -8, -7, -6, -5, -4}},
        {"2x3 * 2x3", '*', filled(2, 3), filled(2, 3), false, 2, 3, {1, 4, 9, 16, 25, 36}},
        {"1x1 * 1x1", '*', scalar, matrix<float>(1, 1, 3.0f), false, 1, 1, {30}},
        {"0x0 + 1x1", '+', matrix<float>(), scalar, false, 0, 0, {}},
        {"1x1 - 0x0", '-', scalar, matrix<float>(), false, 0, 0, {}},
        {"0x5 * 0x5", '*', matrix<float>(0, 5), matrix<float>(0, 5), false, 0, 0, {}},
        {"0x0 + 3x3", '+', matrix<float>(), filled(3, 3), true, 0, 0, {}},
        {"2x3 + 3x2", '+', filled(2, 3), filled(3, 2), true, 0, 0, {}},
        {"1x3 * 3x1", '*', filled(1, 3), filled(3, 1), true, 0, 0, {}},
        {"0x5 - 5x0", '-', matrix<float>(0, 5), matrix<float>(5, 0), true, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            // The expected function name is built from the same character that apply switches on,
            // so a '-' case must be reported as operator-.
            expectNumkitFailure([&] { (void)apply(c.op, c.a, c.b); }, "numkit/matrix",
                                std::string("operator") + c.op, dimensions);
            continue;
        }
        const matrix<float> result = apply(c.op, c.a, c.b);
        EXPECT_EQ(result.rows(), c.rows);
        EXPECT_EQ(result.cols(), c.columns);
        EXPECT_EQ(elementsOf(result), c.expected);
    }
}

TEST(NumkitMatrix, InPlaceProductRules) {
    matrix<float> a = filled(2, 2);
    a *= matrix<float>(1, 1, 2.0f);
    EXPECT_EQ(elementsOf(a), (std::vector<float>{2, 4, 6, 8}));

    // Multiplies 2, 4, 6, 8 by 1, 2, 3, 4 in place. A matrix product would instead start with 2 *
    // 1 + 4 * 3 = 14.
    a *= filled(2, 2);
    EXPECT_EQ(elementsOf(a), (std::vector<float>{2, 8, 18, 32}));

    matrix<float> empty;
    empty *= matrix<float>(1, 1, 5.0f);
    EXPECT_TRUE(empty.empty());

    // One element of any shape scales.
    matrix<float> b = filled(1, 3);
    b *= matrix<float>(1, 1, -1.0f);
    EXPECT_EQ(elementsOf(b), (std::vector<float>{-1, -2, -3}));
}

// Unlike operator*, the in-place form stretches only its right operand: the result has to keep the
// left operand's shape, so a 1x1 on the left cannot take a 2x2 factor.
TEST(NumkitMatrix, FailedInPlaceProductLeavesOperandUnchanged) {
    struct Case {
        const char* name;
        matrix<float> a;
        matrix<float> b;
    };
    const std::vector<Case> cases = {
        {"1x1 does not broadcast on the left", matrix<float>(1, 1, 3.0f), filled(2, 2)},
        {"different shapes", filled(2, 3), filled(3, 2)},
        {"empty factor for a full operand", filled(2, 2), matrix<float>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy so that the table's own matrix remains as the reference for the
        // comparison after the failure.
        matrix<float> a = c.a;
        expectNumkitFailure([&] { a *= c.b; }, "numkit/matrix", "operator*=", dimensions);
        EXPECT_EQ(a, c.a);
    }
}

TEST(NumkitMatrix, ResizeKeepsTheTopLeftBlock) {
    struct Case {
        const char* name;
        matrix<float> before;
        std::uint64_t rows;
        std::uint64_t columns;
        std::vector<float> expected;
    };
    // Elements keep their row and column, not their flat position. Going from 2x3 to 3x2 keeps 1,
    // 2 and 4, 5 and fills the new row, where a plain resize of the storage would give 1 to 6 in
    // order. Widening to 2x5 moves the second row's start from index 3 to index 5. A 1x3 row
    // turned into a 3x1 column keeps just its first element, though the size is unchanged.
    const std::vector<Case> cases = {
        {"2x3 to 3x2", filled(2, 3), 3, 2, {1, 2, 4, 5, 7, 7}},
        {"2x3 to 2x5", filled(2, 3), 2, 5, {1, 2, 3, 7, 7, 4, 5, 6, 7, 7}},
        {"2x3 to 1x2", filled(2, 3), 1, 2, {1, 2}},
        {"same columns, more rows", filled(2, 2), 3, 2, {1, 2, 3, 4, 7, 7}},
        {"same columns, fewer rows", filled(3, 2), 1, 2, {1, 2}},
        {"single row grows", filled(1, 3), 1, 5, {1, 2, 3, 7, 7}},
        {"single column shrinks", filled(3, 1), 2, 1, {1, 2}},
        {"from empty", matrix<float>(), 2, 2, {7, 7, 7, 7}},
        {"from 0 columns", matrix<float>(3, 0), 2, 1, {7, 7}},
        {"to empty", filled(2, 3), 0, 3, {}},
        {"row to column", filled(1, 3), 3, 1, {1, 7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<float> m = c.before;
        // The fill value 7 is larger than any element filled puts in these cases, so padding can't
        // be mistaken for a kept element.
        m.resize(c.rows, c.columns, 7.0f);
        EXPECT_EQ(m.rows(), c.rows);
        // Resizing to 0x3 still has to report three columns, although no element is left.
        EXPECT_EQ(m.cols(), c.columns);
        EXPECT_EQ(elementsOf(m), c.expected);
    }
}

TEST(NumkitMatrix, ScalarConversionNeedsExactlyOneElement) {
    const matrix<float> one(1, 1, 2.5f);
    EXPECT_EQ(static_cast<float>(one), 2.5f);
    EXPECT_EQ(static_cast<double>(one), 2.5);
    const matrix<std::uint64_t> cell(1, 1, 32400u);
    // Copy initialisation without a cast, so this compiles only while the conversion is implicit.
    const unsigned long value = cell;
    EXPECT_EQ(value, 32400u);

    const std::string message =
        "Can't convert implicitly matrix to value because does not have a single element.";
    // Sizes 0, 2 and 2 lie on both sides of the single element required. Each failure names the
    // conversion that was asked for, such as operator double.
    for (const auto& m : {matrix<float>(), matrix<float>(1, 2), matrix<float>(2, 1)}) {
        SCOPED_TRACE(m.size());
        expectNumkitFailure([&] { (void)static_cast<float>(m); }, "numkit/matrix", "operator float", message);
        expectNumkitFailure([&] { (void)static_cast<double>(m); }, "numkit/matrix", "operator double", message);
    }
    expectNumkitFailure([] { (void)static_cast<unsigned long>(matrix<std::uint64_t>(1, 2)); },
                        "numkit/matrix", "operator unsigned long", message);
}

// Reference for tgemm, written straight from the definition. It expects a.cols() to equal b.rows()
// and does not check it.
matrix<float> naiveProduct(const matrix<float>& a, const matrix<float>& b) {
    matrix<float> c(a.rows(), b.cols());
    for (std::uint64_t i = 0; i < a.rows(); ++i)
        for (std::uint64_t j = 0; j < b.cols(); ++j) {
            // Sums in double and rounds to float once per element, so the reference adds little
            // rounding error of its own.
            double sum = 0.0;
            for (std::uint64_t k = 0; k < a.cols(); ++k)
                sum += static_cast<double>(a(i, k)) * b(k, j);
            c(i, j) = static_cast<float>(sum);
        }
    return c;
}

TEST(NumkitMatrix, TgemmComputesAlphaABPlusBetaY) {
    const matrix<float> a = filled(3, 4, -2.0f);
    const matrix<float> b = filled(4, 2, 0.5f);
    matrix<float> y = filled(3, 2, 1.0f);
    // tgemm overwrites y, yet the expected value needs the old one.
    const matrix<float> before = y;
    // For element 0 the product is -2 * 0.5 - 1 * 2.5 + 0 * 4.5 + 1 * 6.5 = 3, so y[0] becomes 2 *
    // 3 + 0.5 * 1 = 6.5.
    numkit::tgemm(2.0f, a, b, 0.5f, y);
    const matrix<float> ab = naiveProduct(a, b);
    for (std::uint64_t k = 0; k < y.size(); ++k)
        EXPECT_FLOAT_EQ(y[k], 2.0f * ab[k] + 0.5f * before[k]) << k;
}

TEST(NumkitMatrix, TgemmKeepsANonFiniteY) {
    matrix<float> y(1, 2);
    y[0] = std::numeric_limits<float>::quiet_NaN();
    // A beta of zero still multiplies y, and 0 times NaN is NaN. Treating zero as "overwrite y",
    // as BLAS does, would replace the NaN with 1 and fail here.
    numkit::tgemm(1.0f, filled(1, 1), filled(1, 2), 0.0f, y);
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_EQ(y[1], 2.0f);
}

TEST(NumkitMatrix, TgemmWithNoInnerDimensionOnlyScales) {
    matrix<float> y = filled(2, 2);
    // A 2x0 by 0x2 product is a 2x2 matrix of zeros, so beta times y remains; returning early on
    // the empty factors would skip that scaling.
    numkit::tgemm(1.0f, matrix<float>(2, 0), matrix<float>(0, 2), 3.0f, y);
    EXPECT_EQ(elementsOf(y), (std::vector<float>{3, 6, 9, 12}));
}

TEST(NumkitMatrix, FailedTgemmLeavesYUnchanged) {
    struct Case {
        const char* name;
        matrix<float> a;
        matrix<float> b;
        matrix<float> y;
    };
    const std::vector<Case> cases = {
        {"inner dimensions differ", filled(2, 3), filled(2, 2), filled(2, 2)},
        {"Y has the wrong rows", filled(2, 3), filled(3, 2), filled(3, 2)},
        {"Y has the wrong columns", filled(2, 3), filled(3, 2), filled(2, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix<float> y = c.y;
        // With beta at zero, scaling y before the shapes are checked would wipe it, which the
        // comparison below would show.
        expectNumkitFailure([&] { numkit::tgemm(1.0f, c.a, c.b, 0.0f, y); }, "numkit/matrix", "tgemm",
                            dimensions);
        EXPECT_EQ(y, c.y);
    }
}

TEST(NumkitMatrix, NormKinds) {
    const matrix<float> v({{3, -4}});
    struct Case {
        std::string kind;
        matrix<float> m;
        float expected;
    };
    // For 3 and -4 the norms are sqrt(9 + 16) = 5, 3 + 4 = 7 and max(3, 4) = 4. An empty matrix
    // has norm 0 for each kind, and the last case needs magnitudes, since -8 and 8 tie.
    const std::vector<Case> cases = {
        {"2", v, 5.0f},     {"1", v, 7.0f},    {"inf", v, 4.0f},   {"Inf", v, 4.0f},
        {"INF", v, 4.0f},   {"2", matrix<float>(), 0.0f},          {"inf", matrix<float>(0, 3), 0.0f},
        {"1", matrix<float>(), 0.0f},
        {"inf", matrix<float>({{-1, 2, -8, 8}}), 8.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(numkit::norm(c.m, c.kind), c.expected);
    }
    // Kinds must match as a whole: "infinity" and "-inf" contain an accepted name but are refused.
    for (const std::string kind : {"infinity", "", "fro", "-inf", "0"}) {
        SCOPED_TRACE(kind);
        expectNumkitFailure([&] { (void)numkit::norm(v, kind); }, "numkit/matrix", "norm",
                            "The only norms available are 1, 2 and inf.");
    }
}

TEST(NumkitMatrix, TwoNormSumsInDoublePrecision) {
    // 1e20 squared overflows float but not double.
    EXPECT_FLOAT_EQ(numkit::norm(matrix<float>({{3e20f, 4e20f}}), "2"), 5e20f);
}

TEST(NumkitMatrix, ArgsortIsStableOnTies) {
    matrix<std::uint64_t> values(1, 7);
    const std::uint64_t raw[] = {5, 2, 5, 0, 2, 9, 5};
    std::copy(std::begin(raw), std::end(raw), values.begin());
    // Gives positions, not values: the 0 is at 3, the 2s at 1 and 4, the 5s at 0, 2 and 6, the 9
    // at 5. Equal values keep their original order.
    const matrix<std::uint64_t> order = numkit::argsort(values);
    EXPECT_EQ(order.rows(), 1u);
    EXPECT_EQ(std::vector<std::uint64_t>(order.begin(), order.end()),
              (std::vector<std::uint64_t>{3, 1, 4, 0, 2, 6, 5}));
    EXPECT_TRUE(numkit::argsort(matrix<std::uint64_t>()).empty());
}

TEST(NumkitMatrix, ArgumentGroupsAscendingValues) {
    matrix<std::uint64_t> values(1, 5);
    const std::uint64_t raw[] = {5, 2, 5, 0, 2};
    std::copy(std::begin(raw), std::end(raw), values.begin());
    // Each element gets the rank of its value among the distinct ones, in the original positions.
    // Here 0, 2 and 5 become groups 0, 1 and 2, so 5, 2, 5, 0, 2 gives 2, 1, 2, 0, 1.
    const matrix<std::uint64_t> groups = numkit::argunique(values, numkit::argsort(values));
    EXPECT_EQ(std::vector<std::uint64_t>(groups.begin(), groups.end()),
              (std::vector<std::uint64_t>{2, 1, 2, 0, 1}));

    // An order that is not ascending is refused.
    matrix<std::uint64_t> order(1, 5);
    // The identity order visits 5 before 2, so the values fall at the first step.
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    expectNumkitFailure([&] { (void)numkit::argunique(values, order); }, "numkit/matrix", "argunique",
                        "Unavailable case.");
}

TEST(NumkitMatrix, IndexViewsGatherAndScatter) {
    matrix<float> source = filled(2, 3, 10.0f);
    matrix<std::int32_t> picks(1, 3);
    picks[0] = 5;
    picks[1] = 0;
    picks[2] = 5;
    // Indices are flat, row-major positions in the source and may repeat. The result takes the
    // shape of the index matrix unless one is given, as the 3x1 view below does.
    const numkit::cview<float> read(source, picks);
    const matrix<float> gathered = read;
    EXPECT_EQ(elementsOf(gathered), (std::vector<float>{15, 10, 15}));
    EXPECT_EQ(gathered.rows(), 1u);

    const numkit::cview<float> shaped(source, 3, 1, picks);
    EXPECT_EQ(shaped.eval().rows(), 3u);

    matrix<std::uint64_t> targets(1, 2);
    targets[0] = 1;
    targets[1] = 4;
    numkit::view<float> write(source, targets);
    // Assigning to the view writes through to the source: -1 lands at index 1 and -2 at index 4,
    // and the other elements stay.
    write = matrix<float>({{-1, -2}});
    EXPECT_EQ(elementsOf(source), (std::vector<float>{10, -1, 12, 13, -2, 15}));
    EXPECT_EQ(elementsOf(write.eval()), (std::vector<float>{-1, -2}));
}

TEST(NumkitMatrix, IndexViewsRefuseIndicesOutsideTheSource) {
    const matrix<float> source = filled(2, 3);
    const std::string bounds = "Index exceeds array bounds.";
    // Valid indices run from 0 to 5, so 6 is the first one past the end. The check happens when
    // the view is built, before any element is read.
    for (const std::int32_t index : {6, -1, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(index);
        const matrix<std::int32_t> picks(1, 1, index);
        expectNumkitFailure([&] { numkit::cview<float> v(source, picks); }, "numkit/matrix", "cview", bounds);
    }
    // Three indices cannot fill a 2x2 shape, which is reported as a dimension error, not a bounds
    // error.
    expectNumkitFailure([&] { numkit::cview<float> v(source, 2, 2, matrix<std::int32_t>(1, 3)); },
                        "numkit/matrix", "cview", dimensions);

    matrix<float> target = filled(2, 2);
    numkit::view<float> write(target, matrix<std::uint64_t>(1, 2));
    const matrix<float> before = target;
    // The view itself is valid; the assignment fails because three values meet two targets, and
    // nothing may be written before that is found.
    expectNumkitFailure([&] { write = filled(1, 3); }, "numkit/matrix", "view", dimensions);
    EXPECT_EQ(target, before);
}

TEST(NumkitMatrix, ViewOfAShrunkSourceFailsInsteadOfReadingPastIt) {
    matrix<float> source = filled(2, 3);
    const numkit::cview<float> v(source, matrix<std::uint64_t>(1, 1, 5u));
    // Index 5 was valid for six elements when the view was built, but three remain now. Since the
    // view reads its source at eval, the bounds have to be checked again there.
    source.resize(1, 3);
    expectNumkitFailure([&] { (void)v.eval(); }, "numkit/matrix", "cview", "Index exceeds array bounds.");
}

} // namespace

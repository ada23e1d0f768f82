// The gain matrices from the eight tank outputs to a chain's stereo pair: cell lists and their
// edge cases, the mix against a reference sum, and the cell ramps.

#include "patch/reverb/RampedMatrix.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Patchkit;
using plumora::test::ModuleHarness;
using plumora::test::Signals;

namespace {

// Drives a RampedMatrix through ModuleHarness: cell lists set the gains of an eight-by-two grid,
// noise is rendered through it, and the two outputs are compared with a plain reference sum or
// with ramps worked out by hand. Until a test calls setRampTime the ramp length is 0, so a list
// written between blocks takes full effect at the next block's first sample, and the comparisons
// can be exact. Later tests set a ramp time and read the cell's gain, target and step between
// renders.
constexpr std::size_t kFrames = 96;

// Each input has its own seed, 20 to 27 by default, so a gain applied to the wrong row changes the
// sum and cannot go unnoticed.
Signals eightInputs(std::uint64_t seed = 20) {
    Signals in;
    for (std::uint64_t k = 0; k < 8; ++k) in.push_back(plumora::test::whiteNoise(kFrames, seed + k));
    return in;
}

// out_c[i] = sum over rows r of gain[r][c] x in_r[i], in row order.
Signals referenceMix(const Signals& in, const double (&gains)[8][2]) {
    Signals out(2, std::vector<double>(kFrames, 0.0));
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            // Floating-point sums depend on their order, and the tests compare with EXPECT_EQ, so
            // reordering the rows here could change the last bits and break them.
            for (std::size_t r = 0; r < 8; ++r) out[c][i] += gains[r][c] * in[r][i];
        }
    }
    return out;
}

void setAll(RampedMatrix& matrix, double gain) {
    // The counters are doubles so that they go into the list without a conversion; whole numbers
    // this small are exact, so the loops end where they should.
    for (double r = 0; r < 8; ++r) {
        for (double c = 0; c < 2; ++c) matrix.receiveCellList(list{r, c, gain}, 0.0);
    }
}

} // namespace

TEST(RampedMatrix, SilentBeforeAnyCellList) {
    ModuleHarness<RampedMatrix> rig;
    rig.install();
    const Signals out = rig.render(eightInputs(), 2, 64);
    // The comparison is by value, so a negative zero, such as a gain of 0 times a negative sample,
    // also counts as silence.
    EXPECT_EQ(out[0], std::vector<double>(kFrames, 0.0));
    EXPECT_EQ(out[1], std::vector<double>(kFrames, 0.0));
}

TEST(RampedMatrix, CellListsSetOneCellOrNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Every cell starts at 0.25; (list, changed row, changed column, new gain) or row -1 for
    // "nothing changes".
    const struct {
        const char* what;
        // Row, column, gain. Indices past the end are held at the last row or column and fractions
        // are cut, but a negative index is refused before the cut: -0.5 would otherwise land in
        // column 0.
        list cell;
        // A row of -1 matches no r in the loop below, so all sixteen cells are then expected to
        // keep 0.25, and the case's column and gain go unused.
        int row, column;
        double gain;
    } cases[] = {
        {"plain", list{3, 1, 0.5}, 3, 1, 0.5},
        {"row above 7", list{9, 0, 1}, 7, 0, 1.0},
        {"fractions cut", list{2.7, 0.4, 1}, 2, 0, 1.0},
        {"column above 1", list{0, 3, 1}, 0, 1, 1.0},
        {"infinite row", list{inf, 0, 0.1}, 7, 0, 0.1},
        {"negative gain", list{0, 0, -2}, 0, 0, 0.0},
        {"missing gain", list{5, 1}, 5, 1, 0.0},
        {"extra elements", list{1, 0, 0.7, 99}, 1, 0, 0.7},
        {"negative row", list{-1, 0, 1}, -1, 0, 0.0},
        {"negative column", list{0, -0.5, 1}, -1, 0, 0.0},
        {"NaN row", list{nan, 0, 1}, -1, 0, 0.0},
        {"NaN column", list{0, nan, 1}, -1, 0, 0.0},
        {"NaN gain", list{0, 0, nan}, -1, 0, 0.0},
        {"infinite gain", list{0, 0, inf}, -1, 0, 0.0},
        {"one element", list{5}, -1, 0, 0.0},
        {"empty", list{}, -1, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleHarness<RampedMatrix> rig;
        rig.install();
        // No case expects a new gain of 0.25, so a changed cell always differs from an ignored
        // list, including where the new gain is 0.
        setAll(*rig.module, 0.25);
        rig.module->receiveCellList(c.cell, rig.engine.now);
        double gains[8][2];
        for (int r = 0; r < 8; ++r) {
            for (int col = 0; col < 2; ++col) {
                const bool changed = r == c.row && col == c.column;
                gains[r][col] = changed ? c.gain : 0.25;
                EXPECT_EQ(rig.module->cell(r, col).target, gains[r][col]) << r << ", " << col;
            }
        }
        // The next block carries the new gain from its first sample.
        const Signals in = eightInputs();
        EXPECT_EQ(rig.render(in, 2, 64), referenceMix(in, gains));
    }
}

TEST(RampedMatrix, MixesEveryCellIntoItsColumn) {
    ModuleHarness<RampedMatrix> rig;
    rig.install();
    double gains[8][2];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 2; ++c) {
            // The gains run from 0.05 at cell (0, 0) to 0.78 at (7, 1) and no two are alike, so
            // swapped rows or columns show in the mix.
            gains[r][c] = 0.05 + 0.1 * r + 0.03 * c;
            rig.module->receiveCellList(list{double(r), double(c), gains[r][c]}, 0.0);
        }
    }
    const Signals in = eightInputs(77);
    EXPECT_EQ(rig.render(in, 2, 13), referenceMix(in, gains));
}

TEST(RampedMatrix, ATableOfSixteenListsReplacesTheWholeGrid) {
    ModuleHarness<RampedMatrix> rig;
    rig.install();
    // A cell that the sixteen lists failed to replace would keep 0.9 and leak its row into an
    // output.
    setAll(*rig.module, 0.9);
    double gains[8][2];
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 8; ++r) {
            // Row 0 goes to column 0 and row 1 to column 1 at unit gain, with the rest at 0, so
            // each output must equal its input exactly.
            gains[r][c] = r == c ? 1.0 : 0.0;
            rig.module->receiveCellList(list{double(r), double(c), gains[r][c]}, 0.0);
        }
    }
    const Signals in = eightInputs();
    const Signals out = rig.render(in, 2, 64);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
}

TEST(RampedMatrix, CellsSurvivePreparationAndRateChanges) {
    ModuleHarness<RampedMatrix> rig;
    rig.install();
    rig.module->receiveCellList(list{4, 1, 0.6}, 0.0);
    rig.module->prepareToProcess(96000.0, 128, true);
    EXPECT_EQ(rig.module->cell(4, 1).target, 0.6);
    const Signals in = eightInputs();
    const Signals out = rig.render(in, 2, 64);
    // Cell (4, 1) is the only one set, so the eight-row sum comes down to this single product.
    for (std::size_t i = 0; i < kFrames; ++i) EXPECT_EQ(out[1][i], 0.6 * in[4][i]);
}

TEST(RampedMatrix, PatchRampTimeIsZeroSoNoRampEverRuns) {
    ModuleHarness<RampedMatrix> rig;
    rig.install();
    EXPECT_EQ(rig.module->getRampLengthSamples(), 0.0);
    rig.module->receiveCellList(list{0, 0, 0.5}, 0.0);
    // With a ramp length of 0, dividing the change of 0.5 by the length would give an infinite
    // step; the step has to stay 0.
    EXPECT_EQ(rig.module->cell(0, 0).step, 0.0);
}

TEST(RampedMatrix, ACellRampsLinearlyOverTheRampLength) {
    ModuleHarness<RampedMatrix> rig;
    rig.install(1000.0, 64);
    rig.module->setRampTime(10.0);  // 10 samples at 1 kHz
    EXPECT_EQ(rig.module->getRampLengthSamples(), 10.0);
    const auto dcOnInput3 = [](std::size_t frames) {
        Signals in(8, std::vector<double>(frames, 0.0));
        // Index 2 is the third input. A constant 1 there makes output 0 trace the gain of cell (2,
        // 0) sample by sample.
        in[2].assign(frames, 1.0);
        return in;
    };
    rig.module->receiveCellList(list{2, 0, 1.0}, 0.0);
    Signals out = rig.render(dcOnInput3(20), 2, 3);
    for (std::size_t i = 0; i < 20; ++i) {
        // The step is added before the sample is mixed: sample 0 is at 0.1, sample 9 reaches 1.0,
        // and the rest hold. Adding 0.1 repeatedly rounds, hence the tolerance.
        EXPECT_NEAR(out[0][i], std::min(1.0, 0.1 * double(i + 1)), 1e-12) << "i = " << i;
    }
    // Exact, unlike the samples above: the ramp must finish on its target rather than on the
    // rounded sum of its steps.
    EXPECT_EQ(rig.module->cell(2, 0).gain, 1.0);
    EXPECT_EQ(rig.module->cell(2, 0).step, 0.0);

    // A new list starts a fresh ramp from the gain reached, replacing the running one.
    rig.module->receiveCellList(list{2, 0, 0.0}, 0.0);
    // Five of the ten samples down from 1.0 to 0.0, at 0.1 each, leave the gain at 0.5.
    out = rig.render(dcOnInput3(5), 2, 64);
    rig.module->receiveCellList(list{2, 0, 0.8}, 0.0);
    // The new ramp takes the full 10 samples from 0.5, a step of 0.03; starting from the abandoned
    // target of 0 would give 0.08.
    EXPECT_NEAR(rig.module->cell(2, 0).step, (0.8 - 0.5) / 10.0, 1e-15);
    EXPECT_NEAR(out[0][4], 0.5, 1e-12);
}

TEST(RampedMatrix, RampLengthFollowsTheSampleRate) {
    ModuleHarness<RampedMatrix> rig;
    rig.install(44100.0, 64);
    rig.module->setRampTime(20.0);
    // 20 ms is 882 samples at 44.1 kHz and 1920 at 96 kHz: the time is what is kept, and
    // preparation works out the length again.
    EXPECT_DOUBLE_EQ(rig.module->getRampLengthSamples(), 882.0);
    rig.module->prepareToProcess(96000.0, 64, false);
    EXPECT_DOUBLE_EQ(rig.module->getRampLengthSamples(), 1920.0);
    // NaN and negative times are ignored, so the 20 ms set earlier stays in force.
    rig.module->setRampTime(std::nan(""));
    rig.module->setRampTime(-1.0);
    EXPECT_DOUBLE_EQ(rig.module->getRampLengthSamples(), 1920.0);
}

TEST(RampedMatrix, CellListsAndBlocksAllocateNothing) {
    ModuleHarness<RampedMatrix> rig;
    rig.install(48000.0, kFrames);
    const Signals in = eightInputs();
    std::vector<double> left(kFrames), right(kFrames);
    const double* ins[8];
    for (std::size_t k = 0; k < 8; ++k) ins[k] = in[k].data();
    double* outs[] = {left.data(), right.data()};
    // Built ahead of the guard, like the buffers, so that only receiveCellList and process run
    // while allocations are being watched.
    const list cell{3, 1, 0.5};
    plumora::test::ExpectNoAllocations guard("gain matrix");
    for (int b = 0; b < 20; ++b) {
        rig.module->receiveCellList(cell, 0.0);
        rig.module->process(ins, 8, outs, 2, kFrames);
    }
}

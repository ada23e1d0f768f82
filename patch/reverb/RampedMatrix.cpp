#include "patch/reverb/RampedMatrix.h"

#include "patch/dsp/VectorUnit.h"

#include <array>
#include <cmath>

namespace Patchkit {

namespace {

// One output column at fixed gains: out[i] = sum over the rows of gain x input, added in row order
// from 0. Built for the baseline processor and for AVX (no FMA: the same operations, the same
// results), the widest the processor has chosen once.
#define PLUMORA_MATRIX_COLUMN_LOOP(name, ...)                                                                 \
    [[__VA_ARGS__]] void name(const double* const* in, const double* gains, double* out, SampleIndex n) noexcept { \
        std::array<const double*, RampedMatrix::rowCount> x{};                                                \
        std::array<double, RampedMatrix::rowCount> g{};                                                       \
        for (std::size_t r = 0; r < RampedMatrix::rowCount; ++r) {                                            \
            x[r] = in[r];                                                                                     \
            g[r] = gains[r];                                                                                  \
        }                                                                                                     \
        for (SampleIndex i = 0; i < n; ++i) {                                                                 \
            double sum = 0.0;                                                                                 \
            for (std::size_t r = 0; r < RampedMatrix::rowCount; ++r) sum += g[r] * x[r][i];                   \
            out[i] = sum;                                                                                     \
        }                                                                                                     \
    }

PLUMORA_BASELINE_AND_AVX_BUILDS(PLUMORA_MATRIX_COLUMN_LOOP, column)
#undef PLUMORA_MATRIX_COLUMN_LOOP

const auto mixColumn = dsp::widestBuild(&columnBaseline, &columnAvx);

} // namespace

void RampedMatrix::assignDefaults() {
    for (auto& row : cells) row.fill(Cell{});
    rampTimeMs = defaultRampTimeMs;
    rampLengthSamples = 0.0;
}

void RampedMatrix::updateRampLength() noexcept { rampLengthSamples = rampTimeMs * sampleRate * 0.001; }

void RampedMatrix::initializeObjects() { updateRampLength(); }

void RampedMatrix::setRampTime(double ms) {
    if (!(ms >= 0.0) || !std::isfinite(ms)) return;
    rampTimeMs = ms;
    updateRampLength();
}

void RampedMatrix::prepareObjects(const PrepareChange& change) {
    // A length kept from another rate would make every ramp too short or too long.
    if (change.sampleRateChanged) updateRampLength();
}

void RampedMatrix::applyCellList(std::span<const double> cellList) noexcept {
    if (cellList.size() < 2) return;
    const double row = cellList[0];
    const double column = cellList[1];
    const double gain = cellList.size() >= 3 ? cellList[2] : 0.0;
    // Written so that NaN fails the test too.
    if (!(row >= 0.0) || !(column >= 0.0)) return;
    // A non-finite gain would put NaN into every sample of the chain from now on.
    if (!std::isfinite(gain)) return;

    const auto r = row > static_cast<double>(rowCount - 1) ? rowCount - 1 : static_cast<std::size_t>(row);
    const auto c = column > static_cast<double>(columnCount - 1) ? columnCount - 1 : static_cast<std::size_t>(column);
    Cell& target = cells[r][c];
    target.target = gain > 0.0 ? gain : 0.0;
    // A fresh ramp from the gain applied now, replacing one still running.
    target.step = rampLengthSamples != 0.0 ? (target.target - target.gain) / rampLengthSamples : 0.0;
}

bool RampedMatrix::anyRampRunning() const noexcept {
    for (const auto& row : cells) {
        for (const Cell& c : row) {
            if (c.step != 0.0) return true;
        }
    }
    return false;
}

void RampedMatrix::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    if (!anyRampRunning()) {
        // Every gain sits at its target for the whole block: a plain eight-input mix, summed in
        // row order as the ramped path does.
        for (std::size_t c = 0; c < columnCount; ++c) {
            std::array<double, rowCount> gains{};
            for (std::size_t r = 0; r < rowCount; ++r) {
                cells[r][c].gain = cells[r][c].target;
                gains[r] = cells[r][c].gain;
            }
            mixColumn(block.in.data(), gains.data(), block.out[c], n);
        }
        return;
    }

    for (SampleIndex i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < columnCount; ++c) {
            double sum = 0.0;
            for (std::size_t r = 0; r < rowCount; ++r) {
                Cell& cell = cells[r][c];
                cell.gain += cell.step;
                const bool arrived = (cell.step > 0.0 && cell.gain >= cell.target) ||
                                     (cell.step < 0.0 && cell.gain <= cell.target);
                if (arrived) {
                    cell.gain = cell.target;
                    cell.step = 0.0;
                } else if (cell.step == 0.0) {
                    cell.gain = cell.target;
                }
                sum += cell.gain * block.in[r][i];
            }
            block.out[c][i] = sum;
        }
    }
}

} // namespace Patchkit

#pragma once
// RampedMatrix ("mtrx-A", "mtrx-B", "mtrx-C"): mixes the eight plate-tank outputs down to the
// stereo pair that opens one reverb chain, with one gain per (input row, output column) cell.
// The settings store sets the cells, one cell list [row, column, gain] at a time; until it does,
// every cell is 0 and the outputs are silent. A cell moves to a new gain over the ramp length;
// with this patch's ramp time of 0 ms that length is 0 and a new gain applies from the next
// processed sample. (The ramp time can be set, for tools and tests; nothing in the patch does.)

#include "patch/PatcherBase.h"
#include "runtime/List.h"

#include <array>
#include <span>

namespace Patchkit {

class RampedMatrix final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 8, .audioOutputs = 2};
    static constexpr std::size_t rowCount = 8;
    static constexpr std::size_t columnCount = 2;
    /** The time a cell takes to reach a new gain, as the patch sets it. */
    static constexpr double defaultRampTimeMs = 0.0;

    struct Cell {
        double gain = 0.0;    // applied now
        double step = 0.0;    // added per sample while a ramp runs
        double target = 0.0;  // where the ramp ends
    };

    RampedMatrix() noexcept : PatcherBase(shapeOfClass) {}

    /** The ramp length in samples from the ramp time at the sample rate of this moment (the root
     *  calls it once, before the first preparation). */
    void initializeObjects() override;

    /** A new ramp time for later cell lists; a negative or non-finite time is ignored. The length
     *  follows the sample rate on every preparation that changes it. */
    void setRampTime(double ms);

    /**
     * A cell list [row, column, gain] from the settings store, aligned to the event time given;
     * takes effect from the next processed sample. Fewer than two elements, a negative or NaN
     * row or column, or a non-finite gain change nothing; a missing gain means 0, a negative one
     * 0; rows above 7 and columns above 1 are the last row and column; fractions are cut toward
     * zero; elements after the third are ignored. Allocates nothing.
     */
    void receiveCellList(const list& cellList, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        applyCellList(std::span<const double>(cellList.begin(), cellList.size()));
    }
    void applyCellList(std::span<const double> cellList) noexcept;

    const Cell& cell(std::size_t row, std::size_t column) const { return cells[row][column]; }
    double getRampLengthSamples() const { return rampLengthSamples; }

protected:
    void assignDefaults() override;
    void prepareObjects(const PrepareChange& change) override;
    void processBlock(const BoundBlock& block) override;

private:
    bool anyRampRunning() const noexcept;
    void updateRampLength() noexcept;

    std::array<std::array<Cell, columnCount>, rowCount> cells{};
    double rampTimeMs = defaultRampTimeMs;
    double rampLengthSamples = 0.0;
};

} // namespace Patchkit

#include "patch/store/SettingsTableRows.h"

namespace Patchkit::storerows {

namespace {

/** One stored list of at most ten values; length 0 is an empty slot. */
struct Row {
    std::array<double, 10> values{};
    std::size_t length = 0;
};
template <typename... V>
constexpr Row row(V... values) {
    return Row{{static_cast<double>(values)...}, sizeof...(V)};
}
using Rows = std::array<Row, slotCount>;

// Sphere-keyed rows: slots 0 to 3, slots 4 and 5 empty.
// Allpass stages: [delay factor ms per unit of control, gain factor, output gain].
constexpr Rows allpassA{row(0, 0, 1), row(0, 0, 1), row(0, 0, 1), row(0, 0, 1), Row{}, Row{}};
constexpr Rows allpassB{row(7, 0, 1), row(17, 0, 1), row(28, 0, 1), row(35, 0, 1), Row{}, Row{}};
constexpr Rows allpassC{row(12, 0, 1), row(25, 0, 1), row(44, 0, 1), row(50, 0, 1), Row{}, Row{}};
// Control source of all three stages: 1 takes the size control.
constexpr Rows allpassSource{row(1), row(1), row(1), row(1), Row{}, Row{}};
// Cross-feed networks: [mute, cutoff Hz, network gain, loop delay ms].
constexpr Rows crossFeedA{row(0, 1000, 0.251189, 0.75), row(0, 1500, 0.354813, 0.75), row(0, 3000, 0.446684, 0.75),
                      row(0, 5000, 0.668344, 0.75), Row{}, Row{}};
constexpr Rows crossFeedB{row(0, 1000, 0.177828, 0.75), row(0, 1500, 0.281838, 0.75), row(0, 3000, 0.354813, 0.75),
                      row(0, 5000, 0.668344, 0.75), Row{}, Row{}};
constexpr Rows crossFeedC{row(0, 1000, 0.354813, 0.75), row(0, 1500, 0.446684, 0.75), row(0, 3000, 0.562341, 0.75),
                      row(0, 5000, 0.668344, 0.75), Row{}, Row{}};
// EQ bands: [band switch, stereo mode, mid type, Hz, dB, Q, side type, Hz, dB, Q]; mid/side,
// type 4 peaking, 5 low shelf, 6 high shelf.
constexpr Rows eqLowShelf{row(2, 2, 5, 150, 0, 1, 5, 150, 3, 1), row(2, 2, 5, 150, 0, 1, 5, 150, 5, 1),
                      row(2, 2, 5, 150, 0, 1, 5, 150, 5, 1), row(2, 2, 5, 150, 0, 1, 5, 130, 7, 1), Row{}, Row{}};
constexpr Rows eqPeak{row(2, 2, 4, 500, -4.984252, 1, 4, 500, 0, 1), row(2, 2, 4, 500, -5, 1.5, 4, 500, 0, 1),
                  row(2, 2, 4, 500, -5, 1.5, 4, 500, 0, 1.5), row(2, 2, 4, 500, -5, 1, 4, 500, 0, 1), Row{}, Row{}};
constexpr Rows eqHighShelf{row(2, 2, 6, 7500, 0, 1, 6, 7500, 10, 1), row(2, 2, 6, 7500, 0, 1, 6, 7500, 11, 1),
                       row(2, 2, 6, 7500, 0, 1, 6, 7500, 11, 1), row(2, 2, 6, 7500, 0, 1, 6, 7500, 11, 1), Row{}, Row{}};
// Contour values 0 to 3: [contour mute, direct factor, diffuser cutoff Hz, delay factor, base
// delay ms, cross mix, delay cutoff Hz, wet factor].
constexpr Rows contour{row(0, 1, 1000, 0.105925, 9, 0.15, 1000, 1), row(0, 1, 3000, 0.354813, 9, 0.3, 3000, 0.966051),
                   row(0, 1, 9000, 0.668344, 9, 0.375, 5500, 0.891251),
                   row(0, 1, 10000, 0.966051, 9, 0.45, 7000, 0.860994), Row{}, Row{}};
// Type-keyed rows, all six slots: [output low, output high] of one Style scale ("t[4]" slot 0
// also the exponent of its power object); slot 5 sets the output low alone.
constexpr Rows typeFilter{row(55, 0), row(0, 100), row(0, 100), row(0, 100), row(0, 42), row(-100)};
constexpr Rows typeJitter{row(0.75, 0.15, 1.3), row(0, 100), row(23, 44), row(23, 44), row(23, 44), row(100)};
constexpr Rows typeRoomLevel{row(-24, 0), row(0, 0), row(0, 0), row(-5, 5), row(2, -4), row(0.707946)};
constexpr Rows typeRamp05{row(100, 15), row(7, 88), row(7, 88), row(7, 88), row(7, 88), row(100)};
constexpr Rows typeStyleLevel{row(9, 0), row(0, 0), row(0, 0), row(-10, -3), row(-10, -3), row(0.707946)};
constexpr Rows typeCutoff{row(100, 0), row(3, 97), row(3, 97), row(3, 97), row(3, 97), row(100)};

// Matrix gains, per input row: Sphere 0 out 0, out 1, Sphere 1 out 0, out 1, ... Sphere 3 out 1.
using MatrixGains = std::array<std::array<double, 8>, 8>;
constexpr std::array<MatrixGains, 3> matrixGains{{
    {{// "s[12]", cells of "mtrx-A"
      {0, 0.354813, 0, 0.501187, 0, 0, 0, 0},
      {0.891251, 0, 0.707946, 0, 1, 0, 0.595662, 0},
      {0, 0.891251, 0, 1, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0.891251, 0, 0.707946, 0, 1, 0, 0},
      {0.354813, 0, 0.501187, 0, 0, 0, 0, 0.595662},
      {0.891251, 0, 1, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0}}},
    {{// "s[10]", cells of "mtrx-B"
      {0.707946, 0, 1, 0, 1, 0, 0.707946, 0},
      {0, 0.251189, 0, 0.354813, 0, 0.354813, 1, 0},
      {0.251189, 0, 0, 0, 0, 0, 0, 0},
      {0, 0.354813, 0, 0.501187, 0, 0.501187, 0, 0.501187},
      {0.251189, 0, 0.354813, 0, 0.354813, 0, 0, 1},
      {0, 0.707946, 0, 1, 0, 1, 0, 0.707946},
      {0, 0.251189, 0, 0, 0, 0, 0, 0},
      {0.354813, 0, 0.501187, 0, 0.501187, 0, 0.501187, 0}}},
    {{// "s[11]", cells of "mtrx-C"
      {0, 0, 0, 0, 0, 0.398107, 0, 0.530884},
      {0, 0, 0, 0, 0, 0, 0, 1},
      {0, 0, 0.251189, 0, 0.595662, 0, 1, 0},
      {0.595662, 0, 0.501187, 0, 0.501187, 0, 0.891251, 0},
      {0, 0, 0, 0, 0, 0, 0.530884, 0},
      {0, 0, 0, 0, 0.398107, 0, 1, 0},
      {0, 0, 0, 0.251189, 0, 0.595662, 0, 1},
      {0, 0.595662, 0, 0.501187, 0, 0.501187, 0, 0.891251}}},
}};

constexpr std::size_t sphereRows = 4;
constexpr std::size_t matrixRows = 8;
constexpr std::size_t matrixColumns = 2;

list matrixRow(std::size_t chain, std::size_t sphere) {
    list cells;
    if (sphere >= sphereRows) return cells;
    cells.reserve(matrixRows * matrixColumns * 3);
    for (std::size_t column = 0; column < matrixColumns; ++column) {
        for (std::size_t row = 0; row < matrixRows; ++row) {
            cells.push(static_cast<double>(row));
            cells.push(static_cast<double>(column));
            cells.push(matrixGain(chain, sphere, row, column));
        }
    }
    return cells;
}

// The tables in the store's member order; null marks a matrix table, built from its gains.
constexpr std::array<const Rows*, tableCount> rowsOfTable{
    &allpassA,   &crossFeedA, &contour,     nullptr,        &eqLowShelf,    &allpassB,   &crossFeedB,
    nullptr,     &eqPeak,     &allpassC,    &crossFeedC,    nullptr,        &eqHighShelf, &allpassSource,
    &typeFilter, &typeJitter, &typeRoomLevel, &typeRamp05, &typeStyleLevel, &typeCutoff};
// Which matrix each null entry stands for: "s[12]" (3), "s[10]" (7), "s[11]" (11).
constexpr std::array<std::size_t, 3> matrixTables{3, 7, 11};

} // namespace

double matrixGain(std::size_t chain, std::size_t sphere, std::size_t row, std::size_t column) {
    return matrixGains[chain][row][sphere * matrixColumns + column];
}

list startRow(std::size_t table, std::size_t slot) {
    if (table >= tableCount || slot >= slotCount) return {};
    for (std::size_t chain = 0; chain < matrixTables.size(); ++chain) {
        if (matrixTables[chain] == table) return matrixRow(chain, slot);
    }
    const Row& stored = (*rowsOfTable[table])[slot];
    list values;
    for (std::size_t k = 0; k < stored.length; ++k) values.push(stored.values[k]);
    return values;
}

} // namespace Patchkit::storerows

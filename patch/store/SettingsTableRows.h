#pragma once
// The tuning rows of the settings store's twenty tables: per Sphere key the allpass, cross-feed,
// matrix and EQ settings, per Contour value the contour list, per type key the Style ranges.
// These numbers make each setting sound as it does; the store writes them into its tables once,
// at set-up, and nothing stores them in presets.

#include "runtime/List.h"

#include <array>
#include <cstddef>

namespace Patchkit::storerows {

inline constexpr std::size_t tableCount = 20;
inline constexpr std::size_t slotCount = 6;

/** The start-up list of every slot of table t (the store's member order); empty where none. */
list startRow(std::size_t table, std::size_t slot);

/** Gain of cell (row, column) of a matrix table's row for Sphere key; the list of that slot holds
 *  the sixteen cells [row, column, gain], column 0 rows 0 to 7, then column 1. */
double matrixGain(std::size_t chain, std::size_t sphere, std::size_t row, std::size_t column);

/** The store's two start-up message boxes. */
inline constexpr std::array<double, 8> limiterSettings{0, 0, 5, 0, 5, 1500, 1, 2};
inline constexpr double makeupGain = 3.758374;  // +11.5 dB

} // namespace Patchkit::storerows

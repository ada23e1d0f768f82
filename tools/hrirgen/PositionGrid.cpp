/*
 * Lays out directions on elevation rings and derives lookup data from them. The constructor
 * appends positions ring by ring from the bottom pole to the top one, with mirrors built in step,
 * so a ring is a contiguous index range given by first and count. nearestPositionTable and
 * solidAngles walk these ranges and return vectors that are not cached.
 */
#include "PositionGrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace plumora::hrirgen {

namespace {

constexpr double degreesToRadians = std::numbers::pi / 180.0;

std::array<double, 3> unitVector(double azimuthDegrees, double elevationDegrees) {
    const double azimuth = azimuthDegrees * degreesToRadians;
    const double elevation = elevationDegrees * degreesToRadians;
    return {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth), std::sin(elevation)};
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Rounding half the count and doubling it keeps it even away from the poles, which puts a position
// at exactly 180 degrees. At 60 degrees, 152.9 * 0.5 / 2 = 38.2 rounds to 38 and gives 76
// positions.
std::size_t ringCount(int elevationDegrees) {
    if (std::abs(elevationDegrees) == 90)
        return 1;
    const double half = PositionGrid::equatorCount * std::cos(elevationDegrees * degreesToRadians) / 2.0;
    return static_cast<std::size_t>(std::max(2L, 2 * std::lround(half)));
}

}  // namespace

PositionGrid::PositionGrid() {
    for (int elevation = -90; elevation <= 90; elevation += ringSpacingDegrees) {
        const std::size_t count = ringCount(elevation);
        const std::size_t first = ringPositions.size();
        rings.push_back({elevation, first, count});
        // The first half is spread evenly from 0° to 180°; the second half mirrors it, so each
        // azimuth a has its partner 360 − a exactly, whatever the rounding did.
        std::vector<int> azimuths(count, 0);
        for (std::size_t k = 0; k <= count / 2 && count > 1; ++k)
            azimuths[k] = static_cast<int>(std::lround(360.0 * static_cast<double>(k) / static_cast<double>(count)));
        // With count 6 the first half is 0, 60, 120, 180 and the mirrored entries are 360 - 120 =
        // 240 and 360 - 60 = 300.
        for (std::size_t k = count / 2 + 1; k < count; ++k)
            azimuths[k] = 360 - azimuths[count - k];
        for (std::size_t k = 0; k < count; ++k) {
            ringPositions.push_back({azimuths[k], elevation});
            // The modulo maps entry 0 to itself rather than past the ring; entry count / 2 is its
            // own mirror too.
            mirrors.push_back(first + (count - k) % count);
        }
    }
}

std::vector<std::int32_t> PositionGrid::nearestPositionTable() const {
    std::vector<std::array<double, 3>> directions;
    directions.reserve(ringPositions.size());
    for (const GridPosition& position : ringPositions)
        directions.push_back(unitVector(position.azimuthDegrees, position.elevationDegrees));

    std::vector<std::int32_t> table(gridCells, 0);
    for (int row = 0; row < gridRows; ++row) {
        const int elevation = row - 90;
        // Rings ordered by their elevation distance from this row: once that distance alone
        // exceeds the best angle found, no later ring can hold a nearer position.
        std::vector<const Ring*> byDistance;
        for (const Ring& ring : rings)
            byDistance.push_back(&ring);
        std::stable_sort(byDistance.begin(), byDistance.end(), [elevation](const Ring* a, const Ring* b) {
            return std::abs(a->elevationDegrees - elevation) < std::abs(b->elevationDegrees - elevation);
        });
        for (int column = 0; column < gridColumns; ++column) {
            const auto cell = unitVector(column, elevation);
            double bestDot = -2.0;
            std::size_t best = 0;
            for (const Ring* ring : byDistance) {
                const double ringAngle = std::abs(ring->elevationDegrees - elevation) * degreesToRadians;
                // The first ring is always searched, as bestDot is still -2. Rounding can push a
                // dot product just above 1, where acos would return NaN and the comparison would
                // fail to stop the search.
                if (bestDot > -2.0 && ringAngle > std::acos(std::min(1.0, bestDot)))
                    break;
                for (std::size_t k = ring->first; k < ring->first + ring->count; ++k) {
                    const double d = dot(cell, directions[k]);
                    // Rings come in order of distance, not of index, so the tie rule needs the
                    // explicit index comparison.
                    if (d > bestDot || (d == bestDot && k < best)) {
                        bestDot = d;
                        best = k;
                    }
                }
            }
            table[static_cast<std::size_t>(column + gridColumns * row)] = static_cast<std::int32_t>(best);
        }
    }
    return table;
}

std::vector<double> PositionGrid::solidAngles() const {
    std::vector<double> weights(ringPositions.size(), 0.0);
    const double halfSpacing = ringSpacingDegrees / 2.0;
    for (const Ring& ring : rings) {
        // Neighbouring bands meet halfway between rings, so the sine differences telescope over
        // the sphere. At a pole the clip leaves 89 to 90 degrees, about 0.00096 steradians.
        const double top = std::min(90.0, ring.elevationDegrees + halfSpacing) * degreesToRadians;
        const double bottom = std::max(-90.0, ring.elevationDegrees - halfSpacing) * degreesToRadians;
        const double band = 2.0 * std::numbers::pi * (std::sin(top) - std::sin(bottom));
        for (std::size_t k = ring.first; k < ring.first + ring.count; ++k)
            weights[k] = band / static_cast<double>(ring.count);
    }
    return weights;
}

}  // namespace plumora::hrirgen

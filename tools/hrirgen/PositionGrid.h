#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plumora::hrirgen {

struct GridPosition {
    int azimuthDegrees = 0;    ///< 0 … 359, from the front toward the listener's left
    int elevationDegrees = 0;  ///< −90 … 90
};

/// The directions of a generated set: rings every two degrees of elevation, one position at
/// each pole, and on each ring a near-even spread of whole-degree azimuths whose count follows
/// the ring's circumference. Every ring is mirror-symmetric (a and −a), so a set can be made
/// left/right symmetric by copying responses between mirrored positions.
class PositionGrid {
public:
    static constexpr int ringSpacingDegrees = 2;
    /// Positions on a ring of elevation e: max(2, 2·round(equatorCount·cos(e) / 2)).
    static constexpr double equatorCount = 152.9;
    static constexpr int gridColumns = 360;
    static constexpr int gridRows = 181;
    static constexpr int gridCells = gridColumns * gridRows;

    PositionGrid();

    const std::vector<GridPosition>& positions() const { return ringPositions; }
    /// Index of the position at the same elevation and the negated azimuth.
    std::size_t mirrorOf(std::size_t position) const { return mirrors[position]; }

    /// For every grid cell (azimuth column + 360 × elevation row, row 0 at −90°), the position
    /// nearest to the cell's direction by great-circle angle; on an exact tie the lower index.
    std::vector<std::int32_t> nearestPositionTable() const;

    /// The solid angle each position stands for, in steradians (they sum to 4π): its ring's
    /// band of the sphere, from one degree below to one degree above it, shared evenly among
    /// the ring's positions.
    std::vector<double> solidAngles() const;

private:
    struct Ring {
        int elevationDegrees;
        std::size_t first;
        std::size_t count;
    };

    std::vector<GridPosition> ringPositions;
    std::vector<std::size_t> mirrors;
    std::vector<Ring> rings;
};

}  // namespace plumora::hrirgen

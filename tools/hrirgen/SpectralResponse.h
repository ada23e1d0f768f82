#pragma once

#include "AlignedResponse.h"

#include <cstddef>
#include <vector>

namespace plumora::hrirgen {

/// A response as the field blends it: its arrival time and its level spectrum in decibels.
/// Blending levels rather than waveforms makes every band move steadily from one direction to
/// the next: two waveforms whose fine phase differs partly cancel when mixed, which dips bands
/// by many decibels between measured directions. The response is rebuilt as the minimum-phase
/// response with the blended levels, placed at the blended arrival, so the interaural time
/// difference stays in the arrival times and the level differences in the spectra.
struct SpectralResponse {
    static constexpr std::size_t fftSize = 1024;
    /// Levels further below the response's strongest bin than this are raised to it: a deep
    /// notch would otherwise dominate any blend it takes part in.
    static constexpr double floorBelowPeakDb = 60.0;

    std::vector<double> levelDb = std::vector<double>(fftSize / 2 + 1, 0.0);  ///< bins 0 … fftSize/2
    double onsetSamples = 0.0;

    static SpectralResponse fromAligned(const AlignedResponse& response);

    /// The minimum-phase response starting at the pre-roll, with the same arrival.
    AlignedResponse toAligned() const;

    /// Adds weight × other (levels and arrival alike).
    void accumulate(const SpectralResponse& other, double weight);
};

}  // namespace plumora::hrirgen

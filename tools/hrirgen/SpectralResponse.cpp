/*
 * Turns a response into decibel levels plus an arrival time and back, with weighted sums in
 * between. The original phase is dropped, so a round trip does not restore the waveform.
 */
#include "SpectralResponse.h"

#include "Fft.h"
#include "MinimumPhase.h"

#include <algorithm>
#include <cmath>

namespace plumora::hrirgen {

SpectralResponse SpectralResponse::fromAligned(const AlignedResponse& response) {
    SpectralResponse spectral;
    spectral.onsetSamples = response.onsetSamples;
    const std::vector<double> power = powerSpectrum(response.shape, fftSize);
    const double peak = *std::max_element(power.begin(), power.end());
    // A peak power of 4 puts the floor at 4e-6. The 1e-300 bound keeps the logarithm finite for a
    // silent response.
    const double floor = std::max(peak * std::pow(10.0, -floorBelowPeakDb / 10.0), 1e-300);
    for (std::size_t b = 0; b < power.size(); ++b)
        spectral.levelDb[b] = 10.0 * std::log10(std::max(power[b], floor));
    return spectral;
}

AlignedResponse SpectralResponse::toAligned() const {
    std::vector<double> magnitude(levelDb.size());
    for (std::size_t b = 0; b < magnitude.size(); ++b)
        magnitude[b] = std::pow(10.0, levelDb[b] / 20.0);
    const std::vector<double> minimumPhase = minimumPhaseFilter(
        magnitude, fftSize, AlignedResponse::shapeLengthSamples - AlignedResponse::preRollSamples);
    AlignedResponse aligned;
    aligned.onsetSamples = onsetSamples;
    std::copy(minimumPhase.begin(), minimumPhase.end(), aligned.shape.begin() + AlignedResponse::preRollSamples);
    return aligned;
}

// Weights are not normalised: a mean needs a zeroed start and weights summing to 1.
void SpectralResponse::accumulate(const SpectralResponse& other, double weight) {
    for (std::size_t b = 0; b < levelDb.size(); ++b)
        levelDb[b] += weight * other.levelDb[b];
    onsetSamples += weight * other.onsetSamples;
}

}  // namespace plumora::hrirgen

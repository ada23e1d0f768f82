#pragma once

#include "BandlimitedKernel.h"

#include <span>
#include <vector>

namespace plumora::hrirgen {

/// A response split into its arrival time and its shape with the arrival moved to a fixed
/// place. Keeping the arrival apart lets directions be blended (as `SpectralResponse`) without
/// the comb filter that mixing two differently delayed responses would make, and lets the sets
/// be sampled at any rate with the arrival placed to a fraction of a sample.
struct AlignedResponse {
    static constexpr int preRollSamples = 8;     ///< where the arrival sits in `shape`
    static constexpr int shapeLengthSamples = 192;
    /// Arrival = first crossing of this fraction of the response's peak magnitude.
    static constexpr double onsetThreshold = 0.15;

    std::vector<double> shape = std::vector<double>(shapeLengthSamples, 0.0);
    double onsetSamples = 0.0;  ///< arrival time in the source's samples

    /// Splits a sampled response; the sample rate of `shape` is that of `response`.
    static AlignedResponse fromResponse(std::span<const double> response, const BandlimitedKernel& kernel);
};

/// Time of the first crossing of threshold × peak magnitude, in fractional samples (0 for
/// silence). Both the peak and the crossing are found on the band-limited continuation of the
/// samples, not on the samples themselves, so a response delayed by a fraction of a sample
/// has its onset moved by exactly that fraction: sampling can otherwise hide or reveal a
/// pre-ringing lobe near the threshold and make the onset jump.
double onsetOf(std::span<const double> response, double threshold, const BandlimitedKernel& kernel);

}  // namespace plumora::hrirgen

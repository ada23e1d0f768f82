/*
 * Finds when a response arrives and resamples it so that the arrival lands on a fixed index of a
 * fixed-length shape. onsetOf refines the largest sample to a peak between samples, then scans
 * forward for the threshold crossing. fromResponse turns that time into a shift and reads the
 * shape through the same kernel.
 */
#include "AlignedResponse.h"

#include <cmath>
#include <cstddef>

namespace plumora::hrirgen {

double onsetOf(std::span<const double> response, double threshold, const BandlimitedKernel& kernel) {
    constexpr int peakSteps = 64;   // per sample, around the largest sample
    constexpr int onsetSteps = 16;  // per sample, while looking for the crossing
    std::size_t largest = 0;
    for (std::size_t n = 1; n < response.size(); ++n)
        if (std::fabs(response[n]) > std::fabs(response[largest]))
            largest = n;
    if (response.empty() || response[largest] == 0.0)
        return 0.0;

    double peak = 0.0;
    double peakTime = static_cast<double>(largest);
    for (int step = -peakSteps; step <= peakSteps; ++step) {
        const double t = static_cast<double>(largest) + static_cast<double>(step) / peakSteps;
        const double magnitude = std::fabs(kernel.valueAt(response, t));
        if (magnitude > peak) {
            peak = magnitude;
            peakTime = t;
        }
    }

    const double level = threshold * peak;
    // The scan starts a half width before the first sample because the kernel's ringing reaches
    // that far ahead.
    double previousTime = -static_cast<double>(BandlimitedKernel::halfWidthSamples);
    double previous = std::fabs(kernel.valueAt(response, previousTime));
    for (double t = previousTime + 1.0 / onsetSteps; t <= peakTime; t += 1.0 / onsetSteps) {
        const double magnitude = std::fabs(kernel.valueAt(response, t));
        // Linear interpolation places the crossing between steps: a level of 0.15 between 0.10 and
        // 0.20 lies halfway. If the previous value already reached the level, there is nothing to
        // interpolate and t is used.
        if (magnitude >= level)
            return previous >= level ? t : previousTime + (t - previousTime) * (level - previous) / (magnitude - previous);
        previous = magnitude;
        previousTime = t;
    }
    // Reached when the 1/16 steps stop just short of a peak found on the finer 1/64 grid.
    return peakTime;
}

AlignedResponse AlignedResponse::fromResponse(std::span<const double> response, const BandlimitedKernel& kernel) {
    AlignedResponse aligned;
    aligned.onsetSamples = onsetOf(response, onsetThreshold, kernel);
    // An onset of 20.5 gives a shift of 12.5, so shape[8] reads position 20.5. An early onset
    // makes the first positions negative, which valueAt accepts.
    const double shift = aligned.onsetSamples - preRollSamples;
    for (std::size_t m = 0; m < aligned.shape.size(); ++m)
        aligned.shape[m] = kernel.valueAt(response, static_cast<double>(m) + shift);
    return aligned;
}

}  // namespace plumora::hrirgen

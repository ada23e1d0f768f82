/*
 * Accumulates area-weighted power spectra of impulse responses and turns their average into a gain
 * curve in decibels, which can be read out as a minimum-phase filter. One pass is a run of add
 * calls followed by refine; gainDb carries over between passes, while the sums restart. The
 * responses of a later pass are expected to carry the correction so far already, because refine
 * adds the remaining deviation to the old gain.
 */
#include "DiffuseFieldEqualiser.h"

#include "Fft.h"
#include "MinimumPhase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace plumora::hrirgen {

DiffuseFieldEqualiser::DiffuseFieldEqualiser(double sampleRateHz)
    : rateHz(sampleRateHz), powerSum(fftSize / 2 + 1, 0.0), gainDb(fftSize / 2 + 1, 0.0) {}

std::size_t DiffuseFieldEqualiser::binOf(double frequencyHz) const {
    // At 48000 Hz, 1000 Hz gives 1000 * 1024 / 48000 = 21.33 and so bin 21; frequencies above half
    // the rate land on the last bin.
    const double bin = std::round(frequencyHz * static_cast<double>(fftSize) / rateHz);
    return static_cast<std::size_t>(std::clamp(bin, 0.0, static_cast<double>(fftSize / 2)));
}

void DiffuseFieldEqualiser::add(std::span<const double> response, double areaWeight) {
    const std::vector<double> power = powerSpectrum(response, fftSize);
    for (std::size_t b = 0; b < power.size(); ++b)
        powerSum[b] += areaWeight * power[b];
    weightSum += areaWeight;
}

void DiffuseFieldEqualiser::refine() {
    if (weightSum <= 0.0)
        throw std::logic_error("DiffuseFieldEqualiser: no response was added before refining");
    std::vector<double> average(powerSum.size());
    for (std::size_t b = 0; b < average.size(); ++b)
        average[b] = powerSum[b] / weightSum;
    const std::vector<double> smoothed = smoothOverOctaves(average, smoothingOctaves, smoothingMinimumBins);

    const std::size_t referenceLow = binOf(referenceLowHz);
    const std::size_t referenceHigh = binOf(referenceHighHz);
    double referenceDb = 0.0;
    for (std::size_t b = referenceLow; b <= referenceHigh; ++b)
        referenceDb += 10.0 * std::log10(std::max(smoothed[b], 1e-30));
    referenceDb /= static_cast<double>(referenceHigh - referenceLow + 1);

    const std::size_t low = binOf(lowestCorrectedHz);
    const std::size_t high = binOf(highestCorrectedHz);
    for (std::size_t b = low; b <= high; ++b) {
        const double levelDb = 10.0 * std::log10(std::max(smoothed[b], 1e-30));
        // With an old gain of 3 dB, a reference of -10 dB and a level of -12 dB the new gain is 5
        // dB; the clamp bounds the accumulated total, not the step.
        gainDb[b] = std::clamp(gainDb[b] + referenceDb - levelDb, -maximumCutDb, maximumBoostDb);
    }
    for (std::size_t b = 0; b < low; ++b)
        gainDb[b] = gainDb[low];
    for (std::size_t b = high + 1; b < gainDb.size(); ++b)
        gainDb[b] = gainDb[high];

    std::fill(powerSum.begin(), powerSum.end(), 0.0);
    weightSum = 0.0;
}

std::vector<double> DiffuseFieldEqualiser::filter(std::size_t length) const {
    std::vector<double> magnitude(gainDb.size());
    for (std::size_t b = 0; b < magnitude.size(); ++b)
        magnitude[b] = std::pow(10.0, gainDb[b] / 20.0);
    return minimumPhaseFilter(magnitude, fftSize, length);
}

}  // namespace plumora::hrirgen

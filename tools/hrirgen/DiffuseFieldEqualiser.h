#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace plumora::hrirgen {

/// Diffuse-field equalisation: the colour that every direction of a set shares (the dummy
/// head's ear canal, the microphones, the loudspeaker) shows up in the power response averaged
/// over all directions, each weighted by the area of the sphere it stands for. Dividing every
/// response by that average, smoothed, leaves what differs between directions — the interaural
/// time and level differences and the direction-dependent spectra — and makes a diffuse sound
/// come out flat.
///
/// The correction is refined over passes: each pass averages the responses as they are stored
/// (cut and faded), so what is cut off is corrected for too. The correction is held constant
/// outside the band it corrects and limited in gain, so it never chases the missing bass or the
/// noise at the top of the measurements.
class DiffuseFieldEqualiser {
public:
    static constexpr std::size_t fftSize = 1024;
    static constexpr double smoothingOctaves = 1.0 / 6.0;
    static constexpr double smoothingMinimumBins = 3.0;
    static constexpr double lowestCorrectedHz = 110.0;
    static constexpr double highestCorrectedHz = 18000.0;
    /// The level the average is brought to: its mean over this band, in decibels.
    static constexpr double referenceLowHz = 150.0;
    static constexpr double referenceHighHz = 16000.0;
    static constexpr double maximumBoostDb = 18.0;
    static constexpr double maximumCutDb = 18.0;

    explicit DiffuseFieldEqualiser(double sampleRateHz);

    /// Adds one stored response to the current pass's average.
    void add(std::span<const double> response, double areaWeight);

    /// Folds the current pass's average into the correction and starts a new pass.
    void refine();

    /// The correction as a minimum-phase filter of `length` taps at the set's sample rate.
    std::vector<double> filter(std::size_t length) const;

    /// The correction's gain per bin (bins 0 … fftSize/2), in decibels.
    const std::vector<double>& correctionDb() const { return gainDb; }

private:
    std::size_t binOf(double frequencyHz) const;

    double rateHz;
    std::vector<double> powerSum;
    double weightSum = 0.0;
    std::vector<double> gainDb;
};

}  // namespace plumora::hrirgen

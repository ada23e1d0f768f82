/*
 * Sorts a measured set into elevation rings and answers queries for arbitrary directions by
 * blending level spectra and onsets of neighbouring measurements. A query goes from at to
 * blendedAt, which takes measuredAt at or above the lowest ring and mixes in modelAt below it;
 * toAligned then turns the blend back into a response. The constructor fills the rings first and
 * afterwards calibrates the sphere model against the lowest one, so modelAt gives different
 * results while construction is still going on.
 */
#include "LeftEarField.h"

#include "MinimumPhase.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace plumora::hrirgen {

namespace {

// fmod keeps the sign of its input, so -30 stays -30 and needs the extra turn to become 330.
double wrapDegrees(double degrees) {
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
}

}  // namespace

// The kernel is held by reference and used again by later queries through modelAt, so it must
// outlive this object.
LeftEarField::LeftEarField(const SofaSet& measuredSet, const BandlimitedKernel& kernelToUse)
    : kernel(kernelToUse), rateHz(measuredSet.sampleRateHz) {
    if (measuredSet.directions.empty())
        throw std::runtime_error("the measured set holds no directions");
    measuredLength = measuredSet.directions.front().left.size();

    // Group the measured directions into elevation rings (elevations are whole degrees in
    // practice; a millidegree grid absorbs float noise).
    std::map<long, std::vector<std::pair<double, std::size_t>>> byElevation;
    for (std::size_t i = 0; i < measuredSet.directions.size(); ++i) {
        const MeasuredDirection& direction = measuredSet.directions[i];
        measured.push_back(SpectralResponse::fromAligned(AlignedResponse::fromResponse(direction.left, kernel)));
        // The map iterates in ascending key order, which is what makes rings ascend in elevation.
        // The stored index i also addresses measured, since one entry is pushed per direction.
        byElevation[std::lround(direction.elevationDegrees * 1000.0)].push_back(
            {wrapDegrees(direction.azimuthDegrees), i});
    }
    for (auto& [millidegrees, entries] : byElevation) {
        std::sort(entries.begin(), entries.end());
        Ring ring{static_cast<double>(millidegrees) / 1000.0, {}, {}};
        for (const auto& [azimuth, index] : entries) {
            ring.azimuthsDegrees.push_back(azimuth);
            ring.directions.push_back(index);
        }
        rings.push_back(std::move(ring));
    }

    // Match the model to the lowest ring: first its colour (power response averaged over the
    // ring, smoothed), then, with the colour in place, its mean arrival.
    const Ring& lowest = rings.front();
    std::vector<double> measuredPower(modelColourDb.size(), 0.0);
    std::vector<double> modelPower(modelColourDb.size(), 0.0);
    // modelColourDb and modelOnsetOffsetSamples are still zero here, so modelAt returns the
    // uncorrected model.
    for (std::size_t k = 0; k < lowest.directions.size(); ++k) {
        const SpectralResponse& fromData = measured[lowest.directions[k]];
        const SpectralResponse fromModel = modelAt(lowest.azimuthsDegrees[k], lowest.elevationDegrees);
        for (std::size_t b = 0; b < measuredPower.size(); ++b) {
            measuredPower[b] += std::pow(10.0, fromData.levelDb[b] / 10.0);
            modelPower[b] += std::pow(10.0, fromModel.levelDb[b] / 10.0);
        }
    }
    measuredPower = smoothOverOctaves(measuredPower, colourSmoothingOctaves, 3.0);
    modelPower = smoothOverOctaves(modelPower, colourSmoothingOctaves, 3.0);
    for (std::size_t b = 0; b < modelColourDb.size(); ++b)
        modelColourDb[b] = 10.0 * std::log10(measuredPower[b] / modelPower[b]);

    double measuredOnsets = 0.0;
    double modelOnsets = 0.0;
    // The offset is still zero while these onsets are summed; modelAt adds it to its results, so
    // assigning it inside the loop would feed it back into its own mean.
    for (std::size_t k = 0; k < lowest.directions.size(); ++k) {
        measuredOnsets += measured[lowest.directions[k]].onsetSamples;
        modelOnsets += modelAt(lowest.azimuthsDegrees[k], lowest.elevationDegrees).onsetSamples;
    }
    modelOnsetOffsetSamples = (measuredOnsets - modelOnsets) / static_cast<double>(lowest.directions.size());
}

AlignedResponse LeftEarField::at(double azimuthDegrees, double elevationDegrees) const {
    return blendedAt(azimuthDegrees, elevationDegrees).toAligned();
}

SpectralResponse LeftEarField::blendedAt(double azimuthDegrees, double elevationDegrees) const {
    const double lowest = rings.front().elevationDegrees;
    if (elevationDegrees >= lowest)
        return measuredAt(azimuthDegrees, elevationDegrees);
    // With a lowest ring at -40 degrees, -55 degrees gives 15 / 30 = 0.5, and from -70 degrees
    // down the model stands alone.
    const double modelWeight = std::min(1.0, (lowest - elevationDegrees) / modelBlendDegrees);
    SpectralResponse blended;
    if (modelWeight < 1.0)
        blended.accumulate(measuredAt(azimuthDegrees, lowest), 1.0 - modelWeight);
    blended.accumulate(modelAt(azimuthDegrees, elevationDegrees), modelWeight);
    return blended;
}

SpectralResponse LeftEarField::measuredAt(double azimuthDegrees, double elevationDegrees) const {
    // Above the highest ring the clamp reuses that ring rather than extrapolating.
    const double elevation = std::clamp(elevationDegrees, rings.front().elevationDegrees, rings.back().elevationDegrees);
    std::size_t upper = 0;
    while (upper + 1 < rings.size() && rings[upper].elevationDegrees < elevation)
        ++upper;
    // upper is now the first ring not below the elevation; an exact hit needs no blend, and index
    // 0 has no ring beneath it.
    if (upper == 0 || rings[upper].elevationDegrees == elevation)
        return onRing(rings[upper], azimuthDegrees);
    const Ring& below = rings[upper - 1];
    const Ring& above = rings[upper];
    const double t = (elevation - below.elevationDegrees) / (above.elevationDegrees - below.elevationDegrees);
    SpectralResponse blended;
    blended.accumulate(onRing(below, azimuthDegrees), 1.0 - t);
    blended.accumulate(onRing(above, azimuthDegrees), t);
    return blended;
}

SpectralResponse LeftEarField::onRing(const Ring& ring, double azimuthDegrees) const {
    const std::size_t count = ring.azimuthsDegrees.size();
    if (count == 1)
        return measured[ring.directions.front()];
    const double azimuth = wrapDegrees(azimuthDegrees);
    // Bracketing pair, wrapping from the last azimuth to the first plus a full turn.
    std::size_t before = count - 1;
    // If the azimuth lies below the first entry, before stays at the last one. On a ring running
    // from 5 to 355 degrees, azimuth 2 then gives start 355, end 365 and position 362, so t = 0.7.
    for (std::size_t k = 0; k < count && ring.azimuthsDegrees[k] <= azimuth; ++k)
        before = k;
    const std::size_t after = (before + 1) % count;
    double start = ring.azimuthsDegrees[before];
    double end = ring.azimuthsDegrees[after];
    double position = azimuth;
    if (end <= start)
        end += 360.0;
    if (position < start)
        position += 360.0;
    const double t = (position - start) / (end - start);
    SpectralResponse blended;
    blended.accumulate(measured[ring.directions[before]], 1.0 - t);
    if (t > 0.0)
        blended.accumulate(measured[ring.directions[after]], t);
    return blended;
}

SpectralResponse LeftEarField::modelAt(double azimuthDegrees, double elevationDegrees) const {
    SpectralResponse response = SpectralResponse::fromAligned(AlignedResponse::fromResponse(
        model.leftEarResponse(azimuthDegrees, elevationDegrees, rateHz, measuredLength, modelStartSamples, kernel),
        kernel));
    // The decibel sum scales the model's power per bin, while the onset shift leaves the spectrum
    // alone.
    for (std::size_t b = 0; b < response.levelDb.size(); ++b)
        response.levelDb[b] += modelColourDb[b];
    response.onsetSamples += modelOnsetOffsetSamples;
    return response;
}

}  // namespace plumora::hrirgen

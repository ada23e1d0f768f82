#include "LeftEarField.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace plumora::hrirgen {

namespace {

double wrapDegrees(double degrees) {
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
}

double energy(const std::vector<double>& samples) {
    double sum = 0.0;
    for (double sample : samples)
        sum += sample * sample;
    return sum;
}

}  // namespace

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
        measured.push_back(AlignedResponse::fromResponse(direction.left, kernel));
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

    // Match the model to the lowest ring: same mean arrival and same total energy there.
    const Ring& lowest = rings.front();
    double measuredOnsets = 0.0, modelOnsets = 0.0, measuredEnergy = 0.0, modelEnergy = 0.0;
    for (std::size_t k = 0; k < lowest.directions.size(); ++k) {
        const AlignedResponse& fromData = measured[lowest.directions[k]];
        const AlignedResponse fromModel = modelAt(lowest.azimuthsDegrees[k], lowest.elevationDegrees);
        measuredOnsets += fromData.onsetSamples;
        modelOnsets += fromModel.onsetSamples;
        measuredEnergy += energy(fromData.shape);
        modelEnergy += energy(fromModel.shape);
    }
    const auto count = static_cast<double>(lowest.directions.size());
    modelOnsetOffsetSamples = (measuredOnsets - modelOnsets) / count;
    modelGain = std::sqrt(measuredEnergy / modelEnergy);
}

AlignedResponse LeftEarField::at(double azimuthDegrees, double elevationDegrees) const {
    const double lowest = rings.front().elevationDegrees;
    if (elevationDegrees >= lowest)
        return measuredAt(azimuthDegrees, elevationDegrees);
    const double modelWeight = std::min(1.0, (lowest - elevationDegrees) / modelBlendDegrees);
    AlignedResponse blended;
    if (modelWeight < 1.0)
        blended.accumulate(measuredAt(azimuthDegrees, lowest), 1.0 - modelWeight);
    blended.accumulate(modelAt(azimuthDegrees, elevationDegrees), modelWeight);
    return blended;
}

AlignedResponse LeftEarField::measuredAt(double azimuthDegrees, double elevationDegrees) const {
    const double elevation = std::clamp(elevationDegrees, rings.front().elevationDegrees, rings.back().elevationDegrees);
    std::size_t upper = 0;
    while (upper + 1 < rings.size() && rings[upper].elevationDegrees < elevation)
        ++upper;
    if (upper == 0 || rings[upper].elevationDegrees == elevation)
        return onRing(rings[upper], azimuthDegrees);
    const Ring& below = rings[upper - 1];
    const Ring& above = rings[upper];
    const double t = (elevation - below.elevationDegrees) / (above.elevationDegrees - below.elevationDegrees);
    AlignedResponse blended;
    blended.accumulate(onRing(below, azimuthDegrees), 1.0 - t);
    blended.accumulate(onRing(above, azimuthDegrees), t);
    return blended;
}

AlignedResponse LeftEarField::onRing(const Ring& ring, double azimuthDegrees) const {
    const std::size_t count = ring.azimuthsDegrees.size();
    if (count == 1)
        return measured[ring.directions.front()];
    const double azimuth = wrapDegrees(azimuthDegrees);
    // Bracketing pair, wrapping from the last azimuth to the first plus a full turn.
    std::size_t before = count - 1;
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
    AlignedResponse blended;
    blended.accumulate(measured[ring.directions[before]], 1.0 - t);
    if (t > 0.0)
        blended.accumulate(measured[ring.directions[after]], t);
    return blended;
}

AlignedResponse LeftEarField::modelAt(double azimuthDegrees, double elevationDegrees) const {
    AlignedResponse response = AlignedResponse::fromResponse(
        model.leftEarResponse(azimuthDegrees, elevationDegrees, rateHz, measuredLength, modelStartSamples, kernel),
        kernel);
    for (double& sample : response.shape)
        sample *= modelGain;
    response.onsetSamples += modelOnsetOffsetSamples;
    return response;
}

}  // namespace plumora::hrirgen

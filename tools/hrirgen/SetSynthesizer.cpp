/*
 * Turns a measured set into left-ear responses on the position grid, equalises them and samples
 * them into sets at requested rates. The constructor must run in its order: responses first, then
 * the common arrival shift, then equalise, which already samples through sampleResponse and so
 * needs that shift. What it leaves in leftEar stays at the source rate, and render resamples it
 * per layout without changing it. The right ear is taken from the left through the grid's mirror
 * pairs.
 */
#include "SetSynthesizer.h"

#include "DiffuseFieldEqualiser.h"
#include "LeftEarField.h"
#include "MinimumPhase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace plumora::hrirgen {

std::string setFileName(int sampleRateHz) {
    return "hrtf_music_hd_" + std::to_string(sampleRateHz) + ".bino";
}

SetSynthesizer::SetSynthesizer(const SofaSet& measuredSet) : sourceRateHz(measuredSet.sampleRateHz) {
    const std::vector<GridPosition>& grid = positions.positions();
    const LeftEarField field(measuredSet, kernel);
    double earliest = std::numeric_limits<double>::infinity();
    for (const GridPosition& position : grid) {
        leftEar.push_back(field.at(position.azimuthDegrees, position.elevationDegrees));
        earliest = std::min(earliest, leftEar.back().onsetSamples);
    }
    // Drop the travel time that every direction shares, so the short sets keep the responses.
    arrivalShiftSamples = earliest - leadInSamples;
    equalise();

    constexpr double degreesToRadians = std::numbers::pi / 180.0;
    azimuthsRadians = numkit::matrix<float>(1, grid.size());
    elevationsRadians = numkit::matrix<float>(1, grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) {
        azimuthsRadians[k] = static_cast<float>(grid[k].azimuthDegrees * degreesToRadians);
        elevationsRadians[k] = static_cast<float>(grid[k].elevationDegrees * degreesToRadians);
    }

    // Every cell takes its nearest position; each position's own cell, found exactly as the
    // engine finds cells (the pole cells, for one, come back turned by half a turn), must name
    // the position itself.
    const std::vector<std::int32_t> nearest = positions.nearestPositionTable();
    table = numkit::matrix<std::int32_t>(1, nearest.size());
    std::copy(nearest.begin(), nearest.end(), table.begin());
    const numkit::matrix<std::uint64_t> ownCells = numkit::sph2idx(azimuthsRadians, elevationsRadians, 360, 181);
    for (std::size_t k = 0; k < grid.size(); ++k)
        table[ownCells[k]] = static_cast<std::int32_t>(k);
}

void SetSynthesizer::equalise() {
    // Measured as stored at the source rate; the other rates sample the same responses.
    const RateLayout& reference = compiledInLayouts.front();
    // The tap count is scaled to span the same time as the first layout: 256 taps at 48000 Hz, for
    // example, would become 235 at 44100 Hz.
    const RateLayout stored{static_cast<int>(std::lround(sourceRateHz)),
                            static_cast<std::size_t>(std::lround(static_cast<double>(reference.taps) * sourceRateHz
                                                                 / reference.sampleRateHz))};
    // Mirrored positions lie on one ring and have equal weights, so averaging the left ear alone
    // also covers the right.
    const std::vector<double> weights = positions.solidAngles();
    const std::vector<AlignedResponse> unequalised = leftEar;
    DiffuseFieldEqualiser equaliser(sourceRateHz);
    std::vector<float> taps(stored.taps);
    for (int pass = 0; pass < equalisationPasses; ++pass) {
        for (std::size_t k = 0; k < leftEar.size(); ++k) {
            sampleResponse(leftEar[k], stored, taps.data());
            equaliser.add(std::vector<double>(taps.begin(), taps.end()), weights[k]);
        }
        equaliser.refine();
        const std::vector<double> correction = equaliser.filter(AlignedResponse::shapeLengthSamples);
        // The filter holds the correction accumulated over the passes, so it is applied to the
        // untouched shapes; applying it to leftEar would count earlier passes twice.
        for (std::size_t k = 0; k < leftEar.size(); ++k)
            leftEar[k].shape = convolveTruncated(unequalised[k].shape, correction);
    }
}

void SetSynthesizer::sampleResponse(const AlignedResponse& response, RateLayout layout, float* taps) const {
    const double step = sourceRateHz / layout.sampleRateHz;
    // Tap n reads the shape at n * step + offset. For the earliest response, onset minus shift
    // equals leadInSamples, so its pre-roll point falls leadInSamples source samples into the
    // output.
    const double offset = AlignedResponse::preRollSamples - (response.onsetSamples - arrivalShiftSamples);
    const auto fadeTaps = static_cast<std::size_t>(std::lround(fadeOutFraction * static_cast<double>(layout.taps)));
    for (std::size_t n = 0; n < layout.taps; ++n) {
        double value = kernel.valueAt(response.shape, static_cast<double>(n) * step + offset);
        const std::size_t fromEnd = layout.taps - n;
        // With fadeTaps 3 the last taps have progress 0.25, 0.5 and 0.75 and are scaled by about
        // 0.85, 0.5 and 0.15, so the fade reaches neither 1 nor 0 within the taps.
        if (fromEnd <= fadeTaps) {
            const double progress = static_cast<double>(fadeTaps - fromEnd + 1) / static_cast<double>(fadeTaps + 1);
            value *= 0.5 * (1.0 + std::cos(std::numbers::pi * progress));
        }
        taps[n] = static_cast<float>(value);
    }
}

numkit::hrirtools SetSynthesizer::render(RateLayout layout) const {
    const std::size_t count = positions.positions().size();
    numkit::hrirtools set;
    set.sampleRate = layout.sampleRateHz;
    set.azimuths = azimuthsRadians;
    set.elevations = elevationsRadians;
    set.table = table;
    set.left = numkit::matrix<float>(count, layout.taps);
    set.right = numkit::matrix<float>(count, layout.taps);
    for (std::size_t k = 0; k < count; ++k)
        sampleResponse(leftEar[k], layout, set.left.row(k));
    // Needs the finished left matrix, because a mirror can have a higher index than k. The right
    // ear at azimuth 90 is the left ear at 270.
    for (std::size_t k = 0; k < count; ++k)
        std::copy_n(set.left.row(positions.mirrorOf(k)), layout.taps, set.right.row(k));
    return set;
}

}  // namespace plumora::hrirgen

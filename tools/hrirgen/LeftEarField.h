#pragma once

#include "AlignedResponse.h"
#include "BandlimitedKernel.h"
#include "SofaSet.h"
#include "SpectralResponse.h"
#include "SphereHeadModel.h"

#include <cstddef>
#include <vector>

namespace plumora::hrirgen {

/// The left-ear response for any direction, built from a measured set: arrival time and level
/// spectrum are each interpolated bilinearly (elevation ring, then azimuth on the ring) from
/// the nearest measured directions, and the response is rebuilt as minimum phase. Below the
/// lowest measured ring the sphere model takes over, crossfaded over `modelBlendDegrees` and
/// matched to the lowest ring in mean arrival time and in colour: the model's levels are
/// corrected so that its power response, averaged over the ring, is the measured one, so no
/// band jumps where the model takes over. Responses are at the measured set's sample rate.
class LeftEarField {
public:
    static constexpr double modelBlendDegrees = 30.0;
    static constexpr double modelStartSamples = 24.0;
    static constexpr double colourSmoothingOctaves = 1.0 / 3.0;

    LeftEarField(const SofaSet& measuredSet, const BandlimitedKernel& kernel);

    AlignedResponse at(double azimuthDegrees, double elevationDegrees) const;

    double sampleRateHz() const { return rateHz; }

private:
    struct Ring {
        double elevationDegrees;
        std::vector<double> azimuthsDegrees;  ///< ascending, in [0, 360)
        std::vector<std::size_t> directions;  ///< measured index of each azimuth
    };

    SpectralResponse blendedAt(double azimuthDegrees, double elevationDegrees) const;
    SpectralResponse measuredAt(double azimuthDegrees, double elevationDegrees) const;
    SpectralResponse onRing(const Ring& ring, double azimuthDegrees) const;
    SpectralResponse modelAt(double azimuthDegrees, double elevationDegrees) const;

    const BandlimitedKernel& kernel;
    SphereHeadModel model;
    double rateHz;
    std::size_t measuredLength;
    std::vector<SpectralResponse> measured;
    std::vector<Ring> rings;  ///< ascending elevation
    std::vector<double> modelColourDb = std::vector<double>(SpectralResponse::fftSize / 2 + 1, 0.0);
    double modelOnsetOffsetSamples = 0.0;
};

}  // namespace plumora::hrirgen

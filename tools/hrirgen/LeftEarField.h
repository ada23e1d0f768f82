#pragma once

#include "AlignedResponse.h"
#include "BandlimitedKernel.h"
#include "SofaSet.h"
#include "SphereHeadModel.h"

#include <cstddef>
#include <vector>

namespace plumora::hrirgen {

/// The left-ear response for any direction, built from a measured set: arrival time and shape
/// are each interpolated bilinearly (elevation ring, then azimuth on the ring) from the nearest
/// measured directions. Below the lowest measured ring the sphere model takes over, crossfaded
/// over `modelBlendDegrees` and matched to the lowest ring in mean arrival time and energy.
/// Responses are at the measured set's sample rate.
class LeftEarField {
public:
    static constexpr double modelBlendDegrees = 30.0;
    static constexpr double modelStartSamples = 24.0;

    LeftEarField(const SofaSet& measuredSet, const BandlimitedKernel& kernel);

    AlignedResponse at(double azimuthDegrees, double elevationDegrees) const;

    double sampleRateHz() const { return rateHz; }

private:
    struct Ring {
        double elevationDegrees;
        std::vector<double> azimuthsDegrees;  ///< ascending, in [0, 360)
        std::vector<std::size_t> directions;  ///< measured index of each azimuth
    };

    AlignedResponse measuredAt(double azimuthDegrees, double elevationDegrees) const;
    AlignedResponse onRing(const Ring& ring, double azimuthDegrees) const;
    AlignedResponse modelAt(double azimuthDegrees, double elevationDegrees) const;

    const BandlimitedKernel& kernel;
    SphereHeadModel model;
    double rateHz;
    std::size_t measuredLength;
    std::vector<AlignedResponse> measured;
    std::vector<Ring> rings;  ///< ascending elevation
    double modelGain = 1.0;
    double modelOnsetOffsetSamples = 0.0;
};

}  // namespace plumora::hrirgen

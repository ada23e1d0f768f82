#pragma once

#include "BandlimitedKernel.h"

#include <cstddef>
#include <vector>

namespace plumora::hrirgen {

/// Rigid spherical head with the ears at ±y: the travel time around the sphere (Woodworth) and
/// the one-pole, one-zero head-shadow filter of C. P. Brown and R. O. Duda, "A structural model
/// for binaural sound synthesis", IEEE Trans. Speech and Audio Processing 6(5), 1998, eqs. 2-4.
/// It stands in where the measured set has no directions (far below the horizontal plane).
class SphereHeadModel {
public:
    static constexpr double headRadiusMetres = 0.0875;
    static constexpr double speedOfSoundMetresPerSecond = 343.0;
    static constexpr double minimumShadowGain = 0.1;   ///< high-frequency gain deep in the shadow
    static constexpr double deepestShadowDegrees = 150.0;

    /// Extra travel time to the ear, relative to the head's centre plus one radius, for a source
    /// at `incidenceRadians` from the ear's axis: 0 facing the ear, (1 + π/2)·a/c opposite it.
    static double travelDelaySeconds(double incidenceRadians);

    /// High-frequency gain of the shadow filter: 2 facing the ear, `minimumShadowGain` at
    /// `deepestShadowDegrees`.
    static double shadowGain(double incidenceRadians);

    /// Response of the +y (left) ear for a source at the given direction, sampled at
    /// `sampleRateHz`, `length` taps long, the direct sound arriving at
    /// `startSamples` + the travel delay.
    std::vector<double> leftEarResponse(double azimuthDegrees, double elevationDegrees, double sampleRateHz,
                                        std::size_t length, double startSamples,
                                        const BandlimitedKernel& kernel) const;
};

}  // namespace plumora::hrirgen

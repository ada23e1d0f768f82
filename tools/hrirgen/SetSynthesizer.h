#pragma once

#include "AlignedResponse.h"
#include "BandlimitedKernel.h"
#include "PositionGrid.h"
#include "SofaSet.h"

#include <numkit/hrirtools>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plumora::hrirgen {

struct RateLayout {
    int sampleRateHz;
    std::size_t taps;
};

/// The compiled-in sets: one continuous-time response per direction, sampled at each rate and
/// cut to about 2.9 ms.
inline constexpr std::array<RateLayout, 5> compiledInLayouts{{
    {44100, 128}, {48000, 140}, {88200, 256}, {96000, 279}, {192000, 558}}};

std::string setFileName(int sampleRateHz);

/// Builds the grid's responses once from a measured set, diffuse-field equalises them and
/// samples them at any rate. The right ear of a position is the left ear of its mirror image,
/// so the sets are exactly symmetric; the grid is mirror-symmetric too, so one correction, made
/// from the left ears, equalises both.
class SetSynthesizer {
public:
    /// Taps at the end of a response that fade to zero, as a fraction of its length.
    static constexpr double fadeOutFraction = 0.125;
    /// Room left before the earliest arrival of the whole set, in measured samples.
    static constexpr double leadInSamples = 6.0;
    /// Passes of measuring the stored responses and refining their correction.
    static constexpr int equalisationPasses = 4;

    explicit SetSynthesizer(const SofaSet& measuredSet);

    /// The set for one rate, unscrambled, ready to be written.
    numkit::hrirtools render(RateLayout layout) const;

    const PositionGrid& grid() const { return positions; }

private:
    void equalise();
    void sampleResponse(const AlignedResponse& response, RateLayout layout, float* taps) const;

    BandlimitedKernel kernel;
    PositionGrid positions;
    double sourceRateHz;
    std::vector<AlignedResponse> leftEar;
    double arrivalShiftSamples = 0.0;
    numkit::matrix<float> azimuthsRadians;
    numkit::matrix<float> elevationsRadians;
    numkit::matrix<std::int32_t> table;
};

}  // namespace plumora::hrirgen

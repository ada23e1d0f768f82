#pragma once

#include <string>
#include <vector>

namespace plumora::hrirgen {

/// One measured direction of a SOFA "SimpleFreeFieldHRIR" set: degrees in the set's own
/// convention (azimuth from the front toward the listener's left, elevation toward the top).
struct MeasuredDirection {
    double azimuthDegrees = 0.0;
    double elevationDegrees = 0.0;
    std::vector<double> left;   ///< impulse response of the ear on the +y side
    std::vector<double> right;  ///< impulse response of the ear on the -y side
};

struct SofaSet {
    double sampleRateHz = 0.0;
    std::vector<MeasuredDirection> directions;
};

/// Reads a free-field HRIR set with two receivers through libmysofa. Throws std::runtime_error
/// when the file is missing or its layout is not the one the generator understands.
SofaSet loadSofa(const std::string& path);

}  // namespace plumora::hrirgen

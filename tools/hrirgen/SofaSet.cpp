/*
 * Reads a SOFA file through libmysofa and copies it into plain vectors, so the result does not
 * depend on the library's memory. The layout checks come first because the copy walks raw arrays
 * with fixed strides that are right only for two receivers and three coordinates per position.
 */
#include "SofaSet.h"

#include <mysofa.h>

#include <memory>
#include <stdexcept>

namespace plumora::hrirgen {

namespace {

// Lets the unique_ptr free the set when a later check throws as well as on return; it is not
// called for a null pointer.
struct SofaDeleter {
    void operator()(MYSOFA_HRTF* hrtf) const { mysofa_free(hrtf); }
};

void require(bool condition, const std::string& path, const char* what) {
    if (!condition)
        throw std::runtime_error(path + ": " + what);
}

}  // namespace

SofaSet loadSofa(const std::string& path) {
    int error = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, SofaDeleter> hrtf(mysofa_load(path.c_str(), &error));
    require(hrtf != nullptr && error == MYSOFA_OK, path, "cannot be read as a SOFA file");
    require(mysofa_check(hrtf.get()) == MYSOFA_OK, path, "is not a valid SOFA HRIR set");
    require(hrtf->R == 2 && hrtf->E == 1 && hrtf->C == 3 && hrtf->M > 0 && hrtf->N > 0, path,
            "must hold one emitter, two receivers and at least one measurement");
    require(hrtf->DataSamplingRate.elements == 1 && hrtf->DataSamplingRate.values[0] > 0.0f, path,
            "must have one positive sampling rate");
    for (unsigned i = 0; i < hrtf->DataDelay.elements; ++i)
        require(hrtf->DataDelay.values[i] == 0.0f, path, "stores separate delays, which are not supported");

    // Receiver 0 must be the +y ear, so that "left" means the listener's left.
    require(hrtf->ReceiverPosition.elements >= 6 && hrtf->ReceiverPosition.values[1] > 0.0f &&
                hrtf->ReceiverPosition.values[4] < 0.0f,
            path, "must list the left (+y) receiver first");

    // Rewrites the positions in place, so it must precede the loop, which reads azimuth and
    // elevation as the first two of each triple.
    mysofa_tospherical(hrtf.get());

    SofaSet set;
    set.sampleRateHz = hrtf->DataSamplingRate.values[0];
    set.directions.resize(hrtf->M);
    const unsigned taps = hrtf->N;
    for (unsigned m = 0; m < hrtf->M; ++m) {
        MeasuredDirection& direction = set.directions[m];
        direction.azimuthDegrees = hrtf->SourcePosition.values[3 * m];
        direction.elevationDegrees = hrtf->SourcePosition.values[3 * m + 1];
        // Responses lie measurement by measurement, left before right: with 256 taps, measurement
        // 3 has its left ear at 1536 and its right at 1792.
        const float* left = hrtf->DataIR.values + (2 * m) * taps;
        const float* right = hrtf->DataIR.values + (2 * m + 1) * taps;
        direction.left.assign(left, left + taps);
        direction.right.assign(right, right + taps);
    }
    return set;
}

}  // namespace plumora::hrirgen

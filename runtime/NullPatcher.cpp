/*
 * Remembers the prepared settings and renders silence.
 */
#include "runtime/NullPatcher.h"

#include <algorithm>

namespace Patchkit {

void NullPatcher::prepareToProcess(double newSampleRate, SampleIndex newMaxBlockSize, bool /*force*/) {
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;
}

void NullPatcher::process(const double* const* /*inputs*/, SampleIndex /*numInputs*/, double* const* outputs,
                          SampleIndex numOutputs, SampleIndex frames) {
    for (SampleIndex ch = 0; ch < numOutputs; ++ch) {
        // A null channel is skipped; each other one gets frames zeros, so nothing stale stays
        // audible. The inputs are not read.
        if (outputs[ch] != nullptr) {
            std::fill_n(outputs[ch], frames, 0.0);
        }
    }
}

} // namespace Patchkit

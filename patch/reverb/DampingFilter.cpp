#include "patch/reverb/DampingFilter.h"

#include "patch/dsp/Denormals.h"

#include <algorithm>

namespace Patchkit {

void DampingFilter::assignDefaults() {
    for (OnePoleLowpass& filter : lowpass) filter.clear();
}

void DampingFilter::prepareObjects(const PrepareChange& /*change*/) {
    for (OnePoleLowpass& filter : lowpass) filter.reset();
}

void DampingFilter::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    double* cutoff = cutoffSignal.data();
    std::copy_n(block.in[cutoffInlet], n, cutoff);
    if (cutoffDivisor != 1.0) {
        for (SampleIndex i = 0; i < n; ++i) cutoff[i] /= cutoffDivisor;
    }

    // Left over the whole block, then right; each filter runs on a local copy of its state.
    for (std::size_t ch = 0; ch < lowpass.size(); ++ch) {
        OnePoleLowpass filter = lowpass[ch];
        const double* in = block.in[ch];
        double* out = block.out[ch];
        for (SampleIndex i = 0; i < n; ++i) out[i] = filter.tick(in[i], cutoff[i], sampleRate);
        filter.flushTinyOutput();
        lowpass[ch] = filter;
    }
}

} // namespace Patchkit

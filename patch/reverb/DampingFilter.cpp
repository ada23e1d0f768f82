#include "patch/reverb/DampingFilter.h"

#include "patch/dsp/BlockValues.h"
#include "patch/dsp/Denormals.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Patchkit {

void DampingFilter::assignDefaults() {
    for (OnePoleLowpass& filter : lowpass) filter.clear();
}

void DampingFilter::prepareObjects(const PrepareChange& /*change*/) {
    for (OnePoleLowpass& filter : lowpass) filter.reset();
}

void DampingFilter::processBlock(const BoundBlock& block) {
    const SampleIndex n = block.frames;
    if (dsp::holdsOneValue(block.in[cutoffInlet], n)) {
        // The cutoff at rest, as it is between moves of the Damping setting: each filter designs
        // at most once, for the first sample, exactly as per-sample ticking would, and both run in
        // one loop on local coefficients.
        const double cutoffHz = cutoffDivisor != 1.0 ? block.in[cutoffInlet][0] / cutoffDivisor : block.in[cutoffInlet][0];
        OnePoleLowpass::Run left = lowpass[0].begin(cutoffHz, sampleRate);
        OnePoleLowpass::Run right = lowpass[1].begin(cutoffHz, sampleRate);
        const double* inLeft = block.in[0];
        const double* inRight = block.in[1];
        double* outLeft = block.out[0];
        double* outRight = block.out[1];
        if (outLeft != inRight) {
            // Both filters side by side, one per lane, each lane as Run::tick: a non-finite input
            // (magnitude above the largest double, or NaN) counts as 0.
            using Lanes = double __attribute__((vector_size(2 * sizeof(double))));
            using Bits = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
            constexpr std::int64_t allButSign = std::numeric_limits<std::int64_t>::max();
            const Lanes a{left.a, right.a};
            const Lanes b{left.b, right.b};
            const Lanes largest{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
            Lanes y{left.y, right.y};
            for (SampleIndex i = 0; i < n; ++i) {
                const Lanes input{inLeft[i], inRight[i]};
                const Lanes magnitude = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(input) & Bits{allButSign, allButSign});
                const Lanes x = magnitude <= largest ? input : Lanes{};
                y = y * b + x * a;
                outLeft[i] = y[0];
                outRight[i] = y[1];
            }
            left.y = y[0];
            right.y = y[1];
        } else {
            // The right channel filters what the left one wrote, as with left first, then right.
            for (SampleIndex i = 0; i < n; ++i) outLeft[i] = left.tick(inLeft[i]);
            for (SampleIndex i = 0; i < n; ++i) outRight[i] = right.tick(inRight[i]);
        }
        left.flushTinyOutput();
        right.flushTinyOutput();
        lowpass[0].end(left);
        lowpass[1].end(right);
        return;
    }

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

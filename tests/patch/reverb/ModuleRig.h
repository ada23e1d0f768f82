#pragma once
// A reverb module on its own: linked to a recording engine, initialised, given its starting state
// and memory the way the root does, prepared, and run over whole signals in blocks.

#include "patch/PatcherBase.h"
#include "tests/patch/RecordingEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace plumora::test {

using Signals = std::vector<std::vector<double>>;

template <typename Module>
class ModuleRig {
public:
    explicit ModuleRig(double sampleRate = 44100.0, Patchkit::SampleIndex maxBlock = 64) : blockSize(maxBlock) {
        module.setEngineAndPatcher(&engine, nullptr);
        module.initialize();
        module.initializeObjects();
        module.allocateDataRefs();
        module.prepareToProcess(sampleRate, maxBlock, false);
    }

    /**
     * Runs the signals through the module in blocks of `block` frames (the prepared maximum when
     * 0) and returns `outputs` output signals. Every input must be at least `frames` long.
     */
    Signals run(const Signals& inputs, std::size_t frames, std::size_t outputs, std::size_t block = 0) {
        const std::size_t step = block == 0 ? static_cast<std::size_t>(blockSize) : block;
        Signals result(outputs, std::vector<double>(frames, 0.0));
        std::vector<const double*> in(inputs.size());
        std::vector<double*> out(outputs);
        for (std::size_t start = 0; start < frames; start += step) {
            const std::size_t n = std::min(step, frames - start);
            for (std::size_t k = 0; k < inputs.size(); ++k) in[k] = inputs[k].data() + start;
            for (std::size_t k = 0; k < outputs; ++k) out[k] = result[k].data() + start;
            module.process(in.data(), in.size(), out.data(), out.size(), n);
            engine.now += 1000.0 * static_cast<double>(n) / module.getSampleRate();
        }
        return result;
    }

    RecordingEngine engine;
    Module module;
    Patchkit::SampleIndex blockSize;
};

/** True when every sample is finite and either 0 or normal (no subnormal). */
inline bool isClean(const std::vector<double>& signal) {
    return std::all_of(signal.begin(), signal.end(), [](double v) {
        return std::isfinite(v) && (v == 0.0 || std::fpclassify(v) == FP_NORMAL);
    });
}

} // namespace plumora::test

#pragma once
// Drives one reverb module the way the patch does: linked to a recording engine, initialised,
// lines requested and allocated, prepared, then fed whole signals block by block.

#include "patch/PatcherBase.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace plumora::test {

using Signal = std::vector<double>;
using Signals = std::vector<Signal>;

template <typename Module>
class ModuleHarness {
public:
    template <typename... Args>
    explicit ModuleHarness(Args&&... args) : module(std::make_unique<Module>(std::forward<Args>(args)...)) {
        module->setEngineAndPatcher(&engine, nullptr);
    }

    /** initialize, initializeObjects, allocateDataRefs, then prepareToProcess. */
    ModuleHarness& install(double sampleRate = 44100.0, Patchkit::SampleIndex maxBlock = 64) {
        module->initialize();
        module->initializeObjects();
        module->allocateDataRefs();
        module->prepareToProcess(sampleRate, maxBlock, false);
        return *this;
    }

    /** One call of process over n frames; missing inputs are null, outputs come back whole. */
    Signals block(const std::vector<const double*>& inputs, std::size_t outputCount, std::size_t n) {
        Signals out(outputCount, Signal(n, -123.0));
        std::vector<double*> outs;
        for (Signal& s : out) outs.push_back(s.data());
        module->process(inputs.data(), inputs.size(), outs.data(), outs.size(), n);
        return out;
    }

    /** Whole signals in blocks of at most blockSize frames. An empty input signal is passed as a
     *  null pointer; the frame count is that of the longest input. */
    Signals render(const Signals& inputs, std::size_t outputCount, std::size_t blockSize) {
        std::size_t frames = 0;
        for (const Signal& s : inputs) frames = std::max(frames, s.size());
        Signals out(outputCount, Signal(frames, 0.0));
        std::vector<const double*> ins(inputs.size());
        std::vector<double*> outs(outputCount);
        for (std::size_t start = 0; start < frames; start += blockSize) {
            const std::size_t n = std::min(blockSize, frames - start);
            for (std::size_t k = 0; k < inputs.size(); ++k) ins[k] = inputs[k].empty() ? nullptr : inputs[k].data() + start;
            for (std::size_t k = 0; k < outputCount; ++k) outs[k] = out[k].data() + start;
            module->process(ins.data(), ins.size(), outs.data(), outs.size(), n);
        }
        return out;
    }

    /** Runs `blocks` blocks of the inputs' length under the allocation guard; every pointer is
     *  made before the guard starts. */
    void expectNoAllocations(const Signals& inputs, std::size_t outputCount, int blocks, const char* what) {
        const std::size_t n = inputs.front().size();
        std::vector<const double*> ins;
        for (const Signal& s : inputs) ins.push_back(s.data());
        Signals out(outputCount, Signal(n));
        std::vector<double*> outs;
        for (Signal& s : out) outs.push_back(s.data());
        ExpectNoAllocations guard(what);
        for (int b = 0; b < blocks; ++b) module->process(ins.data(), ins.size(), outs.data(), outs.size(), n);
    }

    RecordingEngine engine;
    std::unique_ptr<Module> module;
};

/** A constant signal. */
inline Signal constant(std::size_t frames, double value) { return Signal(frames, value); }

/** True when every sample is finite and none is subnormal. */
inline bool isClean(const Signal& s) {
    return std::all_of(s.begin(), s.end(), [](double v) { return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL; });
}

} // namespace plumora::test

#pragma once
// Runs a module block by block the way the engine does: the clock events due within a block are
// delivered before it, at their own times (so at their sample offsets), then the block, then the
// engine time moves on.

#include "tests/patch/reverb/ModuleHarness.h"

#include <algorithm>

namespace plumora::test {

template <typename Module>
Signals renderTimed(ModuleHarness<Module>& h, const Signals& inputs, std::size_t outputCount, std::size_t blockSize,
                    double sampleRate) {
    std::size_t frames = 0;
    for (const Signal& s : inputs) frames = std::max(frames, s.size());
    Signals out(outputCount, Signal(frames, 0.0));
    std::vector<const double*> ins(inputs.size());
    std::vector<double*> outs(outputCount);
    for (std::size_t start = 0; start < frames; start += blockSize) {
        const std::size_t n = std::min(blockSize, frames - start);
        const double blockMs = static_cast<double>(n) * 1000.0 / sampleRate;
        h.engine.dispatch(*h.module, h.engine.now + blockMs * (1.0 - 1e-9));
        for (std::size_t k = 0; k < inputs.size(); ++k) ins[k] = inputs[k].empty() ? nullptr : inputs[k].data() + start;
        for (std::size_t k = 0; k < outputCount; ++k) outs[k] = out[k].data() + start;
        h.module->process(ins.data(), ins.size(), outs.data(), outs.size(), n);
        h.engine.now += blockMs;
    }
    return out;
}

} // namespace plumora::test

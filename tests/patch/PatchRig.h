#pragma once
// The root patch installed on the recording engine, prepared, with one block's worth of input and
// output buffers; run() processes a block the way the engine does.

#include "patch/reverbpatch.h"
#include "tests/patch/EventTrace.h"
#include "tests/patch/RecordingEngine.h"

#include <memory>
#include <string>
#include <vector>

namespace plumora::test {

struct PatchRig {
    RecordingEngine engine;
    std::unique_ptr<Patchkit::reverbpatch> patch = std::make_unique<Patchkit::reverbpatch>();
    double rate;
    Patchkit::SampleIndex block;
    std::vector<double> inL, inR;
    std::vector<std::vector<double>> out;

    explicit PatchRig(double sampleRate = 48000.0, Patchkit::SampleIndex blockSize = 64)
        : rate(sampleRate), block(blockSize) {
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
        patch->prepareToProcess(rate, block, false);
        inL.assign(block, 0.0);
        inR.assign(block, 0.0);
        out.assign(4, std::vector<double>(block, 0.0));
    }
    /** One block as the engine runs it: due events first, then the audio, then time moves on. */
    void run(Patchkit::SampleIndex frames) {
        engine.dispatchAll(*patch);
        const double* ins[] = {inL.data(), inR.data()};
        double* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        patch->process(ins, 2, outs, 4, frames);
        engine.now += static_cast<double>(frames) * 1000.0 / rate;
    }
    void run() { run(block); }
    void setParameter(Patchkit::ParameterIndex index, double value) {
        patch->setParameterValue(index, value, engine.now);
    }
    /** The start-up block, then the engine's records cleared. */
    void startUp() {
        run();
        engine.notifications.clear();
        engine.log.clear();
        engine.touches = 0;
    }
};

/** A rig past its start-up block with an event trace installed on its patch for its lifetime. */
struct TracedPatchRig : PatchRig {
    EventTrace trace;
    explicit TracedPatchRig(double sampleRate = 48000.0, Patchkit::SampleIndex blockSize = 64)
        : PatchRig(sampleRate, blockSize) {
        startUp();
        patch->setEventObserver(&trace);
    }
    ~TracedPatchRig() { patch->setEventObserver(nullptr); }
    TracedPatchRig(const TracedPatchRig&) = delete;
    TracedPatchRig& operator=(const TracedPatchRig&) = delete;

    /** The values delivered to one seam, in order. */
    std::vector<std::vector<double>> sent(const std::string& seam) const {
        std::vector<std::vector<double>> values;
        for (const auto& call : trace.of(seam)) values.push_back(call.values);
        return values;
    }
    /** The seams reached, in order, leaving out the tag look-ups (which start with "."). */
    std::vector<std::string> seams() const {
        std::vector<std::string> names;
        for (const auto& call : trace.calls) {
            if (call.seam.front() != '.') names.push_back(call.seam);
        }
        return names;
    }
};

} // namespace plumora::test

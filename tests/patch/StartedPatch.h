#pragma once
// The root installed on the recording engine, prepared, past its start-up events, with the
// engine's records cleared: the state a preset, a MIDI message or a message meets in use.

#include "patch/reverbpatch.h"
#include "runtime/CoreObject.h"
#include "runtime/EventList.h"
#include "tests/patch/RecordingEngine.h"

#include <array>
#include <memory>
#include <vector>

namespace plumora::test {

struct StartedPatch {
    RecordingEngine engine;
    std::unique_ptr<Patchkit::reverbpatch> patch = std::make_unique<Patchkit::reverbpatch>();

    explicit StartedPatch(bool startUp = true) {
        patch->setEngineAndPatcher(&engine, nullptr);
        patch->initialize();
        patch->prepareToProcess(44100.0, 64, false);
        if (!startUp) return;
        engine.dispatchAll(*patch);
        clearRecords();
    }
    void clearRecords() {
        engine.notifications.clear();
        engine.log.clear();
        engine.touches = 0;
    }
    std::array<double, 28> values() {
        std::array<double, 28> v{};
        for (Patchkit::ParameterIndex i = 0; i < 28; ++i) v[i] = patch->getParameterValue(i);
        return v;
    }
    /** The parameters reported to the engine, in order. */
    std::vector<Patchkit::ParameterIndex> reported() const {
        std::vector<Patchkit::ParameterIndex> indices;
        for (const auto& n : engine.notifications) indices.push_back(n.index);
        return indices;
    }
};

/** The root behind the front object and the real engine, past its first block. */
struct PatchBehindCore {
    Patchkit::CoreObject core;
    std::vector<float> in = std::vector<float>(64, 0.0f);
    std::vector<float> out = std::vector<float>(4 * 64, 0.0f);

    PatchBehindCore() {
        core.setPatcher(Patchkit::UniquePtr<Patchkit::PatcherInterface>(new Patchkit::reverbpatch()));
        core.prepareToProcess(48000.0, 64, false);
        run();
    }
    /** One 64-frame block of silence, with MIDI input when given. */
    void run(const Patchkit::EventList<Patchkit::MidiEvent>* midi = nullptr) {
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {&out[0], &out[64], &out[128], &out[192]};
        core.process(ins, 2, outs, 4, 64, midi);
    }
    Patchkit::reverbpatch& patch() { return dynamic_cast<Patchkit::reverbpatch&>(*core.getEngine().getPatcher()); }
};

} // namespace plumora::test

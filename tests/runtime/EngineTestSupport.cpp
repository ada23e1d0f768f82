/*
 * Feeds an engine constant 0.5 input from preallocated buffers and keeps a plain pointer to the
 * installed patch, so that tests can read its recorded calls after each block.
 */
#include "EngineTestSupport.h"

#include <algorithm>

namespace Patchkit::test {

EngineFixture::EngineFixture()
    : inputs(2, std::vector<double>(MaxFrames, 0.5)), outputs(8, std::vector<double>(MaxFrames, 0.0)) {
    for (auto& channelBuffer : inputs) {
        // These pointers are taken once, so the buffers must not be resized afterwards.
        inputPointers.push_back(channelBuffer.data());
    }
    for (auto& channelBuffer : outputs) {
        outputPointers.push_back(channelBuffer.data());
    }
    engine.addParameterInterface(channel);
}

RecordingPatcher& EngineFixture::install(std::function<void(RecordingPatcher&)> onInitialize) {
    auto* fresh = new RecordingPatcher();
    fresh->onInitialize = std::move(onInitialize);
    // The engine takes ownership below; this pointer is good until the engine drops the patch.
    patch = fresh;
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(fresh)));
    return *fresh;
}

void EngineFixture::run(SampleIndex frames, SampleIndex numOutputs, const EventList<MidiEvent>* midiIn,
                        EventList<MidiEvent>* midiOut) {
    for (auto& channelBuffer : outputs) {
        std::fill(channelBuffer.begin(), channelBuffer.end(), 7.0);
    }
    engine.process(inputPointers.data(), 2, outputPointers.data(), numOutputs, frames, midiIn, midiOut);
}

bool EngineFixture::outputIs(SampleIndex channelIndex, SampleIndex frames, double value) const {
    // Exact comparison; frames may not exceed MaxFrames, and zero frames give true.
    return std::all_of(outputs[channelIndex].begin(), outputs[channelIndex].begin() + static_cast<std::ptrdiff_t>(frames),
                       [value](double s) { return s == value; });
}

} // namespace Patchkit::test

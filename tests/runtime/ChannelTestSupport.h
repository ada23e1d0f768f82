#pragma once
// An engine with a recording patch, prepared at 48 kHz for 64-frame blocks, and a helper to
// run blocks the way the audio thread does.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RecordingHandler.h"
#include "RecordingTarget.h"
#include "runtime/Engine.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "runtime/PatcherState.h"

namespace Patchkit::test {

/** Gives the recording patch presets: "p<i>" holds parameter i, applied in index order. */
void givePresets(RecordingPatcher& patch);
std::unique_ptr<PatcherState> presetOf(std::initializer_list<std::pair<int, double>> values);

class ChannelFixture : public ::testing::Test {
protected:
    static constexpr SampleIndex Frames = 64;

    ChannelFixture();
    void installPatch();
    /** Runs one block. */
    void block();
    void blocks(int count) {
        for (int k = 0; k < count; ++k) {
            block();
        }
    }
    ParameterInterfaceAsync& asAsync(std::unique_ptr<ParameterEventInterface>& channel) {
        return static_cast<ParameterInterfaceAsync&>(*channel);
    }

    Engine engine;
    RecordingPatcher* patch = nullptr;
    RecordingHandler processor;
    RecordingHandler editor;
    std::unique_ptr<ParameterEventInterface> processorChannel;
    std::unique_ptr<ParameterEventInterface> editorChannel;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> outputPointers;
};

} // namespace Patchkit::test

/*
 * Backs the channel tests with a prepared engine, two parameter channels and a recording patch
 * whose presets can be read and set. The constructor makes both channels before it installs the
 * patch and prepares the engine last, so a test can run blocks straight away.
 */
#include "ChannelTestSupport.h"

#include <string>

namespace Patchkit::test {

void givePresets(RecordingPatcher& patch) {
    patch.onGetPreset = [&patch](PatcherStateInterface& tree) {
        for (std::size_t i = 0; i < patch.values.size(); ++i) {
            tree.add(("p" + std::to_string(i)).c_str(), patch.values[i]);
        }
    };
    // A key absent from the tree leaves its parameter alone, so presetOf({{1, 80.0}}) changes
    // parameter 1 only.
    patch.onSetPreset = [&patch](MillisecondTime time, PatcherStateInterface& tree) {
        for (std::size_t i = 0; i < patch.values.size(); ++i) {
            const std::string key = "p" + std::to_string(i);
            if (tree.containsValue(key.c_str())) {
                patch.setParameterValue(i, tree.getDouble(key.c_str()), time);
            }
        }
    };
}

std::unique_ptr<PatcherState> presetOf(std::initializer_list<std::pair<int, double>> values) {
    auto tree = std::make_unique<PatcherState>();
    for (const auto& [index, value] : values) {
        tree->add(("p" + std::to_string(index)).c_str(), value);
    }
    return tree;
}

ChannelFixture::ChannelFixture() : outputs(4, std::vector<double>(Frames)) {
    for (auto& channel : outputs) {
        // These pointers go into the vectors' storage, so outputs must not be resized afterwards.
        outputPointers.push_back(channel.data());
    }
    processorChannel = engine.createParameterInterface(ParameterEventInterface::AsyncMultiProducer, &processor);
    editorChannel = engine.createParameterInterface(ParameterEventInterface::AsyncSingleProducer, &editor);
    installPatch();
    EXPECT_TRUE(engine.prepareToProcess(48000.0, Frames, false));
}

void ChannelFixture::installPatch() {
    // The engine takes ownership below; the raw pointer is kept for tests to look through.
    patch = new RecordingPatcher();
    givePresets(*patch);
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(patch)));
}

void ChannelFixture::block() {
    engine.process(nullptr, 0, outputPointers.data(), outputPointers.size(), Frames, nullptr, nullptr);
}

} // namespace Patchkit::test

#pragma once
// A fixture around an Engine with a recording patch and a recording channel.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RecordingChannel.h"
#include "RecordingTarget.h"
#include "runtime/Engine.h"

namespace Patchkit::test {

/** Exposes the engine's exclusion so tests can hold a "block" from another thread. */
class TestEngine : public Engine {
public:
    using Engine::claimInsideProcess;
    using Engine::releaseInsideProcess;
    bool holdBlocks() { return claimInsideProcess(std::chrono::steady_clock::now() + std::chrono::seconds(1)); }
};

class EngineFixture : public ::testing::Test {
protected:
    static constexpr SampleIndex MaxFrames = 4096;
    static constexpr double Rate = 48000.0;
    static constexpr double MsPerSample = 1000.0 / Rate;

    EngineFixture();

    /** Installs a new recording patch; hook runs inside its initialize(). */
    RecordingPatcher& install(std::function<void(RecordingPatcher&)> onInitialize = {});
    /** One block with every output pre-filled with 7 so untouched channels show. */
    void run(SampleIndex frames, SampleIndex numOutputs = 4, const EventList<MidiEvent>* midiIn = nullptr,
             EventList<MidiEvent>* midiOut = nullptr);
    double out(SampleIndex channel, SampleIndex frame) const { return outputs[channel][frame]; }
    bool outputIs(SampleIndex channel, SampleIndex frames, double value) const;
    /** The patch's recorded calls of one kind as text. */
    std::string callsText(Call::Kind kind) const { return describe(patch->callsOf(kind)); }

    TestEngine engine;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    RecordingPatcher* patch = nullptr;
    std::vector<std::vector<double>> inputs;
    std::vector<std::vector<double>> outputs;
    std::vector<const double*> inputPointers;
    std::vector<double*> outputPointers;
};

} // namespace Patchkit::test

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"

namespace Patchkit::test {
namespace {

// An audio thread processes blocks while another thread swaps patches and prepares: every
// block either runs on a whole, prepared patch or is skipped with silence.
TEST(EngineStress, ConcurrentSwapAndPrepareWhileProcessingIsRaceFree) {
    TestEngine engine;
    auto channel = std::make_shared<RecordingChannel>();
    channel->pushed.reserve(1 << 16);
    engine.addParameterInterface(channel);
    ASSERT_TRUE(engine.prepareToProcess(48000.0, 256, false));

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<double> buffers(4 * 256);
        double* outs[] = {&buffers[0], &buffers[256], &buffers[512], &buffers[768]};
        while (!stop.load()) {
            engine.process(nullptr, 0, outs, 4, 256, nullptr, nullptr);
            for (double sample : buffers) {
                // A recording patch writes 1..4, the null patch and skipped blocks write 0.
                ASSERT_TRUE(sample >= 0.0 && sample <= 4.0);
            }
            blocks.fetch_add(1);
            if (channel->pushed.size() > 60000) {
                channel->pushed.clear();  // the audio thread owns the stand-in's storage
            }
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int swaps = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto* patch = new RecordingPatcher();
        patch->onInitialize = [](RecordingPatcher& p) { p.engine().scheduleClockEvent(&p, 1, p.engine().getCurrentTime()); };
        EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(patch)));
        EXPECT_TRUE(engine.prepareToProcess(swaps % 2 == 0 ? 44100.0 : 96000.0, swaps % 3 == 0 ? 128 : 256, false));
        ++swaps;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(swaps, 10);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_EQ(engine.getProcessErrorCount(), 0u);
}

} // namespace
} // namespace Patchkit::test

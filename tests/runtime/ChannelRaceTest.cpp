#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ChannelTestSupport.h"

namespace Patchkit::test {
namespace {

/** A handler that lives on the heap and is deleted right after its channel is released. */
class CountingHandler : public EventHandler {
public:
    void eventsAvailable() override { ++calls; }
    int calls = 0;
};

// Released channels must never call their handler again: the handler is deleted right after
// the release, so a late call shows up as a use after free (ASan) or a race (TSan).
TEST(ChannelRace, ReleaseIsFinalWhileAudioRuns) {
    Engine engine;
    auto* patch = new RecordingPatcher();
    patch->onProcess = [](RecordingPatcher& p) {
        p.calls.clear();
        p.engine().notifyParameterValueChanged(0, p.engine().getCurrentTime(), false);
        p.engine().presetTouched();
    };
    engine.setPatcher(UniquePtr<PatcherInterface>(patch));
    ASSERT_TRUE(engine.prepareToProcess(48000.0, 1024, false));  // 21 ms blocks: every block pushes

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<double> out(1024);
        double* outs[] = {out.data()};
        while (!stop.load()) {
            engine.process(nullptr, 0, outs, 1, 1024, nullptr, nullptr);
        }
    });

    for (int cycle = 0; cycle < 10000; ++cycle) {
        auto* handler = new CountingHandler();
        auto channel = engine.createParameterInterface(cycle % 2 == 0 ? ParameterEventInterface::AsyncSingleProducer
                                                                      : ParameterEventInterface::AsyncMultiProducer,
                                                       handler);
        if (cycle % 3 == 0) {
            std::this_thread::yield();  // let some channels be served before they go
        }
        channel->drainEvents();
        channel.reset();
        delete handler;
    }
    stop.store(true);
    audio.join();
}

} // namespace
} // namespace Patchkit::test

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

/** Counts its calls from any thread. */
class AtomicCountingHandler : public EventHandler {
public:
    void eventsAvailable() override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// A host's values set on its audio thread between blocks (the pending slots) while a client
// thread sets another parameter through the queue and drains: each side's last value arrives, in
// the patch and in the channel's shadow.
TEST(ChannelRace, AudioThreadSettingsBesideAClientThatSetsAndDrains) {
    Engine engine;
    auto* patch = new RecordingPatcher();
    patch->onProcess = [](RecordingPatcher& p) { p.calls.clear(); };
    engine.setPatcher(UniquePtr<PatcherInterface>(patch));
    ASSERT_TRUE(engine.prepareToProcess(48000.0, 64, false));
    AtomicCountingHandler handler;
    auto channel = engine.createParameterInterface(ParameterEventInterface::AsyncMultiProducer, &handler);
    auto& async = static_cast<ParameterInterfaceAsync&>(*channel);
    std::vector<double> out(64);
    double* outs[] = {out.data()};
    const auto block = [&] { engine.process(nullptr, 0, outs, 1, 64, nullptr, nullptr); };
    constexpr int rounds = 20000;

    std::thread audio([&] {
        for (int k = 1; k <= rounds; ++k) {
            async.setParameterValueFromAudioThread(0, k % 100);
            async.setParameterValueFromAudioThread(1, (k * 7) % 100);
            if (k % 8 == 0) {
                block();
            }
        }
        async.setParameterValueFromAudioThread(0, 42.0);
        async.setParameterValueFromAudioThread(1, 43.0);
        block();
    });
    for (int k = 1; k <= rounds; ++k) {
        channel->setParameterValue(2, k % 100, 0.0);
        if (k % 16 == 0) {
            channel->drainEvents();
        }
    }
    channel->setParameterValue(2, 44.0, 0.0);
    audio.join();
    for (int k = 0; k < 20; ++k) {  // past the push interval, so every answer is out
        block();
    }
    channel->drainEvents();
    EXPECT_EQ(patch->values[0], 42.0);
    EXPECT_EQ(patch->values[1], 43.0);
    EXPECT_EQ(patch->values[2], 44.0);
    EXPECT_EQ(channel->getParameterValue(0), 42.0);
    EXPECT_EQ(channel->getParameterValue(1), 43.0);
    EXPECT_EQ(channel->getParameterValue(2), 44.0);
}

} // namespace
} // namespace Patchkit::test

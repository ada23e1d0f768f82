#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "runtime/ParameterInterfaceAsyncImpl.h"
#include "tests/support/AllocationCounter.h"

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

// A client thread that sets values faster than blocks come: each block takes at most what the
// incoming queue held when it began, bounded by its room, plus one newest value per parameter.
class ChannelFloodRace : public ChannelFixture {
protected:
    static constexpr ParameterIndex Parameters = 4;
    /** The most parameter events one block may take from both channels. */
    static constexpr std::size_t BlockBound = 2 * (ParameterInterfaceAsyncImpl::IncomingRoom + Parameters);

    void SetUp() override {
        block();
        processor.drain();
        editor.drain();
        patch->calls.clear();
    }

    /** Runs one block and returns how many parameter changes the patch was given in it. */
    std::size_t changesInBlock() {
        patch->calls.clear();  // keeps its room
        block();
        return patch->callsOf(Call::Parameter).size();
    }
};

TEST_F(ChannelFloodRace, AQueueFloodedBetweenTwoBlocksGivesTheNextOneBoundedWorkAndTheNewestValues) {
    // Values a thread sets far faster than blocks come: the newest of parameter i is last[i].
    const auto flood = [&](ParameterEventInterface& channel, int values, int offset, double* last) {
        for (int k = 0; k < values; ++k) {
            const auto index = static_cast<ParameterIndex>(k % Parameters);
            last[index] = (k + offset) % 97;
            channel.setParameterValue(index, last[index], 0.0);
        }
    };
    double last[Parameters] = {};
    flood(*processorChannel, 5000, 0, last);
    flood(*editorChannel, 3000, 11, last);
    EXPECT_LE(changesInBlock(), BlockBound);  // the patch's call log now has room for a block

    flood(*processorChannel, 5003, 5, last);
    flood(*editorChannel, 2999, 3, last);
    patch->calls.clear();
    {
        plumora::test::ExpectNoAllocations guard("a block after a flood of values");
        block();
    }
    const std::size_t changes = patch->callsOf(Call::Parameter).size();
    EXPECT_GT(changes, 0u);
    EXPECT_LE(changes, BlockBound);
    for (ParameterIndex i = 0; i < Parameters; ++i) {
        EXPECT_EQ(patch->values[i], last[i]) << "parameter " << i;
        EXPECT_EQ(editorChannel->getParameterValue(i), last[i]) << "parameter " << i;
    }
    EXPECT_EQ(changesInBlock(), 0u) << "nothing is left over for the next block";
}

TEST_F(ChannelFloodRace, ProducersFloodingBesideRunningBlocksHoldNoneAndTheirLastValuesArrive) {
    // Two threads on the processor's channel (parameters 0 and 1, 2 and 3), one on the editor's
    // (all four), each ending with its last values.
    const auto flood = [](ParameterEventInterface& channel, const std::atomic<bool>& stop, ParameterIndex first,
                          ParameterIndex count, double lastValue) {
        for (int k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            channel.setParameterValue(first + static_cast<ParameterIndex>(k) % count, k % 90, 0.0);
        }
        for (ParameterIndex i = first; i < first + count; ++i) {
            channel.setParameterValue(i, lastValue + static_cast<double>(i), 0.0);
        }
    };
    std::atomic<bool> stopEditor{false};
    std::atomic<bool> stopProcessor{false};
    std::thread editorThread(flood, std::ref(*editorChannel), std::cref(stopEditor), 0, Parameters, 0.5);
    std::thread first(flood, std::ref(*processorChannel), std::cref(stopProcessor), 0, 2, 91.0);
    std::thread second(flood, std::ref(*processorChannel), std::cref(stopProcessor), 2, 2, 91.0);
    std::size_t largest = 0;
    const auto run = [&](int count) {
        for (int k = 0; k < count; ++k) {
            largest = std::max(largest, changesInBlock());
            processor.drain();
            editor.drain();
        }
    };
    run(300);
    // The editor's last values go first and are taken, so the processor's are the newest.
    stopEditor.store(true);
    editorThread.join();
    run(2);
    stopProcessor.store(true);
    first.join();
    second.join();
    EXPECT_LE(largest, BlockBound);

    block();
    for (ParameterIndex i = 0; i < Parameters; ++i) {
        EXPECT_EQ(patch->values[i], 91.0 + static_cast<double>(i)) << "parameter " << i;
        EXPECT_EQ(processorChannel->getParameterValue(i), 91.0 + static_cast<double>(i)) << "parameter " << i;
    }
}

} // namespace
} // namespace Patchkit::test

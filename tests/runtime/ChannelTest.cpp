#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChannelTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace Patchkit::test {
namespace {

class Channels : public ChannelFixture {
protected:
    void SetUp() override {
        block();  // start-up, and the first push of both channels
        processor.drain();
        editor.drain();
        processor.clear();
        editor.clear();
        patch->calls.clear();
    }
};

TEST_F(Channels, TheFirstBlockDeliversTheStartupBracket) {
    Engine fresh;
    RecordingHandler handler;
    auto channel = fresh.createParameterInterface(ParameterEventInterface::AsyncSingleProducer, &handler);
    EXPECT_EQ(handler.parameterInterface, channel.get());
    auto* startupPatch = new RecordingPatcher();
    startupPatch->onInitialize = [](RecordingPatcher& p) { p.values[2] = 5.0; };
    fresh.setPatcher(UniquePtr<PatcherInterface>(startupPatch));
    fresh.prepareToProcess(48000.0, 64, false);
    EXPECT_EQ(handler.available, 0);
    std::vector<double> out(64);
    double* outs[] = {out.data()};
    fresh.process(nullptr, 0, outs, 1, 64, nullptr, nullptr);
    EXPECT_EQ(handler.available, 1);
    handler.drain();
    EXPECT_EQ(handler.text(), "begin startup, end startup");
    EXPECT_EQ(channel->getParameterValue(2), 5.0);  // read from the installed patch
}

TEST_F(Channels, AChangeFromOneChannelReachesTheOtherOnceAndNotItself) {
    processorChannel->setParameterValue(1, 50.0, 0.0);
    // Reads answer the last action at once, on every channel, and the other client is told now,
    // whether a block follows or not.
    EXPECT_EQ(processorChannel->getParameterValue(1), 50.0);
    EXPECT_EQ(editorChannel->getParameterValue(1), 50.0);
    EXPECT_EQ(editor.available, 1);
    EXPECT_EQ(processor.available, 0);
    editor.drain();
    EXPECT_EQ(editor.text(), "param 1=50");
    editor.clear();
    block();  // applied; the touched notice goes out with this block
    processor.drain();
    editor.drain();
    EXPECT_EQ(editor.text(), "touched");
    editor.clear();
    processor.clear();
    blocks(11);  // past the push of the patch's answer: the same news, not told again
    processor.drain();
    editor.drain();
    EXPECT_EQ(editor.text(), "");
    EXPECT_TRUE(processor.parameters.empty());
    EXPECT_EQ(editorChannel->getParameterValue(1), 50.0);
    EXPECT_EQ(describe(patch->callsOf(Call::Parameter)), "param 1=50 @1.33333");
}

TEST_F(Channels, ManySetsBetweenBlocksReachThePatchInOrderAndOthersOnce) {
    for (int k = 1; k <= 10; ++k) {
        processorChannel->setParameterValue(0, k, 0.0);
    }
    blocks(13);
    const auto applied = patch->callsOf(Call::Parameter);
    ASSERT_EQ(applied.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(applied[k].value, k + 1.0);
    }
    editor.drain();
    EXPECT_EQ(editor.text(), "touched, param 0=10");  // the notice comes with the block that changed it
}

TEST_F(Channels, PushesComeEveryFifteenMillisecondsInIndexOrder) {
    patch->onProcess = [](RecordingPatcher& p) {
        const double stamp = p.engine().getCurrentTime();
        p.engine().notifyParameterValueChanged(3, stamp, false);
        p.engine().notifyParameterValueChanged(1, stamp, false);
    };
    std::vector<int> pushBlocks;
    for (int k = 2; k <= 30; ++k) {  // block 1 was the set-up block
        const int before = editor.available;
        block();
        EXPECT_LE(editor.available - before, 1);
        if (editor.available > before) {
            pushBlocks.push_back(k);
        }
    }
    EXPECT_EQ(pushBlocks, (std::vector<int>{13, 25}));
    editor.drain();
    ASSERT_EQ(editor.parameters.size(), 4u);
    EXPECT_EQ(editor.parameters[0].index, 1u);
    EXPECT_EQ(editor.parameters[1].index, 3u);
}

TEST_F(Channels, APresetsChangeIsNeverFollowedByAnOlderOneOfTheSameParameter) {
    patch->predictsPresets = true;  // the restore takes the values model's road
    // Blocks until the editor's channel pushed the patch's answer: the next push is a whole
    // interval away.
    processorChannel->setParameterValue(1, 20.0, 0.0);
    block();
    for (int k = 0; k < 30 && editor.parameters.empty(); ++k) {
        block();
        editor.drain();
    }
    ASSERT_FALSE(editor.parameters.empty());
    editor.clear();
    processorChannel->setParameterValue(1, 50.0, 0.0);
    block();  // applied; the editor's news of it waits in its slot for the next push
    EXPECT_TRUE(engine.setPresetSync(presetOf({{1, 80.0}})));
    blocks(12);  // the preset's change goes out at once, the older 50 at the next push after it
    editor.drain();
    ASSERT_FALSE(editor.parameters.empty());
    EXPECT_EQ(editor.parameters.back().value, 80.0) << editor.text();
    EXPECT_EQ(editorChannel->getParameterValue(1), 80.0);
    EXPECT_EQ(patch->values[1], 80.0);
}

TEST_F(Channels, AChannelMadeBetweenBlocksStartsFromThePatchValues) {
    processorChannel->setParameterValue(2, 30.0, 0.0);
    block();
    RecordingHandler late;
    auto channel = engine.createParameterInterface(ParameterEventInterface::AsyncSingleProducer, &late);
    EXPECT_EQ(channel->getParameterValue(2), 30.0);
    channel->setParameterValue(3, 7.0, 0.0);
    EXPECT_EQ(channel->getParameterValue(3), 7.0);
    EXPECT_TRUE(patch->callsOf(Call::Parameter).size() == 1u);
    block();
    EXPECT_EQ(describe(patch->callsOf(Call::Parameter)), "param 2=30 @1.33333, param 3=7 @2.66667");
    EXPECT_EQ(late.available, 1);  // its first push comes with its first block
}

TEST_F(Channels, ValuesOutsideTheRangeAreConstrainedAtOnce) {
    processorChannel->setParameterValue(0, 250.0, 0.0);
    EXPECT_EQ(processorChannel->getParameterValue(0), 100.0);
    EXPECT_EQ(processorChannel->getParameterValue(99), 0.0);  // no such parameter
}

TEST_F(Channels, ValuesThatAreNoNumberChangeNothing) {
    auto& channel = asAsync(processorChannel);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double value : bad) {
        EXPECT_FALSE(channel.queueParameterValue(1, value, 0.0));
        channel.setParameterValue(1, value, 0.0);
        channel.scheduleEvent(ParameterEvent{1, 0.0, value, nullptr, nullptr});
        EXPECT_FALSE(channel.queueEvent(ParameterEvent{1, 0.0, value, nullptr, nullptr}));
        EXPECT_EQ(channel.getParameterValue(1), 0.0);
    }
    blocks(13);
    EXPECT_TRUE(patch->callsOf(Call::Parameter).empty());
}

TEST_F(Channels, AClientsOwnEchoNeverLeavesItsShadowStale) {
    processorChannel->setParameterValue(0, 10.0, 0.0);
    blocks(13);  // the echo of 10 waits in the processor's queue
    processorChannel->setParameterValue(0, 20.0, 0.0);
    processor.drain();  // the echo of 10 is older than the client's 20
    EXPECT_EQ(processorChannel->getParameterValue(0), 20.0);
    EXPECT_TRUE(processor.parameters.empty());
    blocks(12);
    processor.drain();
    EXPECT_EQ(processorChannel->getParameterValue(0), 20.0);
    EXPECT_EQ(patch->values[0], 20.0);
    EXPECT_TRUE(processor.parameters.empty());
}

TEST_F(Channels, AnOwnChangeThePatchSettlesDifferentlyComesBack) {
    patch->onProcess = [](RecordingPatcher& p) {
        if (p.values[2] == 40.0) {
            p.setParameterValue(2, 41.0, 0.0);  // the patch corrects the value the client set
        }
    };
    editorChannel->setParameterValue(2, 40.0, 0.0);
    blocks(13);
    editor.drain();
    EXPECT_EQ(editor.text(), "touched, param 2=41");
    EXPECT_EQ(editorChannel->getParameterValue(2), 41.0);
}

TEST_F(Channels, EventsOfTwoProducerThreadsKeepEachThreadsOrder) {
    // Together within the room of the queue, so a block takes every one of them.
    auto producer = [this](ParameterIndex index) {
        for (int k = 1; k <= 100; ++k) {
            processorChannel->setParameterValue(index, k / 10.0, 0.0);
        }
    };
    std::thread first(producer, 0);
    std::thread second(producer, 1);
    first.join();
    second.join();
    block();
    double last[2] = {0.0, 0.0};
    int seen[2] = {0, 0};
    for (const auto& call : patch->callsOf(Call::Parameter)) {
        const auto index = static_cast<std::size_t>(call.index);
        EXPECT_GT(call.value, last[index]);
        last[index] = call.value;
        ++seen[index];
    }
    EXPECT_EQ(seen[0], 100);
    EXPECT_EQ(seen[1], 100);
}

TEST_F(Channels, AClientThatNeverDrainsKeepsMemoryBoundedAndGetsTheLastValues) {
    int blockNumber = 0;
    patch->onProcess = [&blockNumber](RecordingPatcher& p) {
        p.setParameterValue(0, blockNumber % 100, 0.0);
        p.setParameterValue(1, (blockNumber * 7) % 100, 0.0);
        p.engine().sendTempoEvent(120.0);  // traffic that is simply dropped when there is no room
    };
    for (; blockNumber < 200; ++blockNumber) {
        processorChannel->setParameterValue(2, blockNumber % 50, 0.0);
        block();
    }
    {
        plumora::test::ExpectNoAllocations guard("blocks for a client that never drains");
        for (; blockNumber < 10000; ++blockNumber) {
            if (blockNumber % 1000 == 0) {
                patch->calls.clear();  // the recording patch's own log keeps its room
            }
            block();
        }
    }
    editor.drain();
    EXPECT_LE(editor.parameters.size(), ParameterInterfaceAsyncImpl::OutgoingRoom);
    blocks(1);  // held-back changes go out once there is room
    editor.drain();
    EXPECT_EQ(editorChannel->getParameterValue(0), patch->values[0]);
    EXPECT_EQ(editorChannel->getParameterValue(1), patch->values[1]);
    EXPECT_EQ(editorChannel->getParameterValue(2), patch->values[2]);
}

TEST_F(Channels, SteadyAutomationThroughTheProcessorChannelDoesNotAllocate) {
    for (int k = 0; k < 300; ++k) {  // this thread has enqueued before
        processorChannel->setParameterValue(k % 4, k % 100, 0.0);
        block();
        processor.drain();
        editor.drain();
    }
    plumora::test::ExpectNoAllocations guard("automation and blocks");
    for (int k = 0; k < 300; ++k) {
        processorChannel->setParameterValue(k % 4, (k * 3) % 100, 0.0);
        block();
    }
}

// A host that applies its values in its process call (LV2 control ports) sets them on the audio
// thread, before each of its blocks: with blocks of one frame, several hundred times per
// parameter before a processing block of 512 frames. None of that may allocate, and the block
// hears the newest value of each parameter, once.
TEST_F(Channels, ValuesSetFromTheAudioThreadReachTheNextBlockNewestOnceWithoutAllocating) {
    auto& channel = asAsync(processorChannel);
    constexpr int hostBlocks = 512;
    const auto valueAt = [](int processing, int host, ParameterIndex index) {
        return static_cast<double>((processing * hostBlocks + host) * 5 + static_cast<int>(index) * 11) / 7.0;
    };
    for (int processing = 0; processing < 4; ++processing) {
        SCOPED_TRACE("processing block " + std::to_string(processing));
        patch->calls.clear();
        {
            plumora::test::ExpectNoAllocations guard("settings from the audio thread");
            for (int host = 0; host < hostBlocks; ++host) {
                for (ParameterIndex index = 0; index < 4; ++index) {
                    channel.setParameterValueFromAudioThread(index, valueAt(processing, host, index));
                }
            }
        }
        if (processing == 0) {
            block();  // the recording patch's own log takes its room
        } else {
            plumora::test::ExpectNoAllocations guard("the block that takes them");
            block();
        }
        const auto applied = patch->callsOf(Call::Parameter);
        ASSERT_EQ(applied.size(), 4u);
        for (ParameterIndex index = 0; index < 4; ++index) {
            const double last = std::clamp(valueAt(processing, hostBlocks - 1, index), 0.0, 100.0);
            EXPECT_EQ(applied[index].index, index);
            EXPECT_EQ(applied[index].value, last);
            EXPECT_EQ(patch->values[index], last);
            EXPECT_EQ(channel.getParameterValue(index), last);
        }
    }
    blocks(13);
    processor.drain();
    editor.drain();
    EXPECT_TRUE(processor.parameters.empty()) << "the patch took the channel's own values as they were";
    for (ParameterIndex index = 0; index < 4; ++index) {
        EXPECT_EQ(editorChannel->getParameterValue(index), patch->values[index]);
    }
}

TEST_F(Channels, AValueFromTheAudioThreadTakesItsPlaceInTheOrderOfActions) {
    auto& channel = asAsync(processorChannel);
    const auto appliedValues = [this] {
        std::vector<std::pair<ParameterIndex, double>> values;
        for (const auto& call : patch->callsOf(Call::Parameter)) values.emplace_back(call.index, call.value);
        return values;
    };
    using Applied = std::vector<std::pair<ParameterIndex, double>>;
    // The audio thread's values come after the queued ones made before them...
    processorChannel->setParameterValue(1, 30.0, 0.0);
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(1, 60.0));
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(1, 70.0));
    EXPECT_EQ(channel.getParameterValue(1), 70.0);
    block();
    EXPECT_EQ(appliedValues(), (Applied{{1, 30.0}, {1, 70.0}}));
    EXPECT_EQ(patch->values[1], 70.0);
    patch->calls.clear();
    // ... and before one set after them: the last action wins.
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(1, 80.0));
    processorChannel->setParameterValue(1, 40.0, 0.0);
    EXPECT_EQ(channel.getParameterValue(1), 40.0);
    block();
    EXPECT_EQ(appliedValues(), (Applied{{1, 40.0}}));
    EXPECT_EQ(patch->values[1], 40.0);
    blocks(12);
    processor.drain();
    EXPECT_EQ(channel.getParameterValue(1), 40.0);
    processor.clear();
    patch->calls.clear();

    // Neither a value that is no number nor a parameter the patch lacks is kept.
    EXPECT_FALSE(channel.setParameterValueFromAudioThread(1, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(channel.setParameterValueFromAudioThread(1, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(channel.setParameterValueFromAudioThread(4, 10.0));
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(2, 250.0));  // constrained at once
    EXPECT_EQ(channel.getParameterValue(1), 40.0);
    EXPECT_EQ(channel.getParameterValue(2), 100.0);
    block();
    EXPECT_EQ(appliedValues(), (Applied{{2, 100.0}}));

    // The echo of an older value never overwrites a newer one still pending.
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(0, 10.0));
    blocks(13);  // the echo of 10 waits in the processor's queue
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(0, 15.0));
    EXPECT_TRUE(channel.setParameterValueFromAudioThread(0, 20.0));
    processor.drain();
    EXPECT_EQ(processorChannel->getParameterValue(0), 20.0);
    blocks(13);
    processor.drain();
    EXPECT_EQ(processorChannel->getParameterValue(0), 20.0);
    EXPECT_EQ(patch->values[0], 20.0);
    EXPECT_TRUE(processor.parameters.empty());
}

TEST_F(Channels, ABlockThatPushedNothingMakesNoCall) {
    blocks(30);
    EXPECT_EQ(processor.available, 0);
    EXPECT_EQ(editor.available, 0);
}

TEST_F(Channels, SetScheduleCallbackOnAChannelHasNoEffect) {
    bool called = false;
    processorChannel->setScheduleCallback([&called](MillisecondTime) { called = true; });
    patch->onProcess = [](RecordingPatcher& p) {
        if (p.callsOf(Call::Process).size() == 1) {
            p.engine().scheduleClockEvent(&p, 1, 0.0);
        }
    };
    block();
    EXPECT_FALSE(called);
}

TEST_F(Channels, OtherChannelTypesAreNotMade) {
    EXPECT_EQ(engine.createParameterInterface(ParameterEventInterface::Synchronous, nullptr), nullptr);
    EXPECT_EQ(engine.createParameterInterface(ParameterEventInterface::Trigger, nullptr), nullptr);
    EXPECT_EQ(engine.createParameterInterface(static_cast<ParameterEventInterface::Type>(7), nullptr), nullptr);
}

TEST_F(Channels, AChannelWithoutHandlerFollowsThePatchAtEveryPush) {
    auto silent = engine.createParameterInterface(ParameterEventInterface::AsyncSingleProducer, nullptr);
    processorChannel->setParameterValue(3, 9.0, 0.0);
    blocks(13);
    EXPECT_EQ(silent->getParameterValue(3), 9.0);
    silent->drainEvents();  // nothing to drain
}

TEST_F(Channels, AReleasedChannelIsServedNoMore) {
    auto* implementation = asAsync(editorChannel).channel();
    editorChannel.reset();
    processorChannel->setParameterValue(1, 3.0, 0.0);
    blocks(13);
    EXPECT_EQ(editor.available, 0);
    EXPECT_FALSE(implementation->isActive());
    implementation->drainEvents();  // released: nothing is delivered
    EXPECT_EQ(editor.text(), "");
}

TEST_F(Channels, ReleasingAfterTheEngineIsGoneIsSafe) {
    RecordingHandler handler;
    std::unique_ptr<ParameterEventInterface> orphan;
    {
        Engine shortLived;
        orphan = shortLived.createParameterInterface(ParameterEventInterface::AsyncMultiProducer, &handler);
    }
    orphan.reset();
    SUCCEED();
}

} // namespace
} // namespace Patchkit::test

namespace Patchkit::test {
namespace {

// The heap refusing a queue block is the only way a client's enqueue fails; the shadow must then
// still show what the patch will really get. A single-producer queue's first block has more room
// than the channel lets be queued: the heap is never asked there, and once the queue is full the
// values wait in their slot, the newest arriving.
TEST_F(Channels, AnEnqueueTheHeapRefusesLosesNoValue) {
    if (!plumora::test::mallocFamilyIsCounted()) {
        GTEST_SKIP() << "the sanitizer runtime owns malloc, so the heap cannot be made to refuse";
    }
    struct Case {
        const char* name;
        std::unique_ptr<ParameterEventInterface>* channel;
        bool throughEvent;
    };
    const Case cases[] = {{"multi-producer value", &processorChannel, false},
                          {"single-producer value", &editorChannel, false},
                          {"multi-producer event", &processorChannel, true},
                          {"single-producer event", &editorChannel, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& channel = asAsync(*c.channel);
        bool refused = false;
        double accepted = channel.getParameterValue(1);
        {
            plumora::test::RefuseAllocations heapSaysNo;
            for (int k = 0; k < 100000 && !refused; ++k) {
                const double value = 10.0 + (k % 7);
                const bool queued =
                    c.throughEvent
                        ? channel.queueEvent(ParameterEvent{1, 0.0, value, channel.channel(), nullptr})
                        : channel.queueParameterValue(1, value, 0.0);
                if (queued) {
                    accepted = value;
                } else {
                    refused = true;
                }
            }
        }
        // A value the queue cannot take is in the values model, which the block applies.
        EXPECT_FALSE(refused);
        EXPECT_EQ(channel.getParameterValue(1), accepted);
        block();
        EXPECT_EQ(patch->values[1], accepted);
        EXPECT_TRUE(channel.queueParameterValue(1, 42.0, 0.0));
        EXPECT_EQ(channel.getParameterValue(1), 42.0);
        block();
        EXPECT_EQ(patch->values[1], 42.0);
        processor.drain();
        editor.drain();
    }
}

} // namespace
} // namespace Patchkit::test

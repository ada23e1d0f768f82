/*
 * Pins down what a call to the engine's process does with time, events and output buffers. Tests
 * schedule events on the engine or queue them on a channel, run blocks, then read the calls the
 * patch recorded and the samples left in the outputs. Events due in a block are dispatched before
 * its audio, and time then moves on by about 0.0208 ms per frame at 48 kHz. Later tests cover
 * blocks that cannot run normally, preparation limits and allocation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/support/AllocationCounter.h"
#include "EngineTestSupport.h"

namespace Patchkit::test {
namespace {

class EngineBlock : public EngineFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.prepareToProcess(Rate, 512, false));
        install();
        // Installing into a prepared engine records initialize and prepare. With those cleared, an
        // empty list proves that a block never reached the patch.
        patch->calls.clear();
    }
};

TEST_F(EngineBlock, TimeAdvancesByTheFramesProcessed) {
    run(100);
    EXPECT_EQ(callsText(Call::Process), "process 100 @0");
    EXPECT_NEAR(engine.getCurrentTime(), 2.0833333333, 1e-9);
    run(0);
    EXPECT_NEAR(engine.getCurrentTime(), 2.0833333333, 1e-9);
    EXPECT_EQ(patch->callsOf(Call::Process).size(), 2u);  // the patch is called with 0 frames too
}

// The dispatch limit of an empty block is the current time itself, 2.0833 ms: the late event and
// the one exactly at that time go out, the one 0.001 ms later stays queued.
TEST_F(EngineBlock, ZeroFramesDispatchesWhatIsDueAtTheCurrentTimeOnly) {
    run(100);
    const MillisecondTime now = engine.getCurrentTime();
    engine.scheduleEvent(ParameterEvent{0, now - 1.0, 1.0, nullptr, nullptr});
    engine.scheduleEvent(ParameterEvent{1, now, 2.0, nullptr, nullptr});
    engine.scheduleEvent(ParameterEvent{2, now + 0.001, 3.0, nullptr, nullptr});
    run(0);
    EXPECT_EQ(patch->callsOf(Call::Parameter).size(), 2u);
}

TEST_F(EngineBlock, OutputChannelsBeyondThePatchsAreZeroed) {
    run(64, 6);
    for (SampleIndex ch = 0; ch < 4; ++ch) {
        EXPECT_TRUE(outputIs(ch, 64, static_cast<double>(ch + 1))) << ch;
    }
    EXPECT_TRUE(outputIs(4, 64, 0.0));
    EXPECT_TRUE(outputIs(5, 64, 0.0));
    EXPECT_TRUE(outputIs(6, 64, 7.0));  // not handed to the engine at all

    // With fewer host outputs than the patch has, the count passed on shrinks to 1, so a patch may
    // write only the channels it is given.
    run(64, 1);
    EXPECT_TRUE(outputIs(0, 64, 1.0));
    EXPECT_EQ(patch->calls.back().extra, 1.0);  // the patch was given one output
}

// A block includes its start but not its end. 64 frames last 1.3333 ms, so the event at 1.3125 ms
// belongs to the first block and the one at 1.3333 ms waits. Times are passed on without rounding
// to a sample.
TEST_F(EngineBlock, EventsAtTheBlockEndBelongToTheNextBlocksFirstSample) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    const MillisecondTime end = 64 * (1000.0 / Rate);
    engine.scheduleEvent(ParameterEvent{0, end - MsPerSample, 1.0, nullptr, nullptr});
    engine.scheduleEvent(ParameterEvent{1, end, 2.0, nullptr, nullptr});
    engine.scheduleEvent(ParameterEvent{2, end + 0.001, 3.0, nullptr, nullptr});
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Parameter).size(), 1u);
    run(64);
    const auto params = patch->callsOf(Call::Parameter);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[1].time, end);  // offset 0 of the second block
    EXPECT_EQ(params[2].time, end + 0.001);
    EXPECT_EQ(engine.getCurrentTime(), 2 * end);
}

TEST_F(EngineBlock, EventsBeforeTheBlockStartAreRaisedToIt) {
    run(64);
    const MillisecondTime start = engine.getCurrentTime();
    engine.scheduleEvent(ParameterEvent{0, 0.25, 1.0, nullptr, nullptr});
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Parameter).at(0).time, start);
}

// The 512 frames last 10.67 ms and so hold all four events. Parameters 0 and 2 share 5 ms, where
// sorting by time alone would not fix their order.
TEST_F(EngineBlock, EqualTimesAreDispatchedInSchedulingOrder) {
    const double times[] = {5.0, 3.0, 5.0, 1.0};
    for (ParameterIndex i = 0; i < 4; ++i) {
        engine.scheduleEvent(ParameterEvent{i, times[i], static_cast<double>(i), nullptr, nullptr});
    }
    run(512);
    EXPECT_EQ(callsText(Call::Parameter), "param 3=3 @1, param 1=1 @3, param 0=0 @5, param 2=2 @5");
}

TEST_F(EngineBlock, MidiInputComesBeforeChannelEventsOfEqualTime) {
    channel->queue(ParameterEvent{0, 0.0, 1.0, channel.get(), nullptr});
    EventList<MidiEvent> midiIn;
    midiIn.addEvent(MidiEvent{0.0, 0, 3, {0x90, 60, 100}, nullptr});
    run(64, 4, &midiIn);
    std::vector<Call> order;
    for (const auto& c : patch->calls) {
        if (c.kind == Call::Midi || c.kind == Call::Parameter) {
            order.push_back(c);
        }
    }
    EXPECT_EQ(describe(order), "midi 0 144 @0, param 0=1 @0");
}

// 200 frames become slices of 64, 64, 64 and 8. Frame 100, at 2.0833 ms, falls in frames 64 to
// 127, so its event comes between the first and second process calls.
TEST_F(EngineBlock, AnOverlongBlockIsProcessedInSlicesNoLongerThanThePreparedMaximum) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
    // Frame 100 lies in the second slice.
    engine.scheduleEvent(ParameterEvent{0, 100 * MsPerSample, 1.0, nullptr, nullptr});
    run(200);
    EXPECT_EQ(patch->largestBlockSeen, 64u);
    std::vector<Call> order;
    for (const auto& c : patch->calls) {
        if (c.kind == Call::Process || c.kind == Call::Parameter) {
            order.push_back(c);
        }
    }
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(describe(order[0]), "process 64 @0");
    EXPECT_EQ(order[1].kind, Call::Parameter);  // due in the second slice, before its audio
    EXPECT_DOUBLE_EQ(order[1].time, 100 * MsPerSample);
    EXPECT_EQ(order[2].value, 64.0);
    EXPECT_DOUBLE_EQ(order[2].time, 64 * MsPerSample);
    EXPECT_EQ(order[3].value, 64.0);
    EXPECT_EQ(order[4].value, 8.0);
    EXPECT_DOUBLE_EQ(engine.getCurrentTime(), 200 * MsPerSample);
    for (SampleIndex ch = 0; ch < 4; ++ch) {
        EXPECT_TRUE(outputIs(ch, 200, static_cast<double>(ch + 1))) << ch;
    }
}

// Without a valid rate, frames cannot be turned into milliseconds, so time stays at 0 instead of
// becoming infinite or NaN. The scheduled events are not delivered either.
TEST_F(EngineBlock, APatchWithoutAUsableSampleRateGivesSilenceAndTimeStandsStill) {
    const double rates[] = {0.0, -48000.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        patch->sampleRate = rate;
        engine.scheduleEvent(ParameterEvent{0, 0.0, 1.0, nullptr, nullptr});
        run(64);
        EXPECT_TRUE(outputIs(0, 64, 0.0));
        EXPECT_TRUE(outputIs(3, 64, 0.0));
        EXPECT_EQ(engine.getCurrentTime(), 0.0);
        EXPECT_TRUE(patch->calls.empty());
        EXPECT_TRUE(std::isfinite(engine.getCurrentTime()));
    }
}

// The patch takes only full blocks of the prepared 512 frames, so 100 frames give silence and no
// calls. Time still advances, unlike with an unusable rate.
TEST_F(EngineBlock, AFixedVectorPatchGetsSilenceForAShortBlock) {
    patch->fixedVectorSize = true;
    engine.scheduleEvent(ParameterEvent{0, 0.0, 1.0, nullptr, nullptr});
    run(100);
    EXPECT_TRUE(outputIs(0, 100, 0.0));
    EXPECT_TRUE(patch->calls.empty());
    EXPECT_NEAR(engine.getCurrentTime(), 100 * MsPerSample, 1e-12);
}

TEST_F(EngineBlock, ASkippedBlockWritesSilenceDispatchesNothingAndKeepsTime) {
    engine.scheduleEvent(ParameterEvent{0, 0.0, 1.0, nullptr, nullptr});
    ASSERT_TRUE(engine.holdBlocks());
    run(64, 6);
    for (SampleIndex ch = 0; ch < 6; ++ch) {
        EXPECT_TRUE(outputIs(ch, 64, 0.0)) << ch;
    }
    EXPECT_TRUE(patch->calls.empty());
    EXPECT_EQ(engine.getCurrentTime(), 0.0);
    engine.releaseInsideProcess();

    // Time stood still during the skipped block, so the event is still due at 0 and arrives now.
    run(64);
    EXPECT_EQ(callsText(Call::Parameter), "param 0=1 @0");
}

// The process call is recorded before the throw, hence two recorded calls at the end. The failed
// block still counts towards time, so later events keep their place.
TEST_F(EngineBlock, AnExceptionInTheBlockGivesSilenceAndIsCounted) {
    patch->onProcess = [](RecordingPatcher&) { throw std::runtime_error("patch failed"); };
    run(64);
    EXPECT_EQ(engine.getProcessErrorCount(), 1u);
    EXPECT_TRUE(outputIs(0, 64, 0.0));
    EXPECT_TRUE(outputIs(3, 64, 0.0));
    EXPECT_NEAR(engine.getCurrentTime(), 64 * MsPerSample, 1e-12);

    patch->onProcess = nullptr;
    run(64);  // the exclusion flag was released
    EXPECT_EQ(patch->callsOf(Call::Process).size(), 2u);
    EXPECT_TRUE(outputIs(0, 64, 1.0));
}

// The throw ends the first block before the event at 0.5 ms is reached. The clock has already left
// the queue and does not fail again; the parameter event is now late and is raised to the second
// block's start, 1.33333 ms.
TEST_F(EngineBlock, AnEventWhoseHandlerThrowsIsDroppedAndTheRestComesNextBlock) {
    engine.scheduleEvent(ClockEvent{1, 0.0, 0.0, false, nullptr});
    engine.scheduleEvent(ParameterEvent{2, 0.5, 1.0, nullptr, nullptr});
    patch->onClock = [](RecordingPatcher&, MillisecondTime, ClockId) { throw std::runtime_error("bad clock"); };
    run(64);
    EXPECT_EQ(engine.getProcessErrorCount(), 1u);
    EXPECT_TRUE(patch->callsOf(Call::Parameter).empty());
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Clock).size(), 1u);
    EXPECT_EQ(callsText(Call::Parameter), "param 2=1 @1.33333");
}

TEST_F(EngineBlock, PreparationRefusesUnusableSettingsAndLeavesThePatchAlone) {
    struct Case {
        double rate;
        SampleIndex block;
    };
    // 768000 Hz and 65536 frames are the largest accepted values, as the last call shows; 768001
    // and 65537 lie just past them.
    const Case refused[] = {{0.0, 512},
                            {-1.0, 512},
                            {std::numeric_limits<double>::quiet_NaN(), 512},
                            {std::numeric_limits<double>::infinity(), 512},
                            {768001.0, 512},
                            {48000.0, 0},
                            {48000.0, 65537}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.rate << " / " << c.block);
        EXPECT_FALSE(engine.prepareToProcess(c.rate, c.block, false));
    }
    EXPECT_TRUE(patch->calls.empty());
    EXPECT_EQ(patch->getSampleRate(), Rate);
    EXPECT_TRUE(engine.prepareToProcess(768000.0, 65536, false));
}

TEST_F(EngineBlock, PreparationWaitsForARunningBlockAndGivesUpAfterTheTimeout) {
    engine.setExclusionTimeout(std::chrono::milliseconds(30));
    ASSERT_TRUE(engine.holdBlocks());
    EXPECT_FALSE(engine.prepareToProcess(44100.0, 256, false));
    EXPECT_TRUE(patch->calls.empty());
    engine.releaseInsideProcess();
    EXPECT_TRUE(engine.prepareToProcess(44100.0, 256, false));
    EXPECT_EQ(describe(patch->calls), "prepare 44100 256");
}

TEST_F(EngineBlock, SteadyStateBlocksDoNotAllocate) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 256, false));
    patch->onClock = [](RecordingPatcher& p, MillisecondTime time, ClockId id) {
        p.engine().scheduleClockEvent(&p, id, time + 2.0);  // a clock that keeps re-arming
        p.engine().notifyParameterValueChanged(0, time, false);
        p.engine().presetTouched();
    };
    engine.scheduleClockEvent(patch, 1, 0.0);
    run(256);  // warm up
    run(600);  // an over-long block sets up its slices once
    // The guard starts after the warm-up, so storage that grows only once is not counted. With 256
    // frames prepared, a 600-frame block runs as 256, 256 and 88, so whole and sliced blocks are
    // both measured.
    plumora::test::ExpectNoAllocations guard("engine blocks");
    for (int block = 0; block < 50; ++block) {
        channel->queue(ParameterEvent{1, 0.0, static_cast<double>(block), channel.get(), nullptr});
        run(block % 2 == 0 ? 256 : 600);
    }
}

} // namespace
} // namespace Patchkit::test

/*
 * Drives an engine block by block and checks when, and in which order, queued clock and parameter
 * events reach a recording patch. Many tests put a hook on the patch's clock call, so whatever the
 * hook schedules, flushes or retargets meets a dispatch pass that is already under way. After one
 * or more blocks the recorded calls are read back. Times are milliseconds: 64 samples at 48 kHz
 * last 64 / 48 = 1.333.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "runtime/List.h"

namespace Patchkit::test {
namespace {

class EngineScheduling : public EngineFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
        install();
        run(64);  // start-up done; time is one block on
        patch->calls.clear();
        channel->pushed.clear();
        start = engine.getCurrentTime();
    }
    // Time at which the next block begins, 1.3333 after SetUp. Offsets below 1.333 fall due in the
    // next 64-sample block, and the expected texts have it built in: start + 10 prints as 11.3333.
    MillisecondTime start = 0.0;
};

TEST_F(EngineScheduling, AClockReArmedForItsOwnTimeFiresOneSampleLater) {
    patch->onClock = [](RecordingPatcher& p, MillisecondTime time, ClockId id) {
        // The running call is already in the record, so the sizes seen here are 1, 2 and 3: the
        // first two re-arm the clock, the third ends the chain.
        if (p.callsOf(Call::Clock).size() < 3) {
            p.engine().scheduleClockEvent(&p, id, time);
        }
    };
    engine.scheduleClockEvent(patch, 5, start);
    run(64);
    const auto clocks = patch->callsOf(Call::Clock);
    ASSERT_EQ(clocks.size(), 3u);
    EXPECT_DOUBLE_EQ(clocks[1].time, start + MsPerSample);
    EXPECT_DOUBLE_EQ(clocks[2].time, start + 2 * MsPerSample);
}

// The one-sample shift depends on the index as well as the time: clock 2, asked for at clock 1's
// own time, keeps exactly that time.
TEST_F(EngineScheduling, AnotherClockIndexAtTheSameTimeIsNotMoved) {
    patch->onClock = [](RecordingPatcher& p, MillisecondTime time, ClockId id) {
        if (id == 1) {
            p.engine().scheduleClockEvent(&p, 2, time);
        }
    };
    engine.scheduleClockEvent(patch, 1, start);
    run(64);
    const auto clocks = patch->callsOf(Call::Clock);
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks[1].time, start);
}

TEST_F(EngineScheduling, EventsScheduledDuringDispatchJoinThisPassOrWait) {
    patch->onClock = [this](RecordingPatcher& p, MillisecondTime, ClockId id) {
        if (id == 1) {
            p.engine().scheduleClockEvent(&p, 2, start + 0.5);   // inside this block
            p.engine().scheduleClockEvent(&p, 3, start + 10.0);  // a later block
        }
    };
    engine.scheduleClockEvent(patch, 1, start);
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Clock).size(), 2u);
    // Ten milliseconds are 7.5 blocks, so clock 3 falls in the eighth block counted from start;
    // the loop runs through the ninth.
    for (int block = 0; block < 8; ++block) {
        run(64);
    }
    EXPECT_EQ(patch->callsOf(Call::Clock).back().index, 3);
}

// The last argument of scheduleParameterChange is an offset from the current time, so -5.0 asks
// for a moment already past. The event is raised to start + 0.5, the time of the clock being
// dispatched, and queued behind parameter 1.
TEST_F(EngineScheduling, AnEventScheduledBeforeTheDispatchedOneComesRightAfterIt) {
    patch->onClock = [this](RecordingPatcher& p, MillisecondTime, ClockId id) {
        if (id == 1) {
            p.engine().scheduleParameterChange(0, 9.0, -5.0);  // earlier than the clock itself
        }
    };
    engine.scheduleClockEvent(patch, 1, start + 0.5);
    engine.scheduleEvent(ParameterEvent{1, start + 0.5, 4.0, nullptr, nullptr});
    run(64);
    std::vector<Call> order;
    for (const auto& c : patch->calls) {
        if (c.kind == Call::Clock || c.kind == Call::Parameter) {
            order.push_back(c);
        }
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].kind, Call::Clock);
    EXPECT_EQ(order[1].index, 1);  // already waiting at that time
    EXPECT_EQ(order[2].index, 0);  // dispatched once, in this pass
    EXPECT_EQ(order[2].time, start + 0.5);
}

class EngineFlush : public EngineScheduling {
protected:
    // Never installed in the engine, just named as the target of a clock whose index and time
    // equal one of the patch's. A flush that ignored the target would remove it.
    RecordingPatcher other;

    void scheduleFlushScenario(bool execute) {
        // Block of 64 at 48 kHz lasts 1.333 ms: use a longer block so 12 ms lies inside it.
        patch->onClock = [execute](RecordingPatcher& p, MillisecondTime, ClockId id) {
            // Clock 6 is delivered to the same patch, so testing for 1 ties the flush to a single
            // moment, ahead of the clocks at start + 12.
            if (id == 1) {
                p.engine().flushClockEvents(&p, 5, execute);
            }
        };
        engine.scheduleClockEvent(patch, 1, start + 10.0);
        engine.scheduleClockEvent(patch, 5, start + 12.0);
        engine.scheduleClockEvent(patch, 5, start + 50.0);
        engine.scheduleClockEvent(patch, 6, start + 12.0);
        engine.scheduleClockEvent(&other, 5, start + 12.0);
    }
};

TEST_F(EngineFlush, WithoutExecuteMatchingClocksAreRemoved) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 4096, false));
    scheduleFlushScenario(false);
    run(4096);  // 85 ms: everything would be due
    EXPECT_EQ(describe(patch->callsOf(Call::Clock)),
              "clock 1=0 @11.3333, clock 6=0 @13.3333");
    EXPECT_EQ(other.callsOf(Call::Clock).size(), 1u);
}

TEST_F(EngineFlush, WithExecuteMatchingClocksAreDeliveredAtOnceInTimeOrder) {
    ASSERT_TRUE(engine.prepareToProcess(Rate, 4096, false));
    scheduleFlushScenario(true);
    run(64);  // nothing is due in the first 1.3 ms
    EXPECT_TRUE(patch->callsOf(Call::Clock).empty());
    run(4096);
    // Both clock 5 events are delivered inside clock 1's dispatch, which puts even the one for
    // 51.3333 ahead of clock 6, yet they report the times they were scheduled for.
    EXPECT_EQ(describe(patch->callsOf(Call::Clock)),
              "clock 1=0 @11.3333, clock 5=0 @13.3333, clock 5=0 @51.3333, clock 6=0 @13.3333");
}

TEST_F(EngineFlush, OutsideADispatchTheWaitingListIsFlushed) {
    engine.scheduleClockEvent(patch, 5, start + 0.5);
    engine.scheduleClockEventWithValue(patch, 7, start + 0.5, 1.0);
    engine.scheduleClockEventWithValue(patch, 7, start + 0.6, 2.0);
    engine.flushClockEvents(patch, 5, false);
    // The value is part of the match: clock 7 with 2.0 goes, clock 7 with 1.0 stays and fires at
    // 1.3333 + 0.5.
    engine.flushClockEventsWithValue(patch, 7, 2.0, false);
    run(64);
    EXPECT_EQ(describe(patch->callsOf(Call::Clock)), "clock 7=1 @1.83333");
}

TEST_F(EngineScheduling, RetargetingCopiesEventsOfTheOldTargetForLater) {
    RecordingPatcher replacement;
    patch->onClock = [&replacement, this](RecordingPatcher& p, MillisecondTime, ClockId id) {
        if (id == 1) {
            p.engine().updatePatcherEventTarget(&p, &replacement);
            p.engine().rescheduleEventTarget(&replacement);
        }
    };
    engine.scheduleClockEvent(patch, 1, start);
    engine.scheduleClockEvent(patch, 2, start + 0.5);
    run(64);
    EXPECT_EQ(patch->callsOf(Call::Clock).size(), 1u);
    EXPECT_EQ(replacement.callsOf(Call::Clock).size(), 1u);  // the rest of this block
    // Both elements were re-queued by the update and once more by the reschedule.
    run(64);
    // One call from the first block, plus clocks 1 and 2 queued twice each: 1 + 2 * 2 = 5.
    EXPECT_EQ(replacement.callsOf(Call::Clock).size(), 5u);
}

TEST_F(EngineScheduling, ScheduledParameterChangesAndBangsReachThePatchWhenDue) {
    engine.scheduleParameterChange(2, 7.0, 0.5);
    engine.scheduleParameterBang(3, 0.25);
    run(64);
    EXPECT_EQ(describe(patch->callsOf(Call::ParameterBang)), "parambang 3 0 @1.58333");
    EXPECT_EQ(describe(patch->callsOf(Call::Parameter)), "param 2=7 @1.83333");
}

TEST_F(EngineScheduling, AScheduleCallbackHearsEveryClockTime) {
    std::vector<MillisecondTime> heard;
    engine.setScheduleCallback([&heard](MillisecondTime t) { heard.push_back(t); });
    // The callback is given the absolute time during the scheduling call itself; no block has to
    // run first.
    engine.scheduleClockEvent(patch, 1, 3.0);
    engine.scheduleClockEventWithValue(patch, 1, 4.0, 1.0);
    EXPECT_EQ(heard, (std::vector<MillisecondTime>{3.0, 4.0}));
}

} // namespace
} // namespace Patchkit::test

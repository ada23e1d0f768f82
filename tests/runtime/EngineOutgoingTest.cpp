/*
 * Covers what leaves the engine: MIDI, messages, parameter changes, notices and outlet values, and
 * whether they reach the channels, the host's list or a parent patch. Much depends on when a call
 * is made, since some sends act at once during event dispatch but are put off to a block
 * otherwise. The fixture therefore runs one block first, and duringDispatch then makes calls from
 * a clock handler inside the next one.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "runtime/List.h"

namespace Patchkit::test {
namespace {

class EngineOutgoing : public EngineFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.prepareToProcess(Rate, 64, false));
        install();
        // This block uses up the start-up phase, in which preset touches give no notice. It also
        // moves time to 1.33333 ms, so that raising an earlier time to the block start becomes
        // visible.
        run(64);
        patch->calls.clear();
        channel->pushed.clear();
        channel->notifications = 0;
        start = engine.getCurrentTime();
    }

    /** Runs one block whose first event lets the patch call the engine. */
    void duringDispatch(std::function<void(EngineInterface&)> action) {
        patch->onClock = [action](RecordingPatcher& p, MillisecondTime, ClockId) { action(p.engine()); };
        engine.scheduleClockEvent(patch, 1, start);
        run(64);
        patch->onClock = nullptr;
    }
    MillisecondTime start = 0.0;
};

TEST_F(EngineOutgoing, MidiLengthFollowsTheStatusByte) {
    struct Case {
        int status;
        std::uint64_t length;
    };
    // Below 0xF0 only the high four bits decide, so 0xB0 and 0xBF both give 3. From 0xF0 up the
    // whole byte counts: 0xF1 gives 2, 0xF6 gives 1.
    const Case cases[] = {{0x80, 3}, {0x90, 3}, {0xB0, 3}, {0xBF, 3}, {0xC0, 2}, {0xC3, 2}, {0xD0, 2}, {0xDF, 2},
                          {0xE0, 3}, {0xF0, 3}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 3}, {0xF8, 1},
                          {0xFE, 1}, {0xFF, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        channel->pushed.clear();
        engine.sendMidiEvent(0, c.status, 5, 0, 0.0);
        ASSERT_EQ(channel->pushed.size(), 1u);
        EXPECT_EQ(std::get<MidiEvent>(channel->pushed[0]).length, c.length);
    }
}

TEST_F(EngineOutgoing, MidiGoesToTheHostListInsideABlockAndToEveryChannel) {
    EventList<MidiEvent> hostOut;
    patch->onClock = [](RecordingPatcher& p, MillisecondTime, ClockId) {
        p.engine().sendMidiEvent(0, 0x90, 60, 100, 0.0);  // before the block start: raised
        // 0x190 becomes 0x90 and 0x13C becomes 0x3C, which is 60. Time 5 lies past this block's
        // end at 2.66667 ms and is kept; only early times are raised.
        p.engine().sendMidiEvent(0, 0x190, 0x13C, 0, 5.0);  // only the low 8 bits count
    };
    engine.scheduleClockEvent(patch, 1, start);
    run(64, 4, nullptr, &hostOut);
    ASSERT_EQ(hostOut.size(), 2u);
    EXPECT_EQ(hostOut[0].time, start);
    EXPECT_EQ(hostOut[1].data[0], 0x90);
    EXPECT_EQ(hostOut[1].data[1], 0x3C);
    EXPECT_EQ(channel->pushedText(), "midi 144 60 100 @1.33333, midi 144 60 0 @5");

    engine.sendMidiEvent(0, 0xF8, 0, 0, 0.0);  // outside a block: channels only
    EXPECT_EQ(hostOut.size(), 2u);
    EXPECT_EQ(channel->pushed.size(), 3u);
}

TEST_F(EngineOutgoing, AMidiByteListGoesOutInGroupsOfThree) {
    // The bytes left set the length here, not the status: five bytes make a group of three and one
    // of two, although sendMidiEvent gives status 0x80 three.
    listbase<double, 0> bytes{144, 60, 100, 128, 60};
    engine.sendMidiEventList(0, bytes, 0.0);
    EXPECT_EQ(channel->pushedText(), "midi 144 60 100 @1.33333, midi 128 60 @1.33333");
    channel->pushed.clear();
    engine.sendMidiEventList(0, listbase<double, 0>{}, 0.0);
    EXPECT_TRUE(channel->pushed.empty());
    // Fractions are dropped and the low 8 bits kept: 400.7 gives 400, and 400 - 256 = 144; -1
    // gives 255. NaN has no integer value and becomes 0.
    listbase<double, 0> odd{400.7, -1.0, std::numeric_limits<double>::quiet_NaN(), 0xC0};
    engine.sendMidiEventList(1, odd, 0.0);
    EXPECT_EQ(channel->pushedText(), "midi 144 255 0 @1.33333, midi 192 @1.33333");
}

TEST_F(EngineOutgoing, DataRefUpdatesAreImmediateDuringDispatchAndDeferredOtherwise) {
    duringDispatch([](EngineInterface& e) { e.sendDataRefUpdated(1); });
    EXPECT_EQ(describe(patch->callsOf(Call::DataView)), "dataview 1 0 @1.33333");

    patch->calls.clear();
    // No dispatch is under way, so the patch is not called from here. The update is kept for the
    // next block, which starts after two blocks, at 2.66667 ms.
    engine.sendDataRefUpdated(0);
    EXPECT_TRUE(patch->callsOf(Call::DataView).empty());
    run(64);
    EXPECT_EQ(describe(patch->callsOf(Call::DataView)), "dataview 0 0 @2.66667");
}

TEST_F(EngineOutgoing, SeveralTouchesInABlockGiveOneNoticePerChannel) {
    duringDispatch([](EngineInterface& e) {
        e.presetTouched();
        e.presetTouched();
        e.presetTouched();
    });
    EXPECT_EQ(channel->pushedText(), "preset 1 @1.33333");
    EXPECT_EQ(channel->notifications, 1);
    run(64);
    EXPECT_EQ(channel->pushed.size(), 1u);  // nothing new, and no notification
    EXPECT_EQ(channel->notifications, 1);
}

// A second installation opens a new start-up phase without resetting time, so its notices carry
// 1.33333 ms. The touch falls between them and is dropped.
TEST_F(EngineOutgoing, TouchesDuringStartupGiveNoNotice) {
    install([](RecordingPatcher& p) { p.engine().scheduleClockEvent(&p, 1, p.engine().getCurrentTime()); });
    patch->onClock = [](RecordingPatcher& p, MillisecondTime, ClockId) { p.engine().presetTouched(); };
    channel->pushed.clear();
    run(64);
    EXPECT_EQ(channel->pushedText(), "begin @1.33333, end @1.33333");
}

TEST_F(EngineOutgoing, ChangesCarryTheChannelWhoseEventCausedThem) {
    auto editor = std::make_shared<RecordingChannel>();
    engine.addParameterInterface(editor);
    // The editor is both sender and receiver: it gets the change too, and the source lets a
    // channel recognise its own edit.
    editor->queue(ParameterEvent{2, 0.0, 30.0, editor.get(), nullptr});
    run(64);
    ASSERT_EQ(channel->changes.size(), 1u);
    EXPECT_EQ(channel->changes[0].cause.source, editor.get());
    EXPECT_EQ(channel->changes[0].index, 2u);
    EXPECT_EQ(channel->changes[0].value, 30.0);
    ASSERT_EQ(editor->changes.size(), 1u);

    // Reported with ignoreValue, or outside a parameter event, a change carries no source.
    duringDispatch([](EngineInterface& e) { e.notifyParameterValueChanged(3, 1.0, false); });
    patch->reportWithIgnoreValue = true;
    editor->queue(ParameterEvent{2, 0.0, 40.0, editor.get(), nullptr});
    run(64);
    // The editor's first event, the clock handler and the editor's second event give one change
    // each; only the first carries a source.
    ASSERT_EQ(channel->changes.size(), 3u);
    EXPECT_EQ(channel->changes[1].cause.source, nullptr);
    EXPECT_EQ(channel->changes[2].cause.source, nullptr);
}

TEST_F(EngineOutgoing, TransportAndTempoGoToTheChannelsNotThePatch) {
    duringDispatch([](EngineInterface& e) {
        e.sendTempoEvent(120.0);
        e.sendTransportEvent(TransportState::Running);
        e.sendBeatTimeEvent(4.0);
        e.sendTimeSignatureEvent(3, 4);
    });
    EXPECT_EQ(channel->pushedText(), "tempo 120 @1.33333, event 10 @1.33333, event 11 @1.33333, event 12 @1.33333");
    EXPECT_TRUE(patch->callsOf(Call::Tempo).empty());
    EXPECT_EQ(channel->notifications, 1);
}

TEST_F(EngineOutgoing, MessagesGoOutWithTheCallersTimeAndEachChannelGetsItsOwnList) {
    auto second = std::make_shared<RecordingChannel>();
    engine.addParameterInterface(second);
    run(64);
    listbase<double, 0> payload{1.0, 2.0, 3.0};
    engine.sendListMessage(7, 8, payload, 0.5);
    engine.sendNumMessage(7, 8, 2.5, 0.5);
    engine.sendBangMessage(7, 8, 0.5);
    ASSERT_EQ(channel->pushed.size(), 3u);
    ASSERT_EQ(second->pushed.size(), 3u);
    const auto& mine = std::get<MessageEvent>(channel->pushed[0]);
    const auto& theirs = std::get<MessageEvent>(second->pushed[0]);
    // The engine already stands at 2.66667 ms, yet 0.5 comes through unchanged: message times are
    // not raised as MIDI times are.
    EXPECT_EQ(mine.time, 0.5);
    ASSERT_NE(mine.listValue, nullptr);
    EXPECT_NE(mine.listValue, theirs.listValue);
    EXPECT_EQ(mine.listValue->length(), 3u);
    EXPECT_EQ((*mine.listValue)[2], 3.0);
    EXPECT_EQ(std::get<MessageEvent>(channel->pushed[1]).numValue, 2.5);
    EXPECT_EQ(std::get<MessageEvent>(channel->pushed[2]).type, MessageEvent::Bang);
}

TEST_F(EngineOutgoing, AnOutletValueReachesTheParentNowOrAtTheSameOffsetNextBlock) {
    RecordingPatcher child;
    child.setEngineAndPatcher(&engine, patch);
    duringDispatch([&child](EngineInterface& e) { e.sendOutlet(&child, 2, 0.5, 10); });
    EXPECT_EQ(describe(patch->callsOf(Call::OutletNow)), "outletnow 2 0.5 @0");

    patch->onProcess = [&child](RecordingPatcher& p) {
        if (p.callsOf(Call::Process).size() == 1) {
            p.engine().sendOutlet(&child, 3, 0.25, 10);
        }
    };
    // The handler sends only while exactly one process call is on record, so the list must be
    // empty before the two runs.
    patch->calls.clear();
    const MillisecondTime blockStart = engine.getCurrentTime();
    run(64);
    run(64);
    const auto outlets = patch->callsOf(Call::Outlet);
    ASSERT_EQ(outlets.size(), 1u);
    // The value is sent while audio is being processed, too late for this block's events, so it
    // arrives at the same offset in the next: 64 + 10 = 74 frames after the first block's start.
    EXPECT_NEAR(outlets[0].time, blockStart + 74 * MsPerSample, 1e-12);

    RecordingPatcher orphan;  // no parent: nothing to send to
    engine.sendOutlet(&orphan, 0, 1.0, 0);
}

} // namespace
} // namespace Patchkit::test

/*
 * Checks how PatcherEventSender turns an event variant into a handler call on a target. The
 * fixture's RecordingPatcher is passed for both of the sender's target arguments and records what
 * it receives; deliver clears that record, sends one event and returns the record as text. An
 * expected string therefore checks the handler, its arguments and the corrected time at once, and
 * an empty one means that no handler ran.
 */
#include "runtime/PatcherEventSender.h"

#include <gtest/gtest.h>

#include "RecordingTarget.h"
#include "runtime/List.h"

namespace Patchkit {
namespace {

using test::Call;
using test::RecordingPatcher;

struct DispatchCase {
    const char* name;
    EventVariant event;
    const char* expected;  // the recorded calls, empty when nothing is called
};

class PatcherEventSenderTest : public ::testing::Test {
protected:
    // Declared before the sender, which holds its address, so it is constructed first and
    // destroyed last.
    RecordingPatcher patch;
    // The block starts at 10 ms: earlier times are raised to it.
    PatcherEventSender sender{&patch, &patch, 10.0};

    std::string deliver(const EventVariant& event) {
        // Clearing first keeps the calls of an earlier table row out of this result.
        patch.calls.clear();
        sender.sendEvent(event);
        return test::describe(patch.calls);
    }
};

TEST_F(PatcherEventSenderTest, DispatchesEachKindToItsHandler) {
    // Times on both sides of the block start are covered: 12.5 stays as it is, while 2.0 comes out
    // as 10. The two data ref rows differ only in their third field, and just the one holding 1
    // reaches a handler. The MIDI status byte 0x90 is printed in decimal as 144.
    const DispatchCase cases[] = {
        {"empty", EmptyEvent{}, ""},
        {"clock", ClockEvent{3, 12.5, 0.75, true, nullptr}, "clock 3=0.75 @12.5"},
        {"clock in the past", ClockEvent{3, 2.0, 0.0, false, nullptr}, "clock 3=0 @10"},
        {"data view update", DataRefEvent{4, 11.0, 1, nullptr}, "dataview 4 0 @11"},
        {"data ref of another type", DataRefEvent{4, 11.0, 0, nullptr}, ""},
        {"midi", MidiEvent{11.0, 0, 3, {0x90, 60, 100}, nullptr}, "midi 0 144 @11"},
        {"outlet", OutletEvent{11.0, nullptr, 2, 0.5, nullptr}, "outlet 2 0.5 @11"},
        {"parameter", ParameterEvent{1, 12.5, 0.25, nullptr, nullptr}, "param 1=0.25 @12.5"},
        {"parameter in the past", ParameterEvent{1, 2.0, 0.25, nullptr, nullptr}, "param 1=0.25 @10"},
        {"universal", UniversalEvent{11.0, nullptr}, ""},
        {"number message", MessageEvent(5, 6, 11.0, 2.5), "num 5 2.5 @11"},
        {"bang message", MessageEvent(5, 6, 1.0), "bang 5 0 @10"},
        {"preset", PresetEvent(11.0, PresetEvent::Set), ""},
        {"tempo", TempoEvent{11.0, 120.0}, "tempo 0 120 @11"},
        {"transport", TransportEvent{11.0, TransportState::Running}, "transport 1 0 @11"},
        {"beat time", BeatTimeEvent{11.0, 4.5}, "beattime 0 4.5 @11"},
        {"time signature", TimeSignatureEvent{11.0, 3, 4}, "timesig 3 4 @11"},
        {"start-up", StartupEvent{11.0, StartupEvent::End}, ""},
        {"parameter bang", ParameterBangEvent{7, 3.0, nullptr}, "parambang 7 0 @10"},
        {"bars beats units", BBUEvent{11.0, 2.0, 3.0, 0.0}, "bbu 2 3 @11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deliver(c.event), c.expected);
    }
}

TEST_F(PatcherEventSenderTest, AListMessageLendsTheSharedListForTheCall) {
    auto list = std::make_shared<listbase<double, 0>>(listbase<double, 0>{1.0, 2.0});
    const listbase<double, 0>* seen = nullptr;
    {
        EventVariant event = MessageEvent(5, 6, 11.0, list);
        list.reset();  // the event is now the only owner
        patch.calls.clear();
        sender.sendEvent(event);
        ASSERT_EQ(patch.calls.size(), 1u);
        EXPECT_EQ(describe(patch.calls[0]), "list 5 0 @11");
        // The recorded address is compared inside this block, while the event still owns the list;
        // after it the pointer would dangle.
        seen = static_cast<const listbase<double, 0>*>(patch.calls[0].target);
        EXPECT_EQ(seen, std::get<MessageEvent>(event).listValue.get());  // by reference, not a copy
    }
    // The typed null pointer selects the list constructor. Such a message must produce no call at
    // all, as there is no list to lend.
    const MessageEvent noList(5, 6, 11.0, MessageEvent::ListPtr{});
    patch.calls.clear();
    sender.sendEvent(noList);
    EXPECT_TRUE(patch.calls.empty());
}

TEST_F(PatcherEventSenderTest, AnEventWithItsOwnTargetGoesThere) {
    RecordingPatcher other;
    // The sender has targets of its own here, so the empty record in patch proves that the event's
    // target takes precedence and the call isn't made twice.
    sender.sendEvent(ClockEvent{1, 10.0, 0.0, false, &other});
    sender.sendEvent(ParameterEvent{2, 10.0, 1.0, nullptr, &other});
    EXPECT_TRUE(patch.calls.empty());
    EXPECT_EQ(other.calls.size(), 2u);
}

TEST_F(PatcherEventSenderTest, WithoutAnyTargetClockAndMidiAreDropped) {
    const PatcherEventSender targetless{nullptr, nullptr, 0.0};
    targetless.sendEvent(ClockEvent{1, 1.0, 0.0, false, nullptr});
    targetless.sendEvent(MidiEvent{1.0, 0, 1, {0xF8, 0, 0}, nullptr});
    // Nothing can be observed without a target; the test passes when both calls return without
    // using a null pointer.
    SUCCEED();
}

TEST_F(PatcherEventSenderTest, CorrectTimeRaisesToTheBlockStart) {
    // Below, at and above the block start: the result is the larger of the two times.
    EXPECT_EQ(sender.correctTime(2.0), 10.0);
    EXPECT_EQ(sender.correctTime(10.0), 10.0);
    EXPECT_EQ(sender.correctTime(12.5), 12.5);
}

} // namespace
} // namespace Patchkit

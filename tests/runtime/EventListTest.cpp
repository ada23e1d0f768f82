/*
 * Checks that an event list stays sorted by time with ties in insertion order, and that the event
 * types stored in it copy and move without losing or leaking payload. The list tests add events
 * out of order and read back a tag from each; the others pin the variant's layout and the state
 * left behind by a move or a copy.
 */
#include "runtime/EventList.h"

#include <gtest/gtest.h>

#include <vector>

namespace Patchkit {
namespace {

ParameterEvent parameterAt(MillisecondTime time, ParameterIndex index) {
    return ParameterEvent{index, time, 0.0, nullptr, nullptr};
}

std::vector<ParameterIndex> indices(const EventList<EventVariant>& list) {
    std::vector<ParameterIndex> out;
    for (const auto& e : list) {
        // Throws std::bad_variant_access for another kind of event, so it suits lists built from
        // parameterAt alone.
        out.push_back(std::get<ParameterEvent>(e).index);
    }
    return out;
}

TEST(EventList, EqualTimesKeepTheOrderTheyWereAdded) {
    EventList<EventVariant> list;
    list.addEvent(parameterAt(5.0, 0));
    list.addEvent(parameterAt(3.0, 1));
    list.addEvent(parameterAt(5.0, 2));
    list.addEvent(parameterAt(1.0, 3));
    // Sorted by time this is 1.0, 3.0, 5.0, 5.0; the two events at 5.0 stay in the order 0, 2
    // because 0 was added first.
    EXPECT_EQ(indices(list), (std::vector<ParameterIndex>{3, 1, 0, 2}));

    const EventList<EventVariant> copy = list;
    EXPECT_EQ(indices(copy), indices(list));
}

TEST(EventList, ReservesRoomForAFirstBlockWithoutGrowing) {
    EventList<EventVariant> list;
    EXPECT_GE(list.capacity(), 1024u);
}

TEST(EventList, TimeOfEachKindIsItsTimeField) {
    EventList<EventVariant> list;
    list.addEvent(ClockEvent{7, 4.0, 0.0, false, nullptr});
    list.addEvent(MessageEvent(1, 2, 2.0, 0.5));
    // Gives no time of its own; eventTime reports 0.0 for it, which sorts it to the front although
    // it is added third.
    list.addEvent(EmptyEvent{});
    list.addEvent(StartupEvent{3.0, StartupEvent::Begin});
    list.addEvent(ParameterBangEvent{9, 1.0, nullptr});
    std::vector<double> times;
    for (const auto& e : list) {
        times.push_back(eventTime(e));
    }
    EXPECT_EQ(times, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));
}

// The second data byte serves as the tag: added as 1, 2, 3 at times 2.0, 1.0, 2.0, the events read
// back as 2, 1, 3.
TEST(EventList, OrdersMidiEventsByTime) {
    EventList<MidiEvent> list;
    list.addEvent(MidiEvent{2.0, 0, 3, {0x90, 1, 1}, nullptr});
    list.addEvent(MidiEvent{1.0, 0, 3, {0x90, 2, 1}, nullptr});
    list.addEvent(MidiEvent{2.0, 0, 3, {0x90, 3, 1}, nullptr});
    EXPECT_EQ(list[0].data[1], 2);
    EXPECT_EQ(list[1].data[1], 1);
    EXPECT_EQ(list[2].data[1], 3);
}

// Pins the position of each alternative. Inserting a type anywhere but at the end shifts the ones
// after it, which changes the meaning of any stored or compared index.
TEST(EventVariant, AlternativesComeInTheirFixedOrder) {
    EXPECT_EQ(eventIndex<EmptyEvent>, 0u);
    EXPECT_EQ(eventIndex<ClockEvent>, 1u);
    EXPECT_EQ(eventIndex<DataRefEvent>, 2u);
    EXPECT_EQ(eventIndex<MidiEvent>, 3u);
    EXPECT_EQ(eventIndex<OutletEvent>, 4u);
    EXPECT_EQ(eventIndex<ParameterEvent>, 5u);
    EXPECT_EQ(eventIndex<UniversalEvent>, 6u);
    EXPECT_EQ(eventIndex<MessageEvent>, 7u);
    EXPECT_EQ(eventIndex<PresetEvent>, 8u);
    EXPECT_EQ(eventIndex<TempoEvent>, 9u);
    EXPECT_EQ(eventIndex<TransportEvent>, 10u);
    EXPECT_EQ(eventIndex<BeatTimeEvent>, 11u);
    EXPECT_EQ(eventIndex<TimeSignatureEvent>, 12u);
    EXPECT_EQ(eventIndex<StartupEvent>, 13u);
    EXPECT_EQ(eventIndex<ParameterBangEvent>, 14u);
    EXPECT_EQ(eventIndex<BBUEvent>, 15u);
    EXPECT_EQ(std::variant_size_v<EventVariant>, 16u);
}

TEST(PresetEvent, MoveLeavesTheSourceWithoutKindTreeOrCallback) {
    int calls = 0;
    PresetEvent source(2.0, PresetEvent::Get, nullptr, [&calls](std::shared_ptr<PatcherState>) { ++calls; });
    PresetEvent moved(std::move(source));
    EXPECT_EQ(source.type, PresetEvent::Invalid);
    EXPECT_EQ(static_cast<int>(source.type), -1);
    // The standard leaves a moved-from std::function in an unspecified state, so an empty callback
    // here means that the move clears it explicitly.
    EXPECT_FALSE(source.callback);
    EXPECT_EQ(moved.type, PresetEvent::Get);
    moved.callback(nullptr);
    EXPECT_EQ(calls, 1);

    PresetEvent assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.type, PresetEvent::Invalid);
    EXPECT_EQ(assigned.type, PresetEvent::Get);
    EXPECT_EQ(assigned.time, 2.0);

    const PresetEvent copy = assigned;  // a copy keeps its source intact
    EXPECT_EQ(assigned.type, PresetEvent::Get);
    EXPECT_TRUE(copy.callback);
}

TEST(MessageEvent, CopyCarriesOnlyThePayloadItsTypeUses) {
    MessageEvent number(1, 2, 3.0, 0.25);
    number.listValue = std::shared_ptr<listbase<double, 0>>(nullptr);
    const MessageEvent numberCopy = number;
    EXPECT_EQ(numberCopy.numValue, 0.25);
    EXPECT_EQ(numberCopy.listValue, nullptr);

    // Built without a value, the message is a Bang. The copy goes by that type, so the 9.0 stays
    // behind and the copy has 0.0.
    MessageEvent bang(1, 2, 3.0);
    bang.numValue = 9.0;  // stale payload a bang must not carry on
    const MessageEvent bangCopy = bang;
    EXPECT_EQ(bangCopy.type, MessageEvent::Bang);
    EXPECT_EQ(bangCopy.numValue, 0.0);
}

TEST(EventVariant, CopiesNeverLeaveAVariantWithoutAnEvent) {
    EventVariant held = ClockEvent{};
    // Replacing one alternative by another destroys the old one first. If building the new one
    // then threw, the variant would hold nothing; the nothrow moves checked below rule that out,
    // since a copy that may throw can be made aside and moved in.
    held = PresetEvent(1.0, PresetEvent::Touched);
    EXPECT_FALSE(held.valueless_by_exception());
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<PresetEvent>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<MessageEvent>);
    EXPECT_TRUE(std::is_nothrow_copy_constructible_v<MessageEvent>);
}

} // namespace
} // namespace Patchkit

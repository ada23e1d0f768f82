/*
 * Hands a test's queued events over to the engine's list and turns the events the engine pushed
 * back into text that tests can compare.
 */
#include "RecordingChannel.h"

#include <sstream>

namespace Patchkit::test {

RecordingChannel::RecordingChannel() {
    // Up to these sizes a push_back does not reallocate; beyond them it would allocate in the
    // middle of a block.
    incoming.reserve(1024);
    pushed.reserve(4096);
    changes.reserve(4096);
}

void RecordingChannel::drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime time) {
    for (auto& event : incoming) {
        // An event whose time has passed is moved up to the given time: with 5 as that time, an
        // event at 0 becomes one at 5 and an event at 7 keeps its time.
        if (eventTime(event) < time) {
            setEventTime(event, time);
        }
        list.addEvent(std::move(event));
    }
    // The events were moved from, so only empty shells are dropped; the reserved capacity stays.
    incoming.clear();
}

std::string describe(const EventVariant& event) {
    std::ostringstream out;
    std::visit(
        [&out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, StartupEvent>) {
                out << (e.type == StartupEvent::Begin ? "begin" : "end");
            } else if constexpr (std::is_same_v<E, ParameterEvent>) {
                out << "param " << e.index << "=" << e.value;
            } else if constexpr (std::is_same_v<E, PresetEvent>) {
                out << "preset " << static_cast<int>(e.type);
            } else if constexpr (std::is_same_v<E, MidiEvent>) {
                out << "midi";
                for (std::uint64_t k = 0; k < e.length; ++k) {
                    out << " " << static_cast<int>(e.data[k]);
                }
            } else if constexpr (std::is_same_v<E, TempoEvent>) {
                out << "tempo " << e.tempo;
            } else if constexpr (std::is_same_v<E, MessageEvent>) {
                out << "message " << e.tag << " type " << static_cast<int>(e.type);
            } else {
                // Event types without a text of their own show their index, so they still appear
                // in the comparison.
                out << "event " << eventIndex<E>;
            }
        },
        event);
    out << " @" << eventTime(event);
    return out.str();
}

std::string RecordingChannel::pushedText() const {
    std::string text;
    for (const auto& event : pushed) {
        if (!text.empty()) {
            text += ", ";
        }
        text += describe(event);
    }
    return text;
}

} // namespace Patchkit::test

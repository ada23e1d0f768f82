#pragma once
// One scheduled event: a variant over the sixteen event records, in a fixed index order that
// clients may rely on. Looking into a variant that holds no event throws std::bad_variant_access.

#include <cstddef>
#include <type_traits>
#include <variant>

#include "runtime/EventTarget.h"
#include "runtime/Events.h"

namespace Patchkit {

using EventVariant = std::variant<EmptyEvent, ClockEvent, DataRefEvent, MidiEvent, OutletEvent, ParameterEvent,
                                  UniversalEvent, MessageEvent, PresetEvent, TempoEvent, TransportEvent,
                                  BeatTimeEvent, TimeSignatureEvent, StartupEvent, ParameterBangEvent, BBUEvent>;

namespace detail {
template <typename T, typename V>
struct VariantIndex;

template <typename T, typename... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
            if (matches[i]) {
                return i;
            }
        }
        return sizeof...(Ts);
    }();
};

template <typename E>
concept TimedEvent = requires(const E& e) { e.time; };
template <typename E>
concept TargetedEvent = requires(const E& e) { e.target; };
} // namespace detail

/** The variant index of an event record, for switching on EventVariant::index(). */
template <typename E>
inline constexpr std::size_t eventIndex = detail::VariantIndex<E, EventVariant>::value;

/** The record's time; an empty event reads as 0. */
template <typename E>
MillisecondTime eventTime(const E& event) {
    if constexpr (detail::TimedEvent<E>) {
        return event.time;
    } else {
        return 0.0;
    }
}

inline MillisecondTime eventTime(const EventVariant& event) {
    return std::visit([](const auto& e) { return eventTime(e); }, event);
}

/** Sets the time of a record that has one. */
inline void setEventTime(EventVariant& event, MillisecondTime time) {
    std::visit(
        [time](auto& e) {
            if constexpr (detail::TimedEvent<std::decay_t<decltype(e)>>) {
                e.time = time;
            }
        },
        event);
}

/** The object inside the patch the event names, null when it is for the patch itself or its
    kind carries no target. */
inline const EventTarget* eventTarget(const EventVariant& event) {
    return std::visit(
        [](const auto& e) -> const EventTarget* {
            if constexpr (detail::TargetedEvent<std::decay_t<decltype(e)>>) {
                return e.target;
            } else {
                return nullptr;
            }
        },
        event);
}

} // namespace Patchkit

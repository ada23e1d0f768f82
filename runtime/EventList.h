#pragma once
// A time-ordered list of events. A new event goes after every event of equal time, so events
// of equal time come out in the order they were added. Events are held by value: adding one
// allocates nothing while the reserved room lasts.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "runtime/EventVariant.h"

namespace Patchkit {

template <typename T>
class EventList {
public:
    /** Room for the first block after an installation (about 180 events) with margin. */
    static constexpr std::size_t DefaultCapacity = 1024;

    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    EventList() { events.reserve(DefaultCapacity); }

    /** Inserts after the events of equal or earlier time; returns the position it went to. */
    std::size_t addEvent(T event) {
        const auto at = upperBound(eventTime(event));
        const auto index = static_cast<std::size_t>(at - events.begin());
        events.insert(at, std::move(event));
        return index;
    }

    /** The first position whose event is later than time. */
    iterator upperBound(MillisecondTime time) {
        return std::upper_bound(events.begin(), events.end(), time,
                                [](MillisecondTime t, const T& e) { return t < eventTime(e); });
    }

    std::size_t size() const noexcept { return events.size(); }
    bool empty() const noexcept { return events.empty(); }
    std::size_t capacity() const noexcept { return events.capacity(); }
    void reserve(std::size_t n) { events.reserve(n); }
    void clear() noexcept { events.clear(); }

    T& operator[](std::size_t i) { return events[i]; }
    const T& operator[](std::size_t i) const { return events[i]; }

    iterator begin() noexcept { return events.begin(); }
    iterator end() noexcept { return events.end(); }
    const_iterator begin() const noexcept { return events.begin(); }
    const_iterator end() const noexcept { return events.end(); }

    iterator erase(const_iterator first, const_iterator last) { return events.erase(first, last); }
    iterator erase(const_iterator at) { return events.erase(at); }

    /** Inserts a run of events that all precede the list's own, keeping their order. */
    template <typename It>
    void prependInOrder(It first, It last) {
        events.insert(events.begin(), std::make_move_iterator(first), std::make_move_iterator(last));
    }

private:
    std::vector<T> events;
};

} // namespace Patchkit

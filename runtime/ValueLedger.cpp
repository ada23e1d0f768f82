/*
 * Passes parameter values between client threads and the block thread through a table of versioned
 * entries. Sets and restores write the clients' row under the mutex, record writes the block's row
 * without it, and reads compare the numbers of both. A reset fills a whole new table before
 * publishing it, and the old ones stay in tables for readers still using them.
 */
#include "runtime/ValueLedger.h"

#include <cmath>

namespace Patchkit {

void ValueLedger::Copy::write(const Entry& entry) noexcept {
    const std::uint64_t v = version.load(std::memory_order_relaxed);
    // An odd version marks a write in progress: 4 becomes 5, then 6 once the fields are stored.
    // The release fence pairs with the acquire fence in tryRead, so a reader that saw any new
    // field also finds the version changed.
    version.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    value.store(entry.value, std::memory_order_relaxed);
    number.store(entry.number, std::memory_order_relaxed);
    source.store(entry.source, std::memory_order_relaxed);
    restored.store(entry.restored, std::memory_order_relaxed);
    version.store(v + 2, std::memory_order_release);
}

bool ValueLedger::Copy::tryRead(Entry& entry) const noexcept {
    const std::uint64_t before = version.load(std::memory_order_acquire);
    if ((before & 1U) != 0) {
        return false;
    }
    // Collected in a local, so the caller's entry stays untouched when the version check fails.
    Entry copy;
    copy.value = value.load(std::memory_order_relaxed);
    copy.number = number.load(std::memory_order_relaxed);
    copy.source = source.load(std::memory_order_relaxed);
    copy.restored = restored.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (version.load(std::memory_order_relaxed) != before) {
        return false;
    }
    entry = copy;
    return true;
}

void ValueLedger::Slot::write(const Entry& entry) noexcept {
    // Into the copy readers are not pointed at, then point them at it.
    const unsigned next = 1U - current.load(std::memory_order_relaxed);
    copies[next].write(entry);
    // The release store pairs with the acquire load in read: whoever follows the new index finds
    // the finished copy.
    current.store(next, std::memory_order_release);
}

ValueLedger::Entry ValueLedger::Slot::read() const noexcept {
    Entry entry;
    // Fails only when the writer finished a write and began the next meanwhile: it is moving.
    while (!copies[current.load(std::memory_order_acquire)].tryRead(entry)) {
    }
    return entry;
}

ValueLedger::ValueLedger() {
    tables.push_back(std::make_unique<Table>(0));
    table.store(tables.back().get());
}

ValueLedger::~ValueLedger() = default;

void ValueLedger::reset(const double* values, std::size_t count) {
    const std::lock_guard turn(clientTurn);
    auto fresh = std::make_unique<Table>(count);
    const Entry start{0.0, takeNumber(), nullptr, false};
    for (std::size_t i = 0; i < count; ++i) {
        Entry entry = start;
        entry.value = values[i];
        fresh->clients[i].write(entry);
        fresh->block[i].write(entry);
        // Makes record drop actions numbered before this reset: with 8 stored here, a late 7 is
        // ignored.
        fresh->blockNumbers[i] = entry.number;
    }
    tables.push_back(std::move(fresh));
    table.store(tables.back().get(), std::memory_order_release);
}

std::size_t ValueLedger::size() const noexcept {
    return table.load(std::memory_order_acquire)->count;
}

std::uint64_t ValueLedger::set(std::size_t index, double value, ParameterEventInterface* source) {
    const std::lock_guard turn(clientTurn);
    // reset takes the same mutex, so the table cannot be replaced before this write lands in it.
    Table& t = *table.load(std::memory_order_acquire);
    if (index >= t.count) {
        return 0;
    }
    // Numbered inside the turn, so the row's numbers only ever grow.
    const std::uint64_t number = takeNumber();
    t.clients[index].write(Entry{value, number, source, false});
    return number;
}

std::uint64_t ValueLedger::restore(const double* values, std::size_t count) {
    const std::lock_guard turn(clientTurn);
    Table& t = *table.load(std::memory_order_acquire);
    // Surplus values are ignored, and parameters beyond a shorter list keep their entries.
    const std::size_t n = std::min(count, t.count);
    const std::uint64_t number = takeNumber();
    bool named = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(values[i])) {
            t.clients[i].write(Entry{values[i], number, nullptr, true});
            named = true;
        }
    }
    return named ? number : 0;
}

void ValueLedger::record(std::size_t index, double value, std::uint64_t number, ParameterEventInterface* source) noexcept {
    Table& t = *table.load(std::memory_order_acquire);
    // An equal number passes, so the result of the same action can be recorded again: after 7,
    // another 7 replaces the entry and 6 is dropped.
    if (index >= t.count || number < t.blockNumbers[index]) {
        return;
    }
    t.blockNumbers[index] = number;
    t.block[index].write(Entry{value, number, source, false});
}

ValueLedger::Entry ValueLedger::read(std::size_t index) const noexcept {
    const Table& t = *table.load(std::memory_order_acquire);
    if (index >= t.count) {
        return {};
    }
    const Entry client = t.clients[index].read();
    const Entry block = t.block[index].read();
    return newer(client, block);
}

void ValueLedger::readValues(std::vector<double>& values) const {
    const Table& t = *table.load(std::memory_order_acquire);
    values.resize(t.count);
    // Each value is read whole, but writers may go on during the loop, so the list need not show
    // one single moment.
    for (std::size_t i = 0; i < t.count; ++i) {
        values[i] = newer(t.clients[i].read(), t.block[i].read()).value;
    }
}

bool ValueLedger::readForBlock(std::size_t index, Entry& entry) const noexcept {
    const Table& t = *table.load(std::memory_order_acquire);
    if (index >= t.count) {
        return false;
    }
    entry = newer(t.clients[index].read(), t.block[index].read());
    return true;
}

} // namespace Patchkit

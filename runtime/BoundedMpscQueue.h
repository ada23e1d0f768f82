#pragma once
// A bounded queue that any number of threads push into without locking or allocating, and that
// one consumer at a time drains (consumers serialise themselves, e.g. under a mutex). Each slot
// carries a sequence number (Vyukov's bounded queue): a producer claims a position with one
// compare-and-exchange, fills the slot in place and publishes it; the consumer takes slots in
// claim order, so it waits behind a producer that has claimed but not yet published.

#include <atomic>
#include <cstddef>
#include <memory>

namespace Orvale {

template <typename T>
class BoundedMpscQueue {
public:
    /** Allocates every slot now; capacity is rounded up to a power of two (at least 2). */
    explicit BoundedMpscQueue(std::size_t capacity)
        : slotCount(roundUpToPowerOfTwo(capacity)), mask(slotCount - 1), slots(new Slot[slotCount]) {
        for (std::size_t i = 0; i < slotCount; ++i)
            slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    BoundedMpscQueue(const BoundedMpscQueue&) = delete;
    BoundedMpscQueue& operator=(const BoundedMpscQueue&) = delete;

    std::size_t capacity() const noexcept { return slotCount; }

    /**
        Claims a slot and calls fill(T&) on it in place; false, without calling fill, when the
        queue is full. Lock-free and allocation-free as long as fill is.
    */
    template <typename Fill>
    bool tryPush(Fill&& fill) noexcept {
        std::size_t position = pushPosition.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[position & mask];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
            if (lag == 0) {
                if (pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    fill(slot.value);
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                position = pushPosition.load(std::memory_order_relaxed);
            }
        }
    }

    /**
        Calls consume(T&) on the oldest published slot and frees it; false when there is none.
        Only one thread may pop at a time.
    */
    template <typename Consume>
    bool tryPop(Consume&& consume) {
        const std::size_t position = popPosition.load(std::memory_order_relaxed);
        Slot& slot = slots[position & mask];
        if (slot.sequence.load(std::memory_order_acquire) != position + 1)
            return false;
        consume(slot.value);
        popPosition.store(position + 1, std::memory_order_relaxed);
        slot.sequence.store(position + slotCount, std::memory_order_release);
        return true;
    }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    static std::size_t roundUpToPowerOfTwo(std::size_t n) noexcept {
        std::size_t size = 2;
        while (size < n)
            size <<= 1;
        return size;
    }

    const std::size_t slotCount;
    const std::size_t mask;
    std::unique_ptr<Slot[]> slots;
    alignas(64) std::atomic<std::size_t> pushPosition{0};
    alignas(64) std::atomic<std::size_t> popPosition{0};
};

} // namespace Orvale

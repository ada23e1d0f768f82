#pragma once
// Patchkit::listbase: the list-of-numbers value of the patch. Every list message, every list a
// patch object holds and every list that travels through the engine is one.
//
// A growable list (N = 0) is a value: copying copies the numbers. Its storage grows in steps of
// eight elements, zero-filled, and never shrinks, so lists rebuilt every block stop allocating
// once they have reached their working size. A fixed list (N > 0) keeps up to N values inside
// the object and is built from literal values without allocating; it is assigned to growable
// lists.
//
// A read or write past the end never fails: it goes to a scratch cell that reads 0, and the
// first such access in the process prints "list index out of range" on standard output.
// Thread use: one thread at a time per list; the report flag is process-wide and atomic.

#include "runtime/Platform.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace Patchkit {

template <typename T = double, std::size_t N = 0>
class listbase;

namespace detail {
inline constexpr const char* listIndexError = "list index out of range";
inline constexpr const char* listShiftError = "cannot shift out of empty list";

// What an access past the end gets: the list's scratch cell, reset to 0.
template <typename T>
T& outOfRangeCell(T& cell) noexcept {
    cell = T{};
    Platform::reportIndexErrorOnce(listIndexError);
    return cell;
}
} // namespace detail

/** Fixed list of at most N literal values held inside the object; never allocates. */
template <typename T, std::size_t N>
class listbase {
    static_assert(N > 0, "growable lists are listbase<T, 0>");

public:
    listbase() noexcept = default;

    template <typename... V>
        requires(sizeof...(V) >= 1 && sizeof...(V) <= N && (std::is_convertible_v<V, T> && ...))
    listbase(V... values) noexcept : count(sizeof...(V)), items{static_cast<T>(values)...} {}

    std::size_t length() const noexcept { return count; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    T& operator[](std::size_t i) noexcept {
        if (i < count) [[likely]]
            return items[i];
        return outOfRange();
    }
    const T& operator[](std::size_t i) const noexcept {
        if (i < count) [[likely]]
            return items[i];
        return outOfRange();
    }

    const T* data() const noexcept { return items; }
    const T* begin() const noexcept { return items; }
    const T* end() const noexcept { return items + count; }

private:
    T& outOfRange() const noexcept { return detail::outOfRangeCell(cell); }

    std::size_t count = 0;
    T items[N]{};
    mutable T cell{};
};

/** Growable list. Allocates only when it must grow: on push, assignment, copy and concat. */
template <typename T>
class listbase<T, 0> {
public:
    listbase() noexcept = default;
    listbase(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
    template <std::size_t M>
    listbase(const listbase<T, M>& fixed) {
        assign(fixed.data(), fixed.size());
    }

    /** Storage of (length & ~7) + 8 elements, none for an empty source. */
    listbase(const listbase& other) { assign(other.values, other.count); }

    /** Takes the other list's storage over; the other list is left empty without storage. */
    listbase(listbase&& other) noexcept
        : count(other.count), values(other.values), allocated(other.allocated) {
        other.count = 0;
        other.values = nullptr;
        other.allocated = 0;
    }

    ~listbase() { delete[] values; }

    // No move assignment on purpose: assignment always copies into the existing storage, so a
    // list member that is reassigned every block keeps its capacity and stops allocating.
    listbase& operator=(const listbase& other) {
        if (&other != this)
            assign(other.values, other.count);
        return *this;
    }
    template <std::size_t M>
    listbase& operator=(const listbase<T, M>& fixed) {
        assign(fixed.data(), fixed.size());
        return *this;
    }
    listbase& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.size());
        return *this;
    }

    void push(T value) {
        reserve(count + 1);
        values[count++] = value;
    }

    /** A new list: this list's values followed by other's. Neither operand changes. */
    listbase concat(const listbase& other) const {
        listbase result(*this);
        result.reserve(count + other.count);
        for (std::size_t i = 0; i < other.count; ++i)
            result.values[result.count++] = other.values[i];
        return result;
    }

    /** Removes up to deleteCount values from start on and returns them as a new list; the
     *  values after them move up. A start past the end removes nothing. */
    listbase splice(std::size_t start, std::size_t deleteCount) {
        listbase removed;
        if (start >= count)
            return removed;
        const std::size_t taken = std::min(deleteCount, count - start);
        removed.reserve(taken);
        for (std::size_t i = 0; i < taken; ++i)
            removed.values[removed.count++] = values[start + i];
        std::copy(values + start + taken, values + count, values + start);
        count -= taken;
        return removed;
    }

    /** Removes and returns the first value. An empty list stays empty and gives 0, after the
     *  once-per-process report "cannot shift out of empty list". */
    T shift() noexcept {
        if (count == 0) {
            Platform::reportIndexErrorOnce(detail::listShiftError);
            return T{};
        }
        const T first = values[0];
        std::copy(values + 1, values + count, values);
        --count;
        return first;
    }

    T& operator[](std::size_t i) noexcept {
        if (i < count) [[likely]]
            return values[i];
        return outOfRange();
    }
    const T& operator[](std::size_t i) const noexcept {
        if (i < count) [[likely]]
            return values[i];
        return outOfRange();
    }

    std::size_t length() const noexcept { return count; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /** Elements the storage holds: 0 or a multiple of 8, never less than the length. */
    std::size_t capacity() const noexcept { return allocated; }

    /** Makes room for n values, keeping the contents. Growth goes to the next multiple of 8
     *  strictly above n (8 gives 16), zero-filled. */
    void reserve(std::size_t n) {
        if (allocated >= n)
            return;
        const std::size_t grown = (n & ~std::size_t{7}) + 8;
        T* storage = new T[grown]();
        std::copy(values, values + count, storage);
        delete[] values;
        values = storage;
        allocated = grown;
    }

    /** Length 0; the storage stays. */
    void clear() noexcept { count = 0; }

    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    T* begin() noexcept { return values; }
    T* end() noexcept { return values + count; }
    const T* begin() const noexcept { return values; }
    const T* end() const noexcept { return values + count; }

    friend bool operator==(const listbase& a, const listbase& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void assign(const T* source, std::size_t n) {
        reserve(n);
        std::copy(source, source + n, values);
        count = n;
    }

    T& outOfRange() const noexcept { return detail::outOfRangeCell(cell); }

    std::size_t count = 0;
    T* values = nullptr;
    std::size_t allocated = 0;
    mutable T cell{};
};

/** The list of doubles that messages, presets and patch objects carry. */
using list = listbase<double, 0>;

} // namespace Patchkit

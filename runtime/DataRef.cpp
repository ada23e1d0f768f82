/*
 * Manages one block of bytes that is either owned or borrowed. A caller records a size request,
 * and allocateRequested later turns it into storage; the owned flag decides in every path whether
 * the old block is freed.
 */
#include "runtime/DataRef.h"

#include <cstring>
#include <utility>

namespace Patchkit {

DataRef::~DataRef() {
    releaseStorage();
}

// The member defaults make this an empty reference first, so the assignment finds nothing to free.
DataRef::DataRef(DataRef&& other) noexcept {
    *this = std::move(other);
}

DataRef& DataRef::operator=(DataRef&& other) noexcept {
    if (this == &other)
        return *this;
    releaseStorage();
    name = std::exchange(other.name, nullptr);
    file = std::exchange(other.file, nullptr);
    tag = std::exchange(other.tag, nullptr);
    size = std::exchange(other.size, 0);
    requestedSize = std::exchange(other.requestedSize, 0);
    capacity = std::exchange(other.capacity, 0);
    data = std::exchange(other.data, nullptr);
    touched = std::exchange(other.touched, false);
    owned = std::exchange(other.owned, false);
    fresh = std::exchange(other.fresh, false);
    internal = std::exchange(other.internal, false);
    index = std::exchange(other.index, -1);
    type = std::exchange(other.type, DataType{});
    return *this;
}

void DataRef::allocateRequested() {
    const std::uint64_t n = requestedSize;
    if (n == 0)
        return;
    // Borrowed storage is never reused, however large. With capacity 100 and size 50, a request
    // for 80 zeroes bytes 50 to 79.
    if (owned && capacity >= n) {
        if (size < n)
            std::memset(data + size, 0, n - size);
    } else {
        // Allocated before any member changes, so a throw leaves the old block in use.
        char* storage = new char[n]();
        if (owned) {
            std::memcpy(storage, data, size < n ? size : n);
            delete[] data;
            fresh = false;
        } else {
            fresh = true;
        }
        data = storage;
        owned = true;
        capacity = n;
    }
    size = n;
}

void DataRef::clear() noexcept {
    if (data != nullptr)
        std::memset(data, 0, size);
}

// requestedSize survives, so a later allocateRequested can build the storage again.
void DataRef::releaseStorage() noexcept {
    if (owned)
        delete[] data;
    data = nullptr;
    size = 0;
    capacity = 0;
    owned = false;
}

void DataRef::setForeignData(char* foreign, std::uint64_t bytes) noexcept {
    // Given the block it already owns, the reference keeps it alive and only gives up ownership.
    if (owned && data != foreign)
        delete[] data;
    data = foreign;
    size = bytes;
    capacity = bytes;
    owned = false;
}

} // namespace Patchkit

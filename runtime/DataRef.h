#pragma once
// Patchkit::DataRef: a patch object's named, typed block of memory (the storage of a delay,
// comb, allpass or look-ahead line). The patch owns it as a member; buffer views
// (Patchkit::Float64Buffer) read and size it, and the engine may swap storage owned by someone
// else into it.
//
// Storage the reference allocated itself ("owned") is released by the reference; foreign
// storage never is. Sizing runs on the thread that initialises or prepares the patch, never
// while a block of the same patch runs.

#include "runtime/DataType.h"

#include <cstdint>

namespace Patchkit {

class DataRef {
public:
    DataRef() noexcept = default;
    ~DataRef();

    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    /** Takes the other reference over, storage and ownership included; the other reference is
     *  left as freshly constructed. Views of the other reference must not outlive the move. */
    DataRef(DataRef&& other) noexcept;
    DataRef& operator=(DataRef&& other) noexcept;

    // Identity. The texts are static strings of the generated code; the reference keeps the
    // pointers, not copies.
    const char* getName() const noexcept { return name; }
    void setName(const char* text) noexcept { name = text; }
    const char* getFile() const noexcept { return file; }
    void setFile(const char* text) noexcept { file = text; }
    const char* getTag() const noexcept { return tag; }
    void setTag(const char* text) noexcept { tag = text; }
    /** -1 until the owning patch numbers the reference. */
    std::int64_t getIndex() const noexcept { return index; }
    void setIndex(std::int64_t number) noexcept { index = number; }
    /** Internal references are private to the patch and never exposed as external data. */
    bool isInternal() const noexcept { return internal; }
    void setInternal(bool value) noexcept { internal = value; }
    bool isTouched() const noexcept { return touched; }
    void setTouched(bool value) noexcept { touched = value; }

    DataType& getType() noexcept { return type; }
    const DataType& getType() const noexcept { return type; }
    void setType(const DataType& value) noexcept { type = value; }

    // Storage, sizes in bytes.
    char* getData() const noexcept { return data; }
    std::uint64_t getSize() const noexcept { return size; }
    std::uint64_t getRequestedSize() const noexcept { return requestedSize; }
    std::uint64_t getCapacity() const noexcept { return capacity; }
    bool isOwned() const noexcept { return owned; }
    /** True when the last allocation started from zeroed storage rather than carrying the old
     *  bytes over. */
    bool isFresh() const noexcept { return fresh; }

    /** Raises the requested size to bytes when it is smaller; never lowers it. */
    void requestSize(std::uint64_t bytes) noexcept {
        if (requestedSize < bytes)
            requestedSize = bytes;
    }
    void setRequestedSize(std::uint64_t bytes) noexcept { requestedSize = bytes; }

    /** Makes the requested size the size in use. A request of 0 changes nothing. Owned storage
     *  that is large enough is reused, and bytes it exposes again are zeroed; otherwise new
     *  zeroed storage is allocated and, when the old storage was owned, the old bytes are
     *  copied over. Allocates: not for the audio thread. Throws std::bad_alloc and leaves the
     *  reference unchanged when storage cannot be had. */
    void allocateRequested();

    /** Zeroes the bytes in use. */
    void clear() noexcept;

    /** Gives up the storage (frees it when owned): no data, size, capacity and ownership 0. */
    void releaseStorage() noexcept;

    /** Uses storage that someone else owns: frees owned storage first; the reference will never
     *  free data. size and capacity both become bytes. */
    void setForeignData(char* foreign, std::uint64_t bytes) noexcept;

private:
    const char* name = nullptr;
    const char* file = nullptr;
    const char* tag = nullptr;
    std::uint64_t size = 0;
    std::uint64_t requestedSize = 0;
    std::uint64_t capacity = 0;
    char* data = nullptr;
    bool touched = false;
    bool owned = false;
    bool fresh = false;
    bool internal = false;
    std::int64_t index = -1;
    DataType type{};
};

} // namespace Patchkit

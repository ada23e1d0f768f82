#pragma once
// The engine's record of a patch data reference whose storage may be owned outside the patch,
// and the request that swaps such storage in. Every data reference of this product is internal,
// so the registry stays empty; it is kept so the block's data-reference step is complete.

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/DataType.h"

namespace Patchkit {

class DataRef;

class ExternalDataRef {
public:
    /** Gives storage that was replaced back to whoever owns it. */
    using ReleaseCallback = std::function<void(const std::string& name, char* data)>;

    /** Lets foreign storage stand in the data reference. Storage the reference owned is freed;
        storage a release callback knows is handed back. Throws std::runtime_error when no data
        reference is linked. */
    void updateDataRef(char* data, std::uint64_t size);

    std::int64_t index = -1;
    DataRef* dataRef = nullptr;
    std::string name;
    std::string file;
    std::string tag;
    /** The data pointer last set, by the patch or by updateDataRef. */
    char* data = nullptr;
    ReleaseCallback releaseCallback;
};

/** A request, queued from one producer thread, to set or release an external reference's data. */
struct ExternalDataEvent {
    enum Action : std::int32_t { SetData = 1, ReleaseData = 2 };

    std::string name;
    char* data = nullptr;
    std::uint64_t sizeInBytes = 0;
    DataType type;
    Action action = SetData;
    ExternalDataRef::ReleaseCallback releaseCallback;
};

/** Told at the start and end of every block about the external references. */
class ExternalDataHandler {
public:
    using SetData = std::function<void(std::int64_t index, char* data, std::uint64_t sizeInBytes, DataType type)>;
    using ReleaseData = std::function<void(std::int64_t index)>;

    virtual ~ExternalDataHandler() = default;
    virtual void processBeginCallback(std::size_t count, ExternalDataRef* const* refs, const SetData& setData,
                                      const ReleaseData& releaseData) = 0;
    virtual void processEndCallback(std::size_t count, ExternalDataRef* const* refs) = 0;
};

} // namespace Patchkit

/*
 * Swaps a linked reference's storage, keeping the record's own pointer in step with it.
 */
#include "runtime/ExternalDataRef.h"

#include <stdexcept>

#include "runtime/DataRef.h"

namespace Patchkit {

void ExternalDataRef::updateDataRef(char* newData, std::uint64_t sizeInBytes) {
    if (dataRef == nullptr) {
        throw std::runtime_error("_dataRef must be non null");
    }
    char* const old = dataRef->getData();
    // Passing the current pointer again, perhaps with a new size, must not release memory still in
    // use.
    if (releaseCallback && old != nullptr && old != newData) {
        releaseCallback(name, old);
    }
    dataRef->setForeignData(newData, sizeInBytes);
    data = newData;
}

} // namespace Patchkit

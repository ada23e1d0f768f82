#pragma once
// Patchkit::MultiDataRef: a group of data references kept together, owning their storage.

#include "runtime/DataRef.h"

#include <vector>

namespace Patchkit {

class MultiDataRef {
public:
    MultiDataRef() = default;
    MultiDataRef(const MultiDataRef&) = delete;
    MultiDataRef& operator=(const MultiDataRef&) = delete;
    MultiDataRef(MultiDataRef&&) noexcept = default;
    MultiDataRef& operator=(MultiDataRef&&) noexcept = default;

    std::vector<DataRef>& getRefs() noexcept { return refs; }
    const std::vector<DataRef>& getRefs() const noexcept { return refs; }

private:
    std::vector<DataRef> refs;
};

} // namespace Patchkit

#pragma once
// Patchkit::ExternalBase: an object a state tree can carry without knowing its type, held
// through Patchkit::HolderPtr, which owns it and releases it when the holder goes.

#include <memory>

namespace Patchkit {

class ExternalBase {
public:
    virtual ~ExternalBase() = default;
};

template <typename T>
using HolderPtr = std::unique_ptr<T>;

} // namespace Patchkit

#pragma once

#include <cstdint>

namespace Patchkit {

/** Probed signal data of an output. Nothing in this product probes, so the answer is null. */
class ProbingInterface {
public:
    virtual void* getProbingChannels(std::uint32_t /*outputIndex*/) const { return nullptr; }

protected:
    ~ProbingInterface() = default;
};

} // namespace Patchkit

#pragma once
// Patchkit::DummyPreset: the empty tree a synchronous preset read returns while a patch swap
// is under way; it says it stands for no preset.

#include "runtime/PatcherState.h"

namespace Patchkit {

class DummyPreset final : public PatcherState {
public:
    bool isDummy() const override { return true; }
};

} // namespace Patchkit

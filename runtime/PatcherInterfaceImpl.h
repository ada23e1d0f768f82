#pragma once

#include "runtime/PatcherInterface.h"

namespace Patchkit {

/** The base of every generated patch class: destroy() deletes through the virtual destructor. */
class PatcherInterfaceImpl : public PatcherInterface {
public:
    void destroy() override { delete this; }
};

} // namespace Patchkit

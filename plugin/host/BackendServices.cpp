/*
 * Keeps one process-wide factory slot; installing replaces it.
 */
#include "plugin/host/BackendServices.h"

#include <utility>

namespace Orvale {

namespace {
// A function-local static is built on first use, so start-up order between source files does not
// matter.
BackendFactory& installedFactory() {
    static BackendFactory factory;
    return factory;
}
} // namespace

void setBackendFactory(BackendFactory factory) { installedFactory() = std::move(factory); }

const BackendFactory& getBackendFactory() { return installedFactory(); }

} // namespace Orvale

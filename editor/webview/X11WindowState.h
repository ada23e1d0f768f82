#pragma once
// What the display says of a window of the framework's: whether it is viewable, that is mapped
// with every ancestor mapped. A host that closes its editor window by hiding it leaves the
// editor's own window mapped inside it, and the framework does not tell: only the display does.

#include <optional>

namespace Orvale {

/** Whether the framework's window nativeHandle (a ComponentPeer's native handle) is viewable on
    the framework's display; nothing when there is no display to ask or the window is unknown. */
std::optional<bool> isWindowViewable(void* nativeHandle);

} // namespace Orvale

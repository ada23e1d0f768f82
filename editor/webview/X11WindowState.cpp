// The framework's X declarations come with its module header only when asked for; its display
// connection and Xlib (loaded by the framework at run time) are the ones used here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/webview/X11WindowState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvale {

std::optional<bool> isWindowViewable(void* nativeHandle) {
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (nativeHandle == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return std::nullopt;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes(
            windowSystem->getDisplay(), static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeHandle)),
            &attributes)
        == 0)
        return std::nullopt;
    return attributes.map_state == IsViewable;
}

} // namespace Orvale

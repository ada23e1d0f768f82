#pragma once
// The framework's editor view behind our guard, and the host's frame and run loop as the view
// sees them. The framework registers its own handler with the host's run loop (it drives the
// editor's timers, the page channel and the program library); the run loop it is given is ours,
// so the host calls our handler, which runs the framework's under the guard. The host's run loop
// is held only while a frame or a registration needs it, and the framework's unregistering of
// a handler removes every registration it made.

#include "bundles/Vst3Shell.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>

#include <vector>

namespace Orvale::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class FrameShell;

class ViewShell final : public Shell<IPlugView, IPlugViewContentScaleSupport> {
public:
    /** Takes over the caller's reference to inner. */
    explicit ViewShell(IPlugView* inner);
    ~ViewShell() override;
    ViewShell(const ViewShell&) = delete;
    ViewShell& operator=(const ViewShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override;
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API getSize(ViewRect* size) override;
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override;
    /** The framework's view gets a frame of ours over the host's (null clears it). */
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

    /** A factor that is not finite and above 0 is kInvalidArgument. */
    tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

private:
    IPlugView* inner;
    IPlugViewContentScaleSupport* scaleSupport = nullptr;
    FrameShell* frame = nullptr;
    /** Between attached and removed. */
    bool isAttached = false;
    /** Frames the host replaced while the view was attached, kept until it is removed. */
    std::vector<FrameShell*> retiredFrames;
};

#pragma GCC diagnostic pop

} // namespace Orvale::vst3

#include "bundles/Vst3ViewShell.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The framework's wrapper defines the identifiers of the interfaces it uses; the timer handler
// is not one of them.
namespace Steinberg {
DEF_CLASS_IID(Linux::ITimerHandler)
}

namespace Orvale::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

/** One of the framework's run-loop handlers as the host's run loop calls it: under the guard. */
template <typename Handler>
class HandlerShell : public Shell<Handler> {
public:
    explicit HandlerShell(Handler* inner) : inner(inner) { inner->addRef(); }
    ~HandlerShell() override { inner->release(); }
    HandlerShell(const HandlerShell&) = delete;
    HandlerShell& operator=(const HandlerShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            *obj = nullptr;
            if (sameIid(iid, FUnknown::iid) || sameIid(iid, Handler::iid)) return handOut(static_cast<Handler*>(this), obj);
            return kNoInterface;
        });
    }

protected:
    /** Runs call(inner) under the guard; the framework may unregister its handler from inside. */
    template <typename Call>
    void guarded(Call&& call) {
        this->addRef();
        shielded<int>(0, [&] {
            call(*inner);
            return 0;
        });
        this->release();
    }

private:
    Handler* inner;
};

class EventHandlerShell final : public HandlerShell<Linux::IEventHandler> {
public:
    using HandlerShell::HandlerShell;
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        guarded([fd](Linux::IEventHandler& handler) { handler.onFDIsSet(fd); });
    }
};

class TimerHandlerShell final : public HandlerShell<Linux::ITimerHandler> {
public:
    using HandlerShell::HandlerShell;
    void PLUGIN_API onTimer() override {
        guarded([](Linux::ITimerHandler& handler) { handler.onTimer(); });
    }
};

/** The handlers registered through one run loop shell, each with the shell the host holds. */
template <typename Inner, typename Wrapped>
class Registrations {
public:
    ~Registrations() {
        for (auto& [inner, shell] : shells) shell->release();
    }
    /** The shell for inner, made on first use. */
    Wrapped* shellFor(Inner* inner) {
        for (auto& [known, shell] : shells)
            if (known == inner) return shell;
        shells.emplace_back(inner, new Wrapped(inner));
        return shells.back().second;
    }
    /** The shell for inner, taken out of the list (the caller releases it), or null. */
    Wrapped* take(Inner* inner) {
        for (auto it = shells.begin(); it != shells.end(); ++it)
            if (it->first == inner) {
                Wrapped* shell = it->second;
                shells.erase(it);
                return shell;
            }
        return nullptr;
    }

private:
    std::vector<std::pair<Inner*, Wrapped*>> shells;
};

/** The host's run loop as the framework sees it. One per host run loop, for the life of the
    binary: the framework finds its registrations again by the run loop's address. */
class RunLoopShell final : public Shell<Linux::IRunLoop> {
public:
    /** The shell of host's run loop. */
    static RunLoopShell* of(Linux::IRunLoop* host) {
        static std::mutex mutex;
        static std::map<Linux::IRunLoop*, RunLoopShell*> shells;
        const std::lock_guard lock(mutex);
        RunLoopShell*& shell = shells[host];
        if (shell == nullptr) shell = new RunLoopShell(host);
        return shell;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, Linux::IRunLoop::iid))
            return handOut(static_cast<Linux::IRunLoop*>(this), obj);
        return kNoInterface;
    }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        return enter(eventHandlers, handler, [&](EventHandlerShell* shell) { return host->registerEventHandler(shell, fd); });
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        return leave(eventHandlers, handler, [&](EventHandlerShell* shell) { return host->unregisterEventHandler(shell); });
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
        return enter(timers, handler, [&](TimerHandlerShell* shell) { return host->registerTimer(shell, milliseconds); });
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        return leave(timers, handler, [&](TimerHandlerShell* shell) { return host->unregisterTimer(shell); });
    }

private:
    explicit RunLoopShell(Linux::IRunLoop* host) : host(host) { host->addRef(); }

    /** Registers inner's shell with the host (hostRegister), making the shell on first use. */
    template <typename Inner, typename Wrapped, typename HostRegister>
    tresult enter(Registrations<Inner, Wrapped>& list, Inner* inner, HostRegister&& hostRegister) {
        if (inner == nullptr) return kInvalidArgument;
        const std::lock_guard lock(mutex);
        return hostRegister(list.shellFor(inner));
    }
    /** Unregisters inner's shell from the host (hostUnregister) and lets it go. */
    template <typename Inner, typename Wrapped, typename HostUnregister>
    tresult leave(Registrations<Inner, Wrapped>& list, Inner* inner, HostUnregister&& hostUnregister) {
        const std::lock_guard lock(mutex);
        Wrapped* shell = list.take(inner);
        if (shell == nullptr) return kInvalidArgument;
        const tresult result = hostUnregister(shell);
        shell->release();
        return result;
    }

    Linux::IRunLoop* host;
    std::mutex mutex;
    Registrations<Linux::IEventHandler, EventHandlerShell> eventHandlers;
    Registrations<Linux::ITimerHandler, TimerHandlerShell> timers;
};

} // namespace

/** The host's frame as the framework's view sees it: the view it names is our shell, the run
    loop it hands out is our shell of the host's. */
class FrameShell final : public Shell<IPlugFrame> {
public:
    FrameShell(IPlugFrame* host, IPlugView* view) : host(host), view(view) { host->addRef(); }
    ~FrameShell() override { host->release(); }
    FrameShell(const FrameShell&) = delete;
    FrameShell& operator=(const FrameShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPlugFrame::iid)) return handOut(static_cast<IPlugFrame*>(this), obj);
        if (sameIid(iid, Linux::IRunLoop::iid)) {
            Linux::IRunLoop* hostLoop = innerInterface<Linux::IRunLoop>(host);
            if (hostLoop == nullptr) return kNoInterface;
            RunLoopShell* shell = RunLoopShell::of(hostLoop);
            hostLoop->release(); // the shell holds its own
            return handOut(static_cast<Linux::IRunLoop*>(shell), obj);
        }
        return kNoInterface;
    }
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* newSize) override {
        if (newSize == nullptr) return kInvalidArgument;
        return host->resizeView(view, newSize);
    }

private:
    IPlugFrame* host;
    /** The view shell owning this frame. */
    IPlugView* view;
};

#pragma GCC diagnostic pop

ViewShell::ViewShell(IPlugView* inner) : inner(inner) {
    scaleSupport = innerInterface<IPlugViewContentScaleSupport>(inner);
}

ViewShell::~ViewShell() {
    releaseInner(scaleSupport);
    inner->release();
    if (frame != nullptr) frame->release();
}

tresult PLUGIN_API ViewShell::queryInterface(const TUID iid, void** obj) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPlugView::iid)) return handOut(static_cast<IPlugView*>(this), obj);
        if (sameIid(iid, IPlugViewContentScaleSupport::iid) && scaleSupport != nullptr)
            return handOut(static_cast<IPlugViewContentScaleSupport*>(this), obj);
        return kNoInterface;
    });
}

tresult PLUGIN_API ViewShell::isPlatformTypeSupported(FIDString type) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (type == nullptr) return kInvalidArgument;
        return inner->isPlatformTypeSupported(type);
    });
}
tresult PLUGIN_API ViewShell::attached(void* parent, FIDString type) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (parent == nullptr || type == nullptr) return kInvalidArgument;
        return inner->attached(parent, type);
    });
}
tresult PLUGIN_API ViewShell::removed() {
    return shielded<tresult>(kInternalError, [&] { return inner->removed(); });
}
tresult PLUGIN_API ViewShell::onWheel(float distance) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (!std::isfinite(distance)) return kInvalidArgument;
        return inner->onWheel(distance);
    });
}
tresult PLUGIN_API ViewShell::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    return shielded<tresult>(kInternalError, [&] { return inner->onKeyDown(key, keyCode, modifiers); });
}
tresult PLUGIN_API ViewShell::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    return shielded<tresult>(kInternalError, [&] { return inner->onKeyUp(key, keyCode, modifiers); });
}
tresult PLUGIN_API ViewShell::getSize(ViewRect* size) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (size == nullptr) return kInvalidArgument;
        return inner->getSize(size);
    });
}
tresult PLUGIN_API ViewShell::onSize(ViewRect* newSize) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (newSize == nullptr) return kInvalidArgument;
        return inner->onSize(newSize);
    });
}
tresult PLUGIN_API ViewShell::onFocus(TBool state) {
    return shielded<tresult>(kInternalError, [&] { return inner->onFocus(state); });
}
tresult PLUGIN_API ViewShell::setFrame(IPlugFrame* hostFrame) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        FrameShell* replacement = hostFrame != nullptr ? new FrameShell(hostFrame, this) : nullptr;
        const tresult result = inner->setFrame(replacement);
        if (frame != nullptr) frame->release();
        frame = replacement;
        return result;
    });
}
tresult PLUGIN_API ViewShell::canResize() {
    return shielded<tresult>(kInternalError, [&] { return inner->canResize(); });
}
tresult PLUGIN_API ViewShell::checkSizeConstraint(ViewRect* rect) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (rect == nullptr) return kInvalidArgument;
        return inner->checkSizeConstraint(rect);
    });
}

tresult PLUGIN_API ViewShell::setContentScaleFactor(ScaleFactor factor) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (!std::isfinite(factor) || factor <= 0.0f) return kInvalidArgument;
        return scaleSupport->setContentScaleFactor(factor);
    });
}

} // namespace Orvale::vst3

#include "bundles/Vst3ViewShell.h"

#include <cmath>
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

/** The host's run loop as the framework sees it, one per frame. The framework registers one
    handler once per descriptor and unregisters it with one call, and finds its registrations
    again by the run loop's address; it never gives back the references it takes on the run loop.
    It counts the run loops of open editors by address and, when an editor closes, forgets every
    entry of that address: editors sharing one host loop (Ardour hands every plug-in window the
    same) must each name a shell of their own, or closing one leaves the others' loop with no
    registration. So each registration gets a handler shell of its own, which the host can remove
    alone, unregistering a handler removes all of its registrations, and the shell lives, holding
    the host's loop, while its frame or a registration is left, not by references. */
class RunLoopShell final : public Linux::IRunLoop {
public:
    /** A shell of host's run loop, with one use for the caller (see drop). */
    static RunLoopShell* make(Linux::IRunLoop* host) {
        auto* shell = new RunLoopShell(host);
        const std::lock_guard lock(mutex());
        ++shell->uses;
        return shell;
    }
    /** Gives back one use; the last lets go of the host's loop. */
    void drop() {
        {
            const std::lock_guard lock(mutex());
            if (--uses > 0) return;
        }
        delete this;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    // Its life is its uses' (above).
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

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
    ~RunLoopShell() { host->release(); }

    /** Taken again by the host's calls into the framework's handlers when they register. */
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }

    template <typename Inner, typename Wrapped>
    using Registrations = std::vector<std::pair<Inner*, Wrapped*>>;

    /** Registers a new shell of inner with the host (hostRegister); a registration is a use. */
    template <typename Inner, typename Wrapped, typename HostRegister>
    tresult enter(Registrations<Inner, Wrapped>& list, Inner* inner, HostRegister&& hostRegister) {
        if (inner == nullptr) return kInvalidArgument;
        const std::lock_guard lock(mutex());
        auto* shell = new Wrapped(inner);
        const tresult result = hostRegister(shell);
        if (result != kResultOk) {
            shell->release();
            return result;
        }
        list.emplace_back(inner, shell);
        ++uses;
        return result;
    }
    /** Unregisters every shell of inner from the host (hostUnregister), one call each. */
    template <typename Inner, typename Wrapped, typename HostUnregister>
    tresult leave(Registrations<Inner, Wrapped>& list, Inner* inner, HostUnregister&& hostUnregister) {
        std::vector<Wrapped*> gone;
        tresult result = kInvalidArgument;
        {
            const std::lock_guard lock(mutex());
            for (auto it = list.begin(); it != list.end();) {
                if (it->first != inner) {
                    ++it;
                    continue;
                }
                gone.push_back(it->second);
                it = list.erase(it);
            }
            for (Wrapped* shell : gone) {
                const tresult one = hostUnregister(shell);
                if (result != kResultOk) result = one;
            }
        }
        for (Wrapped* shell : gone) {
            shell->release();
            drop();
        }
        return result;
    }

    Linux::IRunLoop* host;
    /** Under mutex(). */
    int uses = 0;
    Registrations<Linux::IEventHandler, EventHandlerShell> eventHandlers;
    Registrations<Linux::ITimerHandler, TimerHandlerShell> timers;
};

} // namespace

/** The host's frame as the framework's view sees it: the view it names is our shell, the run
    loop it hands out is our shell of the host's. */
class FrameShell final : public Shell<IPlugFrame> {
public:
    FrameShell(IPlugFrame* host, IPlugView* view) : host(host), view(view) { host->addRef(); }
    ~FrameShell() override {
        if (loop != nullptr) loop->drop();
        host->release();
    }
    FrameShell(const FrameShell&) = delete;
    FrameShell& operator=(const FrameShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPlugFrame::iid)) return handOut(static_cast<IPlugFrame*>(this), obj);
        if (sameIid(iid, Linux::IRunLoop::iid)) {
            Linux::IRunLoop* hostLoop = innerInterface<Linux::IRunLoop>(host);
            if (hostLoop == nullptr) return kNoInterface;
            // The frame keeps a use of its loop's shell while it lives.
            if (loop == nullptr || loopOfHost != hostLoop) {
                RunLoopShell* previous = loop;
                loop = RunLoopShell::make(hostLoop);
                loopOfHost = hostLoop;
                if (previous != nullptr) previous->drop();
            }
            hostLoop->release(); // the shell holds its own
            *obj = static_cast<Linux::IRunLoop*>(loop);
            return kResultOk;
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
    /** The shell of the host's run loop once asked for, with the address of the host's loop. */
    RunLoopShell* loop = nullptr;
    const Linux::IRunLoop* loopOfHost = nullptr;
};

#pragma GCC diagnostic pop

ViewShell::ViewShell(IPlugView* inner) : inner(inner) {
    scaleSupport = innerInterface<IPlugViewContentScaleSupport>(inner);
}

ViewShell::~ViewShell() {
    releaseInner(scaleSupport);
    inner->release();
    if (frame != nullptr) frame->release();
    for (FrameShell* retired : retiredFrames) retired->release();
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
        const tresult result = inner->attached(parent, type);
        if (result == kResultOk || result == kResultTrue) isAttached = true;
        return result;
    });
}
tresult PLUGIN_API ViewShell::removed() {
    return shielded<tresult>(kInternalError, [&] {
        const tresult result = inner->removed();
        isAttached = false;
        for (FrameShell* retired : retiredFrames) retired->release();
        retiredFrames.clear();
        return result;
    });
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
        // The framework takes its frame's run loop again when the view is removed; a host that
        // drops the frame before that leaves the loop's shell in use until then.
        if (frame != nullptr && isAttached) retiredFrames.push_back(frame);
        else if (frame != nullptr) frame->release();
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

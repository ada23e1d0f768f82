#include "bundles/Vst3HandlerShell.h"

#include <juce_events/juce_events.h>
#include <pluginterfaces/vst/ivstcontextmenu.h>

#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Orvale::vst3 {

/** One call of the framework's for the host's handler, kept until it may be made. */
struct KeptCall {
    enum class Kind { restart, beginEdit, performEdit, endEdit, setDirty, requestOpenEditor, startGroupEdit, finishGroupEdit };
    KeptCall() = default;
    KeptCall(Kind kind, int32 number = 0, Vst::ParamValue value = 0.0, std::string name = {})
        : kind(kind), number(number), value(value), name(std::move(name)) {}

    Kind kind = Kind::restart;
    int32 number = 0; // the flags, the parameter id or the dirty state
    Vst::ParamValue value = 0.0;
    std::string name; // the editor requested
};

/** The host's handler and the calls kept for it, shared by the handler shell and the messages
    that deliver them (either may outlive the other). */
class HandlerRelay : public std::enable_shared_from_this<HandlerRelay> {
public:
    explicit HandlerRelay(Vst::IComponentHandler* host) : host(host) {
        host->addRef();
        host2 = innerInterface<Vst::IComponentHandler2>(host);
        host3 = innerInterface<Vst::IComponentHandler3>(host);
    }
    ~HandlerRelay() { cut(); }
    HandlerRelay(const HandlerRelay&) = delete;
    HandlerRelay& operator=(const HandlerRelay&) = delete;

    bool hasHandler2() {
        const std::lock_guard lock(mutex);
        return host2 != nullptr;
    }
    bool hasHandler3() {
        const std::lock_guard lock(mutex);
        return host3 != nullptr;
    }

    /** Makes call now, or keeps it: inside a locked host call on this thread, and behind calls
        kept earlier, so the host gets them in the framework's order. */
    tresult call(KeptCall made);
    /** Makes the kept calls, in order, with whatever is kept meanwhile; on the message thread. */
    void deliver();
    /** The values a host restore set: edits that only tell the host one of them are not made. */
    void restored(const std::vector<std::pair<Vst::ParamID, Vst::ParamValue>>& values) {
        const std::lock_guard lock(mutex);
        for (const auto& [id, value] : values) restoredValues[id] = value;
    }
    void hostSet(Vst::ParamID id, Vst::ParamValue value) {
        const std::lock_guard lock(mutex);
        const auto restoredValue = restoredValues.find(id);
        if (restoredValue != restoredValues.end() && restoredValue->second != value) restoredValues.erase(restoredValue);
    }
    void cut();

    Vst::IContextMenu* createContextMenu(IPlugView* view, const Vst::ParamID* id) {
        Vst::IComponentHandler3* handler = nullptr;
        {
            const std::lock_guard lock(mutex);
            handler = host3;
            if (handler != nullptr) handler->addRef();
        }
        if (handler == nullptr) return nullptr;
        Vst::IContextMenu* menu = handler->createContextMenu(view, id);
        handler->release();
        return menu;
    }

private:
    /** Makes one call on the host's handler; a handler without the call answers kNotImplemented. */
    static tresult make(Vst::IComponentHandler& handler, Vst::IComponentHandler2* handler2, const KeptCall& c);

    std::mutex mutex;
    Vst::IComponentHandler* host = nullptr;
    Vst::IComponentHandler2* host2 = nullptr;
    Vst::IComponentHandler3* host3 = nullptr;
    std::deque<KeptCall> kept;
    /** A delivery is under way or posted: new calls queue behind it. */
    bool delivering = false;
    /** Under mutex: the values of the last restore, per parameter, until an edit to another
        value comes or the host sets the parameter itself; the gestures around an edit dropped
        for them are dropped too. */
    std::map<Vst::ParamID, Vst::ParamValue> restoredValues;
    std::set<Vst::ParamID> heldBegins, droppedEdits;

    /** Under mutex: whether the edit c only repeats the restored value of its parameter (then
        it is not made); a held beginEdit that must go first is put back in front of it. */
    bool repeatsRestore(std::deque<KeptCall>& out, const KeptCall& c);
};

namespace {

thread_local int lockedCallDepth = 0;
/** The relays that kept calls inside the outermost locked call on this thread. */
thread_local std::vector<std::shared_ptr<HandlerRelay>> relaysToDeliver;

} // namespace

HostLockedCall::HostLockedCall() { ++lockedCallDepth; }

HostLockedCall::~HostLockedCall() {
    if (--lockedCallDepth > 0) return;
    auto relays = std::move(relaysToDeliver);
    relaysToDeliver.clear();
    for (auto& relay : relays) {
        // Posted once the host's call is over: it runs when the message thread next gets to it,
        // which for a host calling on that thread is after it returned to its loop.
        const bool posted = shielded(false, [&] {
            return juce::MessageManager::callAsync([relay] { shielded<int>(0, [&] { relay->deliver(); return 0; }); });
        });
        // Without a message queue (the binary is being unloaded) the kept calls are dropped: a
        // host that may wait on a lock it holds must never be called from here.
        if (!posted) relay->cut();
    }
}

bool HandlerRelay::repeatsRestore(std::deque<KeptCall>& out, const KeptCall& c) {
    using Kind = KeptCall::Kind;
    if (c.kind != Kind::beginEdit && c.kind != Kind::performEdit && c.kind != Kind::endEdit) return false;
    const auto id = static_cast<Vst::ParamID>(c.number);
    const auto restoredValue = restoredValues.find(id);
    switch (c.kind) {
    case Kind::beginEdit:
        if (restoredValue == restoredValues.end()) return false;
        heldBegins.insert(id);
        return true;
    case Kind::performEdit:
        if (restoredValue != restoredValues.end() && restoredValue->second == c.value) {
            droppedEdits.insert(id);
            heldBegins.erase(id);
            return true;
        }
        if (restoredValue != restoredValues.end()) restoredValues.erase(restoredValue);
        if (heldBegins.erase(id) > 0) out.push_back({Kind::beginEdit, c.number});
        return false;
    default:
        if (droppedEdits.erase(id) > 0) return true;
        if (heldBegins.erase(id) > 0) return true; // a gesture that changed nothing
        return false;
    }
}

tresult HandlerRelay::call(KeptCall made) {
    Vst::IComponentHandler* handler = nullptr;
    Vst::IComponentHandler2* handler2 = nullptr;
    std::deque<KeptCall> now;
    {
        const std::lock_guard lock(mutex);
        if (host == nullptr) return kResultFalse;
        if (repeatsRestore(now, made)) return kResultOk;
        if (lockedCallDepth > 0 || delivering || !kept.empty()) {
            for (auto& before : now) kept.push_back(std::move(before));
            kept.push_back(std::move(made));
            if (lockedCallDepth > 0 && !delivering) {
                delivering = true;
                relaysToDeliver.push_back(shared_from_this());
            }
            return kResultOk;
        }
        handler = host;
        handler->addRef();
        handler2 = host2;
        if (handler2 != nullptr) handler2->addRef();
    }
    for (const auto& before : now) make(*handler, handler2, before);
    const tresult result = make(*handler, handler2, made);
    if (handler2 != nullptr) handler2->release();
    handler->release();
    return result;
}

void HandlerRelay::deliver() {
    for (;;) {
        Vst::IComponentHandler* handler = nullptr;
        Vst::IComponentHandler2* handler2 = nullptr;
        KeptCall next{};
        {
            const std::lock_guard lock(mutex);
            if (kept.empty() || host == nullptr) {
                kept.clear();
                delivering = false;
                return;
            }
            next = std::move(kept.front());
            kept.pop_front();
            handler = host;
            handler->addRef();
            handler2 = host2;
            if (handler2 != nullptr) handler2->addRef();
        }
        make(*handler, handler2, next);
        if (handler2 != nullptr) handler2->release();
        handler->release();
    }
}

void HandlerRelay::cut() {
    Vst::IComponentHandler* handler = nullptr;
    Vst::IComponentHandler2* handler2 = nullptr;
    Vst::IComponentHandler3* handler3 = nullptr;
    {
        const std::lock_guard lock(mutex);
        std::swap(handler, host);
        std::swap(handler2, host2);
        std::swap(handler3, host3);
        kept.clear();
    }
    releaseInner(handler3);
    releaseInner(handler2);
    releaseInner(handler);
}

tresult HandlerRelay::make(Vst::IComponentHandler& handler, Vst::IComponentHandler2* handler2, const KeptCall& c) {
    using Kind = KeptCall::Kind;
    switch (c.kind) {
    case Kind::restart: return handler.restartComponent(c.number);
    case Kind::beginEdit: return handler.beginEdit(static_cast<Vst::ParamID>(c.number));
    case Kind::performEdit: return handler.performEdit(static_cast<Vst::ParamID>(c.number), c.value);
    case Kind::endEdit: return handler.endEdit(static_cast<Vst::ParamID>(c.number));
    default: break;
    }
    if (handler2 == nullptr) return kNotImplemented;
    switch (c.kind) {
    case Kind::setDirty: return handler2->setDirty(static_cast<TBool>(c.number));
    case Kind::requestOpenEditor: return handler2->requestOpenEditor(c.name.c_str());
    case Kind::startGroupEdit: return handler2->startGroupEdit();
    case Kind::finishGroupEdit: return handler2->finishGroupEdit();
    default: return kNotImplemented;
    }
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** The handler the framework's controller is given in place of the host's. */
class HandlerShell final : public Shell<Vst::IComponentHandler, Vst::IComponentHandler2, Vst::IComponentHandler3> {
public:
    explicit HandlerShell(std::shared_ptr<HandlerRelay> relay) : relay(std::move(relay)) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return shielded<tresult>(kInternalError, [&]() -> tresult {
            if (obj == nullptr) return kInvalidArgument;
            *obj = nullptr;
            if (sameIid(iid, FUnknown::iid) || sameIid(iid, Vst::IComponentHandler::iid))
                return handOut(static_cast<Vst::IComponentHandler*>(this), obj);
            if (sameIid(iid, Vst::IComponentHandler2::iid) && relay->hasHandler2())
                return handOut(static_cast<Vst::IComponentHandler2*>(this), obj);
            if (sameIid(iid, Vst::IComponentHandler3::iid) && relay->hasHandler3())
                return handOut(static_cast<Vst::IComponentHandler3*>(this), obj);
            return kNoInterface;
        });
    }

    tresult PLUGIN_API beginEdit(Vst::ParamID id) override { return pass({KeptCall::Kind::beginEdit, static_cast<int32>(id)}); }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override {
        return pass({KeptCall::Kind::performEdit, static_cast<int32>(id), value});
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return pass({KeptCall::Kind::endEdit, static_cast<int32>(id)}); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return pass({KeptCall::Kind::restart, flags}); }

    tresult PLUGIN_API setDirty(TBool state) override { return pass({KeptCall::Kind::setDirty, state}); }
    tresult PLUGIN_API requestOpenEditor(FIDString name) override {
        return shielded<tresult>(kInternalError, [&] {
            return relay->call({KeptCall::Kind::requestOpenEditor, 0, 0.0, name != nullptr ? name : Vst::ViewType::kEditor});
        });
    }
    tresult PLUGIN_API startGroupEdit() override { return pass({KeptCall::Kind::startGroupEdit}); }
    tresult PLUGIN_API finishGroupEdit() override { return pass({KeptCall::Kind::finishGroupEdit}); }

    Vst::IContextMenu* PLUGIN_API createContextMenu(IPlugView* view, const Vst::ParamID* id) override {
        return shielded<Vst::IContextMenu*>(nullptr, [&] { return relay->createContextMenu(view, id); });
    }

private:
    tresult pass(KeptCall call) {
        return shielded<tresult>(kInternalError, [&] { return relay->call(std::move(call)); });
    }

    std::shared_ptr<HandlerRelay> relay;
};

#pragma GCC diagnostic pop

} // namespace

Vst::IComponentHandler* HandlerLink::wrap(Vst::IComponentHandler* host) {
    cut();
    relay = std::make_shared<HandlerRelay>(host);
    return new HandlerShell(relay);
}

void HandlerLink::restored(const std::vector<std::pair<Vst::ParamID, Vst::ParamValue>>& values) {
    if (relay != nullptr) relay->restored(values);
}

void HandlerLink::hostSet(Vst::ParamID id, Vst::ParamValue value) {
    if (relay != nullptr) relay->hostSet(id, value);
}

void HandlerLink::cut() {
    if (relay != nullptr) relay->cut();
    relay.reset();
}

} // namespace Orvale::vst3

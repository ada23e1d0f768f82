/*
 * Stands between a VST3 host and the framework's edit controller: host calls are checked or
 * adjusted, then passed to inner inside shielded with a fallback answer. The constructor asks
 * inner for its optional interfaces, and queryInterface offers the host just those found.
 * Parameter information is amended on its way out with readable units and step counts from a table
 * filled by learnStepCount. Calls towards the host go through handler, which wraps the host's
 * component handler and must be cut before inner is released. The controller's address is
 * registered in OwnControllers for the shell's lifetime, so that a number in a message can be
 * checked against live objects.
 */
#include "bundles/Vst3ControllerShell.h"

#include "bundles/Vst3OwnControllers.h"
#include "bundles/Vst3ParameterText.h"
#include "bundles/Vst3ViewShell.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Orvale::vst3 {
namespace {

/** Steps beyond this are no list of texts a host box offers; only numbers are read for them. */
constexpr int32 mostNamedSteps = 1024;

/** A normalised value a host may be given back: in 0..1, never NaN. */
Vst::ParamValue unitInterval(Vst::ParamValue value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

/** The patch keeps the degree unit as the markup text "&deg;"; a VST3 host shows units as they are. */
void renderUnits(Vst::ParameterInfo& info) {
    // The size counts the closing zero, so six units are compared and only a unit that is exactly
    // this markup is replaced. A longer unit that merely starts with it stays as it is.
    static constexpr char16_t markup[] = u"&deg;";
    if (std::char_traits<char16_t>::compare(reinterpret_cast<const char16_t*>(info.units), markup, std::size(markup)) == 0) {
        info.units[0] = static_cast<Vst::TChar>(u'\u00B0');
        info.units[1] = 0;
    }
}

// Guards stepCounts, which is one table for all controllers in the binary. Both are built on first
// use, so they also work for calls made while other static objects are still being set up.
std::mutex& stepCountsMutex() {
    static std::mutex m;
    return m;
}
std::map<std::u16string, int32>& stepCounts() {
    static std::map<std::u16string, int32> counts;
    return counts;
}

/** What the host is told of a parameter beyond the framework's answer. */
void complete(Vst::ParameterInfo& info) {
    // Units are rendered before the early return, so stepped parameters get them too. A step count
    // the framework gives itself wins over the table, which is asked only when the count is 0.
    renderUnits(info);
    if (info.stepCount != 0) return;
    // The lookup builds a string up to the first zero, so a title that fills the whole array must
    // be ended here or the read would run past it.
    info.title[127] = 0;
    const std::lock_guard lock(stepCountsMutex());
    const auto found = stepCounts().find(reinterpret_cast<const char16_t*>(info.title));
    if (found != stepCounts().end()) info.stepCount = found->second;
}

} // namespace

// The title is the only key: parameters with the same title share a count, and a later call
// replaces an earlier one. It must equal the title the framework reports, at most 127 units long,
// and be entered before the host asks for the parameter, since complete reads the table at that
// moment.
void ControllerShell::learnStepCount(const std::u16string& title, int32 stepCount) {
    const std::lock_guard lock(stepCountsMutex());
    stepCounts()[title] = stepCount;
}

// Recursive, so a thread that already holds it can still create or destroy a controller, which
// locks it again in add or remove.
std::recursive_mutex& OwnControllers::mutex() {
    static std::recursive_mutex m;
    return m;
}

namespace {
std::set<const void*>& ownControllers() {
    static std::set<const void*> addresses;
    return addresses;
}
} // namespace

void OwnControllers::add(const void* address) {
    const std::lock_guard lock(mutex());
    ownControllers().insert(address);
}

void OwnControllers::remove(const void* address) {
    const std::lock_guard lock(mutex());
    ownControllers().erase(address);
}

// Takes no lock itself. The caller must hold mutex() during the search and for as long as it
// relies on the answer, because another thread's remove could otherwise end the controller's
// registration in between.
bool OwnControllers::contains(int64 address) {
    // Compared as numbers: the host's integer is no pointer until it is found among ours.
    for (const void* own : ownControllers())
        if (static_cast<int64>(reinterpret_cast<std::uintptr_t>(own)) == address) return true;
    return false;
}

ControllerShell::ControllerShell(Vst::IEditController* inner, const TUID classId) : inner(inner) {
    inner2 = innerInterface<Vst::IEditController2>(inner);
    connection = innerInterface<Vst::IConnectionPoint>(inner);
    midiMapping = innerInterface<Vst::IMidiMapping>(inner);
    units = innerInterface<Vst::IUnitInfo>(inner);
    channelContext = innerInterface<Vst::ChannelContext::IInfoListener>(inner);
    void* self = nullptr;
    // Asked for its own class ID, the object answers with its address as that class, which can
    // differ from the interface pointer inner. When the query fails nothing is registered, and
    // contains will not find this controller.
    if (inner->queryInterface(classId, &self) == kResultOk && self != nullptr) {
        address = self;
        static_cast<FUnknown*>(inner)->release(); // the query's reference; inner holds the object
        OwnControllers::add(address);
    }
}

ControllerShell::~ControllerShell() {
    handler.cut();
    // Unregistered before any release, so that contains never answers true for an object already
    // being destroyed.
    if (address != nullptr) OwnControllers::remove(address);
    releaseInner(channelContext);
    releaseInner(units);
    releaseInner(midiMapping);
    releaseInner(connection);
    releaseInner(inner2);
    inner->release();
}

tresult PLUGIN_API ControllerShell::queryInterface(const TUID iid, void** obj) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (obj == nullptr) return kInvalidArgument;
        *obj = nullptr;
        // The three interfaces on one inheritance line get the same pointer, which keeps the
        // identity COM expects of FUnknown.
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, IPluginBase::iid) || sameIid(iid, Vst::IEditController::iid))
            return handOut(static_cast<Vst::IEditController*>(this), obj);
        if (sameIid(iid, Vst::IEditController2::iid) && inner2 != nullptr)
            return handOut(static_cast<Vst::IEditController2*>(this), obj);
        if (sameIid(iid, Vst::IConnectionPoint::iid) && connection != nullptr)
            return handOut(static_cast<Vst::IConnectionPoint*>(this), obj);
        if (sameIid(iid, Vst::IMidiMapping::iid) && midiMapping != nullptr)
            return handOut(static_cast<Vst::IMidiMapping*>(this), obj);
        if (sameIid(iid, Vst::IUnitInfo::iid) && units != nullptr) return handOut(static_cast<Vst::IUnitInfo*>(this), obj);
        if (sameIid(iid, Vst::ChannelContext::IInfoListener::iid) && channelContext != nullptr)
            return handOut(static_cast<Vst::ChannelContext::IInfoListener*>(this), obj);
        return kNoInterface;
    });
}

tresult PLUGIN_API ControllerShell::initialize(FUnknown* context) {
    return shielded<tresult>(kInternalError, [&] { return inner->initialize(context); });
}
tresult PLUGIN_API ControllerShell::terminate() {
    return shielded<tresult>(kInternalError, [&] {
        // The handler is cut only after inner has shut down, so it is still connected during that
        // call.
        const tresult result = inner->terminate();
        handler.cut();
        return result;
    });
}

tresult PLUGIN_API ControllerShell::setComponentState(IBStream* state) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (state == nullptr) return kInvalidArgument;
        const HostLockedCall locked;
        const tresult result = inner->setComponentState(state);
        // The framework takes the processor's values whatever it answers (its base class has
        // nothing to read in the stream).
        {
            // Read back after the load, so these are the values inner really holds now and not
            // those in the stream. A parameter whose information cannot be had is left out.
            std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> values;
            for (int32 i = 0, count = inner->getParameterCount(); i < count; ++i) {
                Vst::ParameterInfo info{};
                if (inner->getParameterInfo(i, info) == kResultOk) values.emplace_back(info.id, inner->getParamNormalized(info.id));
            }
            handler.restored(values);
        }
        return result;
    });
}
tresult PLUGIN_API ControllerShell::setState(IBStream* state) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (state == nullptr) return kInvalidArgument;
        const HostLockedCall locked;
        return inner->setState(state);
    });
}
tresult PLUGIN_API ControllerShell::getState(IBStream* state) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (state == nullptr) return kInvalidArgument;
        return inner->getState(state);
    });
}

int32 PLUGIN_API ControllerShell::getParameterCount() {
    return shielded<int32>(0, [&] { return std::max(inner->getParameterCount(), int32{0}); });
}

tresult PLUGIN_API ControllerShell::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        // A refused index leaves the host's structure untouched.
        if (paramIndex < 0 || paramIndex >= inner->getParameterCount()) return kResultFalse;
        const tresult result = inner->getParameterInfo(paramIndex, info);
        if (result == kResultOk) complete(info);
        return result;
    });
}

// A linear search, since the framework is asked by index and not by ID. The result has been
// through complete, so callers see learned step counts and rendered units just as the host does.
std::optional<Vst::ParameterInfo> ControllerShell::infoOf(Vst::ParamID id) {
    for (int32 i = 0, count = inner->getParameterCount(); i < count; ++i) {
        Vst::ParameterInfo info{};
        if (inner->getParameterInfo(i, info) == kResultOk && info.id == id) {
            complete(info);
            return info;
        }
    }
    return std::nullopt;
}

tresult PLUGIN_API ControllerShell::getParamStringByValue(Vst::ParamID id, Vst::ParamValue valueNormalized,
                                                          Vst::String128 string) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        // NaN and infinity are refused, while a finite value out of range is moved to the nearest
        // end: 1.5 is shown as 1.0.
        if (string == nullptr || !std::isfinite(valueNormalized)) return kInvalidArgument;
        return inner->getParamStringByValue(id, std::clamp(valueNormalized, 0.0, 1.0), string);
    });
}

tresult PLUGIN_API ControllerShell::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                          Vst::ParamValue& valueNormalized) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (string == nullptr) return kInvalidArgument;
        const auto text = boundedText(string);
        auto info = infoOf(id);
        if (!text || !info) return kResultFalse;
        // A step's own text (a choice's name, the bypass's on and off) is that step.
        if (info->stepCount > 0 && info->stepCount <= mostNamedSteps) {
            // stepCount is the number of intervals, so both ends are included: a count of 3 gives
            // four steps at 0, 1/3, 2/3 and 1. If two steps show the same text, the lower one is
            // taken.
            for (int32 step = 0; step <= info->stepCount; ++step) {
                const double stepValue = static_cast<double>(step) / info->stepCount;
                Vst::String128 shown{};
                if (inner->getParamStringByValue(id, stepValue, shown) != kResultOk) continue;
                shown[127] = 0;
                const std::u16string_view shownText(reinterpret_cast<const char16_t*>(shown));
                // A step with blank text is skipped, or blank input would select it.
                if (!trimmed(shownText).empty() && trimmed(shownText) == trimmed(*text)) {
                    valueNormalized = stepValue;
                    return kResultTrue;
                }
            }
        }
        // The framework reads the number at the start of any text; only a number is handed over.
        info->units[127] = 0;
        if ((info->flags & Vst::ParameterInfo::kIsProgramChange) != 0 ||
            !isNumberText(*text, reinterpret_cast<const char16_t*>(info->units)))
            return kResultFalse;
        // A local value, so the host's variable keeps its content unless the whole conversion
        // succeeds.
        Vst::ParamValue value = 0.0;
        const tresult result = inner->getParamValueByString(id, string, value);
        if (result != kResultOk) return result;
        if (!std::isfinite(value)) return kResultFalse;
        valueNormalized = std::clamp(value, 0.0, 1.0);
        return kResultTrue;
    });
}

Vst::ParamValue PLUGIN_API ControllerShell::normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue valueNormalized) {
    return shielded<Vst::ParamValue>(0.0, [&] {
        // NaN goes in as 0 and infinities as the nearer end. The plain result has no fixed range
        // here, so it is only required to be finite.
        const Vst::ParamValue plain = inner->normalizedParamToPlain(id, unitInterval(valueNormalized));
        return std::isfinite(plain) ? plain : 0.0;
    });
}

Vst::ParamValue PLUGIN_API ControllerShell::plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plainValue) {
    return shielded<Vst::ParamValue>(0.0, [&] {
        // Infinity is let through to inner, and its answer is then brought into 0..1.
        if (std::isnan(plainValue)) return 0.0;
        return unitInterval(inner->plainParamToNormalized(id, plainValue));
    });
}

Vst::ParamValue PLUGIN_API ControllerShell::getParamNormalized(Vst::ParamID id) {
    return shielded<Vst::ParamValue>(0.0, [&] { return unitInterval(inner->getParamNormalized(id)); });
}

tresult PLUGIN_API ControllerShell::setParamNormalized(Vst::ParamID id, Vst::ParamValue value) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (!std::isfinite(value)) return kInvalidArgument;
        value = std::clamp(value, 0.0, 1.0);
        // The handler learns of the host's value before inner does, so it already knows it if
        // inner reports the change during the call. Both get the same clamped number.
        handler.hostSet(id, value);
        const HostLockedCall locked;
        return inner->setParamNormalized(id, value);
    });
}

tresult PLUGIN_API ControllerShell::setComponentHandler(Vst::IComponentHandler* host) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (host == nullptr) {
            handler.cut();
            return inner->setComponentHandler(nullptr);
        }
        Vst::IComponentHandler* shell = handler.wrap(host);
        const tresult result = inner->setComponentHandler(shell);
        // wrap returns a reference that belongs to this method. Inner takes its own if it keeps
        // the handler, so this one is given up whatever the result.
        shell->release();
        return result;
    });
}

IPlugView* PLUGIN_API ControllerShell::createView(FIDString name) {
    return shielded<IPlugView*>(nullptr, [&]() -> IPlugView* {
        if (name == nullptr) return nullptr;
        IPlugView* view = inner->createView(name);
        if (view == nullptr) return nullptr;
        try {
            // The new shell takes over the view's reference. If making it fails, the reference is
            // still ours and is released before the exception goes on to shielded.
            return new ViewShell(view);
        } catch (...) {
            view->release();
            throw;
        }
    });
}

// No null check on inner2: a host gets this interface from queryInterface only when inner2 was
// found. The same holds for the calls through connection, midiMapping and channelContext below.
tresult PLUGIN_API ControllerShell::setKnobMode(Vst::KnobMode mode) {
    return shielded<tresult>(kInternalError, [&] { return inner2->setKnobMode(mode); });
}
tresult PLUGIN_API ControllerShell::openHelp(TBool onlyCheck) {
    return shielded<tresult>(kInternalError, [&] { return inner2->openHelp(onlyCheck); });
}
tresult PLUGIN_API ControllerShell::openAboutBox(TBool onlyCheck) {
    return shielded<tresult>(kInternalError, [&] { return inner2->openAboutBox(onlyCheck); });
}

tresult PLUGIN_API ControllerShell::connect(Vst::IConnectionPoint* other) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (other == nullptr) return kInvalidArgument;
        return connection->connect(other);
    });
}
tresult PLUGIN_API ControllerShell::disconnect(Vst::IConnectionPoint* other) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (other == nullptr) return kInvalidArgument;
        return connection->disconnect(other);
    });
}
tresult PLUGIN_API ControllerShell::notify(Vst::IMessage* message) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (message == nullptr) return kInvalidArgument;
        // The framework's controller reads both without looking.
        if (message->getMessageID() == nullptr || message->getAttributes() == nullptr) return kResultFalse;
        return connection->notify(message);
    });
}

tresult PLUGIN_API ControllerShell::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                Vst::CtrlNumber midiControllerNumber, Vst::ParamID& id) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        // Channels count from 0 to 15. The controller limit lies above the 128 MIDI controllers
        // because VST3 numbers aftertouch and pitch bend after them. The bus has no upper limit
        // here, so inner decides about high indices, and a refusal leaves id unchanged.
        if (busIndex < 0 || channel < 0 || channel >= 16 || midiControllerNumber < 0 ||
            midiControllerNumber >= Vst::ControllerNumbers::kCountCtrlNumber)
            return kResultFalse;
        return midiMapping->getMidiControllerAssignment(busIndex, channel, midiControllerNumber, id);
    });
}

tresult PLUGIN_API ControllerShell::setChannelContextInfos(Vst::IAttributeList* list) {
    return shielded<tresult>(kInternalError, [&]() -> tresult {
        if (list == nullptr) return kInvalidArgument;
        return channelContext->setChannelContextInfos(list);
    });
}

} // namespace Orvale::vst3

#pragma once
// The host's component handler as the framework's edit controller sees it. Hosts may hold locks
// of their own around a state restore or a program change (Ardour 7.3 holds its non-recursive
// process lock around setState, setComponentState and the program parameter's setParamNormalized,
// and takes it again in restartComponent). What the framework asks of the host from inside such a
// call (restartComponent, the parameter edits, setDirty) is kept in order and handed to the host
// after the call returned, on the framework's message thread (the host's UI thread while an editor
// of the plug-in is open); everything else goes to the host at once.

#include "bundles/Vst3Shell.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <memory>
#include <utility>
#include <vector>

namespace Orvale::vst3 {

/** Marks, on its thread, a host call during which the host may hold locks its handler takes.
    Nests; the outermost one hands what was kept to the message thread when it ends. */
class HostLockedCall {
public:
    HostLockedCall();
    ~HostLockedCall();
    HostLockedCall(const HostLockedCall&) = delete;
    HostLockedCall& operator=(const HostLockedCall&) = delete;
};

class HandlerRelay;

/** What a controller shell holds of the handler it gave the framework: cut() lets go of the
    host's handler and drops what it still kept, so nothing reaches a host that replaced or
    cleared its handler. */
class HandlerLink {
public:
    HandlerLink() = default;
    /** A handler shell over host (the caller releases the returned reference once the framework
        took its own), linked to this; the previous one is cut. */
    Vst::IComponentHandler* wrap(Vst::IComponentHandler* host);
    void cut();
    /** The parameter values a host restore just set: the framework's edits that would only
        report one of them back (its processor announces restored values after the next block)
        are not made, as the host, told by the restart, has them already. */
    void restored(const std::vector<std::pair<Vst::ParamID, Vst::ParamValue>>& values);
    /** The host set parameter id to value itself (its own control, its automation): unless that
        is the restore's value, the host no longer has it, so an edit back to it is made. */
    void hostSet(Vst::ParamID id, Vst::ParamValue value);
    ~HandlerLink() { cut(); }
    HandlerLink(const HandlerLink&) = delete;
    HandlerLink& operator=(const HandlerLink&) = delete;

private:
    std::shared_ptr<HandlerRelay> relay;
};

} // namespace Orvale::vst3

#pragma once
// The framework's VST3 edit controller behind our guard. Every interface a host gets of it is
// ours (IEditController, IEditController2, IConnectionPoint, IMidiMapping, IUnitInfo and the
// channel-context listener), and so are the views it makes (ViewShell). Besides catching
// exceptions it refuses what the framework's controller takes badly: null strings, streams and
// messages, parameter indices outside the list (the framework throws for them), text that is no
// value, and values that are not finite. No value it answers is NaN or infinite. The framework
// reaches the host's component handler only through ours (Vst3HandlerShell.h), so a state restore
// or a program change never calls back into a host that holds its locks around it.

#include "bundles/Vst3HandlerShell.h"
#include "bundles/Vst3UnitInfoShell.h"

#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <optional>
#include <string>

namespace Orvale::vst3 {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ControllerShell final : public Shell<Vst::IEditController, Vst::IEditController2, Vst::IConnectionPoint,
                                           Vst::IMidiMapping, UnitInfoShell, Vst::ChannelContext::IInfoListener> {
public:
    /** Takes over the caller's reference to inner, the framework's object of class classId (the
        framework's controller answers its class id as an interface, with its own address). */
    ControllerShell(Vst::IEditController* inner, const TUID classId);
    ~ControllerShell() override;

    /** The step count of the parameter titled title (the processor's name of it): the framework
        publishes parameters that are not discrete as continuous, also those of a few values. */
    static void learnStepCount(const std::u16string& title, int32 stepCount);
    ControllerShell(const ControllerShell&) = delete;
    ControllerShell& operator=(const ControllerShell&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;

    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    tresult PLUGIN_API setComponentState(IBStream* state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;
    int32 PLUGIN_API getParameterCount() override;
    /** An index outside 0 .. getParameterCount() - 1 (also after terminate) is kResultFalse. */
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) override;
    /** A null string is kInvalidArgument, so is a value that is not finite; others are taken
        into 0..1. */
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue valueNormalized, Vst::String128 string) override;
    /** kResultFalse for text that is neither a number (see isNumberText) nor the text the
        parameter shows for one of its steps; a number outside the range gives the nearer end. */
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& valueNormalized) override;
    /** A normalised value outside 0..1 is taken to the nearer end, NaN to 0; the answer is finite. */
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue valueNormalized) override;
    /** The answer is in 0..1; a plain value that has no place in the range gives 0. */
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue plainValue) override;
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override;
    /** A value that is not finite is kInvalidArgument and changes nothing. What the framework
        asks of the host meanwhile reaches it after the call (so do setComponentState's and
        setState's). */
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override;
    IPlugView* PLUGIN_API createView(FIDString name) override;

    tresult PLUGIN_API setKnobMode(Vst::KnobMode mode) override;
    tresult PLUGIN_API openHelp(TBool onlyCheck) override;
    tresult PLUGIN_API openAboutBox(TBool onlyCheck) override;

    tresult PLUGIN_API connect(Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Vst::IMessage* message) override;

    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber midiControllerNumber,
                                                   Vst::ParamID& id) override;

    tresult PLUGIN_API setChannelContextInfos(Vst::IAttributeList* list) override;

private:
    std::optional<Vst::ParameterInfo> infoOf(Vst::ParamID id);

    Vst::IEditController* inner;
    /** Each null when the framework's controller has none. */
    Vst::IEditController2* inner2 = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IMidiMapping* midiMapping = nullptr;
    Vst::ChannelContext::IInfoListener* channelContext = nullptr;
    /** The framework's controller's own address, as its connection message names it. */
    const void* address = nullptr;
    /** The host's handler, as the framework's controller reaches it. */
    HandlerLink handler;
};

#pragma GCC diagnostic pop

} // namespace Orvale::vst3

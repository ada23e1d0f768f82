// The commands of the VST3 test host that talk to the plug-in through the SDK's interfaces alone,
// as a host written directly on them does (no hosting framework in between): the binary is
// loaded, its factory makes a component and an edit controller, the host connects them and calls
// them itself.
//
//   plumora-vst3-host BUNDLE guarded-calls
//       makes the calls a careless or hostile host makes (null pointers, indices outside the
//       lists, text that is no value, values that are not finite, foreign connection messages,
//       refused processing setups, blocks with null buffers) and prints "<call> <tresult>" for
//       each, and "<call> <value>" for those that answer a value; "steps-<title> <count>" is
//       the step count the controller gives for each parameter
//   plumora-vst3-host BUNDLE raw-render RATE MAX IN OUT B1,B2,...
//       renders IN (raw interleaved stereo float32) into OUT in blocks of B1, B2, ... frames in
//       turn (any of them may be longer than MAX) after a processing setup for blocks of up to
//       MAX frames; prints "process <call> <tresult>" for a call that does not succeed
//   plumora-vst3-host BUNDLE stopped-values
//       plays a few blocks, then none (as a host whose transport stopped), and prints
//       "<step> <Decay in the component's state> <Decay the controller shows>" after: a move in
//       the controller; a parameter flush in a process call of no frames; a state restored after
//       a move, then after blocks again
//   plumora-vst3-host BUNDLE value-model SEED SEQUENCES
//       random sequences of what a host does (controller moves, parameter changes in blocks and
//       in flushes of no frames, saves, restores of earlier saves, blocks or none), each save
//       checked against a model in which the last action on a parameter wins; prints
//       "sequences <n> ok", or the failing sequence and exits with 1
//   plumora-vst3-host BUNDLE locking-host
//       a host that locks as Ardour 7.3 does, on an X display: its component handler takes a
//       non-recursive lock that the host holds around setting a value (setParamNormalized, as
//       around a program change) and around a state restore (the component's setState, then the
//       controller's setComponentState), and that host shows the editor in a window of its own,
//       through a frame whose run loop removes one registration per unregisterEventHandler call
//       and counts the references on it. Prints "reentry <call>" for each handler call made on
//       the thread that holds the lock (where that host would wait for good), "handler <call>
//       <n>" for the calls that came once the lock was free, "decay <when> <normalised>" and,
//       after the editor, the controller and the component were released, "run-loop
//       <registrations> <timers> <references beyond the host's own>"
//   plumora-vst3-host BUNDLE page-host
//       the editor in an X window of the page's size (817 x 322) on the host's run loop, with
//       audio blocks played on a thread of their own (the host's values go with them), driven
//       by lines on standard input: "restore" restores the state the instance had at the start
//       (component, then controller, on the host's thread), "host-set <title> <normalised>" sets
//       a parameter as the host's own control does (spaces in titles written as "_"), "values"
//       prints "value <id> <normalised>" for each parameter as the controller has it, "quit"
//       (or the input's end) closes. Prints "parameter <title> <id>" for each parameter,
//       "shown <window>" once the editor is attached, "done <command>" after each command, and
//       "handler <call> <id> <value> <host-thread|other-thread>" for each call of the host's
//       component handler (both of its interfaces, as Ardour's), as it comes, and "output <id>
//       <normalised>" for each value a block hands back to the host
//   plumora-vst3-host BUNDLE shared-loop
//       two instances' editors on one run loop (as Ardour 7.3 hands every plug-in window the
//       same), on an X display; the first editor closed, the second instance's preset restored
//       on this thread: prints "closed-first <registrations left>", "restart-after-idle-rounds
//       <n>" when the host heard of the restore after n rounds of its loop in which no
//       descriptor was ready (each waits 10 ms), or "restart never came within 10 idle rounds",
//       then "decay restored
//       <normalised>" and, once all is released, "run-loop ..." as locking-host does

#include "tests/hosts/vst3/Vst3RawHost.h"

#include "tests/hosts/HostCommandLine.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plumora::testhost {
namespace {

using namespace Steinberg;

bool sameIid(const void* a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A reference-counted object of the host's; deleted by the last release. */
template <typename Interface, typename... More>
class HostObject : public Interface, public More... {
public:
    virtual ~HostObject() = default;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        *obj = nullptr;
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, Interface::iid)) *obj = static_cast<Interface*>(this);
        ((*obj == nullptr && sameIid(iid, More::iid) ? void(*obj = static_cast<More*>(this)) : void()), ...);
        if (*obj == nullptr) return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --references;
        if (left == 0) delete this;
        return left;
    }

private:
    uint32 references = 1;
};

/** Attributes of integers only (all the plug-in's messages carry). */
class Attributes final : public HostObject<Vst::IAttributeList> {
public:
    tresult PLUGIN_API setInt(AttrID id, int64 value) override {
        ints[id] = value;
        return kResultOk;
    }
    tresult PLUGIN_API getInt(AttrID id, int64& value) override {
        const auto found = ints.find(id);
        if (found == ints.end()) return kResultFalse;
        value = found->second;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat(AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat(AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString(AttrID, const Vst::TChar*) override { return kNotImplemented; }
    tresult PLUGIN_API getString(AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }

private:
    std::map<std::string, int64> ints;
};

/** A message; withoutAttributes makes one whose getAttributes() is null. */
class Message final : public HostObject<Vst::IMessage> {
public:
    explicit Message(bool withoutAttributes = false) : attributes(withoutAttributes ? nullptr : new Attributes) {}
    ~Message() override {
        if (attributes != nullptr) attributes->release();
    }
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID(FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

private:
    std::string id;
    Attributes* attributes;
};

class HostApplication final : public HostObject<Vst::IHostApplication> {
public:
    tresult PLUGIN_API getName(Vst::String128 name) override {
        const char16_t text[] = u"plumora raw host";
        std::memcpy(name, text, sizeof text);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override {
        if (sameIid(cid, Vst::IMessage::iid) && sameIid(iid, Vst::IMessage::iid)) {
            *obj = static_cast<Vst::IMessage*>(new Message);
            return kResultOk;
        }
        if (sameIid(cid, Vst::IAttributeList::iid) && sameIid(iid, Vst::IAttributeList::iid)) {
            *obj = static_cast<Vst::IAttributeList*>(new Attributes);
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }
};

#pragma GCC diagnostic pop

template <typename Interface>
Interface* interfaceOf(FUnknown* object) {
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk) return nullptr;
    return static_cast<Interface*>(found);
}

/** The plug-in's binary, its factory, and one component with its controller, connected. */
class RawInstance {
public:
    explicit RawInstance(const std::string& bundle) {
        const std::string binary = bundle + "/Contents/x86_64-linux/PlumoraReverbVode.so";
        library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("cannot load ") + binary + ": " + ::dlerror());
        using Entry = bool (*)(void*);
        using GetFactory = IPluginFactory* (*)();
        auto moduleEntry = reinterpret_cast<Entry>(::dlsym(library, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory>(::dlsym(library, "GetPluginFactory"));
        if (moduleEntry == nullptr || getFactory == nullptr || !moduleEntry(library))
            throw std::runtime_error("no VST3 entry points");
        factory = getFactory();
        if (factory == nullptr) throw std::runtime_error("no factory");
        for (int32 i = 0; i < factory->countClasses(); ++i) {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                std::memcpy(componentClass, info.cid, sizeof(TUID));
        }
        void* made = nullptr;
        if (factory->createInstance(componentClass, Vst::IComponent::iid, &made) != kResultOk)
            throw std::runtime_error("no component");
        component = static_cast<Vst::IComponent*>(made);
        component->initialize(host);
        processor = interfaceOf<Vst::IAudioProcessor>(component);
        TUID controllerClass{};
        if (component->getControllerClassId(controllerClass) != kResultOk ||
            factory->createInstance(controllerClass, Vst::IEditController::iid, &made) != kResultOk)
            throw std::runtime_error("no edit controller");
        controller = static_cast<Vst::IEditController*>(made);
        controller->initialize(host);
        componentPoint = interfaceOf<Vst::IConnectionPoint>(component);
        controllerPoint = interfaceOf<Vst::IConnectionPoint>(controller);
        if (componentPoint == nullptr || controllerPoint == nullptr) throw std::runtime_error("no connection points");
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
        // Every audio bus plays, as the other commands' hosting enables every bus.
        for (const Vst::BusDirection direction : {Vst::kInput, Vst::kOutput})
            for (int32 b = 0; b < component->getBusCount(Vst::kAudio, direction); ++b)
                component->activateBus(Vst::kAudio, direction, b, true);
    }
    ~RawInstance() {
        if (processor != nullptr) processor->setProcessing(false);
        component->setActive(false);
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
        componentPoint->release();
        controllerPoint->release();
        if (processor != nullptr) processor->release();
        controller->terminate();
        controller->release();
        component->terminate();
        component->release();
        factory->release();
        host->release();
        // The binary stays loaded: its threads may outlive the instance.
    }
    RawInstance(const RawInstance&) = delete;
    RawInstance& operator=(const RawInstance&) = delete;

    tresult setup(double rate, int32 maxBlock) {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, rate};
        return processor->setupProcessing(setup);
    }

    std::vector<int32> channels(Vst::BusDirection direction) {
        std::vector<int32> counts;
        for (int32 b = 0; b < component->getBusCount(Vst::kAudio, direction); ++b) {
            Vst::BusInfo info{};
            component->getBusInfo(Vst::kAudio, direction, b, info);
            counts.push_back(info.channelCount);
        }
        return counts;
    }

    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    HostApplication* host = new HostApplication;
    TUID componentClass{};
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

/** Buffers for every channel of every audio bus, and the host's bus lists over them. */
struct Buses {
    Buses(const std::vector<int32>& channels, int32 frames) : lists(channels.size()), buses(channels.size()) {
        for (std::size_t b = 0; b < channels.size(); ++b) {
            for (int32 c = 0; c < channels[b]; ++c) {
                storage.emplace_back(static_cast<std::size_t>(frames), 0.0f);
                lists[b].push_back(storage.back().data());
            }
            buses[b].numChannels = channels[b];
            buses[b].channelBuffers32 = lists[b].data();
        }
    }
    std::vector<std::vector<float>> storage; // a vector's buffer stays where it is when this grows
    std::vector<std::vector<float*>> lists;
    std::vector<Vst::AudioBusBuffers> buses;
};

Vst::ProcessData blockOf(Buses& in, Buses& out, int32 frames) {
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32>(in.buses.size());
    data.numOutputs = static_cast<int32>(out.buses.size());
    data.inputs = in.buses.data();
    data.outputs = out.buses.data();
    return data;
}

/** Prints "<call> <tresult>" for what make() answers, or "<call> threw" when it throws (a plug-in
    that throws into its host would end most). */
template <typename Make>
void print(const char* call, Make&& make) {
    try {
        const tresult result = make();
        std::printf("%s %d\n", call, static_cast<int>(result));
    } catch (const std::exception& e) {
        std::printf("%s threw %s\n", call, e.what());
    }
    std::fflush(stdout);
}

/** Prints "<call> <value>" for the value make() answers, or "<call> threw". */
template <typename Make>
void printValue(const char* call, Make&& make) {
    try {
        const double value = make();
        std::printf("%s %.17g\n", call, value);
    } catch (const std::exception& e) {
        std::printf("%s threw %s\n", call, e.what());
    }
    std::fflush(stdout);
}

/** A TChar text of a UTF-16 literal, in a String128 as hosts hand it over. */
struct Text {
    explicit Text(std::u16string_view text) {
        std::memcpy(units, text.data(), std::min<std::size_t>(text.size(), 127) * sizeof(char16_t));
    }
    Vst::String128 units{};
};

int guardedCalls(const std::string& bundle) {
    RawInstance instance(bundle);
    auto* controller = instance.controller;
    const int32 count = controller->getParameterCount();
    Vst::ParameterInfo first{};
    if (count < 1 || controller->getParameterInfo(0, first) != kResultOk) throw std::runtime_error("no parameters");
    // The value calls use Decay (0 to 100 %).
    std::optional<Vst::ParamID> decay;
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk && std::u16string_view(info.title) == u"Decay") decay = info.id;
    }
    if (!decay) throw std::runtime_error("no parameter Decay");
    const Vst::ParamID id = *decay;
    // The step count of every parameter, as the controller tells it: "steps-<title> <count>".
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        std::string title;
        for (const char16_t* c = reinterpret_cast<const char16_t*>(info.title); *c != 0 && c < info.title + 128; ++c)
            title += *c < 0x80 && *c != ' ' ? static_cast<char>(*c) : '_';
        std::printf("steps-%s %d\n", title.c_str(), static_cast<int>(info.stepCount));
    }
    Vst::ParameterInfo info{};
    print("parameter-info-minus-one", [&] { return controller->getParameterInfo(-1, info); });
    print("parameter-info-count", [&] { return controller->getParameterInfo(count, info); });
    print("parameter-info-int32-max", [&] { return controller->getParameterInfo(std::numeric_limits<int32>::max(), info); });
    print("parameter-info-last", [&] { return controller->getParameterInfo(count - 1, info); });
    print("string-by-value-null", [&] { return controller->getParamStringByValue(id, 0.5, nullptr); });
    print("string-by-value-nan", [&] { return controller->getParamStringByValue(id, std::nan(""), Text(u"").units); });
    Vst::ParamValue value = -1.0;
    print("value-by-string-null", [&] { return controller->getParamValueByString(id, nullptr, value); });
    const struct {
        const char* call;
        std::u16string_view text;
    } texts[] = {{"value-by-string-empty", u""},       {"value-by-string-abc", u"abc"},
                 {"value-by-string-surrogate", u"1\xD800"}, {"value-by-string-nan", u"nan"},
                 {"value-by-string-inf", u"inf"},      {"value-by-string-1e999", u"1e999"},
                 {"value-by-string-huge", u"1e300"},   {"value-by-string-huge-negative", u"-1e300"},
                 {"value-by-string-with-units", u" 25 % "}, {"value-by-string-other-units", u"25 dB"}};
    for (const auto& t : texts) {
        value = -1.0;
        Text text(t.text);
        print(t.call, [&] { return controller->getParamValueByString(id, text.units, value); });
        printValue((std::string(t.call) + "-value").c_str(), [&] { return value; });
    }
    // The text the plug-in shows for a value reads back as that value.
    Text shown(u"");
    controller->getParamStringByValue(id, 0.25, shown.units);
    value = -1.0;
    print("value-by-string-shown", [&] { return controller->getParamValueByString(id, shown.units, value); });
    printValue("value-by-string-shown-value", [&] { return value; });

    print("set-normalized-half", [&] { return controller->setParamNormalized(id, 0.5); });
    print("set-normalized-nan", [&] { return controller->setParamNormalized(id, std::nan("")); });
    printValue("normalized-after-nan", [&] { return controller->getParamNormalized(id); });
    print("set-normalized-inf", [&] { return controller->setParamNormalized(id, std::numeric_limits<double>::infinity()); });
    printValue("normalized-after-inf", [&] { return controller->getParamNormalized(id); });
    print("set-normalized-above", [&] { return controller->setParamNormalized(id, 2.0); });
    printValue("normalized-after-above", [&] { return controller->getParamNormalized(id); });
    const double infinity = std::numeric_limits<double>::infinity();
    printValue("to-plain-nan", [&] { return controller->normalizedParamToPlain(id, std::nan("")); });
    printValue("to-plain-inf", [&] { return controller->normalizedParamToPlain(id, infinity); });
    printValue("to-plain-huge-negative", [&] { return controller->normalizedParamToPlain(id, -1e300); });
    printValue("to-normalized-nan", [&] { return controller->plainParamToNormalized(id, std::nan("")); });
    printValue("to-normalized-inf", [&] { return controller->plainParamToNormalized(id, infinity); });
    printValue("to-normalized-huge-negative", [&] { return controller->plainParamToNormalized(id, -1e300); });

    if (auto* units = interfaceOf<Vst::IUnitInfo>(controller)) {
        Vst::UnitInfo unit{};
        print("unit-info-minus-one", [&] { return units->getUnitInfo(-1, unit); });
        print("unit-info-count", [&] { return units->getUnitInfo(units->getUnitCount(), unit); });
        Vst::ProgramListInfo list{};
        print("program-list-info-minus-one", [&] { return units->getProgramListInfo(-1, list); });
        print("program-name-null", [&] { return units->getProgramName(0, 0, nullptr); });
        units->release();
    }
    print("create-view-null", [&] { return controller->createView(nullptr) == nullptr ? kResultFalse : kResultOk; });

    // Connection messages: none, one without attributes, one naming a controller that is not
    // the plug-in's (the framework would take the integer for an object's address).
    print("component-notify-null", [&] { return instance.componentPoint->notify(nullptr); });
    Message bare(true);
    print("component-notify-no-attributes", [&] { return instance.componentPoint->notify(&bare); });
    print("controller-notify-no-attributes", [&] { return instance.controllerPoint->notify(&bare); });
    Message foreign;
    foreign.setMessageID("JuceVST3EditController");
    foreign.getAttributes()->setInt("JuceVST3EditController", 0x1234567890);
    print("component-notify-foreign-controller", [&] { return instance.componentPoint->notify(&foreign); });

    const double nan = std::nan("");
    const struct {
        const char* call;
        double rate;
        int32 maxBlock;
    } setups[] = {{"setup-max-block-0", 48000.0, 0},     {"setup-max-block-minus-1", 48000.0, -1},
                  {"setup-max-block-huge", 48000.0, 1 << 24}, {"setup-rate-0", 0.0, 512},
                  {"setup-rate-negative", -48000.0, 512}, {"setup-rate-nan", nan, 512},
                  {"setup-rate-inf", infinity, 512},     {"setup-rate-1e12", 1e12, 512},
                  {"setup-usable", 48000.0, 512}};
    for (const auto& s : setups) print(s.call, [&] { return instance.setup(s.rate, s.maxBlock); });
    print("set-active", [&] { return instance.component->setActive(true); });
    instance.processor->setProcessing(true);

    Buses in(instance.channels(Vst::kInput), 512), out(instance.channels(Vst::kOutput), 512);
    for (auto& channel : out.storage) std::fill(channel.begin(), channel.end(), 1.0f);
    Vst::ProcessData data = blockOf(in, out, 512);
    data.outputs = nullptr;
    print("process-null-outputs", [&] { return instance.processor->process(data); });
    data = blockOf(in, out, 512);
    data.inputs = nullptr;
    print("process-null-inputs", [&] { return instance.processor->process(data); });
    double left = 0.0;
    for (auto& channel : out.storage)
        for (float x : channel) left += std::fabs(x);
    printValue("process-null-inputs-output-sum", [&] { return left; });
    data = blockOf(in, out, 512);
    float* const kept = out.lists[0][0];
    out.lists[0][0] = nullptr;
    print("process-null-channel", [&] { return instance.processor->process(data); });
    out.lists[0][0] = kept;
    // A host handing over parameter changes alone: no frames, and no channels to read.
    data = blockOf(in, out, 0);
    Vst::AudioBusBuffers noChannels[8]{};
    for (std::size_t b = 0; b < out.buses.size() && b < 8; ++b) noChannels[b].numChannels = out.buses[b].numChannels;
    data.outputs = noChannels;
    print("process-no-frames-no-channels", [&] { return instance.processor->process(data); });
    data = blockOf(in, out, 512);
    print("process-usable", [&] { return instance.processor->process(data); });

    instance.processor->setProcessing(false);
    instance.component->setActive(false);
    controller->terminate();
    print("parameter-info-after-terminate", [&] { return controller->getParameterInfo(0, info); });
    std::fflush(stdout);
    return 0;
}

int rawRender(const std::string& bundle, int argc, char** argv) {
    if (argc < 8) throw std::runtime_error("usage: BUNDLE raw-render RATE MAX IN OUT B1,B2,...");
    const double rate = std::stod(argv[3]);
    const auto maxBlock = static_cast<int32>(std::stoi(argv[4]));
    std::vector<int32> blocks;
    std::stringstream list(argv[7]);
    for (std::string item; std::getline(list, item, ',');) blocks.push_back(static_cast<int32>(std::stoi(item)));
    if (blocks.empty()) throw std::runtime_error("no blocks");
    const std::vector<float> input = readFloats(argv[5]);
    const std::size_t frames = input.size() / 2;

    RawInstance instance(bundle);
    if (instance.setup(rate, maxBlock) != kResultOk) throw std::runtime_error("the processing setup was refused");
    instance.component->setActive(true);
    instance.processor->setProcessing(true);
    const int32 longest = *std::max_element(blocks.begin(), blocks.end());
    Buses in(instance.channels(Vst::kInput), longest), out(instance.channels(Vst::kOutput), longest);
    if (in.storage.size() < 2 || out.storage.size() < 2) throw std::runtime_error("fewer than two channels");
    std::vector<float> output(input.size(), 0.0f);
    for (std::size_t start = 0, call = 0; start < frames; ++call) {
        const auto n = static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(blocks[call % blocks.size()]), frames - start));
        for (int32 k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 2; ++c) in.storage[c][static_cast<std::size_t>(k)] = input[(start + static_cast<std::size_t>(k)) * 2 + c];
        Vst::ProcessData data = blockOf(in, out, n);
        const tresult result = instance.processor->process(data);
        if (result != kResultOk) std::printf("process %zu %d\n", call, static_cast<int>(result));
        for (int32 k = 0; k < n; ++k)
            for (std::size_t c = 0; c < 2; ++c) output[(start + static_cast<std::size_t>(k)) * 2 + c] = out.storage[c][static_cast<std::size_t>(k)];
        start += static_cast<std::size_t>(n);
    }
    writeBytes(argv[6], output.data(), output.size() * sizeof(float));
    std::fflush(stdout);
    return 0;
}

/** A host's memory stream for states. */
class MemoryStream : public HostObject<IBStream> {
public:
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(numBytes, 0)), bytes.size() - position);
        if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        const auto n = static_cast<std::size_t>(std::max(numBytes, 0));
        if (bytes.size() < position + n) bytes.resize(position + n);
        if (n > 0) std::memcpy(bytes.data() + position, buffer, n);
        position += n;
        if (numBytesWritten != nullptr) *numBytesWritten = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(position) : static_cast<int64>(bytes.size());
        const int64 target = std::clamp<int64>(base + pos, 0, static_cast<int64>(bytes.size()));
        position = static_cast<std::size_t>(target);
        if (result != nullptr) *result = target;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override {
        if (pos != nullptr) *pos = static_cast<int64>(position);
        return kResultOk;
    }
    std::string text() const { return {bytes.begin(), bytes.end()}; }

    std::vector<char> bytes;
    std::size_t position = 0;
};

/** One parameter's one change at the block's start, as a host's parameter flush carries it. */
class OneChange : public HostObject<Vst::IParameterChanges> {
    class Queue : public HostObject<Vst::IParamValueQueue> {
    public:
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& v) override {
            if (index != 0) return kResultFalse;
            sampleOffset = 0;
            v = value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0.0;
    };

public:
    OneChange(Vst::ParamID id, Vst::ParamValue value) {
        queue.id = id;
        queue.value = value;
        queue.addRef();  // lives as long as this object, whatever the plug-in does with it
    }
    int32 PLUGIN_API getParameterCount() override { return 1; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return index == 0 ? &queue : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }

private:
    Queue queue;
};

int stoppedValues(const std::string& bundle) {
    RawInstance instance(bundle);
    constexpr int32 frames = 512;
    if (instance.setup(48000.0, frames) != kResultOk) throw std::runtime_error("the processing setup was refused");
    instance.component->setActive(true);
    instance.processor->setProcessing(true);
    Buses in(instance.channels(Vst::kInput), frames), out(instance.channels(Vst::kOutput), frames);
    const auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            Vst::ProcessData data = blockOf(in, out, frames);
            instance.processor->process(data);
        }
    };
    std::optional<Vst::ParamID> found;
    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (instance.controller->getParameterInfo(i, info) == kResultOk && std::u16string_view(info.title) == u"Decay")
            found = info.id;
    }
    if (!found) throw std::runtime_error("no parameter Decay");
    const Vst::ParamID decay = *found;
    const auto save = [&] {
        auto* stream = new MemoryStream;
        if (instance.component->getState(stream) != kResultOk) throw std::runtime_error("getState failed");
        return stream;
    };
    const auto decayIn = [](const MemoryStream& state) {
        // The patch's values travel as escaped JSON text inside the state document.
        static const std::regex value(R"re(\\"Decay\\":\{\\"value\\":([-+0-9.eE]+))re");
        std::smatch match;
        const std::string text = state.text();
        return std::regex_search(text, match, value) ? std::stod(match[1].str()) : std::nan("");
    };
    const auto report = [&](const char* step) {
        MemoryStream* state = save();
        std::printf("%s %.9g %.9g\n", step, decayIn(*state), instance.controller->getParamNormalized(decay));
        state->release();
        std::fflush(stdout);
    };

    play(8);
    // Blocks count as stopped a while after the last: the host's transport is stopped now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    instance.controller->setParamNormalized(decay, 0.1);
    report("after-controller-move");

    OneChange flush(decay, 0.9);
    Vst::ProcessData data = blockOf(in, out, 0);
    data.numInputs = 0;
    data.numOutputs = 0;
    data.inputs = nullptr;
    data.outputs = nullptr;
    data.inputParameterChanges = &flush;
    instance.processor->process(data);
    report("after-flush");

    // A state with Decay 80, restored (component, then controller, as hosts do) after a move.
    instance.controller->setParamNormalized(decay, 0.8);
    MemoryStream* state80 = save();
    instance.controller->setParamNormalized(decay, 0.1);
    state80->seek(0, IBStream::kIBSeekSet, nullptr);
    instance.component->setState(state80);
    state80->seek(0, IBStream::kIBSeekSet, nullptr);
    instance.controller->setComponentState(state80);
    state80->release();
    report("after-restore");
    play(8);
    report("after-restore-and-blocks");
    return 0;
}

int valueModel(const std::string& bundle, int argc, char** argv) {
    if (argc < 5) throw std::runtime_error("usage: plumora-vst3-host BUNDLE value-model SEED SEQUENCES");
    const auto firstSeed = static_cast<std::uint32_t>(std::stoul(argv[3]));
    const int sequences = std::stoi(argv[4]);
    RawInstance instance(bundle);
    constexpr int32 frames = 256;
    if (instance.setup(48000.0, frames) != kResultOk) throw std::runtime_error("the processing setup was refused");
    instance.component->setActive(true);
    instance.processor->setProcessing(true);
    Buses in(instance.channels(Vst::kInput), frames), out(instance.channels(Vst::kOutput), frames);

    // The continuous controls, by the title hosts show (also their key in the state).
    struct Control {
        Vst::ParamID id;
        std::string title;
    };
    std::vector<Control> controls;
    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (instance.controller->getParameterInfo(i, info) != kResultOk || info.stepCount != 0) continue;
        const std::u16string title(info.title);
        std::string ascii(title.begin(), title.end());
        for (const char* wanted : {"Decay", "Amount", "Azimuth", "Elevation", "Width", "Volume"})
            if (ascii == wanted) controls.push_back({info.id, ascii});
    }
    if (controls.size() != 6) throw std::runtime_error("the six continuous controls were not all found");

    const auto save = [&] {
        MemoryStream stream;
        stream.addRef();
        if (instance.component->getState(&stream) != kResultOk) throw std::runtime_error("getState failed");
        return stream.text();
    };
    const auto valueIn = [](const std::string& state, const std::string& key) {
        const std::regex value(R"re(\\")re" + key + R"re(\\":\{\\"value\\":([-+0-9.eE]+))re");
        std::smatch match;
        return std::regex_search(state, match, value) ? std::stod(match[1].str()) : std::nan("");
    };
    const auto plainOf = [&](const Control& control, double normalised) {
        Vst::String128 text{};
        instance.controller->getParamStringByValue(control.id, normalised, text);
        std::string ascii;
        for (const char16_t* c = text; *c != 0; ++c) ascii.push_back(static_cast<char>(*c));
        return std::stod(ascii);
    };
    const auto block = [&](int32 n, Vst::IParameterChanges* changes) {
        Vst::ProcessData data = blockOf(in, out, n);
        if (n == 0) {
            data.numInputs = 0;
            data.numOutputs = 0;
            data.inputs = nullptr;
            data.outputs = nullptr;
        }
        data.inputParameterChanges = changes;
        instance.processor->process(data);
    };

    std::vector<double> model(controls.size());
    std::vector<std::pair<std::string, std::vector<double>>> saves;
    for (int sequence = 0; sequence < sequences; ++sequence) {
        const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(sequence);
        std::mt19937 random(seed);
        const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
        std::ostringstream log;
        log << "seed " << seed << "\n";
        // The model starts from what the plug-in holds now, as the controller reads it from a save.
        {
            MemoryStream stream;
            stream.addRef();
            const std::string start = save();
            stream.bytes.assign(start.begin(), start.end());
            instance.controller->setComponentState(&stream);
            for (std::size_t c = 0; c < controls.size(); ++c) model[c] = instance.controller->getParamNormalized(controls[c].id);
        }
        const bool playing = random() % 2 == 0;
        std::string failure;
        for (int action = 0; action < 30 && failure.empty(); ++action) {
            const std::size_t c = random() % controls.size();
            const double v = std::round(uniform(0.0, 1.0) * 4000.0) / 4000.0;
            switch (random() % 7) {
                case 0:
                case 1:
                    log << "controller sets " << controls[c].title << " " << v << "\n";
                    instance.controller->setParamNormalized(controls[c].id, v);
                    model[c] = v;
                    break;
                case 2: {
                    const bool flush = random() % 2 == 0;
                    log << (flush ? "flush of no frames sets " : "block sets ") << controls[c].title << " " << v << "\n";
                    OneChange change(controls[c].id, v);
                    block(flush ? 0 : frames, &change);
                    model[c] = v;
                    break;
                }
                case 3:
                case 4: {
                    log << "save\n";
                    const std::string state = save();
                    for (std::size_t k = 0; k < controls.size() && failure.empty(); ++k) {
                        const double held = valueIn(state, controls[k].title);
                        const double wanted = plainOf(controls[k], model[k]);
                        if (!(std::abs(held - wanted) < 0.006))
                            failure = "the save holds " + controls[k].title + " " + std::to_string(held) + ", the model " +
                                      std::to_string(wanted);
                    }
                    saves.emplace_back(state, model);
                    break;
                }
                case 5: {
                    if (saves.empty()) break;
                    const auto& [state, values] = saves[random() % saves.size()];
                    log << "restore of an earlier save\n";
                    MemoryStream stream;
                    stream.addRef();
                    stream.bytes.assign(state.begin(), state.end());
                    instance.component->setState(&stream);
                    stream.position = 0;
                    instance.controller->setComponentState(&stream);
                    model = values;
                    break;
                }
                default:
                    log << "blocks\n";
                    for (int b = 0; b < 3; ++b) block(frames, nullptr);
                    break;
            }
            if (playing) block(frames, nullptr);
        }
        if (!failure.empty()) {
            std::printf("%s  -> %s\n", log.str().c_str(), failure.c_str());
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("sequences %d ok\n", sequences);
    std::fflush(stdout);
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A component handler that takes the host's process lock, which is no recursive lock, as
    Ardour 7.3's does. A call on the thread that holds it would wait for good there; here it is
    counted as a reentry and answered at once, so the test ends. */
class LockingHandler final : public HostObject<Vst::IComponentHandler> {
public:
    /** Runs call() holding the lock, as the host holds it around loading a preset. */
    template <typename Call>
    void underLock(Call&& call) {
        const std::lock_guard lock(processLock);
        holder = std::this_thread::get_id();
        call();
        holder = std::thread::id{};
    }

    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return enter("begin-edit"); }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return enter("perform-edit"); }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return enter("end-edit"); }
    tresult PLUGIN_API restartComponent(int32 flags) override {
        return enter((flags & Vst::kParamValuesChanged) != 0 ? "restart-values" : "restart-other");
    }

    int count(const std::string& call) {
        const std::lock_guard lock(countsLock);
        return counts[call];
    }
    std::map<std::string, int> allCounts() {
        const std::lock_guard lock(countsLock);
        return counts;
    }

private:
    tresult enter(const char* call) {
        if (holder.load() == std::this_thread::get_id()) {
            std::printf("reentry %s\n", call);
            std::fflush(stdout);
            return kResultOk;
        }
        // Another thread waits until the host's call is over, as it would in that host.
        const std::lock_guard lock(processLock);
        const std::lock_guard counting(countsLock);
        ++counts[call];
        return kResultOk;
    }

    std::mutex processLock, countsLock;
    std::atomic<std::thread::id> holder{};
    std::map<std::string, int> counts;
};

/** A run loop on this thread that removes one registration per unregister call (the rules
    leave open whether one call removes all of a handler's) and counts the references the plug-in
    holds on it. Lives on the host's stack. */
class OneAtATimeRunLoop final : public Linux::IRunLoop {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (sameIid(iid, FUnknown::iid) || sameIid(iid, Linux::IRunLoop::iid)) {
            addRef();
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++references); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--references); }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (handler == nullptr) return kInvalidArgument;
        handler->addRef();
        events.emplace_back(handler, fd);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
        for (auto it = events.begin(); it != events.end(); ++it)
            if (it->first == handler) {
                events.erase(it);
                handler->release();
                return kResultOk;
            }
        return kInvalidArgument;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
        if (handler == nullptr) return kInvalidArgument;
        handler->addRef();
        timers.push_back({handler, std::chrono::milliseconds(std::max<Linux::TimerInterval>(milliseconds, 1)),
                          std::chrono::steady_clock::now()});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->handler == handler) {
                timers.erase(it);
                handler->release();
                return kResultOk;
            }
        return kInvalidArgument;
    }

    /** Dispatches ready descriptors and due timers for up to `milliseconds`. */
    void pump(int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do pumpOnce(10);
        while (std::chrono::steady_clock::now() < end);
    }

    /** One round of the loop: waits up to `milliseconds` for a descriptor, dispatches the ready
        ones and the due timers; whether a descriptor was ready. */
    bool pumpOnce(int milliseconds) {
        std::vector<pollfd> fds;
        for (const auto& [handler, fd] : events) fds.push_back({fd, POLLIN, 0});
        const bool anyReady = ::poll(fds.data(), fds.size(), milliseconds) > 0;
        for (const auto& ready : fds) {
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            // The handler may have gone meanwhile, or may unregister itself from inside.
            for (const auto& [handler, fd] : events)
                if (fd == ready.fd) {
                    Linux::IEventHandler* h = handler;
                    h->addRef();
                    h->onFDIsSet(fd);
                    h->release();
                    break;
                }
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < timers.size(); ++i)
            if (timers[i].next <= now) {
                timers[i].next = now + timers[i].interval;
                Linux::ITimerHandler* h = timers[i].handler;
                h->addRef();
                h->onTimer();
                h->release();
            }
        return anyReady;
    }

    /** Pumps until done() holds; false when it never did within a generous while. */
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1200; ++i) {
            if (done()) return true;
            pump(50);
        }
        return done();
    }

    std::size_t eventRegistrations() const { return events.size(); }
    std::size_t timerRegistrations() const { return timers.size(); }
    /** References beyond the host's own. */
    int heldByOthers() const { return references.load() - 1; }

private:
    struct Timer {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    std::atomic<int> references{1};
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> events;
    std::vector<Timer> timers;
};

/** The host's frame around the editor, handing out its run loop. */
class Frame final : public HostObject<IPlugFrame> {
public:
    explicit Frame(Linux::IRunLoop& loop) : loop(loop) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (sameIid(iid, Linux::IRunLoop::iid)) return loop.queryInterface(iid, obj);
        return HostObject<IPlugFrame>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override {
        return view != nullptr && size != nullptr ? view->onSize(size) : kInvalidArgument;
    }

private:
    Linux::IRunLoop& loop;
};

/** A stream the plug-in writes its state into. */
class GrowingStream final : public HostObject<IBStream> {
public:
    explicit GrowingStream(std::string bytes = {}) : bytes(std::move(bytes)) {}
    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr) *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
        const auto n = static_cast<std::size_t>(std::max(count, 0));
        if (bytes.size() < at + n) bytes.resize(at + n);
        std::memcpy(bytes.data() + at, buffer, n);
        at += n;
        if (done != nullptr) *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 position, int32 mode, int64* result) override {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(at) : static_cast<int64>(bytes.size());
        if (base + position < 0 || base + position > static_cast<int64>(bytes.size())) return kInvalidArgument;
        at = static_cast<std::size_t>(base + position);
        if (result != nullptr) *result = static_cast<int64>(at);
        return kResultTrue;
    }
    tresult PLUGIN_API tell(int64* position) override {
        if (position != nullptr) *position = static_cast<int64>(at);
        return kResultOk;
    }
    const std::string& contents() const { return bytes; }

private:
    std::string bytes;
    std::size_t at = 0;
};

#pragma GCC diagnostic pop

int lockingHost(const std::string& bundle) {
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    const Window window = ::XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
    ::XMapWindow(display, window);
    ::XSync(display, False);

    OneAtATimeRunLoop loop;
    {
        RawInstance instance(bundle);
        auto* controller = instance.controller;
        auto* handler = new LockingHandler;
        controller->setComponentHandler(handler);
        if (instance.setup(48000.0, 512) != kResultOk) throw std::runtime_error("the processing setup was refused");
        instance.component->setActive(true);

        std::optional<Vst::ParamID> decay;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk && std::u16string_view(info.title) == u"Decay") decay = info.id;
        }
        if (!decay) throw std::runtime_error("no parameter Decay");

        // The editor, shown as that host shows it: this thread becomes the plug-in's message thread.
        auto* frame = new Frame(loop);
        IPlugView* view = controller->createView(Vst::ViewType::kEditor);
        if (view == nullptr) throw std::runtime_error("no editor");
        view->setFrame(frame);
        if (view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) != kResultOk)
            throw std::runtime_error("the editor was not attached");
        loop.pump(200);

        GrowingStream saved;
        if (instance.component->getState(&saved) != kResultOk) throw std::runtime_error("no state");
        std::printf("decay before %.6f\n", controller->getParamNormalized(*decay));

        // A value the host sets under the lock (a program change is one, where a plug-in has them).
        handler->underLock([&] { controller->setParamNormalized(*decay, 0.2); });
        std::printf("decay set %.6f\n", controller->getParamNormalized(*decay));
        // The host's preset: the component's state, then the controller's, under the lock.
        handler->underLock([&] {
            GrowingStream forComponent(saved.contents()), forController(saved.contents());
            instance.component->setState(&forComponent);
            controller->setComponentState(&forController);
        });
        if (!loop.pumpUntil([&] { return handler->count("restart-values") > 0; }))
            std::printf("restart never came\n");
        std::printf("decay restored %.6f\n", controller->getParamNormalized(*decay));
        loop.pump(200);
        for (const auto& [call, n] : handler->allCounts()) std::printf("handler %s %d\n", call.c_str(), n);

        view->removed();
        view->setFrame(nullptr);
        view->release();
        frame->release();
        controller->setComponentHandler(nullptr);
        handler->release();
    }
    loop.pumpUntil([&] { return loop.eventRegistrations() == 0 && loop.timerRegistrations() == 0 && loop.heldByOthers() == 0; });
    std::printf("run-loop %zu %zu %d\n", loop.eventRegistrations(), loop.timerRegistrations(), loop.heldByOthers());
    ::XDestroyWindow(display, window);
    ::XCloseDisplay(display);
    std::fflush(stdout);
    return 0;
}

/** A component handler (with the second interface, as Ardour's) that records each call in order
    ("<call> <id> <value>"), and whether it came on the thread that made the handler (the host's
    UI thread). */
class RecordingHandler final : public HostObject<Vst::IComponentHandler, Vst::IComponentHandler2> {
public:
    tresult PLUGIN_API setDirty(TBool state) override { return note({"set-dirty", 0, static_cast<double>(state)}); }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return note({"request-open-editor"}); }
    tresult PLUGIN_API startGroupEdit() override { return note({"start-group-edit"}); }
    tresult PLUGIN_API finishGroupEdit() override { return note({"finish-group-edit"}); }

    struct Call {
        std::string name;
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0.0;
        bool onHostThread = false;
    };

    tresult PLUGIN_API beginEdit(Vst::ParamID id) override { return note({"begin-edit", id}); }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override { return note({"perform-edit", id, value}); }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return note({"end-edit", id}); }
    tresult PLUGIN_API restartComponent(int32 flags) override {
        return note({(flags & Vst::kParamValuesChanged) != 0 ? "restart-values" : "restart-other"});
    }

    std::vector<Call> calls() {
        const std::lock_guard lock(mutex);
        return made;
    }
    std::size_t count(const std::string& name) {
        const std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(made.begin(), made.end(), [&](const Call& c) { return c.name == name; }));
    }
    /** Prints "handler <call> <id> <value> <host-thread|other-thread>" for each call since the last print. */
    void print(const char* who) {
        const std::lock_guard lock(mutex);
        for (; printed < made.size(); ++printed) {
            const Call& c = made[printed];
            std::printf("%s %s %u %.9g %s\n", who, c.name.c_str(), static_cast<unsigned>(c.id), c.value,
                        c.onHostThread ? "host-thread" : "other-thread");
        }
        std::fflush(stdout);
    }

private:
    tresult note(Call call) {
        call.onHostThread = std::this_thread::get_id() == hostThread;
        const std::lock_guard lock(mutex);
        made.push_back(std::move(call));
        return kResultOk;
    }

    const std::thread::id hostThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<Call> made;
    std::size_t printed = 0;
};

/** The id of the parameter titled title. */
Vst::ParamID parameterTitled(Vst::IEditController& controller, std::u16string_view title) {
    for (int32 i = 0; i < controller.getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (controller.getParameterInfo(i, info) == kResultOk && std::u16string_view(info.title) == title) return info.id;
    }
    throw std::runtime_error("no parameter of that title");
}

/** An editor of an instance in a window of its own, on the host's run loop. */
struct OpenEditor {
    OpenEditor(Display* display, RawInstance& instance, Linux::IRunLoop& loop, unsigned width = 900, unsigned height = 700)
        : display(display), frame(new Frame(loop)) {
        window = ::XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        ::XMapWindow(display, window);
        ::XSync(display, False);
        view = instance.controller->createView(Vst::ViewType::kEditor);
        if (view == nullptr) throw std::runtime_error("no editor");
        view->setFrame(frame);
        if (view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) != kResultOk)
            throw std::runtime_error("the editor was not attached");
    }
    /** Closes it as hosts do: removed, the frame cleared, the view released. */
    void close() {
        if (view == nullptr) return;
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
        frame->release();
        frame = nullptr;
        ::XDestroyWindow(display, window);
        ::XSync(display, False);
    }
    ~OpenEditor() { close(); }
    OpenEditor(const OpenEditor&) = delete;
    OpenEditor& operator=(const OpenEditor&) = delete;

    Display* display;
    Frame* frame;
    IPlugView* view = nullptr;
    Window window = 0;
};

/** The host's preset: the component's state, then the controller's, on this thread. */
void restore(RawInstance& instance, const std::string& state) {
    GrowingStream forComponent(state), forController(state);
    instance.component->setState(&forComponent);
    instance.controller->setComponentState(&forController);
}

int sharedLoop(const std::string& bundle) {
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    // One loop for every plug-in window, as Ardour 7.3 has.
    OneAtATimeRunLoop loop;
    {
        RawInstance first(bundle), second(bundle);
        auto* firstHandler = new RecordingHandler;
        auto* secondHandler = new RecordingHandler;
        first.controller->setComponentHandler(firstHandler);
        second.controller->setComponentHandler(secondHandler);
        const Vst::ParamID decay = parameterTitled(*second.controller, u"Decay");
        GrowingStream saved;
        if (second.component->getState(&saved) != kResultOk) throw std::runtime_error("no state");

        {
            OpenEditor firstEditor(display, first, loop), secondEditor(display, second, loop);
            if (!loop.pumpUntil([&] { return loop.eventRegistrations() > 0; })) throw std::runtime_error("no registration");
            loop.pump(200);
            firstEditor.close();
            std::printf("closed-first %zu\n", loop.eventRegistrations());

            // A value the host sets, then its preset restored: the restart reaches it through
            // the loop, which must still serve the open editor.
            second.controller->setParamNormalized(decay, 0.2);
            restore(second, saved.contents());
            // A round with nothing ready waits 10 ms: ten of them are 100 ms of the loop's time.
            // Rounds with ready descriptors wait for nothing and are not counted, however many
            // messages a busy machine queued meanwhile.
            int idle = 0;
            for (int round = 0; secondHandler->count("restart-values") == 0 && idle < 10 && round < 10000; ++round)
                if (!loop.pumpOnce(10)) ++idle;
            if (secondHandler->count("restart-values") > 0) std::printf("restart-after-idle-rounds %d\n", idle);
            else std::printf("restart never came within %d idle rounds\n", idle);
            std::printf("decay restored %.6f\n", second.controller->getParamNormalized(decay));
            secondEditor.close();
        }
        first.controller->setComponentHandler(nullptr);
        second.controller->setComponentHandler(nullptr);
        firstHandler->release();
        secondHandler->release();
    }
    loop.pumpUntil([&] { return loop.eventRegistrations() == 0 && loop.timerRegistrations() == 0 && loop.heldByOthers() == 0; });
    std::printf("run-loop %zu %zu %d\n", loop.eventRegistrations(), loop.timerRegistrations(), loop.heldByOthers());
    ::XCloseDisplay(display);
    std::fflush(stdout);
    return 0;
}

/** The parameter changes a block hands back to the host (its outputParameterChanges): one
    queue per parameter, every point kept. */
class OutputChanges final : public HostObject<Vst::IParameterChanges> {
    class Queue final : public HostObject<Vst::IParamValueQueue> {
    public:
        explicit Queue(Vst::ParamID id) : id(id) {}
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
        tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override {
            if (index < 0 || index >= getPointCount()) return kResultFalse;
            offset = points[static_cast<std::size_t>(index)].first;
            value = points[static_cast<std::size_t>(index)].second;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override {
            if (points.size() >= 64) return kResultFalse;
            index = static_cast<int32>(points.size());
            points.emplace_back(offset, value);
            return kResultOk;
        }
        Vst::ParamID id;
        std::vector<std::pair<int32, Vst::ParamValue>> points;
    };

public:
    OutputChanges() { queues.reserve(64); }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override {
        for (std::size_t i = 0; i < queues.size(); ++i)
            if (queues[i].id == id) {
                index = static_cast<int32>(i);
                return &queues[i];
            }
        if (queues.size() >= 64) return nullptr;
        index = static_cast<int32>(queues.size());
        return &queues.emplace_back(id);
    }
    /** The last value of each parameter changed, in the order they came. */
    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> lastValues() const {
        std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> values;
        for (const auto& q : queues)
            if (!q.points.empty()) values.emplace_back(q.id, q.points.back().second);
        return values;
    }

private:
    std::vector<Queue> queues;
};

int pageHost(const std::string& bundle) {
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    OneAtATimeRunLoop loop;
    {
        RawInstance instance(bundle);
        auto* handler = new RecordingHandler;
        instance.controller->setComponentHandler(handler);
        for (int32 i = 0; i < instance.controller->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (instance.controller->getParameterInfo(i, info) != kResultOk) continue;
            std::string title;
            for (const char16_t* c = reinterpret_cast<const char16_t*>(info.title); *c != 0 && c < info.title + 128; ++c)
                title += *c == u' ' ? '_' : static_cast<char>(*c);
            std::printf("parameter %s %u\n", title.c_str(), static_cast<unsigned>(info.id));
        }
        GrowingStream saved;
        if (instance.component->getState(&saved) != kResultOk) throw std::runtime_error("no state");

        // Audio as a host plays it, on a thread of its own: blocks of 512 frames at about the
        // pace of 48 kHz, each with the host's own value set since the last one.
        constexpr int32 frames = 512;
        if (instance.setup(48000.0, frames) != kResultOk) throw std::runtime_error("the processing setup was refused");
        instance.component->setActive(true);
        instance.processor->setProcessing(true);
        std::mutex changeLock;
        std::optional<std::pair<Vst::ParamID, Vst::ParamValue>> change;
        std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> outputs;
        std::atomic<bool> playing{true};
        std::thread audio([&] {
            Buses in(instance.channels(Vst::kInput), frames), out(instance.channels(Vst::kOutput), frames);
            while (playing.load()) {
                std::optional<std::pair<Vst::ParamID, Vst::ParamValue>> next;
                {
                    const std::lock_guard lock(changeLock);
                    next = std::exchange(change, std::nullopt);
                }
                Vst::ProcessData data = blockOf(in, out, frames);
                std::optional<OneChange> changes;
                if (next) data.inputParameterChanges = &changes.emplace(next->first, next->second);
                OutputChanges told;
                data.outputParameterChanges = &told;
                instance.processor->process(data);
                for (const auto& [id, value] : told.lastValues()) {
                    const std::lock_guard lock(changeLock);
                    outputs.emplace_back(id, value);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        {
            // The page's own size, so that the page's coordinates are the window's.
            OpenEditor editor(display, instance, loop, 817, 322);
            if (!loop.pumpUntil([&] { return loop.eventRegistrations() > 0; })) throw std::runtime_error("no registration");
            std::printf("shown %lu\n", static_cast<unsigned long>(editor.window));
            std::fflush(stdout);
            std::string input;
            bool open = true;
            while (open) {
                loop.pumpOnce(10);
                handler->print("handler");
                {
                    const std::lock_guard lock(changeLock);
                    for (const auto& [id, value] : outputs)
                        std::printf("output %u %.9g\n", static_cast<unsigned>(id), value);
                    outputs.clear();
                }
                pollfd in{0, POLLIN, 0};
                if (::poll(&in, 1, 0) <= 0) continue;
                char buffer[256];
                const ssize_t n = ::read(0, buffer, sizeof buffer);
                if (n <= 0) break;
                input.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; open && (end = input.find('\n')) != std::string::npos;) {
                    std::istringstream words(input.substr(0, end));
                    input.erase(0, end + 1);
                    std::string command;
                    words >> command;
                    if (command == "restore") {
                        restore(instance, saved.contents());
                    } else if (command == "host-set") {
                        std::string title;
                        double value = 0.0;
                        words >> title >> value;
                        std::u16string wide;
                        for (const char c : title) wide += c == '_' ? u' ' : static_cast<char16_t>(c);
                        const Vst::ParamID id = parameterTitled(*instance.controller, wide);
                        instance.controller->setParamNormalized(id, value);
                        const std::lock_guard lock(changeLock);
                        change = std::make_pair(id, value);
                    } else if (command == "values") {
                        for (int32 i = 0; i < instance.controller->getParameterCount(); ++i) {
                            Vst::ParameterInfo info{};
                            if (instance.controller->getParameterInfo(i, info) == kResultOk)
                                std::printf("value %u %.9g\n", static_cast<unsigned>(info.id),
                                            instance.controller->getParamNormalized(info.id));
                        }
                    } else if (command == "quit") {
                        open = false;
                        continue;
                    }
                    std::printf("done %s\n", command.c_str());
                    std::fflush(stdout);
                }
            }
            editor.close();
        }
        playing = false;
        audio.join();
        instance.controller->setComponentHandler(nullptr);
        handler->release();
    }
    ::XCloseDisplay(display);
    return 0;
}

} // namespace

int runRawCommand(const std::string& bundle, const std::string& command, int argc, char** argv) {
    if (command == "guarded-calls") return guardedCalls(bundle);
    if (command == "locking-host") return lockingHost(bundle);
    if (command == "raw-render") return rawRender(bundle, argc, argv);
    if (command == "shared-loop") return sharedLoop(bundle);
    if (command == "page-host") return pageHost(bundle);
    if (command == "stopped-values") return stoppedValues(bundle);
    if (command == "value-model") return valueModel(bundle, argc, argv);
    return -1;
}

} // namespace plumora::testhost

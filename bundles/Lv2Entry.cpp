// The LV2 binary's entry points. The framework's LV2 wrapper does the work (instances, audio,
// state, the editor's window); its entry points are compiled under other names (see
// CMakeLists.txt) and these wrap them, adding what it cannot publish: the host parameters as
// control input ports after its own (plugin/lv2/Lv2ControlPorts.h says why). Each wrapped call
// hands the framework its own handle, so everything it does stays as it was.

#include "bundles/EntryShield.h"
#include "editor/PatchkitAudioEditor.h"
#include "editor/PluginBundle.h"
#include "plugin/host/FloatParameter.h"
#include "plugin/host/JuceAudioProcessor.h"
#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/StateRestoreWatch.h"
#include "plugin/lv2/Lv2BlockLengths.h"
#include "plugin/lv2/Lv2ControlPorts.h"
#include "runtime/Log.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

extern "C" const LV2_Descriptor* plumoraFrameworkLv2Descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* plumoraFrameworkLv2UiDescriptor(uint32_t index);

namespace {

using Orvale::lv2::ControlPorts;
using Orvale::lv2::PatchSetUrids;
using Orvale::lv2::PortWriteBack;

const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) return nullptr;
    for (auto* const* f = features; *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

/** The framework's audio and control ports: audio in, audio out, then its sequence input and
    output, latency, free-wheeling and enabled. Ours follow. */
std::uint32_t frameworkPortCount(const juce::AudioProcessor& processor) {
    return static_cast<std::uint32_t>(processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels() + 5);
}

/** An entry point that lets no exception out (EntryShield.h): one is logged and the host gets
    nothing (a null handle) or the failure code 1 (LV2_STATE_ERR_UNKNOWN, LV2_OPTIONS_ERR_UNKNOWN,
    a failed resize, an idle that closes the editor). */
template <auto entry>
struct Shielded;

template <typename Result, typename... Args, Result (*entry)(Args...)>
struct Shielded<entry> {
    static Result call(Args... args) {
        if constexpr (std::is_void_v<Result>) {
            Orvale::entry::shielded("LV2", 0, [&] {
                entry(args...);
                return 0;
            });
        } else {
            Result failed{};
            if constexpr (!std::is_pointer_v<Result>) failed = static_cast<Result>(1);
            return Orvale::entry::shielded("LV2", failed, [&] { return entry(args...); });
        }
    }
};

template <auto entry>
constexpr auto shielded = &Shielded<entry>::call;

/** The keys of the framework's state: its one string value, the chunk in its base-64 form. */
struct StateKeys {
    StateKeys(const LV2_URID_Map& map, const char* pluginUri)
        : value(map.map(map.handle, (std::string(pluginUri) + ":StateString").c_str())),
          string(map.map(map.handle, LV2_ATOM__String)) {}
    LV2_URID value;
    LV2_URID string;
};

struct Instance {
    static constexpr std::uint32_t tag = 0x504c4d56; // tells our handles from others in instance-access

    std::uint32_t mark = tag;
    const LV2_Descriptor* framework = nullptr;
    LV2_Handle inner = nullptr;
    Patchkit::JuceAudioProcessor* processor = nullptr;
    std::unique_ptr<ControlPorts> controls;
    std::unique_ptr<PatchSetUrids> urids;
    std::unique_ptr<StateKeys> stateKeys;
    std::uint32_t notificationPort = 0;
    LV2_Atom_Sequence* notifications = nullptr;

    static Instance* of(LV2_Handle handle) { return static_cast<Instance*>(handle); }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features) {
    const LV2_Descriptor* framework = plumoraFrameworkLv2Descriptor(0);
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    if (framework == nullptr || map == nullptr) return nullptr;
    LV2_Handle inner = nullptr;
    try {
        Orvale::lv2::BlockLengthOptions blockLengths(*map, features);
        if (!blockLengths.error().empty()) {
            std::fprintf(stderr, "%s: not instantiated: %s\n", framework->URI, blockLengths.error().c_str());
            return nullptr;
        }
        // The framework's message thread runs meanwhile: the processor's events wait until the
        // wrapper around it, which they reach, is complete.
        const Patchkit::JuceAudioProcessor::HoldEventsOfNewProcessors hold;
        inner = framework->instantiate(framework, rate, bundle, blockLengths.features());
    } catch (const std::exception&) {
        return nullptr;
    }
    if (inner == nullptr) return nullptr;
    juce::AudioProcessor* processor = Orvale::takeProcessorCreatedOnThisThread();
    auto* adapter = dynamic_cast<Patchkit::JuceAudioProcessor*>(processor);
    if (adapter == nullptr) {
        framework->cleanup(inner);
        return nullptr;
    }
    try {
        auto instance = std::make_unique<Instance>();
        instance->framework = framework;
        instance->inner = inner;
        instance->processor = adapter;
        instance->notificationPort =
            static_cast<std::uint32_t>(processor->getTotalNumInputChannels() + processor->getTotalNumOutputChannels() + 1);
        instance->controls = std::make_unique<ControlPorts>(*processor, frameworkPortCount(*processor));
        instance->urids = std::make_unique<PatchSetUrids>(*map);
        instance->stateKeys = std::make_unique<StateKeys>(*map, framework->URI);
        adapter->releaseHeldEvents();
        return instance.release();
    } catch (const std::exception&) {
        // Nothing may escape into the host.
        framework->cleanup(inner);
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* instance = Instance::of(handle);
    if (instance->controls->owns(port)) {
        instance->controls->connect(port, static_cast<const float*>(data));
        return;
    }
    if (port == instance->notificationPort) instance->notifications = static_cast<LV2_Atom_Sequence*>(data);
    instance->framework->connect_port(instance->inner, port, data);
}

void activate(LV2_Handle handle) {
    auto* instance = Instance::of(handle);
    if (instance->framework->activate != nullptr) instance->framework->activate(instance->inner);
}

void run(LV2_Handle handle, uint32_t frames) {
    // Values the framework sets here (the enabled port, patch:Set messages) take the parameters'
    // audio-thread path as the control ports do.
    Orvale::entry::audioShielded(
        "LV2", "run", "the block is left as the framework left it",
        [&] {
            auto* instance = Instance::of(handle);
            instance->controls->applyHostValues();
            instance->framework->run(instance->inner, frames);
            Orvale::lv2::removePatchSets(instance->notifications, *instance->urids);
        },
        [] {});
}

void deactivate(LV2_Handle handle) {
    auto* instance = Instance::of(handle);
    if (instance->framework->deactivate != nullptr) instance->framework->deactivate(instance->inner);
}

void cleanup(LV2_Handle handle) {
    std::unique_ptr<Instance> instance(Instance::of(handle));
    // The message thread must not reach the wrapper while it is taken down.
    instance->processor->stopEventDelivery();
    instance->controls.reset();
    instance->framework->cleanup(instance->inner);
}

const LV2_State_Interface* frameworkState() {
    const LV2_Descriptor* framework = plumoraFrameworkLv2Descriptor(0);
    if (framework == nullptr || framework->extension_data == nullptr) return nullptr;
    return static_cast<const LV2_State_Interface*>(framework->extension_data(LV2_STATE__interface));
}

/** The state in the log when it is not restored, with the host told so. */
LV2_State_Status refuseState(const std::string& reason) {
    Orvale::Error("Host state not restored, the current state is kept: " + reason, "LV2");
    return LV2_STATE_ERR_UNKNOWN;
}

/** Characters of the framework's base-64 form for n bytes: six bits each. */
constexpr std::size_t base64Characters(std::size_t bytes) { return (bytes * 8 + 5) / 6; }

/** The longest value a chunk within the limit is saved as: its byte count, the dot, the
    characters, the zero byte, and room for line breaks a host may have put in. */
constexpr std::size_t maxStateValueBytes =
    16 + base64Characters(Orvale::PatchkitAudioProcessor::maxStateBytes) * 17 / 16;

/** Why a saved value is not a chunk in the framework's base-64 form ("<bytes>.<characters>"),
    or nothing. What the framework's decoder would take on trust is checked here first: a byte
    count it would allocate however large or negative, characters too many or too few for it
    (a value cut short), characters outside its alphabet. The size comes first, so a value too
    large for any chunk within the limit is refused before a byte of it is read. */
std::string damageOf(const char* value, std::size_t size) {
    constexpr std::size_t limit = Orvale::PatchkitAudioProcessor::maxStateBytes;
    if (size > maxStateValueBytes)
        return "the saved value is " + std::to_string(size) + " bytes, more than a state of " +
               std::to_string(limit >> 20) + " MiB is saved as; it was not decoded";
    if (const void* zero = std::memchr(value, 0, size)) size = static_cast<std::size_t>(static_cast<const char*>(zero) - value);
    std::size_t at = 0;
    std::size_t bytes = 0;
    for (; at < size && at < 9 && value[at] >= '0' && value[at] <= '9'; ++at)
        bytes = bytes * 10 + static_cast<std::size_t>(value[at] - '0');
    if (at == 0 || at == size || value[at] != '.')
        return "the saved value does not start with a byte count and a dot; it was not decoded";
    if (bytes > limit)
        return "the saved value announces " + std::to_string(bytes) + " bytes, above the " + std::to_string(limit >> 20) +
               " MiB a state may hold; it was not decoded";
    static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::size_t characters = 0;
    for (++at; at < size; ++at) {
        const char c = value[at];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (std::memchr(alphabet, c, sizeof alphabet - 1) == nullptr)
            return "the saved value holds a character outside its alphabet at " + std::to_string(at) + "; it was not decoded";
        ++characters;
    }
    if (characters != base64Characters(bytes))
        return "the saved value holds " + std::to_string(characters) + " characters where " + std::to_string(bytes) +
               " bytes take " + std::to_string(base64Characters(bytes)) + " (cut short or damaged); it was not decoded";
    return {};
}

/** The host's store as the framework calls it, keeping what the host answered: the framework
    reports success whether the host stored the state or not. */
struct WatchedStore {
    LV2_State_Store_Function store;
    LV2_State_Handle handle;
    LV2_State_Status refused = LV2_STATE_SUCCESS;

    static LV2_State_Status call(LV2_State_Handle self, uint32_t key, const void* value, size_t size, uint32_t type,
                                 uint32_t flags) {
        auto* watched = static_cast<WatchedStore*>(self);
        const LV2_State_Status status = watched->store(watched->handle, key, value, size, type, flags);
        if (status != LV2_STATE_SUCCESS) watched->refused = status;
        return status;
    }
};

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                           const LV2_Feature* const* features) {
    const auto* inner = frameworkState();
    if (inner == nullptr) return LV2_STATE_ERR_UNKNOWN;
    WatchedStore watched{store, state};
    const LV2_State_Status status = inner->save(Instance::of(handle)->inner, WatchedStore::call, &watched, flags, features);
    if (status != LV2_STATE_SUCCESS || watched.refused == LV2_STATE_SUCCESS) return status;
    Orvale::Error("Host state not saved: the host did not store it (status " + std::to_string(watched.refused) + ")", "LV2");
    return watched.refused;
}

/** The host's retrieve as the framework calls it, answering the state's value with what the check
    before it retrieved: some hosts hand out each key once (MusE drops a key it has answered), and
    the value stays valid until the restore returns. */
struct RetrievedValue {
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    uint32_t key;
    const void* value;
    std::size_t size;
    uint32_t type;
    uint32_t flags;

    static const void* call(LV2_State_Handle self, uint32_t key, std::size_t* size, uint32_t* type, uint32_t* flags) {
        const auto* retrieved = static_cast<const RetrievedValue*>(self);
        if (key != retrieved->key || retrieved->value == nullptr)
            return retrieved->retrieve(retrieved->handle, key, size, type, flags);
        *size = retrieved->size;
        *type = retrieved->type;
        *flags = retrieved->flags;
        return retrieved->value;
    }
};

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              uint32_t flags, const LV2_Feature* const* features) {
    const auto* inner = frameworkState();
    if (inner == nullptr) return LV2_STATE_ERR_UNKNOWN;
    auto* instance = Instance::of(handle);
    // The value is checked before the framework decodes it; its other keys (a program number)
    // and a missing or mistyped value it answers itself.
    std::size_t size = 0;
    uint32_t type = 0;
    uint32_t valueFlags = 0;
    const void* value = retrieve(state, instance->stateKeys->value, &size, &type, &valueFlags);
    if (value != nullptr && type == instance->stateKeys->string) {
        const std::string damage = damageOf(static_cast<const char*>(value), size);
        if (!damage.empty()) return refuseState(damage);
    }
    // The framework reports success whatever the processor made of the chunk.
    Orvale::StateRestoreWatch watch;
    RetrievedValue again{retrieve, state, instance->stateKeys->value, value, size, type, valueFlags};
    const LV2_State_Status status = inner->restore(instance->inner, RetrievedValue::call, &again, flags, features);
    if (status == LV2_STATE_SUCCESS && watch.reached() && watch.refused()) return LV2_STATE_ERR_UNKNOWN;
    return status;
}

/** The host's ports win over what a restored state holds for their parameters (hosts restore port
    values beside a state; one copied without them must not leave the plug-in playing values the
    host does not show). The values the restore brings are not written back to the ports either. */
LV2_State_Status restoreStateUnderPorts(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                                        uint32_t flags, const LV2_Feature* const* features) {
    auto& ports = *Instance::of(handle)->controls;
    ports.hostRestoresState();
    const LV2_State_Status status = restoreState(handle, retrieve, state, flags, features);
    // A program the state names (the framework's program key) is applied without reaching the
    // parameters before the call returns; they must hear of it now, not after the ports had
    // their say at the next block.
    if (auto* processor = dynamic_cast<Patchkit::JuceAudioProcessor*>(&ports.processor()))
        processor->getCore().getParameterInterface().drainEvents();
    ports.hostRestoresState();
    return status;
}

const void* extensionData(const char* uri) {
    static const LV2_State_Interface state{shielded<saveState>, shielded<restoreStateUnderPorts>};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    // Anything else the framework offers takes no instance handle (its description writer).
    const LV2_Descriptor* framework = plumoraFrameworkLv2Descriptor(0);
    return framework != nullptr && framework->extension_data != nullptr ? framework->extension_data(uri) : nullptr;
}

// --- The editor.

struct Ui {
    const LV2UI_Descriptor* framework = nullptr;
    LV2UI_Handle inner = nullptr;
    ControlPorts* ports = nullptr;
    std::unique_ptr<PortWriteBack> writeBack;

    static Ui* of(LV2UI_Handle handle) { return static_cast<Ui*>(handle); }

    /** The page shows the host's values at once: a host that runs no plug-in while stopped
        (Qtractor) gets no engine report of them until it plays. The UI's thread is the editor's. */
    void showOnPage(std::uint64_t taken) const {
        if (taken == 0) return;
        auto* processor = dynamic_cast<Patchkit::JuceAudioProcessor*>(&ports->processor());
        auto* editor = dynamic_cast<Orvale::PatchkitAudioEditor*>(ports->processor().getActiveEditor());
        if (processor == nullptr || editor == nullptr) return;
        for (std::size_t k = 0; k < ports->size(); ++k) {
            if ((taken >> k & 1u) == 0) continue;
            const auto* parameter = dynamic_cast<const Patchkit::FloatParameter*>(&ports->parameter(k));
            if (parameter == nullptr) continue;
            // As the engine would report it: the patch's value as the processor's channel holds it.
            Patchkit::ParameterEvent event;
            event.index = parameter->getPatchIndex();
            event.value = processor->getCore().getParameterValue(event.index);
            editor->handleParameterEvent(event);
        }
    }
};

template <typename Interface>
const Interface* frameworkUiExtension(const char* uri) {
    const LV2UI_Descriptor* framework = plumoraFrameworkLv2UiDescriptor(0);
    if (framework == nullptr || framework->extension_data == nullptr) return nullptr;
    return static_cast<const Interface*>(framework->extension_data(uri));
}

LV2UI_Handle instantiateUi(const LV2UI_Descriptor*, const char* pluginUri, const char* bundle,
                           LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                           const LV2_Feature* const* features) {
    const LV2UI_Descriptor* framework = plumoraFrameworkLv2UiDescriptor(0);
    auto* instance = static_cast<Instance*>(const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI)));
    if (framework == nullptr || instance == nullptr || instance->mark != Instance::tag) return nullptr;
    LV2UI_Handle inner = nullptr;
    try {
        // The host's values as its ports hold them now, before the page asks for them. Only now:
        // a host may fill the ports only before it runs the plug-in (Ardour copies its controls
        // in), so later it tells the UI through port events, which a stale port must not undo.
        instance->controls->takeConnectedValues();
        // The framework's editor takes its instance, not ours, from instance-access.
        std::vector<LV2_Feature> copies;
        for (auto* const* f = features; *f != nullptr; ++f)
            copies.push_back(std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0
                                 ? LV2_Feature{(*f)->URI, instance->inner}
                                 : **f);
        std::vector<const LV2_Feature*> list;
        for (auto& feature : copies) list.push_back(&feature);
        list.push_back(nullptr);
        inner = framework->instantiate(framework, pluginUri, bundle, write, controller, widget, list.data());
        if (inner == nullptr) return nullptr;
        auto ui = std::make_unique<Ui>();
        ui->framework = framework;
        ui->inner = inner;
        ui->ports = instance->controls.get();
        ui->writeBack = std::make_unique<PortWriteBack>(*instance->controls, write, controller);
        return ui.release();
    } catch (const std::exception&) {
        if (inner != nullptr) framework->cleanup(inner);
        return nullptr;
    }
}

void cleanupUi(LV2UI_Handle handle) {
    std::unique_ptr<Ui> ui(Ui::of(handle));
    ui->writeBack.reset();
    ui->framework->cleanup(ui->inner);
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    auto* ui = Ui::of(handle);
    if (ui->ports->owns(port) && protocol == 0 && size == sizeof(float) && buffer != nullptr) {
        float value;
        std::memcpy(&value, buffer, sizeof value);
        const std::size_t k = port - ui->ports->firstPort();
        if (ui->ports->takePortEvent(k, value)) ui->showOnPage(std::uint64_t{1} << k);
    }
    if (ui->framework->port_event != nullptr) ui->framework->port_event(ui->inner, port, size, protocol, buffer);
}

int idle(LV2UI_Handle handle) {
    auto* ui = Ui::of(handle);
    ui->showOnPage(ui->ports->takeWaitingEvents());
    ui->writeBack->flush();
    const auto* inner = frameworkUiExtension<LV2UI_Idle_Interface>(LV2_UI__idleInterface);
    return inner != nullptr ? inner->idle(ui->inner) : 0;
}

int hostResize(LV2UI_Feature_Handle handle, int width, int height) {
    const auto* inner = frameworkUiExtension<LV2UI_Resize>(LV2_UI__resize);
    return inner != nullptr ? inner->ui_resize(Ui::of(handle)->inner, width, height) : 1;
}

uint32_t getOptions(LV2_Handle handle, LV2_Options_Option* options) {
    const auto* inner = frameworkUiExtension<LV2_Options_Interface>(LV2_OPTIONS__interface);
    return inner != nullptr ? inner->get(Ui::of(handle)->inner, options) : static_cast<uint32_t>(LV2_OPTIONS_ERR_UNKNOWN);
}

uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
    const auto* inner = frameworkUiExtension<LV2_Options_Interface>(LV2_OPTIONS__interface);
    return inner != nullptr ? inner->set(Ui::of(handle)->inner, options) : static_cast<uint32_t>(LV2_OPTIONS_ERR_UNKNOWN);
}

const void* uiExtensionData(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface{shielded<idle>};
    static const LV2UI_Resize resize{nullptr, shielded<hostResize>};
    static const LV2_Options_Interface options{shielded<getOptions>, shielded<setOptions>};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &options;
    // The rest carry no functions of the framework's (noUserResize is only a mark).
    return frameworkUiExtension<void>(uri);
}

const LV2_Descriptor* descriptorAt(uint32_t index) {
    const LV2_Descriptor* framework = plumoraFrameworkLv2Descriptor(index);
    if (framework == nullptr) return nullptr;
    static const LV2_Descriptor descriptor{framework->URI,         shielded<instantiate>,  shielded<connectPort>,
                                           shielded<activate>,     shielded<run>,          shielded<deactivate>,
                                           shielded<cleanup>,      shielded<extensionData>};
    return &descriptor;
}

const LV2UI_Descriptor* uiDescriptorAt(uint32_t index) {
    const LV2UI_Descriptor* framework = plumoraFrameworkLv2UiDescriptor(index);
    if (framework == nullptr) return nullptr;
    static const LV2UI_Descriptor descriptor{framework->URI, shielded<instantiateUi>, shielded<cleanupUi>,
                                             shielded<portEvent>, shielded<uiExtensionData>};
    return &descriptor;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return shielded<descriptorAt>(index); }

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) { return shielded<uiDescriptorAt>(index); }

#pragma once
// What every small LV2 host of ours needs from lilv: the URID table a JUCE 7 plug-in asks for
// (map and unmap), nodes that free themselves, one bundle folder loaded into a world, and the
// state files the hosts save and restore.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumora::testhost {

/** urid:map and urid:unmap over one table. */
class UridTable {
public:
    UridTable() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) {
            auto* table = static_cast<UridTable*>(h);
            if (table->beforeEachMap) table->beforeEachMap();
            return table->idOf(uri);
        };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*>(h)->uriOf(id); };
    }
    LV2_URID idOf(const std::string& uri) {
        const auto found = ids.find(uri);
        if (found != ids.end()) return found->second;
        uris.push_back(std::make_unique<std::string>(uri));
        const auto id = static_cast<LV2_URID>(uris.size());
        ids.emplace(uri, id);
        return id;
    }
    const char* uriOf(LV2_URID id) const {
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    /** Called when the plug-in maps a URI, before the answer: lets a host watch what else runs
        while the plug-in is in one of its calls. */
    std::function<void()> beforeEachMap;

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;
};

struct Node {
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

/** How a host lays out the block-length options: as 4-byte atom:Int (as the extension defines
    it), as atom:Int of size 8 holding 64-bit values (Audacity 3.2), or as atom:Long. A host may
    also offer a maximum other than the one it runs with, or none at all. */
struct BlockLengthLayout {
    enum class Form { Int, WideInt, Long } form = Form::Int;
    std::optional<std::int64_t> offeredMaximum; // the maximum it runs with when not set
    bool withoutMaximum = false;
};

/** The features a host hands to instantiate: urid map and unmap, and the options with the block
    lengths (from 1 to maximum, nominally nominal; both block when not given) and the sample
    rate. Not copyable: the list points into itself. */
class HostFeatures {
public:
    HostFeatures(UridTable& urids, double rate, int32_t block) : HostFeatures(urids, rate, block, block) {}
    HostFeatures(UridTable& urids, double rate, int32_t maximum, int32_t nominal, const BlockLengthLayout& layout = {})
        : sampleRate(static_cast<float>(rate)), map{LV2_URID__map, &urids.map}, unmap{LV2_URID__unmap, &urids.unmap},
          optionsFeature{LV2_OPTIONS__options, options}, bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr},
          list{&map, &unmap, &optionsFeature, &bounded, nullptr} {
        const std::int64_t lengths[3] = {1, layout.offeredMaximum.value_or(maximum), nominal};
        const char* keys[3] = {LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength};
        const bool narrow = layout.form == BlockLengthLayout::Form::Int;
        const LV2_URID type = urids.idOf(layout.form == BlockLengthLayout::Form::Long ? LV2_ATOM__Long : LV2_ATOM__Int);
        std::size_t n = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            if (k == 1 && layout.withoutMaximum) continue;
            narrowLengths[k] = static_cast<int32_t>(lengths[k]);
            wideLengths[k] = lengths[k];
            options[n++] = {LV2_OPTIONS_INSTANCE, 0, urids.idOf(keys[k]),
                            narrow ? static_cast<uint32_t>(sizeof(int32_t)) : static_cast<uint32_t>(sizeof(int64_t)), type,
                            narrow ? static_cast<const void*>(&narrowLengths[k]) : &wideLengths[k]};
        }
        options[n++] = {LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_PARAMETERS__sampleRate), sizeof(float),
                        urids.idOf(LV2_ATOM__Float), &sampleRate};
        options[n] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    const LV2_Feature* const* get() const { return list; }

private:
    int32_t narrowLengths[3] = {};
    int64_t wideLengths[3] = {};
    const float sampleRate;
    LV2_Options_Option options[5] = {};
    LV2_Feature map, unmap, optionsFeature, bounded;
    const LV2_Feature* list[5];
};

/** The world with the bundle loaded and its one plug-in. */
struct LoadedBundle {
    explicit LoadedBundle(const std::string& bundleFolder, bool withSystem = false) : world(lilv_world_new()) {
        if (withSystem) lilv_world_load_all(world);
        std::string folder = bundleFolder;
        if (folder.empty() || folder.back() != '/') folder += '/';
        Node uri(lilv_new_file_uri(world, nullptr, folder.c_str()));
        lilv_world_load_bundle(world, uri.node);
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, i, plugins) {
            const LilvPlugin* p = lilv_plugins_get(plugins, i);
            if (std::string(lilv_node_as_uri(lilv_plugin_get_bundle_uri(p))) == lilv_node_as_uri(uri.node))
                plugin = p;
        }
        if (plugin == nullptr) throw std::runtime_error("no plug-in in " + folder);
        lilv_world_load_resource(world, lilv_plugin_get_uri(plugin));
    }
    ~LoadedBundle() { lilv_world_free(world); }
    LoadedBundle(const LoadedBundle&) = delete;
    LoadedBundle& operator=(const LoadedBundle&) = delete;

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
};

/** An instance's ports connected to buffers of the host's: audio in blocks of up to `block`
    frames, each control at its default, the atom ports to the host's input and output buffers. */
struct ConnectedPorts {
    ConnectedPorts(const LoadedBundle& bundle, LilvInstance* instance, int block, uint8_t* inputAtoms,
                   uint8_t* outputAtoms)
        : controls(lilv_plugin_get_num_ports(bundle.plugin), 0.0f) {
        LilvWorld* w = bundle.world;
        Node audioClass(lilv_new_uri(w, LV2_CORE__AudioPort));
        Node controlClass(lilv_new_uri(w, LV2_CORE__ControlPort));
        Node atomClass(lilv_new_uri(w, LV2_ATOM__AtomPort));
        Node inputClass(lilv_new_uri(w, LV2_CORE__InputPort));
        Node reportsLatency(lilv_new_uri(w, LV2_CORE__reportsLatency));
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(bundle.plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(bundle.plugin, i);
            const bool isInput = lilv_port_is_a(bundle.plugin, port, inputClass.node);
            if (lilv_port_is_a(bundle.plugin, port, audioClass.node)) {
                auto& list = isInput ? audioIn : audioOut;
                list.emplace_back(static_cast<std::size_t>(block), 0.0f);
                lilv_instance_connect_port(instance, i, list.back().data());
            } else if (lilv_port_is_a(bundle.plugin, port, controlClass.node)) {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range(bundle.plugin, port, &defaultValue, nullptr, nullptr);
                controls[i] = defaultValue != nullptr ? lilv_node_as_float(defaultValue) : 0.0f;
                lilv_node_free(defaultValue);
                if (lilv_port_has_property(bundle.plugin, port, reportsLatency.node)) latencyPort = static_cast<int>(i);
                lilv_instance_connect_port(instance, i, &controls[i]);
            } else if (lilv_port_is_a(bundle.plugin, port, atomClass.node)) {
                if (!isInput) outputAtomPort = static_cast<int>(i);
                lilv_instance_connect_port(instance, i, isInput ? inputAtoms : outputAtoms);
            }
        }
        if (audioIn.size() != 2 || audioOut.size() != 2) throw std::runtime_error("the plug-in is not stereo in and out");
    }
    ConnectedPorts(const ConnectedPorts&) = delete;
    ConnectedPorts& operator=(const ConnectedPorts&) = delete;

    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;
    int latencyPort = -1;
    int outputAtomPort = -1;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/** The host's side of the state interface: one property, kept as the bytes the plug-in gave. */
struct StateStore {
    LV2_URID key = 0;
    LV2_URID type = 0;
    uint32_t flags = 0;
    std::string value;
    bool stored = false;
    /** Hands the value out once, as MusE does (it drops each key it answered). */
    bool once = false;
};

inline LV2_State_Status storeProperty(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t flags) {
    auto* store = static_cast<StateStore*>(handle);
    if (store->stored) return LV2_STATE_ERR_UNKNOWN; // this host keeps one property
    store->key = key;
    store->type = type;
    store->flags = flags;
    store->value.assign(static_cast<const char*>(value), size);
    store->stored = true;
    return LV2_STATE_SUCCESS;
}

inline const void* retrieveProperty(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto* store = static_cast<StateStore*>(handle);
    if (!store->stored || key != store->key) return nullptr;
    if (store->once) store->stored = false;
    *size = store->value.size();
    *type = store->type;
    *flags = store->flags;
    return store->value.data();
}

/** Offers a state file as --save writes it (the key's URI, the type's URI, and the value) and
    answers what the plug-in made of it. */
inline LV2_State_Status offerStateFile(const LV2_State_Interface& state, LilvInstance* instance, UridTable& urids,
                                       const std::string& saved, const LV2_Feature* const* features, bool once = false) {
    const auto firstBreak = saved.find('\n');
    const auto secondBreak = saved.find('\n', firstBreak + 1);
    StateStore store;
    store.key = urids.idOf(saved.substr(0, firstBreak));
    store.type = urids.idOf(saved.substr(firstBreak + 1, secondBreak - firstBreak - 1));
    store.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    store.value = saved.substr(secondBreak + 1);
    store.stored = true;
    store.once = once;
    return state.restore(lilv_instance_get_handle(instance), retrieveProperty, &store, 0, features);
}

/** Restores a state file as --save writes it; throws when the plug-in refuses it. */
inline void restoreStateFile(const LV2_State_Interface& state, LilvInstance* instance, UridTable& urids,
                             const std::string& saved, const LV2_Feature* const* features, bool once = false) {
    if (offerStateFile(state, instance, urids, saved, features, once) != LV2_STATE_SUCCESS)
        throw std::runtime_error("the plug-in refused the state");
}

} // namespace plumora::testhost

#pragma once
// What every small LV2 host of ours needs from lilv: the URID table a JUCE 7 plug-in asks for
// (map and unmap) and nodes that free themselves.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plumora::testhost {

/** urid:map and urid:unmap over one table. */
class UridTable {
public:
    UridTable() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*>(h)->idOf(uri); };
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

/** The features a host hands to instantiate: urid map and unmap, and the options with the block
    lengths (from 1 to maximum, nominally nominal; both block when not given) and the sample
    rate. Not copyable: the list points into itself. */
class HostFeatures {
public:
    HostFeatures(UridTable& urids, double rate, int32_t block) : HostFeatures(urids, rate, block, block) {}
    HostFeatures(UridTable& urids, double rate, int32_t maximum, int32_t nominal)
        : maxBlock(maximum), nominalBlock(nominal), sampleRate(static_cast<float>(rate)),
          options{
              {LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
               urids.idOf(LV2_ATOM__Int), &minBlock},
              {LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
               urids.idOf(LV2_ATOM__Int), &maxBlock},
              {LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
               urids.idOf(LV2_ATOM__Int), &nominalBlock},
              {LV2_OPTIONS_INSTANCE, 0, urids.idOf(LV2_PARAMETERS__sampleRate), sizeof(float),
               urids.idOf(LV2_ATOM__Float), &sampleRate},
              {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
          },
          map{LV2_URID__map, &urids.map}, unmap{LV2_URID__unmap, &urids.unmap},
          optionsFeature{LV2_OPTIONS__options, options}, bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr},
          list{&map, &unmap, &optionsFeature, &bounded, nullptr} {}
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    const LV2_Feature* const* get() const { return list; }

private:
    const int32_t minBlock = 1;
    const int32_t maxBlock;
    const int32_t nominalBlock;
    const float sampleRate;
    LV2_Options_Option options[5];
    LV2_Feature map, unmap, optionsFeature, bounded;
    const LV2_Feature* list[5];
};

} // namespace plumora::testhost

#pragma once
// The block-length options as hosts really give them. The framework's LV2 wrapper reads
// bufs:maxBlockLength only as a 4-byte atom:Int (or a Long, Float, Double of their own sizes);
// some hosts (Audacity) lay all three block lengths out as atom:Int of size 8, their values being
// 64-bit, and the wrapper then refuses to instantiate. BlockLengthOptions reads such an Int, and
// a Long, as the 64-bit integer it is and keeps a copy of the host's options in which the block
// lengths are 4-byte Ints; every other option is copied as it came. Off the audio thread (the
// host's instantiate).

#include "plugin/PlumoraAudioPath.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvale::lv2 {

class BlockLengthOptions {
public:
    /** Larger blocks than this are no block length a host means (the VST3 entry refuses the same). */
    static constexpr std::int64_t largestBlockLength = PlumoraAudioPath::largestBlockLength;

    /** Reads the host's options feature from `features`. */
    BlockLengthOptions(const LV2_URID_Map& map, const LV2_Feature* const* features);
    BlockLengthOptions(const BlockLengthOptions&) = delete;
    BlockLengthOptions& operator=(const BlockLengthOptions&) = delete;

    /** Empty when the block lengths can be handed on; else why not, one line for the host's log. */
    const std::string& error() const noexcept { return problem; }
    /** The maximum block length read, when there was one. */
    std::optional<std::int64_t> maximum() const noexcept { return maxBlock; }

    /** The host's features with the options feature replaced by the copy; null-terminated, valid
        while this object lives. Only when error() is empty. */
    const LV2_Feature* const* features() noexcept { return featureList.data(); }

private:
    std::string problem;
    std::optional<std::int64_t> maxBlock;
    std::vector<LV2_Options_Option> options;
    std::vector<std::int32_t> values; // the rewritten block lengths, in order of the options
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    std::vector<const LV2_Feature*> featureList;
};

} // namespace Orvale::lv2

/*
 * Checks how BlockLengthOptions turns the options a host passes into a feature list with narrowed
 * block lengths, a maximum and an error text. Each test fills a zero-terminated option array,
 * wraps it in an LV2 feature list, constructs the object from a URID map and that list, then reads
 * the results back. The same Urids instance must serve both the array and the object, because keys
 * and types are compared as the numbers it hands out. The arrays and values live on the test's
 * stack and must outlast the object, since options passed through still point at them.
 */
#include "plugin/lv2/Lv2BlockLengths.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace {

using Orvale::lv2::BlockLengthOptions;

struct Urids {
    std::map<std::string, LV2_URID> ids;
    // The handle is this object's own address, so a copied or moved Urids would still fill the
    // table of the one it came from; keep each instance where it was made.
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto& ids = static_cast<Urids*>(h)->ids;
                         // The size is read before the insertion, so the first URI gets 1, the
                         // next 2, and 0 stays free for the row that ends an option array. A URI
                         // seen before inserts nothing and returns its earlier number.
                         return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
                     }};
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }
};

// Widens a 4-byte or 8-byte integer option to 64 bits; a size other than 4 is read as 8 bytes.
// memcpy avoids assuming the alignment or type behind the untyped value pointer.
std::int64_t integerIn(const LV2_Options_Option& option) {
    if (option.size == 4) {
        std::int32_t v;
        std::memcpy(&v, option.value, 4);
        return v;
    }
    std::int64_t v;
    std::memcpy(&v, option.value, 8);
    return v;
}

// Walks the list up to its null entry, so the list itself must not be null. The result is null
// when the options feature is absent.
const LV2_Options_Option* optionsIn(const LV2_Feature* const* features) {
    for (auto* const* f = features; *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) return static_cast<const LV2_Options_Option*>((*f)->data);
    return nullptr;
}

// Audacity's layout: the three block lengths as 8-byte Ints, beside options of other kinds.
// The copy has them as 4-byte Ints of the same values; every other option, and every other
// feature, is the host's own, untouched.
TEST(Lv2BlockLengths, EightByteBlockLengthsReachTheFrameworkAsFourByteInts) {
    Urids urid;
    const std::int64_t min = 1, max = 8192, nominal = 512, sequenceSize = 1 << 18;
    const float rate = 44100.0f;
    // The row order matters: the loop below compares by index, with rows 2 and 4 as the options to
    // be left alone. Row 3 is typed Long, so it shows that a Long is turned into an Int too.
    const LV2_Options_Option given[] = {
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__minBlockLength), 8, urid(LV2_ATOM__Int), &min},
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), 8, urid(LV2_ATOM__Int), &max},
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__sequenceSize), 8, urid(LV2_ATOM__Int), &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__nominalBlockLength), 8, urid(LV2_ATOM__Long), &nominal},
        {LV2_OPTIONS_INSTANCE, 0, urid(LV2_PARAMETERS__sampleRate), 4, urid(LV2_ATOM__Float), &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &urid.map}, options{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(given)},
        bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &options, &bounded, nullptr};

    BlockLengthOptions read(urid.map, features);
    ASSERT_EQ(read.error(), "");
    EXPECT_EQ(read.maximum(), 8192);
    const LV2_Feature* const* handed = read.features();
    EXPECT_EQ(handed[0], &mapFeature);
    // The options feature keeps its place in the list but is a different object, while its
    // neighbours are the very pointers the host gave.
    EXPECT_NE(handed[1], &options);
    EXPECT_EQ(handed[2], &bounded);
    EXPECT_EQ(handed[3], nullptr);
    const LV2_Options_Option* copy = optionsIn(handed);
    ASSERT_NE(copy, nullptr);
    // Indexed like the rows above; the -1 fills the place of sequenceSize and is never compared,
    // because that row leaves the loop early.
    const std::int64_t blockLengths[] = {1, 8192, -1, 512};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copy[i].key, given[i].key);
        EXPECT_EQ(copy[i].context, given[i].context);
        if (i == 2 || i == 4) { // not a block length: as the host gave it
            EXPECT_EQ(copy[i].type, given[i].type);
            EXPECT_EQ(copy[i].size, given[i].size);
            // Compares addresses, not contents: an untouched option still points at the host's own
            // value.
            EXPECT_EQ(copy[i].value, given[i].value);
            continue;
        }
        EXPECT_EQ(copy[i].type, urid(LV2_ATOM__Int));
        EXPECT_EQ(copy[i].size, 4u);
        EXPECT_EQ(integerIn(copy[i]), blockLengths[i]);
    }
    // The closing zero row must be copied as well, or a reader of the copy would run past its end.
    EXPECT_EQ(copy[5].key, 0u);
    EXPECT_EQ(copy[5].value, nullptr);
}

// A block length that cannot be one is named; a 4-byte minimum of 0, which the framework never
// reads, goes on as the host gave it.
TEST(Lv2BlockLengths, NamesTheBlockLengthThatCannotBeOne) {
    // The two maximum rows sit on either side of the limit: 1 << 20 = 1048576 is accepted and
    // 1048577 is refused.
    const struct {
        const char* key;
        std::int64_t value;
        std::uint32_t size;
        const char* error;
    } cases[] = {{LV2_BUF_SIZE__minBlockLength, -1, 8, "bufs:minBlockLength is -1"},
                 {LV2_BUF_SIZE__nominalBlockLength, std::int64_t{1} << 40, 8, "bufs:nominalBlockLength is 1099511627776"},
                 {LV2_BUF_SIZE__maxBlockLength, (std::int64_t{1} << 20) + 1, 8, "bufs:maxBlockLength is 1048577"},
                 {LV2_BUF_SIZE__maxBlockLength, std::int64_t{1} << 20, 8, ""},
                 {LV2_BUF_SIZE__minBlockLength, 0, 4, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        Urids urid;
        const std::int64_t max = 4096;
        // Used just for the 4-byte row, whose value is 0; for 1 << 40 the narrowing would lose the
        // number.
        const std::int32_t narrow = static_cast<std::int32_t>(c.value);
        const void* value = c.size == 4 ? static_cast<const void*>(&narrow) : &c.value;
        // When the case is itself a maximum, the second row becomes a sequenceSize so the key does
        // not occur twice. Otherwise that row supplies a valid maximum of 4096, leaving the tested
        // length as the one possible complaint.
        const bool replacesMax = std::strcmp(c.key, LV2_BUF_SIZE__maxBlockLength) == 0;
        const LV2_Options_Option given[] = {
            {LV2_OPTIONS_INSTANCE, 0, urid(c.key), c.size, urid(LV2_ATOM__Int), value},
            {LV2_OPTIONS_INSTANCE, 0, replacesMax ? urid(LV2_BUF_SIZE__sequenceSize) : urid(LV2_BUF_SIZE__maxBlockLength), 8,
             urid(LV2_ATOM__Long), &max},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const LV2_Feature options{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(given)};
        const LV2_Feature* features[] = {&options, nullptr};
        BlockLengthOptions read(urid.map, features);
        // Compares just the start, so the message may go on after the number. An empty expectation
        // matches any text here, which is why the next check is needed.
        EXPECT_EQ(read.error().substr(0, std::strlen(c.error)), c.error);
        EXPECT_EQ(read.error().empty(), *c.error == '\0') << read.error();
        if (read.error().empty() && c.size == 4) {
            EXPECT_EQ(optionsIn(read.features())[0].value, value);
        }
    }
}

// A maximum given as a Float or a Double is range-checked before it becomes an integer: values
// with no integer (NaN, infinite, beyond any integer) or no block (below 1) leave no maximum.
TEST(Lv2BlockLengths, ChecksAFloatingMaximumBeforeTakingItAsAnInteger) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The value is a double in each row, and asFloat picks how it is handed over. 1e30 as a Float
    // is expected as 1.00000001504747e+30, the nearest single-precision number.
    const struct {
        double value;
        bool asFloat;
        std::optional<std::int64_t> maximum;
        const char* error;
    } cases[] = {{std::nan(""), false, std::nullopt, "bufs:maxBlockLength is nan"},
                 {std::nan(""), true, std::nullopt, "bufs:maxBlockLength is nan"},
                 {infinity, false, std::nullopt, "bufs:maxBlockLength is inf"},
                 {-infinity, true, std::nullopt, "bufs:maxBlockLength is -inf"},
                 {1e300, false, std::nullopt, "bufs:maxBlockLength is 1e+300"},
                 {1e30, true, std::nullopt, "bufs:maxBlockLength is 1.00000001504747e+30"},
                 {-4096.0, false, std::nullopt, "bufs:maxBlockLength is -4096"},
                 {0.5, true, std::nullopt, "bufs:maxBlockLength is 0.5"},
                 {4096.0, true, 4096, ""},
                 {1048576.0, false, 1048576, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + (c.asFloat ? " as Float" : " as Double"));
        Urids urid;
        const auto narrow = static_cast<float>(c.value);
        const LV2_Options_Option given[] = {
            {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), c.asFloat ? 4u : 8u,
             c.asFloat ? urid(LV2_ATOM__Float) : urid(LV2_ATOM__Double),
             c.asFloat ? static_cast<const void*>(&narrow) : &c.value},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const LV2_Feature options{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(given)};
        const LV2_Feature* features[] = {&options, nullptr};
        BlockLengthOptions read(urid.map, features);
        // An empty optional equals nullopt, so refused values must leave no maximum at all rather
        // than a zero or a clamped one.
        EXPECT_EQ(read.maximum(), c.maximum);
        EXPECT_EQ(read.error().substr(0, std::strlen(c.error)), c.error);
        EXPECT_EQ(read.error().empty(), *c.error == '\0') << read.error();
    }
}

} // namespace

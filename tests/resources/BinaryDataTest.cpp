/*
 * Looks up binary resources by name: the sets compiled into the program, names that match nothing,
 * and resources registered at run time. A lookup answers through both the returned pointer and the
 * size argument. Registrations outlive the call that makes them, so the last test removes its own
 * before it ends; otherwise later lookups in the same process would find them.
 */
#include "resources/BinaryData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(BinaryData, ServesTheCompiledInHrirSetsByName) {
    struct Case {
        const char* name;
        int bytes;
        std::int32_t sampleRate;
    };
    const std::vector<Case> cases = {
        {"hrtf_music_hd_44100_bino", 9307172, 44100},   {"hrtf_music_hd_48000_bino", 10148708, 48000},
        {"hrtf_music_hd_88200_bino", 18283556, 88200},  {"hrtf_music_hd_96000_bino", 19896500, 96000},
        {"hrtf_music_hd_192000_bino", 39462212, 192000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, c.bytes);
        std::int32_t rate = 0;
        // A set begins with its sample rate as a 32-bit integer in native byte order. Copying it
        // out avoids relying on the alignment of char data.
        std::memcpy(&rate, data, sizeof rate);
        EXPECT_EQ(rate, c.sampleRate);
        // The same name gives the same bytes every time.
        int again = 0;
        EXPECT_EQ(BinaryData::getNamedResource(c.name, again), data);
        EXPECT_EQ(again, size);
    }
}

TEST(BinaryData, UnknownNamesGiveNoData) {
    for (const char* name : {"", "hrtf_music_hd_32000_bino", "hrtf_music_hd_48000.bino", "HRTF_MUSIC_HD_48000_BINO",
                             "hrtf_music_hd_48000_bino ", "hrtf_music_hd_48000"}) {
        SCOPED_TRACE(name);
        // Starts nonzero, so the check shows that a failed lookup writes 0 instead of leaving the
        // size untouched.
        int size = 123;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    int size = 123;
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(BinaryData, RegisteredResourcesStandInUntilRemoved) {
    const char* name = "hrtf_music_hd_48000_bino";
    int compiledSize = 0;
    const char* compiled = BinaryData::getNamedResource(name, compiledSize);

    BinaryData::registerNamedResource(name, {'s', 'e', 't'});
    int size = 0;
    const char* data = BinaryData::getNamedResource(name, size);
    // Must stop the test on failure, because the next line reads exactly three bytes from data.
    ASSERT_EQ(size, 3);
    EXPECT_EQ(std::string(data, 3), "set");

    BinaryData::registerNamedResource("test_only_resource", {'x'});
    EXPECT_NE(BinaryData::getNamedResource("test_only_resource", size), nullptr);
    EXPECT_EQ(size, 1);

    BinaryData::unregisterNamedResource(name);
    BinaryData::unregisterNamedResource("test_only_resource");
    EXPECT_EQ(BinaryData::getNamedResource(name, size), compiled);
    EXPECT_EQ(size, compiledSize);
    EXPECT_EQ(BinaryData::getNamedResource("test_only_resource", size), nullptr);
}

} // namespace

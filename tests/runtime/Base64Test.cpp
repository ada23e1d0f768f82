/*
 * Checks Base64 encoding and decoding against fixed pairs, then against each other on binary data,
 * and finally that malformed text makes the decoder throw instead of returning partial bytes.
 */
#include "runtime/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Patchkit::decodeBase64;
using Patchkit::encodeBase64;

namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace

TEST(Base64, MatchesTheRfcTestVectorsBothWays) {
    struct Case {
        const char* plain;
        const char* coded;
    };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const auto plain = bytesOf(c.plain);
        EXPECT_EQ(encodeBase64(plain.data(), plain.size()), c.coded);
        EXPECT_EQ(decodeBase64(c.coded), plain);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(255 - i);
    // These lengths cover each remainder modulo 3: 253 and 256 leave one byte over, 254 leaves
    // two, 255 none. So 253 bytes give 255 / 3 * 4 = 340 characters and 256 give 344. Only the
    // full 256 reaches the value 0, which is stored last.
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        const std::vector<unsigned char> bytes(all.begin(), all.begin() + static_cast<long>(length));
        const std::string coded = encodeBase64(bytes.data(), bytes.size());
        EXPECT_EQ(coded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(decodeBase64(coded), bytes) << length;
    }
}

TEST(Base64, RejectsTextThatIsNotPaddedBase64) {
    const char* bad[] = {"Zg=",  "Zg",   "Zg=a", "Z===", "====", "=Zg=", "Zm=v",
                         "Zm9-", "Zm9_", "Zm9v\n", " Zm9", "Zm\09"};
    for (const char* text : bad)
        EXPECT_THROW(decodeBase64(text), Patchkit::Base64Error) << text;
    // The explicit length keeps the NUL inside the string; built from a plain char pointer, it
    // would end after "Zm".
    EXPECT_THROW(decodeBase64(std::string("Zm\0v", 4)), Patchkit::Base64Error);
}

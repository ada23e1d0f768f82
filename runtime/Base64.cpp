/*
 * Turns bytes into padded Base64 text and back, moving three bytes or four symbols at a time
 * through a 24-bit group. Both directions rest on one alphabet string: the encoder indexes it, and
 * the decoder uses an inverse table built from it at compile time. They share no mutable state.
 */
#include "runtime/Base64.h"

#include <array>
#include <cstdint>

namespace Patchkit {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t notInAlphabet = -1;

// Marks every byte value invalid first, then gives the 64 symbols their positions, so 'A' maps to
// 0 and '/' to 63. '=' stays invalid.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(notInAlphabet);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

} // namespace

std::string encodeBase64(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8)
                                    | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    // One leftover byte gives two symbols and "==", two give three symbols and "=": 0x41 becomes
    // "QQ==", 0x41 0x42 becomes "QUI=".
    const std::size_t rest = count - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<unsigned char> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        throw Base64Error("Base64 text length is not a multiple of 4");
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the second to last exists.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be short: "QQ==" has 2 symbols and yields one byte. An '=' in a
        // symbol position fails the table lookup and throws.
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t value = 0;
            if (k < symbols) {
                value = decodeTable[static_cast<unsigned char>(text[i + k])];
                if (value == notInAlphabet)
                    throw Base64Error("Base64 text holds a character outside the alphabet");
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (symbols > 2)
            bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (symbols > 3)
            bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

} // namespace Patchkit

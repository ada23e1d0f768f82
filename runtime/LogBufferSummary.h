#pragma once
// The two log rows that summarise an audio buffer: its size, and eight level bars of its first
// channel, one step per 10 dB. Built in fixed storage, so the audio thread can summarise a buffer
// without allocating.

#include "runtime/LogBufferView.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Orvale {

class LogBufferSummary {
public:
    static constexpr int barCount = 8;

    explicit LogBufferSummary(const LogBufferView& buffer) noexcept;

    /** "2 channels of 512 samples"; singular without the "s". */
    std::string_view headline() const noexcept { return {headlineText.data(), headlineLength}; }

    /** "Ch. 1 " and eight bars of the first channel, as HTML character references. */
    std::string_view levels() const noexcept { return {levelsText.data(), levelsLength}; }

    /**
        The bar for a peak level: b = floor(20 log10(level) / 10 + 7) in single precision; b <= 0
        (and silence) is the blank "&#12288;", 1 to 7 the eighth blocks "&#9601;" to "&#9607;",
        8 and above the full block "&#9608;". A non-finite level shows as the full block.
    */
    static std::string_view barFor(float level) noexcept;

private:
    std::array<char, 64> headlineText{};
    std::size_t headlineLength = 0;
    std::array<char, 96> levelsText{};
    std::size_t levelsLength = 0;
};

} // namespace Orvale

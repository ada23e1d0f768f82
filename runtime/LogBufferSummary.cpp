/*
 * Turns a buffer view into two short texts, one with its size and one with level bars, kept in the
 * object's own arrays. The constructor does all the work: it writes each text piece by piece
 * through helpers that advance a running length, and measures a peak for each bar before barFor
 * picks the glyph.
 */
#include "runtime/LogBufferSummary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Orvale {

namespace {

// Appends within the fixed storage; the texts are sized so this never truncates.
template <std::size_t N>
void append(std::array<char, N>& text, std::size_t& length, std::string_view part) noexcept {
    const std::size_t count = std::min(part.size(), N - length);
    std::memcpy(text.data() + length, part.data(), count);
    length += count;
}

template <std::size_t N>
void appendNumber(std::array<char, N>& text, std::size_t& length, int value) noexcept {
    // On failure the length stays put, so a number that does not fit adds nothing.
    const auto result = std::to_chars(text.data() + length, text.data() + N, value);
    if (result.ec == std::errc())
        length = static_cast<std::size_t>(result.ptr - text.data());
}

// The largest magnitude of the samples; infinity when any sample is NaN or infinite.
float peakOf(const float* samples, int count) noexcept {
    float peak = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // Negated so that NaN, which fails every ordered comparison, leaves here too; std::max
        // would silently drop it.
        if (!(magnitude <= std::numeric_limits<float>::max()))
            return std::numeric_limits<float>::infinity();
        peak = std::max(peak, magnitude);
    }
    return peak;
}

} // namespace

LogBufferSummary::LogBufferSummary(const LogBufferView& buffer) noexcept {
    const int channels = std::max(buffer.channels, 0);
    const int samples = std::max(buffer.samples, 0);

    appendNumber(headlineText, headlineLength, channels);
    append(headlineText, headlineLength, channels == 1 ? " channel of " : " channels of ");
    appendNumber(headlineText, headlineLength, samples);
    append(headlineText, headlineLength, samples == 1 ? " sample" : " samples");

    // Whole division: 1003 samples give bars of 125 and the last 3 go unmeasured. Fewer than eight
    // samples give 0, shown as blank bars.
    const int segment = samples / barCount;
    const float* first = (channels > 0 && buffer.channelData != nullptr) ? buffer.channelData[0] : nullptr;
    const bool silent = buffer.cleared || first == nullptr || segment == 0;

    append(levelsText, levelsLength, "Ch. 1 ");
    for (int bar = 0; bar < barCount; ++bar) {
        const float level = silent ? 0.0f : peakOf(first + bar * segment, segment);
        append(levelsText, levelsLength, barFor(level));
    }
}

std::string_view LogBufferSummary::barFor(float level) noexcept {
    static constexpr std::array<std::string_view, 9> bars{
        "&#12288;", "&#9601;", "&#9602;", "&#9603;", "&#9604;",
        "&#9605;",  "&#9606;", "&#9607;", "&#9608;",
    };
    if (std::isnan(level))
        return bars[8];
    if (!(level > 0.0f))
        return bars[0];
    // Stays in float and is compared before any conversion, so infinity never reaches an int.
    const float step = std::floor(20.0f * std::log10(level) / 10.0f + 7.0f);
    // Level 1.0 gives step 7, 0.5 gives floor(6.398) = 6, and anything below 0.001 falls to the
    // blank.
    if (step <= 0.0f)
        return bars[0];
    if (step >= 8.0f)
        return bars[8];
    return bars[static_cast<std::size_t>(step)];
}

} // namespace Orvale

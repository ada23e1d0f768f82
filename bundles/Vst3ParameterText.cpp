/*
 * Decides whether text from a host can stand as a number. boundedText turns the raw pointer into
 * an owned string; isNumberText trims its text, measures the leading number with numberLength,
 * compares the remainder with the units and leaves the range to from_chars. No state is kept, and
 * the views trimmed returns point into the caller's text, which must outlive them.
 */
#include "bundles/Vst3ParameterText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace Orvale::vst3 {
namespace {

constexpr std::size_t string128Units = 128;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x00A0; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

/** The length of the decimal number at the start of text (0 when there is none). */
std::size_t numberLength(std::u16string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == u'.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) ++at, ++digits;
    }
    // Digits on either side of the point count, so "5." and ".5" pass while "-" or "." alone does
    // not.
    if (digits == 0) return 0;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-')) ++exponent;
        std::size_t exponentDigits = 0;
        while (exponent < text.size() && isDigit(text[exponent])) ++exponent, ++exponentDigits;
        // An exponent without digits stays outside the number: "2e" has length 1, and the "e" is
        // left to be compared with the units.
        if (exponentDigits > 0) at = exponent;
    }
    return at;
}

} // namespace

std::optional<std::u16string> boundedText(const Steinberg::Vst::TChar* text) {
    if (text == nullptr) return std::nullopt;
    std::u16string read;
    for (std::size_t i = 0;; ++i) {
        // Checked before the read, so text[128] is never touched: at most 127 units and the
        // terminator are accepted.
        if (i == string128Units) return std::nullopt;
        const auto c = static_cast<char16_t>(text[i]);
        if (c == 0) break;
        read.push_back(c);
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        const char16_t c = read[i];
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The low half is skipped with its high half, or the next pass would take it for a
            // lone one.
            if (i + 1 >= read.size() || read[i + 1] < 0xDC00 || read[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        }
    }
    return read;
}

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isNumberText(std::u16string_view text, std::u16string_view units) {
    text = trimmed(text);
    const std::size_t length = numberLength(text);
    if (length == 0) return false;
    const std::u16string_view rest = trimmed(text.substr(length));
    // The match is exact, case included: with units "ms", "12.5 ms" passes and "12.5 MS" fails.
    if (!rest.empty() && (units.empty() || rest != trimmed(units))) return false;
    // Only ASCII made the number; from_chars tells whether a double holds it.
    std::string ascii(length, '\0');
    for (std::size_t i = 0; i < length; ++i) ascii[i] = static_cast<char>(text[i]);
    double value = 0.0;
    // from_chars takes a leading minus but no plus.
    const char* begin = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    return error == std::errc() && end == ascii.data() + ascii.size() && std::isfinite(value);
}

} // namespace Orvale::vst3

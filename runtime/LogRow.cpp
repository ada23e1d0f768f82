/*
 * Builds one log row as HTML at the end of the caller's string, leaving what is already there.
 * appendTo settles the first column's text and style, then passes variable text through
 * appendEscapedHtml, except a message flagged as markup.
 */
#include "runtime/LogRow.h"

#include <charconv>

namespace Orvale {

void appendEscapedHtml(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The title attribute is single-quoted, so a bare apostrophe in a source would end it
        // early.
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
}

void LogRow::appendTo(std::string& out) const {
    const std::string_view typeStyle = Msg::styleOf(type);
    const std::string_view tag = source.empty() ? Msg::defaultSourceOf(type) : source;

    char digits[24];
    std::string_view firstColumn = tag;
    std::string_view firstColumnStyle = typeStyle;
    // Neither the caller nor the type gave a tag. A 64-bit number needs at most 20 characters, so
    // the conversion fits; it writes no terminator, hence the explicit length.
    if (tag.empty()) {
        const auto result = std::to_chars(std::begin(digits), std::end(digits), elapsedMs);
        firstColumn = std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
        firstColumnStyle = "opacity: 0.33; text-align: right;";
    }

    out += "<div style='display:flex; flex-direction: row; ";
    out += "font-size: 11px; font-family: sans-serif;";
    out += "'><div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; ";
    out += firstColumnStyle;
    out += "' title='";
    appendEscapedHtml(out, firstColumn);
    out += "'>";
    appendEscapedHtml(out, firstColumn);
    out += "</div><div style='";
    out += typeStyle;
    out += "'>";
    if (messageIsMarkup)
        out += message;
    else
        appendEscapedHtml(out, message);
    out += "</div></div>\r\n";
}

} // namespace Orvale

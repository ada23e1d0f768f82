#pragma once
// One row of the diagnostic log: a flex line with the source column (the source tag, or the
// milliseconds since load when there is none) and the message column styled by type.

#include "runtime/LogMessageType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Orvale {

struct LogRow {
    std::string_view message;
    Msg::Type type = Msg::Type::Stats;
    std::string_view source;
    /** Shown in the source column when the row has no source tag. */
    std::int64_t elapsedMs = 0;
    /** True only for the log's own HTML (the level bars); caller text is always escaped. */
    bool messageIsMarkup = false;

    /** Appends the row's HTML, ending in "\r\n". */
    void appendTo(std::string& out) const;
};

/** Appends text with & < > " ' replaced by character references. */
void appendEscapedHtml(std::string& out, std::string_view text);

} // namespace Orvale

/*
 * Copies rows into queue slots and keeps count of those that find no room. The count is handed to
 * the next row that gets in, and drain collects whatever is left when no row follows.
 */
#include "runtime/LogRowQueue.h"

#include <cstring>

namespace Orvale {

namespace {

// The longest prefix of text that fits and does not split a UTF-8 sequence.
std::size_t fittingPrefix(std::string_view text, std::size_t capacity) noexcept {
    if (text.size() <= capacity)
        return text.size();
    std::size_t length = capacity;
    // text[length] is the first byte left out; a continuation byte there means the cut splits a
    // character. With capacity 1024 and a two-byte character at 1023 and 1024, the result is 1023.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

} // namespace

bool LogRowQueue::push(std::string_view message, Msg::Type type, std::string_view source, std::int64_t elapsedMs,
                       bool messageIsMarkup) noexcept {
    const bool pushed = rows.tryPush([&](QueuedRow& row) {
        row.elapsedMs = elapsedMs;
        row.type = type;
        row.messageIsMarkup = messageIsMarkup;
        row.messageLength = fittingPrefix(message, row.message.size());
        row.sourceLength = fittingPrefix(source, row.source.size());
        row.truncated = row.messageLength < message.size() || row.sourceLength < source.size();
        // An empty view may hold a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (row.messageLength > 0)
            std::memcpy(row.message.data(), message.data(), row.messageLength);
        if (row.sourceLength > 0)
            std::memcpy(row.source.data(), source.data(), row.sourceLength);
        // The losses since the last row that got through travel with this one.
        row.droppedBefore = dropped.exchange(0, std::memory_order_relaxed);
    });
    if (!pushed)
        dropped.fetch_add(1, std::memory_order_relaxed);
    return pushed;
}

std::string LogRowQueue::droppedRowsText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " log row" : " log rows")
        + " dropped: the audio-thread log queue was full";
}

} // namespace Orvale

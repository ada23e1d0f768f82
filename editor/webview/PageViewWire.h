#pragma once
// The frames the editor and its page-view program (PlumoraPageView) exchange over their socket.
// Each frame is a header line "KIND ID LENGTH\n" followed by LENGTH bytes of payload, so page
// texts and resources of any content travel unchanged. ID pairs a request with its answer (0 when
// the kind has none). Standard types only: the page-view program links no framework.
//
// Editor -> program:
//   open 0        ROOT "\n" USERSCRIPT  the page origin and the script every document runs first
//   navigate 0    URL
//   deliver 0     SCRIPT                runs only in a document of the origin that has committed
//   size 0        "WIDTH HEIGHT"
//   evaluate ID   SCRIPT                answered by value ID JSON, or failed ID
//   snapshot ID   PNG-PATH              answered by snapshot ID "1" or "0"
//   resource ID   MIME "\n" BYTES       answers request ID; missing ID answers it "not found"
//   ping ID                             answered by pong ID
// Program -> editor:
//   plug 0        X-WINDOW-ID           the GtkPlug to embed, once it exists on the display
//   message 0     TEXT                  one message text of the page
//   loaded 0      URL                   a document of the origin finished loading
//   request ID    PATH                  a request to the origin; PATH begins with "/"
//   log 0         LINE                  a row for the product's log

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orvale::pageview {

/** Larger frames are a broken peer: the connection ends. The page's largest resources and
    messages are a few megabytes. */
inline constexpr std::size_t maxPayloadBytes = 64u * 1024u * 1024u;
/** The editor reads less from the program: page messages and answers are a few kilobytes, every
    byte it accepts is held on the host's side, and each message is read on the host's thread. */
inline constexpr std::size_t maxPayloadToEditorBytes = 256u * 1024u;
inline constexpr std::size_t maxHeaderBytes = 64;

/** The script message handler the page's documents post to (window.webkit.messageHandlers.…). */
inline constexpr const char* messageHandlerName = "orvalePage";

struct Frame {
    std::string kind;
    std::uint64_t id = 0;
    std::string payload;
};

inline std::string encodeFrame(std::string_view kind, std::uint64_t id, std::string_view payload) {
    std::string frame;
    frame.reserve(kind.size() + payload.size() + 32);
    frame.append(kind).append(" ").append(std::to_string(id)).append(" ").append(std::to_string(payload.size()));
    frame.append("\n").append(payload);
    return frame;
}

/** Reads frames out of a byte stream that arrives in pieces of any size. */
class FrameReader {
public:
    explicit FrameReader(std::size_t largestPayload = maxPayloadBytes) : largestPayload(largestPayload) {}

    void append(const char* data, std::size_t size) { buffer.append(data, size); }

    /** The next whole frame; nothing while it is incomplete. Sets broken() on a header that no
        peer of ours writes; nothing more is read then. */
    std::optional<Frame> next() {
        if (failed)
            return std::nullopt;
        const auto end = buffer.find('\n', consumed);
        if (end == std::string::npos) {
            failed = buffer.size() - consumed > maxHeaderBytes;
            return std::nullopt;
        }
        const std::string_view header(buffer.data() + consumed, end - consumed);
        const auto firstSpace = header.find(' ');
        const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : header.find(' ', firstSpace + 1);
        Frame frame;
        std::size_t length = 0;
        if (header.size() > maxHeaderBytes || secondSpace == std::string_view::npos || firstSpace == 0
            || !readNumber(header.substr(firstSpace + 1, secondSpace - firstSpace - 1), frame.id)
            || !readNumber(header.substr(secondSpace + 1), length) || length > largestPayload) {
            failed = true;
            return std::nullopt;
        }
        if (buffer.size() - (end + 1) < length)
            return std::nullopt;
        frame.kind.assign(header.substr(0, firstSpace));
        frame.payload.assign(buffer, end + 1, length);
        consumed = end + 1 + length;
        // Drop what was read once it is a good share of the buffer, so reading stays linear.
        if (consumed > 65536 && consumed * 2 > buffer.size()) {
            buffer.erase(0, consumed);
            consumed = 0;
        }
        return frame;
    }

    bool broken() const { return failed; }

    /** Bytes held that no frame taken out has used yet. */
    std::size_t buffered() const { return buffer.size() - consumed; }

private:
    template <typename Number>
    static bool readNumber(std::string_view text, Number& value) {
        const auto* first = text.data();
        const auto* last = text.data() + text.size();
        const auto result = std::from_chars(first, last, value);
        return !text.empty() && result.ec == std::errc() && result.ptr == last;
    }

    std::size_t largestPayload;
    std::string buffer;
    std::size_t consumed = 0;
    bool failed = false;
};

} // namespace Orvale::pageview

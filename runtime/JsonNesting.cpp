#include "runtime/JsonNesting.h"

namespace Orvale {

bool jsonNestsWithin(std::string_view text, int limit) noexcept {
    // Byte-wise is enough: every character that matters here is ASCII, and no byte of a UTF-8
    // sequence for another character is ASCII.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace Orvale

/*
 * Allocates, hands over and frees the NUL-terminated buffer behind a text; copies go through the
 * pointer constructor, while moves take the buffer itself.
 */
#include "runtime/String.h"

#include <cstring>
#include <utility>

namespace Patchkit {

String::String(const char* text) {
    if (text == nullptr)
        text = "";
    textLength = std::strlen(text);
    size = 16;
    // Equality must grow too, to leave room for the NUL: 15 characters fit in 16 bytes, 16
    // characters take 32.
    while (textLength >= size)
        size *= 2;
    buffer = new char[size];
    std::memcpy(buffer, text, textLength + 1);
}

String::String(String&& other) noexcept
    : buffer(std::exchange(other.buffer, nullptr)), textLength(std::exchange(other.textLength, 0)),
      size(std::exchange(other.size, 0)) {}

String& String::operator=(const String& other) {
    // The copy is built before the old buffer is freed, so a failed allocation leaves this text
    // unchanged.
    if (this != &other)
        *this = String(other);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        delete[] buffer;
        buffer = std::exchange(other.buffer, nullptr);
        textLength = std::exchange(other.textLength, 0);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

String::~String() {
    delete[] buffer;
}

bool operator==(const String& a, const String& b) noexcept {
    return a.textLength == b.textLength && std::strcmp(a.c_str(), b.c_str()) == 0;
}

} // namespace Patchkit

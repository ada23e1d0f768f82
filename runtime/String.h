#pragma once
// Patchkit::String: the runtime's owned text, the key of state trees. The buffer starts at 16
// bytes and doubles while the text does not fit with its terminating NUL, so it is always
// larger than the text.

#include <cstddef>

namespace Patchkit {

class String {
public:
    String() : String("") {}
    /** Copies text; a null pointer gives the empty text. */
    String(const char* text);
    String(const String& other) : String(other.c_str()) {}
    /** The other text is left empty without a buffer. */
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    const char* c_str() const noexcept { return buffer != nullptr ? buffer : ""; }
    std::size_t length() const noexcept { return textLength; }
    /** Bytes the buffer holds (0 only for a moved-from text). */
    std::size_t bufferSize() const noexcept { return size; }

    friend bool operator==(const String& a, const String& b) noexcept;

private:
    char* buffer = nullptr;
    std::size_t textLength = 0;
    std::size_t size = 0;
};

} // namespace Patchkit

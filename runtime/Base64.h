#pragma once
// Base64 as RFC 4648 section 4 defines it: the standard alphabet with "=" padding. Buffers in
// preset JSON are written in it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Patchkit {

/** Text that is not padded Base64 of the standard alphabet. */
class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string encodeBase64(const unsigned char* bytes, std::size_t count);

/** Decodes padded Base64 (length a multiple of 4, at most two "=" at the end, nothing else
 *  outside the alphabet, no whitespace). Throws Base64Error for anything else. */
std::vector<unsigned char> decodeBase64(std::string_view text);

} // namespace Patchkit

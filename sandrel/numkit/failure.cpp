/*
 * Turns a failed check into a report on standard output, followed by a thrown exception carrying
 * the same details.
 */
#include "numkit/failure"

#include <iostream>
#include <string_view>
#include <utility>

namespace numkit {

failure::failure(std::string header, int line, std::string function, const std::string& message)
    : std::runtime_error(message), headerPath(std::move(header)), lineNumber(line),
      functionName(std::move(function)) {}

namespace detail {

std::string headerPathOf(const char* file) {
    const std::string_view path(file);
    // The last match counts: "/src/numkit/numkit/fftfilt" gives "numkit/fftfilt", and a path
    // without the folder stays whole.
    const auto folder = path.rfind("numkit/");
    return std::string(folder == std::string_view::npos ? path : path.substr(folder));
}

void fail(const char* file, int line, const char* function, const std::string& message) {
    std::string header = headerPathOf(file);
    std::cout << '\n' << std::flush;
    std::cout << "Error in " << header << " at line " << line << " with function '" << function
              << "':\n"
              << message << "\n\n"
              << std::flush;
    // The header string is moved only here, because the report above still reads it.
    throw failure(std::move(header), line, function, message);
}

} // namespace detail
} // namespace numkit

#pragma once
// Captures what code writes to standard output or standard error, at the file-descriptor level,
// so both printf-style and iostream output are seen.

#include <string>

namespace plumora::test {

class StreamCapture {
public:
    enum class Stream { output = 1, error = 2 };

    explicit StreamCapture(Stream stream = Stream::output);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    /** Ends the capture (once) and returns everything written since it began. */
    std::string finish();

private:
    int fd;
    int savedFd = -1;
    int fileFd = -1;
    bool finished = false;
    std::string text;
};

} // namespace plumora::test

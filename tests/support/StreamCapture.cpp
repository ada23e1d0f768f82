/*
 * Points a standard descriptor at an unlinked temporary file, then restores it and reads the file
 * back. The descriptor belongs to the whole process, so other threads' output is captured too.
 */
#include "tests/support/StreamCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace plumora::test {

namespace {
void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}
} // namespace

StreamCapture::StreamCapture(Stream stream) : fd(static_cast<int>(stream)) {
    char name[] = "/tmp/plumora-capture-XXXXXX";
    fileFd = ::mkstemp(name);
    if (fileFd < 0) throw std::runtime_error("cannot create a capture file");
    ::unlink(name);
    // Text buffered earlier must go to the original destination; flushed later, it would land in
    // the capture.
    flushAll();
    savedFd = ::dup(fd);
    ::dup2(fileFd, fd);
}

std::string StreamCapture::finish() {
    // Later calls, the destructor's included, return the stored text without touching the closed
    // descriptors.
    if (finished) return text;
    finished = true;
    flushAll();
    ::dup2(savedFd, fd);
    ::close(savedFd);
    ::lseek(fileFd, 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fileFd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fileFd);
    return text;
}

StreamCapture::~StreamCapture() { finish(); }

} // namespace plumora::test

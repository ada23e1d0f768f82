#pragma once
// Runs an operation that must fail a numkit check and returns the failure together with the
// report it printed, after checking that the two agree.

#include "tests/support/StreamCapture.h"

#include <numkit/failure>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace plumora::test {

struct NumkitFailure {
    std::string header;
    int line = 0;
    std::string function;
    std::string message;
    std::string report;
};

template <typename F>
std::optional<NumkitFailure> catchNumkitFailure(F&& operation) {
    StreamCapture capture;
    std::optional<NumkitFailure> caught;
    try {
        operation();
    } catch (const numkit::failure& f) {
        caught = NumkitFailure{f.header(), f.line(), f.function(), f.message(), {}};
    }
    const std::string report = capture.finish();
    if (!caught) {
        ADD_FAILURE() << "no numkit::failure raised; output was: " << report;
        return caught;
    }
    caught->report = report;
    const std::string expected = "\nError in " + caught->header + " at line " + std::to_string(caught->line)
                                 + " with function '" + caught->function + "':\n" + caught->message + "\n\n";
    EXPECT_EQ(report, expected);
    EXPECT_GT(caught->line, 0);
    const std::string folder = "numkit/";
    const bool headerName = caught->header.size() > folder.size() && caught->header.starts_with(folder)
                            && std::all_of(caught->header.begin() + folder.size(), caught->header.end(),
                                           [](char c) { return c >= 'a' && c <= 'z'; });
    EXPECT_TRUE(headerName) << caught->header;
    return caught;
}

/** Expects the operation to fail with this message from this function, printed under header. */
template <typename F>
void expectNumkitFailure(F&& operation, const std::string& header, const std::string& function,
                         const std::string& message) {
    const auto caught = catchNumkitFailure(std::forward<F>(operation));
    if (!caught)
        return;
    EXPECT_EQ(caught->header, header);
    EXPECT_EQ(caught->function, function);
    EXPECT_EQ(caught->message, message);
}

} // namespace plumora::test

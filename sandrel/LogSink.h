#pragma once
// Where the binaural engine's diagnostic rows go. The engine asks enabled() before it builds a
// row's text, so with the diagnostic log off (its normal state) no text is ever formatted, on any
// thread. Tests install a recording sink to see the rows.

#include <string>
#include <string_view>

namespace Sandrel {

class LogSink {
public:
    virtual ~LogSink() = default;

    /** False: the caller skips the row without building its text. */
    virtual bool enabled() const noexcept = 0;
    /** A row of the engine's own type, with the engine's default source tag. */
    virtual void row(std::string message) noexcept = 0;
    /** A row of the engine's own type from a text that outlives the call (a literal): the
        product's log takes it without allocating, so the audio thread may write it. */
    virtual void fixedRow(std::string_view message) noexcept = 0;
    /** An error row with the source "Sandrel". */
    virtual void error(std::string message) noexcept = 0;
};

/** The diagnostic log of the product: rows of type Sandrel and errors from "Sandrel", written
    only while the log file existed at load. Safe from any thread; never throws. */
LogSink& diagnosticLog() noexcept;

} // namespace Sandrel

#pragma once
// A block loop over a delay line runs on the lean cursor once the line has been written (its
// reads' minimum delay is 1 for good and its memory is there), else on the general one; both
// compute the same reads, writes and steps.

#include "patch/dsp/DelayLine.h"

namespace Patchkit::output {

/** Calls body(cursor) with the leanest cursor the line's state allows and takes back where it
 *  got to. The body is a generic lambda, instantiated for both kinds of cursor. */
template <typename Body>
void withLeanestCursor(dsp::DelayLine::Cursor& cursor, Body&& body) noexcept {
    if (cursor.written()) {
        dsp::DelayLine::Cursor::Written lean(cursor);
        body(lean);
        cursor.follow(lean);
    } else {
        body(cursor);
    }
}

} // namespace Patchkit::output

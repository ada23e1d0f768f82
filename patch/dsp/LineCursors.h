#pragma once
// Runs a block loop over several single delay lines and one pair with the leanest cursors their
// state allows: once every line has memory and has been written (and the pair's two lines move in
// step), the loop gets Written cursors and a SharedWritten pair, which read, write and step
// exactly as the general cursors without their per-sample checks; otherwise the general ones.

#include "patch/dsp/DelayLinePair.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

namespace Patchkit::dsp {

/**
 * Calls body(line 1, ..., line N, pair) once with cursors for the given cursors' lines and takes
 * back where they got to. The body is a generic lambda, instantiated for both kinds of cursor.
 */
template <std::size_t N, typename Body>
void runWithCursors(std::array<DelayLine::Cursor, N>& singles, DelayLinePair::Cursor& pair, Body&& body) noexcept {
    const bool written = pair.canShareWritten() &&
                         std::all_of(singles.begin(), singles.end(), [](const DelayLine::Cursor& c) { return c.written(); });
    if (written) {
        auto lean = [&]<std::size_t... K>(std::index_sequence<K...>) {
            return std::array<DelayLine::Cursor::Written, N>{DelayLine::Cursor::Written(singles[K])...};
        }(std::make_index_sequence<N>{});
        DelayLinePair::Cursor::SharedWritten shared = pair.sharedWritten();
        std::apply([&](auto&... line) { body(line..., shared); }, lean);
        for (std::size_t k = 0; k < N; ++k) singles[k].follow(lean[k]);
        pair.follow(shared);
    } else {
        std::apply([&](auto&... line) { body(line..., pair); }, singles);
    }
}

} // namespace Patchkit::dsp

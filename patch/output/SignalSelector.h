#pragma once
// The signal selectors of the output stage: a control value from 1 up to but excluding 2 picks the
// first source, from 2 up to but excluding 3 the second, and anything else (NaN included) gives
// silence for the whole block.

#include "runtime/Types.h"

#include <algorithm>

namespace Patchkit::output {

/** Which source a selector value picks: 1, 2, or 0 for silence. */
inline int selectedSource(double selector) noexcept {
    if (selector >= 1.0 && selector < 2.0) return 1;
    if (selector >= 2.0 && selector < 3.0) return 2;
    return 0;
}

/** What selectSignal would write, without the copy: the selected source, or spare filled with
 *  zeros for silence. */
inline const double* selectedBuffer(double selector, const double* first, const double* second, double* spare,
                                    SampleIndex frames) noexcept {
    switch (selectedSource(selector)) {
    case 1: return first;
    case 2: return second;
    default: std::fill_n(spare, frames, 0.0); return spare;
    }
}

/** Writes the selected source (or zeros) into out; out may be one of the sources. */
inline void selectSignal(double selector, const double* first, const double* second, double* out,
                         SampleIndex frames) noexcept {
    const double* source = nullptr;
    switch (selectedSource(selector)) {
    case 1: source = first; break;
    case 2: source = second; break;
    default: std::fill_n(out, frames, 0.0); return;
    }
    if (source != out) std::copy_n(source, frames, out);
}

} // namespace Patchkit::output

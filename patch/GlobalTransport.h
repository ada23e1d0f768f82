#pragma once
// The top level's global transport: the last tempo and transport state with their per-frame
// signals, and the recent beat-time and time-signature changes. The transport handlers fill it
// in; preparation and the end of every block keep its signals and lists in shape.

#include "runtime/List.h"
#include "runtime/Types.h"

#include <algorithm>

namespace Patchkit {

class GlobalTransport {
public:
    /** Start values: tempo 120, stopped, beat-time changes [0, 0] (beat time, engine time),
     *  time-signature changes [4, 4, 0] (numerator, denominator, engine time). May allocate. */
    void reset() {
        tempo = 120.0;
        state = 0.0;
        tempoNeedsRefill = false;
        stateNeedsRefill = false;
        beatTimeChanges = {0.0, 0.0};
        timeSignatureChanges = {4.0, 4.0, 0.0};
    }

    /** Preparation: both signals hold the last values, nothing waits for a refill. */
    void fillSignals(double* tempoSignal, double* stateSignal, SampleIndex frames) {
        std::fill_n(tempoSignal, frames, tempo);
        std::fill_n(stateSignal, frames, state);
        tempoNeedsRefill = false;
        stateNeedsRefill = false;
    }

    /** End of a block: refill what a handler marked, and keep only the latest change of each
     *  list. Allocates nothing. */
    void endOfBlock(double* tempoSignal, double* stateSignal, SampleIndex frames) {
        if (tempoNeedsRefill) {
            std::fill_n(tempoSignal, frames, tempo);
            tempoNeedsRefill = false;
        }
        if (stateNeedsRefill) {
            std::fill_n(stateSignal, frames, state);
            stateNeedsRefill = false;
        }
        keepLast(beatTimeChanges, 2);
        keepLast(timeSignatureChanges, 3);
    }

    double tempo = 120.0;
    double state = 0.0;
    bool tempoNeedsRefill = false;
    bool stateNeedsRefill = false;
    list beatTimeChanges;
    list timeSignatureChanges;

private:
    static void keepLast(list& changes, std::size_t n) {
        while (changes.length() > n) changes.shift();
    }
};

} // namespace Patchkit

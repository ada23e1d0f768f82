#pragma once
// The top level's global transport: the last tempo and transport state with their per-frame
// signals, and the recent beat-time and time-signature changes. The transport handlers fill it
// in; preparation and the end of every block keep its signals and lists in shape.

#include "runtime/List.h"
#include "runtime/Types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace Patchkit {

/** The block in hand, as the transport handlers see it. */
struct TransportBlock {
    MillisecondTime now = 0.0;  // the engine time of the block's start
    double sampleRate = 44100.0;
    SampleIndex frames = 0;     // the current block size
    std::span<double> tempoSignal;
    std::span<double> stateSignal;
};

class GlobalTransport {
public:
    /** Changes kept without allocating within one block; more still go in, growing the list. */
    static constexpr std::size_t reservedChanges = 16;

    /** Start values: tempo 120, stopped, beat-time changes [0, 0] (beat time, engine time),
     *  time-signature changes [4, 4, 0] (numerator, denominator, engine time). May allocate. */
    void reset() {
        tempo = 120.0;
        state = 0.0;
        tempoNeedsRefill = false;
        stateNeedsRefill = false;
        beatTimeChanges = {0.0, 0.0};
        timeSignatureChanges = {4.0, 4.0, 0.0};
        barOffset = 0.0;
        beatTimeChanges.reserve(2 * reservedChanges);
        timeSignatureChanges.reserve(3 * reservedChanges);
    }

    // The five transport events (GlobalTransport.cpp). Each returns true when the members are
    // to be told. Events at a non-finite time, or with non-finite values, change nothing; a time
    // signature counts only with a numerator and a denominator of at least 1.

    bool tempoEvent(const TransportBlock& block, MillisecondTime t, double newTempo);
    bool transportEvent(const TransportBlock& block, MillisecondTime t, double newState);
    bool beatTimeEvent(const TransportBlock& block, MillisecondTime t, double beatTime);
    bool timeSignatureEvent(const TransportBlock& block, MillisecondTime t, std::int64_t numerator,
                            std::int64_t denominator);
    /** A position as bar and beat (both from 1) and ticks (480 per quarter note) within the beat:
     *  the bar offset changes, the beat time does not. */
    bool bbuEvent(const TransportBlock& block, MillisecondTime t, double bars, double beats, double units);

    /** The beat time (quarter notes) at t: from the last anchor at or before t, advanced at the
     *  tempo at t while the transport runs at t. */
    double beatTimeAt(const TransportBlock& block, MillisecondTime t) const;
    /** The time signature in force at t, [numerator, denominator]. */
    std::array<double, 2> timeSignatureAt(MillisecondTime t) const;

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
    /** Turns the beat time into a bar position: 0.25 x denominator x beat time + bar offset
     *  counts beats of the denominator from the start of bar 1. */
    double barOffset = 0.0;

private:
    /** t's frame in the block, cut toward zero; 0 for a time before the block. */
    static double sampleIndex(const TransportBlock& block, MillisecondTime t);
    /** The value of a signal at t, or last when t falls outside the block. */
    static double signalAt(const TransportBlock& block, std::span<const double> signal, double last, MillisecondTime t);
    /** A tempo or state change: anchors the beat time, writes the signal from t's frame on. */
    bool changeSignal(const TransportBlock& block, MillisecondTime t, double value, std::span<double> signal,
                      double& last, bool& needsRefill);
    /** Sets the bar offset so that bar, beat and ticks name the beat time b in n/d. */
    void placeBar(double bar, double beat, double ticks, double n, double d, double b);

    static void keepLast(list& changes, std::size_t n) {
        while (changes.length() > n) changes.shift();
    }
};

} // namespace Patchkit

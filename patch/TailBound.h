#pragma once
// How long the reverb can keep sounding after its input stops: an upper bound of the time the
// output needs to fall 90 dB below its level, for given Decay, Size and Predelay at a sample rate.
//
// The long tank blocks are the only loops that ring for seconds. Each is one feedback loop: input
// allpass (0.7), the tank comb o = 0.1·o[n−d] + 0.1·x + x[n−d], lowpass, loop gain D, output
// allpass (0.5), output delay and the return line. On the unit circle the comb peaks at
// 1.1/0.9, so a loop passes at most 1.22·D per trip. The envelope of the loop is bounded by
// e^(−a·n) where a is the largest rate for which every element, evaluated on the circle of radius
// e^(−a) with its worst phase, still leaves the loop gain at most 1 (no pole outside that circle).
// The modulated delays are taken at their longest, the lowpass at the lowest damping cutoff.
//
// Everything else (input diffuser, short tank blocks, comb banks, allpass pairs, cross-feed
// networks, contour stage, EQ) is in series with the loops and decays far faster; its own fall
// times at their longest delays are added, as are the predelay's.
//
// Cheap (a bisection over a few exponentials), allocation-free and lock-free: callable from any
// thread.

#include "patch/reverb/LongTankBlock.h"

namespace Patchkit::tail {

/** Fall the bound covers, in dB. */
inline constexpr double fallDecibels = 90.0;

struct Settings {
    double decayPercent = 50.0;  // Decay parameter, 0..100
    double sizePercent = 50.0;   // Size parameter, 0..100
    double predelayMs = 0.0;     // Predelay parameter
    double sampleRate = 48000.0;
};

/** The decay rate (nepers per sample) that bounds the envelope of one long block's loop with the
    given loop gain and size control at sampleRate; 0 when the bound finds no decay. */
double longLoopDecayRate(const LongTankBlockLayout& layout, double loopGain, double size, double sampleRate) noexcept;

/** Seconds a decay of rate nepers per sample at sampleRate takes to fall fallDecibels. */
double fallSeconds(double rate, double sampleRate) noexcept;

/** Seconds the feed-forward stages add: everything outside the long loops, predelay included. */
double seriesSeconds(const Settings& settings) noexcept;

/** The whole bound in seconds (infinite when the loops would not decay). The host latency is not
    in it. */
double tailSeconds(const Settings& settings) noexcept;

} // namespace Patchkit::tail

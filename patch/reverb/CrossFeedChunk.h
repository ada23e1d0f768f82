#pragma once
// The lines of a cross-feed network over a chunk of samples whose reads all mix samples written
// before the chunk: reads, taps and writes are then independent from sample to sample and run
// several per instruction. The lowpasses that follow stay sample by sample.

#include <cstddef>

namespace Patchkit {

struct CrossFeedChunk {
    // Sample i of the chunk reads at i and i + 1 of each read pointer and writes at i of each write
    // pointer; no read location is also written.
    const double* crossToLeftRead;
    const double* crossToRightRead;
    const double* loopToLeftRead;
    const double* loopToRightRead;
    double* crossToLeftWrite;
    double* crossToRightWrite;
    double* loopToLeftWrite;
    double* loopToRightWrite;
    double crossFraction;  // the weight of the later sample of every cross-line read
    double loopFraction;   // the same for the loop lines
    double crossingGain;
};

/**
 * For each i below n, as the network's sample loop does: the taps are the loop lines' reads times
 * the crossing gain, each cross line stores the other side's tap, each loop line the other cross
 * line's read plus its input (all stored snapped to zero); the taps go to leftTaps and rightTaps.
 * in1 and in2 may be the same; neither may overlap the taps or the lines' memory.
 */
void runCrossFeedChunk(const CrossFeedChunk& chunk, const double* in1, const double* in2, double* leftTaps,
                       double* rightTaps, std::size_t n) noexcept;

/** The two lowpasses of a chunk's taps, one lane each, as a smoother's tickWithPole with a pole
 *  below 1 (states snapped to zero): y = (y - tap) pole + tap, out = gain y, plus the input where
 *  in1 and in2 are given (read before the outputs are written, so they may be the outputs). */
struct CrossFeedLowpass {
    double pole;
    double gain;
    double left;   // the states, updated
    double right;
};
void runCrossFeedLowpass(CrossFeedLowpass& lowpass, const double* leftTaps, const double* rightTaps,
                         const double* in1, const double* in2, double* out1, double* out2, std::size_t n) noexcept;
/** The same on the baseline build whatever the processor has (for tests). */
void runCrossFeedLowpassBaseline(CrossFeedLowpass& lowpass, const double* leftTaps, const double* rightTaps,
                                 const double* in1, const double* in2, double* out1, double* out2,
                                 std::size_t n) noexcept;

} // namespace Patchkit

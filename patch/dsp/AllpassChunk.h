#pragma once
// The inner loops of an allpass section over a chunk of consecutive samples. When every read of
// the chunk mixes samples written before it, its samples are independent and run several per
// instruction. Chosen once at load: the widest vector unit the
// processor has; every width computes the same operations in the same order, so the same bits.

#include <cstddef>

namespace Patchkit::dsp {

struct AllpassChunk {
    // Sample i of the chunk reads at i and i + 1 of each read pointer and writes at i of each write
    // pointer; no read location is also written.
    const double* forwardRead;
    const double* backRead;
    double* forwardWrite;
    double* backWrite;
    double fraction;  // the weight of the later sample of every read
    double gain;      // already limited to the section's range
};

/**
 * For each i below n: x = input[i] (a non-finite one as 0), y = delayed input + (x - delayed
 * output) x -gain, x and y stored (snapped to zero) at the write pointers, output[i] = y. input may
 * be output; neither may overlap the lines' memory.
 */
void runAllpassChunk(const AllpassChunk& chunk, const double* input, double* output, std::size_t n) noexcept;

/** As runAllpassChunk, one sample after the other, for a chunk whose reads may mix samples its
 *  own earlier samples write (the read and write pointers may overlap). */
void runAllpassChunkInOrder(const AllpassChunk& chunk, const double* input, double* output, std::size_t n) noexcept;

} // namespace Patchkit::dsp

#pragma once
// The inner loop of an allpass section over a chunk of samples whose reads all mix samples written
// before the chunk, so the chunk's reads, arithmetic and writes are independent from sample to
// sample and run several samples per instruction. Chosen once at load: the widest vector unit the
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

} // namespace Patchkit::dsp

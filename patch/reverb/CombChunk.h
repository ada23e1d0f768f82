#pragma once
// The inner loop of a comb section over a chunk of consecutive samples whose reads all mix samples
// written before the chunk, at one weight: its samples are independent of one another and run
// several per instruction. Chosen once at load: the widest vector unit the processor has; every
// width computes the same operations in the same order, so the same bits.

#include <cstddef>

namespace Patchkit {

struct CombChunk {
    // Sample i of the chunk reads at i and i + 1 of each read pointer and writes at i of each write
    // pointer; no read location is also written.
    const double* forwardRead;
    const double* backRead;
    double* forwardWrite;
    double* backWrite;
    double fraction;    // the weight of the later sample of every read
    double outputGain;  // multiplies every output
    // CombSection::inputGain as a value: a constant would let the compiler fold the product of a
    // non-finite input (0) into the finiteness test, a branch that keeps the loop from vectorising.
    double inputGain;
};

/**
 * For each i below n, as CombSection's sample loop: x = input[i] (a non-finite one as 0), y = 0.5 x
 * delayed output + (0.99 x delayed input + 0.5 x), x and y stored (snapped to zero) at the write
 * pointers, output[i] = y x outputGain. input may be output; neither may overlap the lines' memory.
 */
void runCombChunk(const CombChunk& chunk, const double* input, double* output, std::size_t n) noexcept;

} // namespace Patchkit

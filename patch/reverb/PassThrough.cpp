/*
 * Copies each input channel to the output of the same index.
 */
#include "patch/reverb/PassThrough.h"

#include <algorithm>

namespace Patchkit {

void PassThrough::processBlock(const BoundBlock& block) {
    for (std::size_t k = 0; k < block.out.size(); ++k) {
        // Equal pointers mean the output already holds the input's samples.
        if (block.in[k] != block.out[k]) std::copy_n(block.in[k], block.frames, block.out[k]);
    }
}

} // namespace Patchkit

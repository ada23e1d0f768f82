/*
 * Runs the route table in order over whole blocks, skipping a copy whose source and destination
 * are one buffer.
 */
#include "patch/reverb/ShuffleRouter.h"

#include <algorithm>

namespace Patchkit {

void ShuffleRouter::processBlock(const BoundBlock& block) {
    for (const Route& route : routes) {
        const double* from = block.in[route.input];
        double* to = block.out[route.output];
        if (from != to) std::copy_n(from, block.frames, to);
    }
}

} // namespace Patchkit

#pragma once
// ShuffleRouter ("Shuffle~"): copies the plate tank's eight tap sums onto fourteen outputs in a
// fixed pattern, seven for each comb bank (outputs 1 to 7 the left bank, 8 to 14 the right). No
// arithmetic: every output sample is the input sample it is routed from.

#include "patch/PatcherBase.h"

#include <array>
#include <cstddef>

namespace Patchkit {

class ShuffleRouter final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 8, .audioOutputs = 14};

    /** One copy of a whole block, channels counted from 0. */
    struct Route {
        std::size_t input;
        std::size_t output;
    };
    /** The copies in the order they run. Inputs 3, 4, 7 and 8 reach both banks; input 1 reaches
     *  the left bank twice and input 5 the right bank twice; input 6 only the left bank, input 2
     *  only the right. */
    static constexpr std::array<Route, 14> routes{{
        {0, 0}, {0, 1},    // input 1 -> outputs 1, 2
        {1, 11},           // input 2 -> output 12
        {2, 2}, {2, 12},   // input 3 -> outputs 3, 13
        {3, 3}, {3, 13},   // input 4 -> outputs 4, 14
        {4, 8}, {4, 7},    // input 5 -> outputs 9, 8
        {5, 4},            // input 6 -> output 5
        {6, 5}, {6, 9},    // input 7 -> outputs 6, 10
        {7, 6}, {7, 10},   // input 8 -> outputs 7, 11
    }};

    ShuffleRouter() : PatcherBase(shapeOfClass) {}

protected:
    void processBlock(const BoundBlock& block) override;
};

} // namespace Patchkit

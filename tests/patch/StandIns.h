#pragma once
// Building blocks for the shell's own tests: a silent leaf and a group of named silent leaves, so a
// test container has children and a preset shape without any real module.

#include "patch/PatcherBase.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace Patchkit {

/** A sub-patcher with no channels and no behaviour of its own. */
class StandInLeaf : public PatcherBase {
public:
    StandInLeaf() : PatcherBase(PatcherShape{}) {}

protected:
    // Shows the test which messages reached the leaf, and how often.
    void handleNumMessage(MessageTag tag, MessageTag objectId, double payload) override {
        const double values[] = {double(tag), double(objectId), payload};
        observe(getMemberName(), "num", values);
    }
};

/** A container of N silent leaves named by Names, in that order. */
template <std::size_t N, const std::array<const char*, N>& Names>
class StandInGroup : public PatcherBase {
public:
    StandInGroup() : PatcherBase(PatcherShape{}) {
        for (std::size_t k = 0; k < N; ++k) slots[k] = ChildSlot{Names[k], &leaves[k]};
    }
    std::span<const ChildSlot> children() const override { return slots; }

private:
    std::array<StandInLeaf, N> leaves;
    std::array<ChildSlot, N> slots;
};

/** Copies the first channels of a block from input k to output k. */
inline void passThrough(const BoundBlock& block, std::size_t channels) {
    for (std::size_t k = 0; k < channels; ++k) {
        if (block.in[k] != block.out[k]) std::copy_n(block.in[k], block.frames, block.out[k]);
    }
}

inline void clearOutputs(const BoundBlock& block) {
    for (double* out : block.out) std::fill_n(out, block.frames, 0.0);
}

} // namespace Patchkit

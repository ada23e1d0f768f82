#pragma once
// CrossFeedDiffuser ("p_obj-73", "p_obj-65", "p_obj-47"): the last stage of each chain, with its
// cross-feed network "p_obj-9". While muted it passes its input and leaves the network's state
// alone. Stand-in: passes its input in either state.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"

#include <array>

namespace Patchkit {

/** CrossFeedNetwork ("p_obj-9"). Stand-in: silent leaf. */
class CrossFeedNetwork final : public PatcherBase {
public:
    CrossFeedNetwork() : PatcherBase(PatcherShape{.audioInputs = 2, .audioOutputs = 2}) {}
};

class CrossFeedDiffuser final : public PatcherBase {
public:
    using PatchkitSubpatcher_642 = CrossFeedNetwork;
    using PatchkitSubpatcher_643 = CrossFeedNetwork;
    using PatchkitSubpatcher_669 = CrossFeedNetwork;

    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    CrossFeedDiffuser() : PatcherBase(shapeOfClass) {}

    std::span<const ChildSlot> children() const override { return slots; }
    void initializeObjects() override {}

    /** The mute switch: flag and factor 1 when x is not 0, else 0, from the event time given. */
    void setMuted(double x, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        muted = x != 0.0;
        standin::record(getMemberName(), "mute", {muted ? 1.0 : 0.0});
    }
    bool isMuted() const { return muted; }

protected:
    void assignDefaults() override { muted = false; }
    void processBlock(const BoundBlock& block) override { passThrough(block, 2); }

private:
    CrossFeedNetwork network;
    const std::array<ChildSlot, 1> slots{ChildSlot{"p_obj-9", &network}};
    bool muted = false;
};

} // namespace Patchkit

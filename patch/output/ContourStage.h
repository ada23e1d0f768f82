#pragma once
// ContourStage ("EXT"). Being built: passes its input through and keeps what reaches it.

#include "patch/PatcherBase.h"
#include "patch/StandIns.h"
#include "runtime/List.h"

#include <array>

namespace Patchkit {

class ContourStage final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 2, .audioOutputs = 2};
    ContourStage() : PatcherBase(shapeOfClass) {}
    std::span<const ChildSlot> children() const override { return slots; }

    void setWetShare(double x) { wetShare = x; }
    double wetShareTarget() const { return wetShare; }
    void receiveContourList(const list&, MillisecondTime eventTime) { alignEventTime(eventTime); }
    void receiveContourNumber(double, MillisecondTime eventTime) { alignEventTime(eventTime); }

protected:
    void assignDefaults() override { wetShare = 1.0; }
    void processBlock(const BoundBlock& block) override { passThrough(block, 2); }

private:
    StandInLeaf randomDelay;
    StandInLeaf diffuser;
    const std::array<ChildSlot, 2> slots{ChildSlot{"del", &randomDelay}, ChildSlot{"Blur~", &diffuser}};
    double wetShare = 1.0;
};

} // namespace Patchkit

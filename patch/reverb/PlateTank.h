#pragma once
// PlateTank ("p_obj-293"): the reverb tank. Inputs: room 1 left/right, room 2 left/right, then six
// control signals (size, store 2, decay, store 3, store 1, input gain); eight outputs read by all
// three gain matrices. Stand-in: outputs 1 to 4 carry the four room inputs, 5 to 8 silence.

#include "patch/StandIns.h"
#include "patch/reverb/CombBank.h"
#include "patch/reverb/PassThrough.h"
#include "patch/reverb/ShuffleRouter.h"
#include "patch/reverb/TankCoupler.h"

#include <array>

namespace Patchkit {

class PlateTank final : public PatcherBase {
public:
    using PatchkitSubpatcher_636 = ShuffleRouter; // "Shuffle~"
    using PatchkitSubpatcher_637 = CombBank;      // "CombL~"
    using PatchkitSubpatcher_638 = CombBank;      // "CombR~"
    using PatchkitSubpatcher_639 = PassThrough;   // "p_obj-290"
    using PatchkitSubpatcher_640 = TankCoupler;   // "p_obj-287"
    using PatchkitSubpatcher_641 = TankCoupler;   // "p_obj-288"

    static constexpr PatcherShape shapeOfClass{.audioInputs = 4, .audioOutputs = 8, .signalInlets = 6};
    PlateTank() : PatcherBase(shapeOfClass) {}

    std::span<const ChildSlot> children() const override { return slots; }
    void initializeObjects() override {
        for (const ChildSlot& child : slots) child.patcher->initializeObjects();
    }

    /** The four input gains of both couplers, from the event time given (the receive
     *  "room1to2_debug" and the start-up send of the coupler gains). */
    void setCouplerInputGains(double gain, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        for (TankCoupler* coupler : {&couplerA, &couplerB}) {
            coupler->alignEventTime(eventTime);
            coupler->setInputGains(gain);
        }
    }
    const TankCoupler& coupler(int k) const { return k == 0 ? couplerA : couplerB; }

protected:
    void processBlock(const BoundBlock& block) override {
        passThrough(block, 4);
        for (std::size_t k = 4; k < 8; ++k) std::fill_n(block.out[k], block.frames, 0.0);
    }

private:
    ShuffleRouter shuffle;
    CombBank combLeft{CombBank::leftLayout};
    CombBank combRight{CombBank::rightLayout};
    PassThrough passThroughStage;
    TankCoupler couplerA, couplerB;
    const std::array<ChildSlot, 6> slots{ChildSlot{"Shuffle~", &shuffle},      ChildSlot{"CombL~", &combLeft},
                                         ChildSlot{"CombR~", &combRight},      ChildSlot{"p_obj-290", &passThroughStage},
                                         ChildSlot{"p_obj-287", &couplerA},    ChildSlot{"p_obj-288", &couplerB}};
};

} // namespace Patchkit

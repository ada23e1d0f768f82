#pragma once
// RouteGates ("Sandrel-bypass"): sends each of the six chain channels either into the binaural
// slot or around it. Input k (0 to 5) goes to output 2k (slot input k) when its switch is exactly
// 1, to output 2k + 1 (the bypass) when it is exactly 2, and nowhere for any other value. The
// switches take effect from the first sample of the next block, with a hard cut.

#include "patch/PatcherBase.h"
#include "patch/reverb/ChannelGate.h"

#include <array>

namespace Patchkit {

class RouteGates final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 6, .audioOutputs = 12};
    static constexpr int gateCount = 6;
    static constexpr double toBinauralSlot = 1.0;
    static constexpr double aroundBinauralSlot = 2.0;

    RouteGates() noexcept : PatcherBase(shapeOfClass) {}

    /** Writes s into the switch of all six gates at once, from the event time given
     *  ("D-Sandrel_debug" + 1). */
    void setSwitches(double s, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        switchValues.fill(s);
    }
    double getSwitch(int gate = 0) const { return switchValues[static_cast<std::size_t>(gate)]; }
    /** Whether input k goes into the binaural slot (output 2k) in the next block. */
    bool feedsSlot(std::size_t k) const { return switchValues[k] == toBinauralSlot; }
    /** Whether input k goes around the binaural slot (output 2k + 1) in the next block. */
    bool goesAround(std::size_t k) const { return switchValues[k] == aroundBinauralSlot; }

protected:
    // Every output silent until the root writes a switch value.
    void assignDefaults() override { switchValues.fill(0.0); }
    void processBlock(const BoundBlock& block) override {
        for (std::size_t k = 0; k < gateCount; ++k) {
            ChannelGate::apply(block.in[k], block.out[2 * k], block.frames, feedsSlot(k));
            ChannelGate::apply(block.in[k], block.out[2 * k + 1], block.frames, goesAround(k));
        }
    }

private:
    std::array<double, gateCount> switchValues{};
};

} // namespace Patchkit

#pragma once
// ChannelGate ("p_obj-123", "p_obj-122", "p_obj-120", "p_obj-119", "p_obj-110", "p_obj-108"):
// switches one channel of a reverb chain on or off after the binaural stage, as its chain's
// "D-Sandrel-A/B/C_debug" parameter says. The gain is 0 or 1 for a whole block: a control written
// between blocks takes effect from the first sample of the next block, with a hard cut.

#include "patch/PatcherBase.h"

#include <algorithm>

namespace Patchkit {

class ChannelGate final : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 1, .audioOutputs = 1};
    ChannelGate() noexcept : PatcherBase(shapeOfClass) {}

    /** The gate's control, written by the root from the event time given: exactly 1 opens the
     *  gate, any other value closes it. */
    void setTarget(double control, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        controlValue = control;
    }
    double getTarget() const { return controlValue; }
    /** The gain of the block processed last (0 before any block). */
    double currentGain() const { return gain; }

    /** out = gain x in for a gain of 1 (open) or 0. A closed gate writes exact zeros, so not
     *  even a non-finite sample gets through it (0 x NaN would be NaN). */
    static void apply(const double* in, double* out, SampleIndex frames, bool open) noexcept {
        if (!open) {
            std::fill_n(out, frames, 0.0);
        } else if (in != out) {
            std::copy_n(in, frames, out);
        }
    }

protected:
    // Closed until the root writes a control (its start-up replay does).
    void assignDefaults() override { controlValue = 0.0; }
    void processBlock(const BoundBlock& block) override {
        gain = controlValue == 1.0 ? 1.0 : 0.0;
        apply(block.in[0], block.out[0], block.frames, gain == 1.0);
    }

private:
    double controlValue = 0.0;
    double gain = 0.0;
};

} // namespace Patchkit

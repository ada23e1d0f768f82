#pragma once
// "p_obj-32" and "p_obj-31" of an EQ band: control children without signals that hold the gate
// logic of the band's matrices. A stereo mode m gives 1 - (m - 1); the matrix runs only when that
// is exactly 0 (m = 2), so 1.5 or 2.5 keep it muted.

#include "patch/PatcherBase.h"

namespace Patchkit {

class InlinedSubpatcher final : public PatcherBase {
public:
    InlinedSubpatcher() : PatcherBase(PatcherShape{}) {}

    /** The gate for stereo mode m, at eventTime: true when the matrix is to stay muted. */
    bool gateMutes(double stereoMode, MillisecondTime eventTime) {
        alignEventTime(eventTime);
        lastMode = stereoMode;
        lastReduced = stereoMode - 1.0;
        lastDifference = 1.0 - lastReduced;
        return lastDifference != 0.0;
    }

protected:
    void assignDefaults() override { lastMode = lastReduced = lastDifference = 0.0; }

private:
    double lastMode = 0.0, lastReduced = 0.0, lastDifference = 0.0;
};

} // namespace Patchkit

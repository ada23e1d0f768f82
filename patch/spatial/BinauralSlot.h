#pragma once
// BinauralSlot ("Sandrel"): renders the six virtual sources binaurally. Its source list holds six
// (azimuth, elevation) pairs that the binaural engine reads every block. Stand-in: passes its six
// inputs to its six outputs and keeps the source list.

#include "patch/StandIns.h"
#include "patch/StandInTrace.h"
#include "runtime/List.h"

namespace Patchkit {

class BinauralSlot : public PatcherBase {
public:
    static constexpr PatcherShape shapeOfClass{.audioInputs = 6, .audioOutputs = 6};
    BinauralSlot() : PatcherBase(shapeOfClass) {}

    void initializeObjects() override {
        sourceDirections = {-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5};
    }
    /** The six (azimuth, elevation) pairs, replaced when the voices send their directions. */
    void setSourceList(const list& directions) {
        sourceDirections = directions;
        standin::record(getMemberName(), "sources", directions);
    }
    const list& sourceList() const { return sourceDirections; }

protected:
    void processBlock(const BoundBlock& block) override { passThrough(block, 6); }

private:
    list sourceDirections;
};

} // namespace Patchkit

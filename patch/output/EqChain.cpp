#include "patch/output/EqChain.h"

namespace Patchkit {

void EqChain::receiveBandList(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (EqBand* band : bands) {
        band->alignEventTime(patcherTime);
        band->receiveBandList(settings);
    }
}

void EqChain::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    double* afterLow[2] = {between[0].data(), between[1].data()};
    double* afterMid[2] = {between[2].data(), between[3].data()};
    lowBand.process(block.in.data(), 2, afterLow, 2, frames);
    midBand.process(afterLow, 2, afterMid, 2, frames);
    highBand.process(afterMid, 2, block.out.data(), 2, frames);
}

} // namespace Patchkit

#include "patch/output/EqChain.h"

#include "patch/output/EqBandLoop.h"

#include <algorithm>
#include <array>

namespace Patchkit {

void EqChain::receiveBandList(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (EqBand* band : bands) {
        band->alignEventTime(patcherTime);
        band->receiveBandList(settings);
    }
}

namespace {
using Path = EqBand::Path;
// The chain's loop for each midSide / leftRight combination, low band's path first.
template <Path Low, Path Mid>
std::array<output::BandsLoop, 2> loopsEndingIn() {
    return {output::widestBandsLoop<Low, Mid, Path::leftRight>(), output::widestBandsLoop<Low, Mid, Path::midSide>()};
}
template <Path Low>
std::array<output::BandsLoop, 4> loopsFrom() {
    const auto a = loopsEndingIn<Low, Path::leftRight>(), b = loopsEndingIn<Low, Path::midSide>();
    return {a[0], a[1], b[0], b[1]};
}
const std::array<output::BandsLoop, 8> chainLoops = [] {
    const auto a = loopsFrom<Path::leftRight>(), b = loopsFrom<Path::midSide>();
    return std::array<output::BandsLoop, 8>{a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
}();
} // namespace

void EqChain::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    const std::array<Path, 3> paths{lowBand.path(), midBand.path(), highBand.path()};
    if (std::find(paths.begin(), paths.end(), Path::other) == paths.end()) {
        // The three bands in one pass over the block, each frame through all three in turn.
        std::array<dsp::Biquad::LanePair, 3> pairs{lowBand.lanePair(), midBand.lanePair(), highBand.lanePair()};
        std::size_t loop = 0;
        for (const Path p : paths) loop = 2 * loop + (p == Path::midSide ? 1 : 0);
        chainLoops[loop](pairs.data(), block.in.data(), block.out.data(), frames);
        lowBand.finishBlock(pairs[0], frames);
        midBand.finishBlock(pairs[1], frames);
        highBand.finishBlock(pairs[2], frames);
        return;
    }
    double* afterLow[2] = {between[0].data(), between[1].data()};
    double* afterMid[2] = {between[2].data(), between[3].data()};
    lowBand.process(block.in.data(), 2, afterLow, 2, frames);
    midBand.process(afterLow, 2, afterMid, 2, frames);
    highBand.process(afterMid, 2, block.out.data(), 2, frames);
}

} // namespace Patchkit

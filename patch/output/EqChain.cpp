/*
 * Runs a stereo signal through three bands in series, low, mid, then high, and passes each
 * settings list to them. When combinedLoop gives an index, a block runs on copies of the bands'
 * biquad pairs in the matching loop, and finishBands hands the pairs back. Otherwise each band
 * processes the block in turn, with the between buffers carrying the signal onward.
 */
#include "patch/output/EqChain.h"

#include "patch/output/EqBandLoop.h"


namespace Patchkit {

void EqChain::receiveBandList(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    for (EqBand* band : bands) {
        band->alignEventTime(patcherTime);
        band->receiveBandList(settings);
    }
}

namespace {
const std::array<output::BandsLoop, 8> chainLoops = output::threeBandLoops<false>();
} // namespace

int EqChain::combinedLoop() const {
    int loop = 0;
    for (const EqBand* band : {&lowBand, &midBand, &highBand}) {
        const EqBand::Path p = band->path();
        if (p == EqBand::Path::other || !band->isPrepared()) return -1;
        // Builds the index as binary digits, low band first: mid/side on low and high only gives
        // 1, 2, then 5.
        loop = 2 * loop + (p == EqBand::Path::midSide ? 1 : 0);
    }
    return loop;
}

std::array<dsp::Biquad::LanePair, 3> EqChain::lanePairs() const {
    return {lowBand.lanePair(), midBand.lanePair(), highBand.lanePair()};
}

void EqChain::finishBands(const dsp::Biquad::LanePair* pairs, SampleIndex frames) {
    lowBand.finishBlock(pairs[0], frames);
    midBand.finishBlock(pairs[1], frames);
    highBand.finishBlock(pairs[2], frames);
}

void EqChain::processBlock(const BoundBlock& block) {
    const SampleIndex frames = block.frames;
    if (const int loop = combinedLoop(); loop >= 0) {
        // The three bands in one pass over the block, each frame through all three in turn.
        std::array<dsp::Biquad::LanePair, 3> pairs = lanePairs();
        // The gains can be null because these loops are built with Scaled false and never read
        // them.
        chainLoops[static_cast<std::size_t>(loop)](pairs.data(), nullptr, block.in.data(), block.out.data(), frames);
        finishBands(pairs.data(), frames);
        return;
    }
    double* afterLow[2] = {between[0].data(), between[1].data()};
    double* afterMid[2] = {between[2].data(), between[3].data()};
    lowBand.process(block.in.data(), 2, afterLow, 2, frames);
    midBand.process(afterLow, 2, afterMid, 2, frames);
    highBand.process(afterMid, 2, block.out.data(), 2, frames);
}

} // namespace Patchkit

#include "patch/reverb/CrossFeedNetwork.h"

#include "patch/dsp/DelayLinePair.h"

#include <algorithm>
#include <cmath>

namespace Patchkit {

void CrossFeedNetwork::nameDataRefs() {
    const auto all = lines();
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k]->describe(lineNames[k], firstDataRefIndex + static_cast<std::int64_t>(k));
    }
}

void CrossFeedNetwork::assignDefaults() {
    cutoffHz = 0.0;
    gain = 0.0;
    loopTimeMs = 0.0;
    for (dsp::OnePoleSmoother& state : lowpass) state.reset();
    muted = true;
}

void CrossFeedNetwork::makeDataRefViews() {
    for (dsp::DelayLine* line : lines()) line->makeView();
}

void CrossFeedNetwork::initializeObjects() {
    const auto all = lines();
    for (std::size_t k = 0; k < all.size(); ++k) all[k]->request(lineMaxDelays[k]);
    for (dsp::OnePoleSmoother& state : lowpass) state.reset();
}

void CrossFeedNetwork::allocateOwnDataRefs() {
    for (dsp::DelayLine* line : lines()) line->allocate(getEngine());
}

void CrossFeedNetwork::prepareObjects(const PrepareChange& /*change*/) {
    // Lines 1, 2, 3, 5 in that order: sized, announced and cleared. The controls and the
    // lowpass states carry over.
    const auto all = lines();
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k]->request(lineMaxDelays[k]);
        all[k]->reset(getEngine());
    }
}

DataRef* CrossFeedNetwork::getDataRef(std::int64_t index) {
    for (dsp::DelayLine* line : lines()) {
        if (line->getDataRefIndex() == index) return &line->getDataRef();
    }
    return nullptr;
}

void CrossFeedNetwork::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (dsp::DelayLine* line : lines()) {
        if (line->updateDataView(dataRefIndex)) return;
    }
}

void CrossFeedNetwork::setControls(std::span<const double> values) noexcept {
    // Non-finite values are ignored, so no NaN or infinity reaches a delay, the pole or the gain.
    const auto setIfFinite = [](double& member, double value) {
        if (std::isfinite(value)) member = value;
    };
    if (values.size() >= 3) setIfFinite(loopTimeMs, values[2]);
    if (values.size() >= 2) setIfFinite(gain, values[1]);
    if (values.size() >= 1) setIfFinite(cutoffHz, values[0]);
}

void CrossFeedNetwork::processBlock(const BoundBlock& block) {
    // Block constants: the lowpass pole, the loop delay (clamped to 1..10 ms) and the 1 ms cross
    // delay, both in samples.
    const double pole = dsp::OnePoleSmoother::pole(cutoffHz, sampleRate);
    const double loopMs = std::clamp(loopTimeMs, minLoopTimeMs, maxLoopTimeMs);
    const double loopDelay = (loopMs * sampleRate) * 0.001;
    const double crossDelay = (crossDelayMs * sampleRate) * 0.001;
    const double outputGain = gain;

    const double* in1 = block.in[0];
    const double* in2 = block.in[1];
    double* out1 = block.out[0];
    double* out2 = block.out[1];
    dsp::OnePoleSmoother left = lowpass[0];
    dsp::OnePoleSmoother right = lowpass[1];
    const auto loop = [&](auto& crossLines, auto& loopLines) {
        for (SampleIndex i = 0; i < block.frames; ++i) {
            // The inputs are taken before any output is written, so the buffers may be shared.
            const double x1 = in1[i];
            const double x2 = in2[i];

            // Reads.
            const auto [fromRight, fromLeft] = crossLines.read(crossDelay);
            const auto [loopLeft, loopRight] = loopLines.read(loopDelay);
            const double leftTap = crossingGain * loopLeft;
            const double rightTap = crossingGain * loopRight;

            // Outputs.
            out1[i] = outputGain * left.tickWithPole(leftTap, pole);
            out2[i] = outputGain * right.tickWithPole(rightTap, pole);

            // Writes (a non-finite value is stored as 0), then every line steps.
            crossLines.write(rightTap, leftTap);
            loopLines.write(fromRight + x2, fromLeft + x1);
            crossLines.step();
            loopLines.step();
        }
    };
    // The lines' state lives in locals for the loop; both cross lines are read at one delay, and
    // so are both loop lines. Once all four have been written, the loop runs on the lean cursors.
    using LinePair = dsp::DelayLinePair::Cursor;
    LinePair crossLines(crossToLeft, crossToRight);
    LinePair loopLines(loopToLeft, loopToRight);
    if (crossLines.canShareWritten() && loopLines.canShareWritten()) {
        LinePair::SharedWritten cross = crossLines.sharedWritten();
        LinePair::SharedWritten loops = loopLines.sharedWritten();
        loop(cross, loops);
        crossLines.follow(cross);
        loopLines.follow(loops);
    } else {
        loop(crossLines, loopLines);
    }
    crossLines.keepIn(crossToLeft, crossToRight);
    loopLines.keepIn(loopToLeft, loopToRight);
    lowpass[0] = left;
    lowpass[1] = right;
}

} // namespace Patchkit

#include "patch/reverb/CrossFeedNetwork.h"

#include "patch/dsp/ConstantDelayChunks.h"
#include "patch/dsp/DelayLinePair.h"
#include "patch/reverb/CrossFeedChunk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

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

namespace {

/** Chunks whose reads stay this far within both delays are worth their set-up; the taps of one
 *  chunk wait in buffers of this length. */
constexpr std::int64_t shortestChunk = 8;
constexpr std::int64_t longestChunk = 64;

/** The line takes over the head and last write of a cursor that moved in step with it. */
void keepHead(dsp::DelayLine& line, const dsp::DelayLine::Cursor::Written& moved) noexcept {
    dsp::DelayLine::Cursor c = line.cursor();
    c.follow(moved);
    line.keep(c);
}

} // namespace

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
    // x1, x2: the frame's inputs, read before either output is written.
    const bool addInputs = addsInputs;
    const auto outputs = [&](SampleIndex i, double leftTap, double rightTap, double x1, double x2) {
        const double crossedLeft = outputGain * left.tickWithPole(leftTap, pole);
        const double crossedRight = outputGain * right.tickWithPole(rightTap, pole);
        out1[i] = addInputs ? x1 + crossedLeft : crossedLeft;
        out2[i] = addInputs ? x2 + crossedRight : crossedRight;
    };
    // A chunk's taps through both lowpasses side by side, each lane doing what its smoother's
    // tickWithPole does (a pole of 1 holds, as there).
    const auto chunkOutputs = [&](SampleIndex from, std::size_t count, const double* leftTaps, const double* rightTaps) {
        if (!(pole < 1.0)) {
            for (std::size_t k = 0; k < count; ++k) {
                const SampleIndex i = from + static_cast<SampleIndex>(k);
                outputs(i, leftTaps[k], rightTaps[k], in1[i], in2[i]);
            }
            return;
        }
        CrossFeedLowpass states{pole, outputGain, left.value(), right.value()};
        runCrossFeedLowpass(states, leftTaps, rightTaps, addInputs ? in1 + from : nullptr, addInputs ? in2 + from : nullptr,
                            out1 + from, out2 + from, count);
        left.reset(states.left);
        right.reset(states.right);
    };
    const auto loop = [&](auto& crossLines, auto& loopLines, SampleIndex from, SampleIndex to) {
        for (SampleIndex i = from; i < to; ++i) {
            // The inputs are taken before any output is written, so the buffers may be shared.
            const double x1 = in1[i];
            const double x2 = in2[i];

            // Reads.
            const auto [fromRight, fromLeft] = crossLines.read(crossDelay);
            const auto [loopLeft, loopRight] = loopLines.read(loopDelay);
            const double leftTap = crossingGain * loopLeft;
            const double rightTap = crossingGain * loopRight;

            outputs(i, leftTap, rightTap, x1, x2);

            // Writes (a non-finite value is stored as 0), then every line steps.
            crossLines.write(rightTap, leftTap);
            loopLines.write(fromRight + x2, fromLeft + x1);
            crossLines.step();
            loopLines.step();
        }
    };
    // The lines' state lives in locals for the loop; both cross lines are read at one delay, and
    // so are both loop lines.
    using LinePair = dsp::DelayLinePair::Cursor;
    LinePair crossLines(crossToLeft, crossToRight);
    LinePair loopLines(loopToLeft, loopToRight);
    if (crossLines.canShareWritten() && loopLines.canShareWritten()) {
        processInChunks(in1, in2, block.frames, crossDelay, loopDelay, chunkOutputs, loop);
    } else {
        loop(crossLines, loopLines, 0, block.frames);
        crossLines.keepIn(crossToLeft, crossToRight);
        loopLines.keepIn(loopToLeft, loopToRight);
    }
    lowpass[0] = left;
    lowpass[1] = right;
}

template <typename Outputs, typename Loop>
void CrossFeedNetwork::processInChunks(const double* in1, const double* in2, SampleIndex frames, double crossDelay,
                                       double loopDelay, Outputs& chunkOutputs, Loop& loop) noexcept {
    // Once all four lines have been written, the block runs in chunks (see ConstantDelayChunks):
    // where a chunk stays within both delays, its reads, taps and writes run several samples per
    // instruction, then its lowpasses sample by sample; elsewhere the sample loop runs.
    using Written = dsp::DelayLine::Cursor::Written;
    double* const crossToLeftMemory = crossToLeft.cursor().memory();
    double* const crossToRightMemory = crossToRight.cursor().memory();
    double* const loopToLeftMemory = loopToLeft.cursor().memory();
    double* const loopToRightMemory = loopToRight.cursor().memory();
    std::array<double, longestChunk> leftTaps;
    std::array<double, longestChunk> rightTaps;
    SampleIndex i = 0;
    while (i < frames) {
        dsp::ConstantDelayChunks cross(Written(crossToLeft.cursor()), crossToLeft.frameCount(), crossDelay);
        dsp::ConstantDelayChunks loops(Written(loopToLeft.cursor()), loopToLeft.frameCount(), loopDelay);
        const std::int64_t limit = std::min(static_cast<std::int64_t>(frames - i), longestChunk);
        const dsp::ConstantDelayChunks::Chunk a = cross.next(limit);
        const dsp::ConstantDelayChunks::Chunk b = loops.next(limit);
        const std::int64_t length = std::min({a.length, b.length, a.independent, b.independent});
        if (std::min(a.independent, b.independent) >= shortestChunk && cross.consecutive(length) &&
            loops.consecutive(length)) {
            const CrossFeedChunk chunk{crossToLeftMemory + a.readAt, crossToRightMemory + a.readAt,
                                       loopToLeftMemory + b.readAt,  loopToRightMemory + b.readAt,
                                       crossToLeftMemory + a.writeAt, crossToRightMemory + a.writeAt,
                                       loopToLeftMemory + b.writeAt,  loopToRightMemory + b.writeAt,
                                       a.fraction,                   b.fraction,
                                       crossingGain};
            const auto count = static_cast<std::size_t>(length);
            runCrossFeedChunk(chunk, in1 + i, in2 + i, leftTaps.data(), rightTaps.data(), count);
            chunkOutputs(i, count, leftTaps.data(), rightTaps.data());
            cross.done();
            loops.done();
            for (dsp::DelayLine* line : {&crossToLeft, &crossToRight}) keepHead(*line, cross.cursor());
            for (dsp::DelayLine* line : {&loopToLeft, &loopToRight}) keepHead(*line, loops.cursor());
            i += static_cast<SampleIndex>(count);
            continue;
        }
        const SampleIndex count = length > 0 ? static_cast<SampleIndex>(length) : 1;
        using LinePair = dsp::DelayLinePair::Cursor;
        LinePair crossLines(crossToLeft, crossToRight);
        LinePair loopLines(loopToLeft, loopToRight);
        loop(crossLines, loopLines, i, i + count);
        crossLines.keepIn(crossToLeft, crossToRight);
        loopLines.keepIn(loopToLeft, loopToRight);
        i += count;
    }
}

} // namespace Patchkit

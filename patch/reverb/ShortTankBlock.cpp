/*
 * Turns one side's room signal into four taps, one after each stage, working in pieces of at most
 * 128 samples. For each piece the modulation noise is generated first, because processPiece
 * expects it in the scratch together with its lowest and highest sample. pieceBody then derives
 * the delays from size, depth and noise, and runs the stages either in spans or one sample after
 * the other, with the same values. Delay lines, noise generator and lowpass carry the sound from
 * piece to piece, while the scratch is refilled for each one. processPair does the same for two
 * blocks, drawing both noises in one call.
 */
#include "patch/reverb/ShortTankBlock.h"

#include "patch/dsp/LineCursors.h"
#include "patch/reverb/TankMath.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace Patchkit {

namespace {
constexpr std::int64_t longestShortDelay = 38400; // samples; 65536 frames
} // namespace

// The entries stand in the order of the Line enum, since the lines are picked by that index and
// not by name. A block keeps a reference to its layout, so a layout has to outlive the blocks
// built on it, as these static ones do.
const ShortTankBlockLayout ShortTankBlock::leftLayout{
    .lines = {{{"gen_03_delay_1_bufferobj", 14, longestShortDelay},    // input allpass
               {"gen_03_delay_2_bufferobj", 15, longestShortDelay},    // output delay
               {"gen_03_delay_3_bufferobj", 16, longestShortDelay},    // comb feedback
               {"gen_03_delay_4_bufferobj", 17, longestShortDelay},    // comb feed-forward
               {"gen_03_delay_6_bufferobj", 18, longestShortDelay}}},  // output allpass
    .inputAllpassMs = 3.05,
    .outputAllpassMs = 89.24,
    .outputDelayMs = 106.28,
};

const ShortTankBlockLayout ShortTankBlock::rightLayout{
    .lines = {{{"gen_04_delay_2_bufferobj", 20, longestShortDelay},    // input allpass
               {"gen_04_delay_1_bufferobj", 19, longestShortDelay},    // output delay
               {"gen_04_delay_3_bufferobj", 21, longestShortDelay},    // comb feedback
               {"gen_04_delay_4_bufferobj", 22, longestShortDelay},    // comb feed-forward
               {"gen_04_delay_6_bufferobj", 23, longestShortDelay}}},  // output allpass
    .inputAllpassMs = 2.26,
    .outputAllpassMs = 80.0,
    .outputDelayMs = 125.0,
};

std::array<GenLineSpec, ShortTankBlockLayout::LineCount> ShortTankBlock::boundedLines(
    const ShortTankBlockLayout& layout) noexcept {
    std::array<GenLineSpec, ShortTankBlockLayout::LineCount> lines = layout.lines;
    // The largest scales process can compute, multiplied in its order; the comb's delay also
    // follows the modulation depth, which nothing here limits.
    const double frontScale = frontScaleFactor * frontSizeLimit;
    // The front scale peaks at 0.5 x 0.5 = 0.25 and the back scale at 0.2 / 10 = 0.02. On the left
    // that bounds the input allpass at 0.7625 ms, the output delay at 2.1256 ms and the output
    // allpass at 1.7848 ms. A change to the size limits or to the scaling in pieceBody has to keep
    // these bounds at least as long as the delays read.
    const double backScale = backSizeLimit / backScaleDivisor;
    lines[Line::InputAllpass].longestReadMs = frontScale * layout.inputAllpassMs;
    lines[Line::OutputDelay].longestReadMs = backScale * layout.outputDelayMs;
    lines[Line::OutputAllpass].longestReadMs = backScale * layout.outputAllpassMs;
    return lines;
}

void ShortTankBlock::limitModulation(double deepestModulationMs) noexcept {
    // In process's order of operations, at the largest front scale and the noise's peak.
    const double frontScale = frontScaleFactor * frontSizeLimit;
    // Without modulation this is 0.25 x 141.7 / 20 = 1.77125 ms, and each ms of depth adds 0.15 ms
    // times the noise's peak. Both comb lines get the same limit because they are read at one
    // delay. A NaN depth makes the result NaN as well.
    const double longestMs =
        (frontScale * combMs + combDepthFactor * deepestModulationMs * ModulationNoise::peak) / combDivisor;
    delayLines.limitReads(Line::CombFeedback, longestMs);
    delayLines.limitReads(Line::CombFeedForward, longestMs);
}

namespace {
ShortTankBlock::Inputs pieceOf(const ShortTankBlock::Inputs& in, std::size_t start) noexcept {
    // Only the pointers move, so a piece counts its samples from 0. The values are matched to the
    // struct by position and must follow its field order.
    return {in.audio + start, in.inputGain + start, in.size + start, in.depth + start, in.cutoffHz + start};
}
ShortTankBlock::Taps pieceOf(const ShortTankBlock::Taps& taps, std::size_t start) noexcept {
    return {taps[0] + start, taps[1] + start, taps[2] + start, taps[3] + start};
}
} // namespace

void ShortTankBlock::process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept {
    // One cache serves the whole call, so a cutoff that holds across pieces costs one pole
    // computation.
    tankmath::PoleCache lowpassPole;
    for (std::size_t start = 0; start < frames; start += tankmath::pieceFrames) {
        // 300 frames run as 128, 128 and 44. With 0 frames the loop never starts, so a piece has
        // at least one sample and pieceBody may read the first value of each control.
        const std::size_t length = std::min(tankmath::pieceFrames, frames - start);
        tankmath::NoiseRange noiseRange;
        ModulationNoise::Running running = noise.running();
        for (std::size_t n = 0; n < length; ++n) {
            scratch.noise[n] = running.tick();
            noiseRange.take(running.p1);
        }
        noise.keep(running);
        processPiece(pieceOf(in, start), pieceOf(taps, start), length, sampleRate, lowpassPole, noiseRange);
    }
}

void ShortTankBlock::processPair(ShortTankBlock& left, const Inputs& leftIn, const Taps& leftTaps, ShortTankBlock& right,
                                 const Inputs& rightIn, const Taps& rightTaps, std::size_t frames,
                                 double sampleRate) noexcept {
    // Each side has its own cache: with one between them, two different cutoffs would replace each
    // other's pole at every change of side.
    tankmath::PoleCache leftPole, rightPole;
    for (std::size_t start = 0; start < frames; start += tankmath::pieceFrames) {
        const std::size_t length = std::min(tankmath::pieceFrames, frames - start);
        // Index 0 of the range belongs to the left block and index 1 to the right. Mixing them up
        // would give a block a shortest comb delay that its own noise does not keep to.
        const ModulationNoise::PairRange range =
            ModulationNoise::tickPair(left.noise, right.noise, left.scratch.noise.data(), right.scratch.noise.data(), length);
        left.processPiece(pieceOf(leftIn, start), pieceOf(leftTaps, start), length, sampleRate, leftPole,
                          {range.lowest[0], range.highest[0]});
        right.processPiece(pieceOf(rightIn, start), pieceOf(rightTaps, start), length, sampleRate, rightPole,
                           {range.lowest[1], range.highest[1]});
    }
}

void ShortTankBlock::processPiece(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                  tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept {
    if (!baselineOnly && dsp::processorHasAvx()) {
        pieceAvx(in, taps, frames, sampleRate, lowpassPole, noiseRange);
    } else {
        pieceBaseline(in, taps, frames, sampleRate, lowpassPole, noiseRange);
    }
}

void ShortTankBlock::pieceBaseline(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                   tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept {
    pieceBody<false>(in, taps, frames, sampleRate, lowpassPole, noiseRange);
}

void ShortTankBlock::pieceAvx(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                              tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept {
    pieceBody<true>(in, taps, frames, sampleRate, lowpassPole, noiseRange);
}

template <bool Avx>
void ShortTankBlock::pieceBody(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                               tankmath::PoleCache& lowpassPole, const tankmath::NoiseRange& noiseRange) noexcept {
    using namespace tankmath;
    // The scratch belongs to the block, not to the call, so it still holds the previous piece's
    // values until they are overwritten here.
    Scratch& w = scratch;

    // The feed and every delay of the piece (its noise is in w.noise), computed as the loop below
    // reads them.
    const bool sizeHolds = holds(in.size, frames);
    // While the size holds, only element 0 of the three size-driven delay arrays is written and
    // the rest is stale. Whatever reads them has to go by sizeHolds, as tickRange and PieceDelays
    // do.
    if (sizeHolds) {
        // The size terms once for the piece (the held delays are read from their first sample); only
        // the comb's delay moves.
        const double frontScale = frontScaleFactor * limit(in.size[0], 0.0, frontSizeLimit);
        // The two scales stop growing at different sizes: size 0.3 gives a front scale of 0.15,
        // but a back scale already at its top of 0.02.
        const double backScale = limit(in.size[0], 0.0, backSizeLimit) / backScaleDivisor;
        const double combFront = frontScale * combMs;
        for (std::size_t n = 0; n < frames; ++n) {
            // With size 0.5, depth 1 and noise 0.5 this is (35.425 + 1.5) / 20 = 1.84625 ms, or
            // 88.62 samples at 48 kHz. The operations are grouped as in the branch below, so both
            // round alike.
            w.combDelay[n] = msToSamples((combFront + combDepthFactor * in.depth[n] * w.noise[n]) / combDivisor, sampleRate);
        }
        w.inputAllpassDelay[0] = msToSamples(frontScale * blockLayout.inputAllpassMs, sampleRate);
        w.outputDelayDelay[0] = msToSamples(backScale * blockLayout.outputDelayMs, sampleRate);
        w.outputAllpassDelay[0] = msToSamples(backScale * blockLayout.outputAllpassMs, sampleRate);
    } else {
        for (std::size_t n = 0; n < frames; ++n) {
            const double size = in.size[n];
            // A NaN size never counts as held and so ends up here, where limit turns it into 0 and
            // the size terms vanish.
            const double frontScale = frontScaleFactor * limit(size, 0.0, frontSizeLimit);
            const double backScale = limit(size, 0.0, backSizeLimit) / backScaleDivisor;
            const double combDelayMs = (frontScale * combMs + combDepthFactor * in.depth[n] * w.noise[n]) / combDivisor;
            w.inputAllpassDelay[n] = msToSamples(frontScale * blockLayout.inputAllpassMs, sampleRate);
            w.outputDelayDelay[n] = msToSamples(backScale * blockLayout.outputDelayMs, sampleRate);
            w.combDelay[n] = msToSamples(combDelayMs, sampleRate);
            w.outputAllpassDelay[n] = msToSamples(backScale * blockLayout.outputAllpassMs, sampleRate);
        }
    }
    // Each factor is checked before the product, since an infinite gain times a silent sample
    // would give NaN, which the allpass and comb feedback would then keep circulating.
    for (std::size_t n = 0; n < frames; ++n) w.feed[n] = finite(in.audio[n]) * finite(in.inputGain[n]);

    // Samples from..to one after the other: per sample every line is read, the block computes,
    // every line is written, every line steps.
    const auto tickRange = [&](auto& inputAllpass, auto& outputDelay, auto& combLines, auto& outputAllpass,
                               std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n) {
            // Reads.
            const double inputAllpassOut = inputAllpass.read(w.inputAllpassDelay[sizeHolds ? 0 : n]);
            const double delayed = outputDelay.read(w.outputDelayDelay[sizeHolds ? 0 : n]);
            const auto [combForward, combBack] = combLines.read(w.combDelay[n]);
            const double outputAllpassOut = outputAllpass.read(w.outputAllpassDelay[sizeHolds ? 0 : n]);

            // Arithmetic.
            const double inputAllpassIn = inputAllpassGain * inputAllpassOut + w.feed[n];
            // An impulse of 1 into an empty line is stored as 1 and leaves as -0.7. When the line
            // later returns 1 with no new input, 0.7 is stored and 1 - 0.49 = 0.51 leaves.
            const double diffused = inputAllpassOut - inputAllpassGain * inputAllpassIn;
            // The brackets match the span loop below; summing in another order could round
            // differently and make the two paths disagree.
            const double combed = combFeedbackGain * combBack + (combInputGain * diffused + combForward);
            const double damped =
                lowpass.tickWithPole(combed, lowpassPole.pole(in.cutoffHz[n] / cutoffDivisor, sampleRate));
            const double outputAllpassIn = outputAllpassGain * outputAllpassOut + damped;
            const double smeared = outputAllpassOut - outputAllpassGain * outputAllpassIn;

            // Writes, then steps.
            inputAllpass.write(inputAllpassIn);
            outputAllpass.write(outputAllpassIn);
            // The feed-forward line stores the comb's input and the feedback line its output, in
            // the same order in which read returns them.
            combLines.write(diffused, combed);
            outputDelay.write(smeared);
            inputAllpass.step();
            outputDelay.step();
            combLines.step();
            outputAllpass.step();

            writeTaps(taps, n, diffused, combed, smeared, delayed);
        }
    };

    // Written lines run in spans no longer than their shortest delays: every read of a span mixes
    // samples written before it, so the span reads all its samples, computes them, then writes
    // them, with the same values as one sample after the other. While the size holds, only the
    // comb's delay moves.
    const bool modulationHolds = sizeHolds && holds(in.depth, frames);
    const bool cutoffHolds = holds(in.cutoffHz, frames);
    const double heldFrontScale = frontScaleFactor * limit(in.size[0], 0.0, frontSizeLimit);
    const PieceDelays inputAllpassDelays{w.inputAllpassDelay.data(), sizeHolds};
    const PieceDelays outputDelayDelays{w.outputDelayDelay.data(), sizeHolds};
    // With size and depth held, the comb's delay is shortest where the noise pulls furthest.
    const double heldDepth = in.depth[0];
    // The noise sample is chosen by the sign of the depth, as a negative depth makes the highest
    // noise shorten the delay most. With size 0.5, depth 1 and a lowest noise of -0.5 the bound is
    // (35.425 - 1.5) / 20 = 1.69625 ms, or 81.42 samples at 48 kHz. If size or depth moves, NaN
    // makes PieceDelays look at each delay instead.
    const PieceDelays combDelays{
        w.combDelay.data(), false,
        modulationHolds
            ? msToSamples((heldFrontScale * combMs + combDepthFactor * heldDepth * noiseRange.pullingDown(combDepthFactor * heldDepth)) /
                              combDivisor,
                          sampleRate)
            : std::numeric_limits<double>::quiet_NaN()};
    const PieceDelays outputAllpassDelays{w.outputAllpassDelay.data(), sizeHolds};
    const auto spans = [&](auto& inputAllpass, auto& outputDelay, auto& combLines, auto& outputAllpass) {
        // The four lines advance together, so the one that allows the shortest span decides for
        // all.
        const std::size_t span = std::min({inputAllpassDelays.span(inputAllpass, frames), outputDelayDelays.span(outputDelay, frames),
                                           combDelays.span(combLines, frames), outputAllpassDelays.span(outputAllpass, frames)});
        // At 48 kHz and size 0.04 the left input allpass is only about 2.9 samples long, so a span
        // of 4 would need samples it has not written yet. This exit also keeps a span of 0 out of
        // the loop below, which would never advance.
        if (span < shortestSpan) {
            tickRange(inputAllpass, outputDelay, combLines, outputAllpass, 0, frames);
            return;
        }
        // The 1.0 is only a filler: the branch that uses heldPole tests cutoffHolds too.
        const double heldPole = cutoffHolds ? lowpassPole.pole(in.cutoffHz[0] / cutoffDivisor, sampleRate) : 1.0;
        for (std::size_t n = 0; n < frames;) {
            const std::size_t length = std::min(span, frames - n);
            // Three stages write straight into the tap buffers and the output delay is read
            // straight into the fourth, so nothing is copied at the end. A moving cutoff is read
            // after these writes and therefore needs a buffer apart from the taps.
            double* diffused = taps[InputAllpassTap] + n;
            double* combed = taps[CombTap] + n;
            double* smeared = taps[OutputAllpassTap] + n;

            inputAllpassDelays.template read<Avx>(inputAllpass, n, length, w.inputAllpassOut.data());
            outputDelayDelays.template read<Avx>(outputDelay, n, length, taps[OutputDelayTap] + n);
            combDelays.template read<Avx>(combLines, n, length, w.combForward.data(), w.combBack.data());
            outputAllpassDelays.template read<Avx>(outputAllpass, n, length, w.outputAllpassOut.data());

            for (std::size_t j = 0; j < length; ++j) {
                const double inputAllpassIn = inputAllpassGain * w.inputAllpassOut[j] + w.feed[n + j];
                diffused[j] = w.inputAllpassOut[j] - inputAllpassGain * inputAllpassIn;
                combed[j] = combFeedbackGain * w.combBack[j] + (combInputGain * diffused[j] + w.combForward[j]);
                // Kept aside because the line may only be written once the whole span is computed.
                w.inputAllpassIn[j] = inputAllpassIn;
            }
            if (cutoffHolds) {
                lowpassAtPole(lowpass, heldPole, combed, w.damped.data(), length);
            } else {
                for (std::size_t j = 0; j < length; ++j) {
                    w.damped[j] =
                        lowpass.tickWithPole(combed[j], lowpassPole.pole(in.cutoffHz[n + j] / cutoffDivisor, sampleRate));
                }
            }
            for (std::size_t j = 0; j < length; ++j) {
                const double outputAllpassIn = outputAllpassGain * w.outputAllpassOut[j] + w.damped[j];
                smeared[j] = w.outputAllpassOut[j] - outputAllpassGain * outputAllpassIn;
                w.outputAllpassIn[j] = outputAllpassIn;
            }

            inputAllpass.writeSpan(length, w.inputAllpassIn.data());
            outputAllpass.writeSpan(length, w.outputAllpassIn.data());
            combLines.writeSpan(length, diffused, combed);
            outputDelay.writeSpan(length, smeared);
            n += length;
        }
    };

    // The lines' state lives in locals for the loop and goes back afterwards; the comb's two
    // lines are read at one delay.
    std::array<dsp::DelayLine::Cursor, 3> single{delayLines[Line::InputAllpass].cursor(),
                                                 delayLines[Line::OutputDelay].cursor(),
                                                 delayLines[Line::OutputAllpass].cursor()};
    // Feed-forward comes first and feedback second, here and in read, write and keepIn; swapping
    // them in one place would exchange the contents of the two lines.
    dsp::DelayLinePair::Cursor combLines(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    dsp::runWithCursors(single, combLines, [&](auto& a, auto& e, auto& b, auto& c) {
        // The test is made at compile time, so the span calls are built only for the written
        // cursors. The comb pair arrives last but goes third into spans and tickRange, hence c
        // before b.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, dsp::DelayLine::Cursor::Written>) {
            spans(a, e, c, b);
        } else {
            tickRange(a, e, c, b, 0, frames);
        }
    });
    delayLines[Line::InputAllpass].keep(single[0]);
    delayLines[Line::OutputDelay].keep(single[1]);
    combLines.keepIn(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    delayLines[Line::OutputAllpass].keep(single[2]);
}

} // namespace Patchkit

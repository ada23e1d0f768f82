/*
 * Runs one half of a plate tank over a buffer, cut into pieces that fit fixed scratch arrays. For
 * a piece it first computes the noise and the delay times, then takes the delay lines' state into
 * local cursors, runs the signal through them and stores the state back. The signal runs either
 * sample by sample or in spans, where a whole stretch is read, computed and written at once; both
 * ways keep the same arithmetic. Noise, lowpass and line state carry over from piece to piece, so
 * pieces must run in time order. The scratch arrays belong to the block, so one block can't
 * process two buffers at once.
 */
#include "patch/reverb/LongTankBlock.h"

#include "patch/dsp/LineCursors.h"
#include "patch/reverb/TankMath.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace Patchkit {

namespace {
// Lines are sized for the largest size control (1.6) at 192 kHz.
constexpr std::int64_t returnDelay = 96;       // 128 frames
// 200 ms at 192 kHz. The longest allpass, 89.24 ms at size 1.6, needs 142.784 ms or about 27415
// samples, so it fits.
constexpr std::int64_t allpassDelay = 38400;   // 65536 frames
// 400 ms at 192 kHz. The longest comb, 149.6 ms at size 1.6, takes 239.36 ms, which leaves about
// 160 ms for the modulation to add.
constexpr std::int64_t longDelay = 76800;      // 131072 frames

// The rows must stand in the order of LongTankBlockLayout::Line, because the lines are looked up
// by that enum. The numbers run on from first, so a block takes six in a row.
constexpr std::array<GenLineSpec, LongTankBlockLayout::LineCount> linesOf(const char* const (&names)[6], std::int64_t first) {
    return {{{names[0], first, returnDelay},
             {names[1], first + 1, allpassDelay},
             {names[2], first + 2, longDelay},
             {names[3], first + 3, longDelay},
             {names[4], first + 4, allpassDelay},
             {names[5], first + 5, longDelay}}};
}

// Position decides the role, not the number in the name: the third entry, delay_3, is the comb's
// feedback line and the fourth, delay_4, its feed-forward line.
constexpr const char* leftNames[6] = {"gen_01_delay_1_bufferobj", "gen_01_delay_2_bufferobj", "gen_01_delay_3_bufferobj",
                                      "gen_01_delay_4_bufferobj", "gen_01_delay_6_bufferobj", "gen_01_delay_9_bufferobj"};
constexpr const char* rightNames[6] = {"gen_02_delay_1_bufferobj", "gen_02_delay_2_bufferobj", "gen_02_delay_3_bufferobj",
                                       "gen_02_delay_4_bufferobj", "gen_02_delay_6_bufferobj", "gen_02_delay_9_bufferobj"};
} // namespace

// Blocks keep a reference to their layout, not a copy, so a layout has to outlive them; these two
// have static storage.
const LongTankBlockLayout LongTankBlock::leftLayout{
    .lines = linesOf(leftNames, 2),
    .inputAllpassMs = 22.58,
    .combMs = 149.6,
    .outputAllpassMs = 60.48,
    .outputDelayMs = 125.0,
};

// Starts at 8 because the left block's six lines take 2 to 7; an overlap would give two lines the
// same number.
const LongTankBlockLayout LongTankBlock::rightLayout{
    .lines = linesOf(rightNames, 8),
    .inputAllpassMs = 30.51,
    .combMs = 141.7,
    .outputAllpassMs = 89.24,
    .outputDelayMs = 106.28,
};

// The return line has no limit here because its delay is fixed in ms and follows neither control.
void LongTankBlock::limitControls(double largestSize, double deepestModulationMs) noexcept {
    // In process's order of operations: rounding is monotonic, so no size or depth within the
    // limits (nor noise within its peak) gives a longer delay.
    const double swing = deepestModulationMs * ModulationNoise::peak;
    delayLines.limitReads(Line::InputAllpass, largestSize * blockLayout.inputAllpassMs);
    // Both comb lines get the same limit since they are read at one delay. For the left block at
    // size 1.6 and depth 0.5 ms, that is 239.36 ms plus a swing just above 0.5 ms.
    delayLines.limitReads(Line::CombFeedback, largestSize * blockLayout.combMs + swing);
    delayLines.limitReads(Line::CombFeedForward, largestSize * blockLayout.combMs + swing);
    delayLines.limitReads(Line::OutputAllpass, largestSize * blockLayout.outputAllpassMs);
    delayLines.limitReads(Line::OutputDelay, largestSize * blockLayout.outputDelayMs + swing);
}

void LongTankBlock::process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept {
    // Lives outside the loop so that the pieces of one call share it.
    tankmath::PoleCache lowpassPole;
    // No piece may exceed pieceFrames, the length of the scratch arrays. With frames at 0 the loop
    // doesn't run, so processPiece can count on at least one sample and read element 0 of its
    // inputs.
    for (std::size_t start = 0; start < frames; start += tankmath::pieceFrames) {
        const Inputs piece{in.audio + start,       in.size + start,        in.depth + start,
                           in.cutoffHz + start,    in.couplerFeed + start, in.loopGain + start};
        const Taps pieceTaps{taps[0] + start, taps[1] + start, taps[2] + start, taps[3] + start};
        processPiece(piece, pieceTaps, std::min(tankmath::pieceFrames, frames - start), sampleRate, lowpassPole);
    }
}

void LongTankBlock::processPiece(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                 tankmath::PoleCache& lowpassPole) noexcept {
    // Switching builds between two pieces is harmless: both work on the same members and leave the
    // same state behind.
    if (!baselineOnly && dsp::processorHasAvx()) {
        pieceAvx(in, taps, frames, sampleRate, lowpassPole);
    } else {
        pieceBaseline(in, taps, frames, sampleRate, lowpassPole);
    }
}

void LongTankBlock::pieceBaseline(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                                  tankmath::PoleCache& lowpassPole) noexcept {
    pieceBody<false>(in, taps, frames, sampleRate, lowpassPole);
}

void LongTankBlock::pieceAvx(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                             tankmath::PoleCache& lowpassPole) noexcept {
    pieceBody<true>(in, taps, frames, sampleRate, lowpassPole);
}

// Avx selects the variant of the delay reads in the span path. The rest of the body is the same
// source for both builds and takes its instruction set from the function it is inlined into.
template <bool Avx>
void LongTankBlock::pieceBody(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate,
                              tankmath::PoleCache& lowpassPole) noexcept {
    using namespace tankmath;
    // At 44.1 kHz this is 22.05 samples, by far the shortest delay of the block at ordinary sizes.
    const double returnDelaySamples = msToSamples(returnDelayMs, sampleRate);
    Scratch& w = scratch;

    // The noise and every delay of the piece, computed as the loop below reads them.
    const ModulationNoise::PairRange noiseRange =
        ModulationNoise::tickPair(combNoise, outputNoise, w.combNoise.data(), w.outputNoise.data(), frames);
    // Lane 0 is the comb's noise and lane 1 the output delay's, in the argument order of tickPair.
    // That call moves both generators on by frames samples, so it must run once per piece,
    // whichever path follows.
    const NoiseRange combRange{noiseRange.lowest[0], noiseRange.highest[0]};
    const NoiseRange outputRange{noiseRange.lowest[1], noiseRange.highest[1]};
    const bool sizeHolds = holds(in.size, frames);
    if (sizeHolds) {
        // The size terms once for the piece (the held delays are read from their first sample); only
        // the modulated delays move.
        const double size = in.size[0];
        // The same product as in the per-sample branch, added to the same modulation term, so a
        // held size changes the cost and not the delays.
        const double combSize = size * blockLayout.combMs;
        const double outputDelaySize = size * blockLayout.outputDelayMs;
        for (std::size_t n = 0; n < frames; ++n) {
            const double depth = in.depth[n];
            w.combDelay[n] = msToSamples(combSize + depth * w.combNoise[n], sampleRate);
            w.outputDelayDelay[n] = msToSamples(outputDelaySize + depth * w.outputNoise[n], sampleRate);
        }
        // Only element 0 is set here; the others still hold values from earlier pieces. Readers
        // must therefore use index 0 while sizeHolds is true.
        w.inputAllpassDelay[0] = msToSamples(size * blockLayout.inputAllpassMs, sampleRate);
        w.outputAllpassDelay[0] = msToSamples(size * blockLayout.outputAllpassMs, sampleRate);
    } else {
        for (std::size_t n = 0; n < frames; ++n) {
            const double size = in.size[n];
            const double depth = in.depth[n];
            const double combDelayMs = size * blockLayout.combMs + depth * w.combNoise[n];
            const double outputDelayMs = size * blockLayout.outputDelayMs + depth * w.outputNoise[n];
            w.inputAllpassDelay[n] = msToSamples(size * blockLayout.inputAllpassMs, sampleRate);
            w.combDelay[n] = msToSamples(combDelayMs, sampleRate);
            w.outputAllpassDelay[n] = msToSamples(size * blockLayout.outputAllpassMs, sampleRate);
            w.outputDelayDelay[n] = msToSamples(outputDelayMs, sampleRate);
        }
    }

    // Samples from..to one after the other: per sample every line is read, the block computes,
    // every line is written, every line steps.
    const auto tickRange = [&](auto& returnLine, auto& inputAllpass, auto& combLines, auto& outputAllpass,
                               auto& outputDelay, std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n) {
            // Reads.
            const double returned = returnLine.read(returnDelaySamples);
            const double inputAllpassOut = inputAllpass.read(w.inputAllpassDelay[sizeHolds ? 0 : n]);
            // Feed-forward comes first and feedback second, as in the cursor's constructor and its
            // write.
            const auto [combForward, combBack] = combLines.read(w.combDelay[n]);
            const double outputAllpassOut = outputAllpass.read(w.outputAllpassDelay[sizeHolds ? 0 : n]);
            const double delayed = outputDelay.read(w.outputDelayDelay[n]);

            // Arithmetic.
            const double inputAllpassIn = (returned + finiteOrZero(in.audio[n])) + inputAllpassGain * inputAllpassOut;
            // Allpass step: a lone input of 1 into an empty line gives -0.7 at once and stores 1;
            // when that 1 comes back, the output is 1 - 0.7 * 0.7 = 0.51.
            const double diffused = inputAllpassOut - inputAllpassGain * inputAllpassIn;
            // A lone diffused 1 gives 0.1 at once, then 1 + 0.1 * 0.1 = 1.01 one delay later and
            // 0.101 after two.
            const double combed = combFeedbackGain * combBack + (combInputGain * diffused + combForward);
            // The coupler feed joins after combed is formed, so it reaches neither the comb tap
            // nor the comb's feedback line.
            const double damped = lowpass.tickWithPole(combed + finiteOrZero(in.couplerFeed[n]),
                                                       lowpassPole.pole(in.cutoffHz[n], sampleRate));
            const double outputAllpassIn = finiteOrZero(in.loopGain[n]) * damped + outputAllpassGain * outputAllpassOut;
            const double smeared = outputAllpassOut - outputAllpassGain * outputAllpassIn;

            // Writes, then steps.
            returnLine.write(limit(delayed, -returnLimit, returnLimit));
            outputDelay.write(smeared);
            outputAllpass.write(outputAllpassIn);
            combLines.write(diffused, combed);
            inputAllpass.write(inputAllpassIn);
            returnLine.step();
            inputAllpass.step();
            combLines.step();
            outputAllpass.step();
            outputDelay.step();

            writeTaps(taps, n, diffused, combed, smeared, delayed);
        }
    };

    // Written lines run in spans no longer than their shortest delays: every read of a span mixes
    // samples written before it, so the span reads all its samples, computes them, then writes
    // them, with the same values as one sample after the other. While the size holds, only the
    // modulated delays move. The return line is the exception: what it is written with comes
    // straight from the output delay's reads, so within a span it runs on its own, in parts no
    // longer than its own short delay, ahead of the stages that read it.
    const bool depthHolds = holds(in.depth, frames);
    const bool cutoffHolds = holds(in.cutoffHz, frames);
    const bool modulationHolds = sizeHolds && depthHolds;
    // Passed in place of the shortest delay when size or depth moves, since the noise range alone
    // no longer gives it.
    const double noHold = std::numeric_limits<double>::quiet_NaN();
    const PieceDelays inputAllpassDelays{w.inputAllpassDelay.data(), sizeHolds};
    // With size and depth held, each modulated delay is shortest where its noise pulls furthest.
    const double heldSize = in.size[0];
    // Read even when size or depth moves, but used only under modulationHolds.
    const double heldDepth = in.depth[0];
    // Example for the left block at 44.1 kHz: size 1, depth 0.5 and noise down to -0.4 give 149.6
    // - 0.2 = 149.4 ms, or 6588.54 samples.
    const PieceDelays combDelays{w.combDelay.data(), false,
                                 modulationHolds ? msToSamples(heldSize * blockLayout.combMs + heldDepth * combRange.pullingDown(heldDepth),
                                                               sampleRate)
                                                 : noHold};
    const PieceDelays outputAllpassDelays{w.outputAllpassDelay.data(), sizeHolds};
    const PieceDelays outputDelayDelays{
        w.outputDelayDelay.data(), false,
        modulationHolds
            ? msToSamples(heldSize * blockLayout.outputDelayMs + heldDepth * outputRange.pullingDown(heldDepth), sampleRate)
            : noHold};
    const auto spans = [&](auto& returnLine, auto& inputAllpass, auto& combLines, auto& outputAllpass, auto& outputDelay) {
        const std::size_t returnSpan = returnLine.spanAt(returnDelaySamples);
        // One span length serves all four lines, so the shortest delay among them sets it for the
        // whole piece.
        const std::size_t span = std::min({inputAllpassDelays.span(inputAllpass, frames), combDelays.span(combLines, frames),
                                           outputAllpassDelays.span(outputAllpass, frames),
                                           outputDelayDelays.span(outputDelay, frames)});
        // Very small sizes bring the delays down to a few samples or none, and the piece then runs
        // sample by sample. No line has been touched yet, so tickRange can start at 0. The loops
        // below advance by span and returnSpan, so neither may be 0 there.
        if (span < shortestSpan || returnSpan < shortestSpan) {
            tickRange(returnLine, inputAllpass, combLines, outputAllpass, outputDelay, 0, frames);
            return;
        }
        // The 1.0 only fills the variable; heldPole is not read when the cutoff moves.
        const double heldPole = cutoffHolds ? lowpassPole.pole(in.cutoffHz[0], sampleRate) : 1.0;
        for (std::size_t n = 0; n < frames;) {
            const std::size_t length = std::min(span, frames - n);
            // The taps double as working buffers: later stages read diffused and combed back from
            // them. They must not overlap each other or the inputs, because a tap is filled for
            // the whole span before the inputs of that span are read.
            double* diffused = taps[InputAllpassTap] + n;
            double* combed = taps[CombTap] + n;
            double* smeared = taps[OutputAllpassTap] + n;
            double* delayed = taps[OutputDelayTap] + n;

            outputDelayDelays.template read<Avx>(outputDelay, n, length, delayed);
            // Limits a copy, so the tap keeps the full signal: a delayed value of 1.3 stays 1.3 in
            // the tap and returns as 1.
            for (std::size_t j = 0; j < length; ++j) w.returnIn[j] = limit(delayed[j], -returnLimit, returnLimit);
            // With a returnSpan of 22, a length of 64 runs as 22, 22 and 20. A later part may read
            // what an earlier one has just written, so reading and writing must alternate part by
            // part.
            for (std::size_t j = 0; j < length; j += returnSpan) {
                const std::size_t part = std::min(returnSpan, length - j);
                returnLine.readSpan(returnDelaySamples, part, w.returned.data() + j);
                returnLine.writeSpan(part, w.returnIn.data() + j);
            }
            inputAllpassDelays.template read<Avx>(inputAllpass, n, length, w.inputAllpassOut.data());
            combDelays.template read<Avx>(combLines, n, length, w.combForward.data(), w.combBack.data());
            outputAllpassDelays.template read<Avx>(outputAllpass, n, length, w.outputAllpassOut.data());

            // Keep the operations and their grouping in step with tickRange; a different order of
            // the sums would round differently and make the output depend on the span length.
            for (std::size_t j = 0; j < length; ++j) {
                const double inputAllpassIn =
                    (w.returned[j] + finite(in.audio[n + j])) + inputAllpassGain * w.inputAllpassOut[j];
                diffused[j] = w.inputAllpassOut[j] - inputAllpassGain * inputAllpassIn;
                combed[j] = combFeedbackGain * w.combBack[j] + (combInputGain * diffused[j] + w.combForward[j]);
                w.inputAllpassIn[j] = inputAllpassIn;
                w.lowpassIn[j] = combed[j] + finite(in.couplerFeed[n + j]);
            }
            if (cutoffHolds) {
                lowpassAtPole(lowpass, heldPole, w.lowpassIn.data(), w.damped.data(), length);
            } else {
                // The lowpass feeds on its own previous output, so it runs in sample order in a
                // loop of its own, between the two loops whose samples don't depend on one
                // another.
                for (std::size_t j = 0; j < length; ++j) {
                    w.damped[j] = lowpass.tickWithPole(w.lowpassIn[j], lowpassPole.pole(in.cutoffHz[n + j], sampleRate));
                }
            }
            for (std::size_t j = 0; j < length; ++j) {
                const double outputAllpassIn = finite(in.loopGain[n + j]) * w.damped[j] + outputAllpassGain * w.outputAllpassOut[j];
                smeared[j] = w.outputAllpassOut[j] - outputAllpassGain * outputAllpassIn;
                w.outputAllpassIn[j] = outputAllpassIn;
            }

            // These come after all reads of the span and take the place of the single writes and
            // steps. The return line is missing because it was already written above.
            outputDelay.writeSpan(length, smeared);
            outputAllpass.writeSpan(length, w.outputAllpassIn.data());
            combLines.writeSpan(length, diffused, combed);
            inputAllpass.writeSpan(length, w.inputAllpassIn.data());
            n += length;
        }
    };

    // The lines' state lives in locals for the loop and goes back afterwards; the comb's two
    // lines are read at one delay.
    std::array<dsp::DelayLine::Cursor, 4> single{
        delayLines[Line::Return].cursor(), delayLines[Line::InputAllpass].cursor(),
        delayLines[Line::OutputAllpass].cursor(), delayLines[Line::OutputDelay].cursor()};
    dsp::DelayLinePair::Cursor combLines(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    // The parameters follow the order of single, with the comb pair last: b is the output allpass
    // and c the comb. The calls inside put c before b to match the signal order that spans and
    // tickRange expect.
    dsp::runWithCursors(single, combLines, [&](auto& r, auto& a, auto& b, auto& d, auto& c) {
        // Decided at compile time, so spans is not instantiated for other kinds of cursor and they
        // need not offer its calls.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, dsp::DelayLine::Cursor::Written>) {
            spans(r, a, c, b, d);
        } else {
            tickRange(r, a, c, b, d, 0, frames);
        }
    });
    // The indices must match the order in which single was filled. A line left out here would
    // start the next piece from its old state.
    delayLines[Line::Return].keep(single[0]);
    delayLines[Line::InputAllpass].keep(single[1]);
    combLines.keepIn(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    delayLines[Line::OutputAllpass].keep(single[2]);
    delayLines[Line::OutputDelay].keep(single[3]);
}

} // namespace Patchkit

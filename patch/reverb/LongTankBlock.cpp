#include "patch/reverb/LongTankBlock.h"

#include "patch/dsp/LineCursors.h"
#include "patch/reverb/TankMath.h"

namespace Patchkit {

namespace {
// Lines are sized for the largest size control (1.6) at 192 kHz.
constexpr std::int64_t returnDelay = 96;       // 128 frames
constexpr std::int64_t allpassDelay = 38400;   // 65536 frames
constexpr std::int64_t longDelay = 76800;      // 131072 frames

constexpr std::array<GenLineSpec, LongTankBlockLayout::LineCount> linesOf(const char* const (&names)[6], std::int64_t first) {
    return {{{names[0], first, returnDelay},
             {names[1], first + 1, allpassDelay},
             {names[2], first + 2, longDelay},
             {names[3], first + 3, longDelay},
             {names[4], first + 4, allpassDelay},
             {names[5], first + 5, longDelay}}};
}

constexpr const char* leftNames[6] = {"gen_01_delay_1_bufferobj", "gen_01_delay_2_bufferobj", "gen_01_delay_3_bufferobj",
                                      "gen_01_delay_4_bufferobj", "gen_01_delay_6_bufferobj", "gen_01_delay_9_bufferobj"};
constexpr const char* rightNames[6] = {"gen_02_delay_1_bufferobj", "gen_02_delay_2_bufferobj", "gen_02_delay_3_bufferobj",
                                       "gen_02_delay_4_bufferobj", "gen_02_delay_6_bufferobj", "gen_02_delay_9_bufferobj"};
} // namespace

const LongTankBlockLayout LongTankBlock::leftLayout{
    .lines = linesOf(leftNames, 2),
    .inputAllpassMs = 22.58,
    .combMs = 149.6,
    .outputAllpassMs = 60.48,
    .outputDelayMs = 125.0,
};

const LongTankBlockLayout LongTankBlock::rightLayout{
    .lines = linesOf(rightNames, 8),
    .inputAllpassMs = 30.51,
    .combMs = 141.7,
    .outputAllpassMs = 89.24,
    .outputDelayMs = 106.28,
};

void LongTankBlock::limitControls(double largestSize, double deepestModulationMs) noexcept {
    // In process's order of operations: rounding is monotonic, so no size or depth within the
    // limits (nor noise within its peak) gives a longer delay.
    const double swing = deepestModulationMs * ModulationNoise::peak;
    delayLines.limitReads(Line::InputAllpass, largestSize * blockLayout.inputAllpassMs);
    delayLines.limitReads(Line::CombFeedback, largestSize * blockLayout.combMs + swing);
    delayLines.limitReads(Line::CombFeedForward, largestSize * blockLayout.combMs + swing);
    delayLines.limitReads(Line::OutputAllpass, largestSize * blockLayout.outputAllpassMs);
    delayLines.limitReads(Line::OutputDelay, largestSize * blockLayout.outputDelayMs + swing);
}

void LongTankBlock::process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept {
    using namespace tankmath;
    const double returnDelaySamples = msToSamples(returnDelayMs, sampleRate);
    PoleCache lowpassPole;

    // The loop, written once for the cursors the lines allow (see below).
    const auto loop = [&](auto& returnLine, auto& inputAllpass, auto& combLines, auto& outputAllpass, auto& outputDelay) {
        for (std::size_t n = 0; n < frames; ++n) {
            const double size = in.size[n];
            const double depth = in.depth[n];
            const double combNoiseSample = combNoise.tick();
            const double outputNoiseSample = outputNoise.tick();
            const double combDelayMs = size * blockLayout.combMs + depth * combNoiseSample;
            const double outputDelayMs = size * blockLayout.outputDelayMs + depth * outputNoiseSample;

            // Reads.
            const double returned = returnLine.read(returnDelaySamples);
            const double inputAllpassOut = inputAllpass.read(msToSamples(size * blockLayout.inputAllpassMs, sampleRate));
            const auto [combForward, combBack] = combLines.read(msToSamples(combDelayMs, sampleRate));
            const double outputAllpassOut =
                outputAllpass.read(msToSamples(size * blockLayout.outputAllpassMs, sampleRate));
            const double delayed = outputDelay.read(msToSamples(outputDelayMs, sampleRate));

            // Arithmetic.
            const double inputAllpassIn = (returned + finiteOrZero(in.audio[n])) + inputAllpassGain * inputAllpassOut;
            const double diffused = inputAllpassOut - inputAllpassGain * inputAllpassIn;
            const double combed = combFeedbackGain * combBack + (combInputGain * diffused + combForward);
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

    // The lines' state lives in locals for the loop and goes back afterwards; the comb's two
    // lines are read at one delay.
    std::array<dsp::DelayLine::Cursor, 4> single{
        delayLines[Line::Return].cursor(), delayLines[Line::InputAllpass].cursor(),
        delayLines[Line::OutputAllpass].cursor(), delayLines[Line::OutputDelay].cursor()};
    dsp::DelayLinePair::Cursor combLines(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    dsp::runWithCursors(single, combLines, [&](auto& r, auto& a, auto& b, auto& d, auto& c) { loop(r, a, c, b, d); });
    delayLines[Line::Return].keep(single[0]);
    delayLines[Line::InputAllpass].keep(single[1]);
    combLines.keepIn(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    delayLines[Line::OutputAllpass].keep(single[2]);
    delayLines[Line::OutputDelay].keep(single[3]);
}

} // namespace Patchkit

#include "patch/reverb/ShortTankBlock.h"

#include "patch/dsp/LineCursors.h"
#include "patch/reverb/TankMath.h"

namespace Patchkit {

namespace {
constexpr std::int64_t longestShortDelay = 38400; // samples; 65536 frames
} // namespace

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
    const double backScale = backSizeLimit / backScaleDivisor;
    lines[Line::InputAllpass].longestReadMs = frontScale * layout.inputAllpassMs;
    lines[Line::OutputDelay].longestReadMs = backScale * layout.outputDelayMs;
    lines[Line::OutputAllpass].longestReadMs = backScale * layout.outputAllpassMs;
    return lines;
}

void ShortTankBlock::limitModulation(double deepestModulationMs) noexcept {
    // In process's order of operations, at the largest front scale and the noise's peak.
    const double frontScale = frontScaleFactor * frontSizeLimit;
    const double longestMs =
        (frontScale * combMs + combDepthFactor * deepestModulationMs * ModulationNoise::peak) / combDivisor;
    delayLines.limitReads(Line::CombFeedback, longestMs);
    delayLines.limitReads(Line::CombFeedForward, longestMs);
}

void ShortTankBlock::process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept {
    using namespace tankmath;
    PoleCache lowpassPole;

    // The loop, written once for the cursors the lines allow (see below).
    const auto loop = [&](auto& inputAllpass, auto& outputDelay, auto& combLines, auto& outputAllpass) {
        for (std::size_t n = 0; n < frames; ++n) {
            const double size = in.size[n];
            const double frontScale = frontScaleFactor * limit(size, 0.0, frontSizeLimit);
            const double backScale = limit(size, 0.0, backSizeLimit) / backScaleDivisor;
            const double feed = finiteOrZero(in.audio[n]) * finiteOrZero(in.inputGain[n]);
            const double noiseSample = noise.tick();
            const double combDelayMs = (frontScale * combMs + combDepthFactor * in.depth[n] * noiseSample) / combDivisor;

            // Reads.
            const double inputAllpassOut =
                inputAllpass.read(msToSamples(frontScale * blockLayout.inputAllpassMs, sampleRate));
            const double delayed = outputDelay.read(msToSamples(backScale * blockLayout.outputDelayMs, sampleRate));
            const auto [combForward, combBack] = combLines.read(msToSamples(combDelayMs, sampleRate));
            const double outputAllpassOut =
                outputAllpass.read(msToSamples(backScale * blockLayout.outputAllpassMs, sampleRate));

            // Arithmetic.
            const double inputAllpassIn = inputAllpassGain * inputAllpassOut + feed;
            const double diffused = inputAllpassOut - inputAllpassGain * inputAllpassIn;
            const double combed = combFeedbackGain * combBack + (combInputGain * diffused + combForward);
            const double damped =
                lowpass.tickWithPole(combed, lowpassPole.pole(in.cutoffHz[n] / cutoffDivisor, sampleRate));
            const double outputAllpassIn = outputAllpassGain * outputAllpassOut + damped;
            const double smeared = outputAllpassOut - outputAllpassGain * outputAllpassIn;

            // Writes, then steps.
            inputAllpass.write(inputAllpassIn);
            outputAllpass.write(outputAllpassIn);
            combLines.write(diffused, combed);
            outputDelay.write(smeared);
            inputAllpass.step();
            outputDelay.step();
            combLines.step();
            outputAllpass.step();

            writeTaps(taps, n, diffused, combed, smeared, delayed);
        }
    };

    // The lines' state lives in locals for the loop and goes back afterwards; the comb's two
    // lines are read at one delay.
    std::array<dsp::DelayLine::Cursor, 3> single{delayLines[Line::InputAllpass].cursor(),
                                                 delayLines[Line::OutputDelay].cursor(),
                                                 delayLines[Line::OutputAllpass].cursor()};
    dsp::DelayLinePair::Cursor combLines(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    dsp::runWithCursors(single, combLines, [&](auto& a, auto& e, auto& b, auto& c) { loop(a, e, c, b); });
    delayLines[Line::InputAllpass].keep(single[0]);
    delayLines[Line::OutputDelay].keep(single[1]);
    combLines.keepIn(delayLines[Line::CombFeedForward], delayLines[Line::CombFeedback]);
    delayLines[Line::OutputAllpass].keep(single[2]);
}

} // namespace Patchkit

#include "patch/reverb/LongTankBlock.h"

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

void LongTankBlock::process(const Inputs& in, const Taps& taps, std::size_t frames, double sampleRate) noexcept {
    using namespace tankmath;
    dsp::DelayLine& returnLine = delayLines[Line::Return];
    dsp::DelayLine& inputAllpass = delayLines[Line::InputAllpass];
    dsp::DelayLine& combFeedback = delayLines[Line::CombFeedback];
    dsp::DelayLine& combFeedForward = delayLines[Line::CombFeedForward];
    dsp::DelayLine& outputAllpass = delayLines[Line::OutputAllpass];
    dsp::DelayLine& outputDelay = delayLines[Line::OutputDelay];
    const double returnDelaySamples = msToSamples(returnDelayMs, sampleRate);
    PoleCache lowpassPole;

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
        const double combBack = combFeedback.read(msToSamples(combDelayMs, sampleRate));
        const double combForward = combFeedForward.read(msToSamples(combDelayMs, sampleRate));
        const double outputAllpassOut = outputAllpass.read(msToSamples(size * blockLayout.outputAllpassMs, sampleRate));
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
        combFeedForward.write(diffused);
        combFeedback.write(combed);
        inputAllpass.write(inputAllpassIn);
        for (std::size_t k = 0; k < LongTankBlockLayout::LineCount; ++k) delayLines[k].step();

        writeTaps(taps, n, diffused, combed, smeared, delayed);
    }
}

} // namespace Patchkit

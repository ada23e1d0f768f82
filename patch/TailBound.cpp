#include "patch/TailBound.h"

#include "patch/ControlRanges.h"
#include "patch/output/ModulatedDiffuser.h"
#include "patch/output/RandomDelay.h"
#include "patch/reverb/CombBank.h"
#include "patch/reverb/CombSection.h"
#include "patch/reverb/CrossFeedNetwork.h"
#include "patch/reverb/InputDiffuser.h"
#include "patch/reverb/ShortTankBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace Patchkit::tail {

namespace {

// 90 dB as a natural-log amplitude ratio.
const double fallNepers = fallDecibels / 20.0 * std::numbers::ln10;

using controls::deepestModulationMs;
using controls::largestCombScale;
using controls::longestAllpassPairFactorMs;
// The damping cutoff never goes below the store's cutoff scale's low end.
constexpr double lowestDampingCutoffHz = 800.0;
// The contour stage's base delay in every contour row.
constexpr double contourBaseDelayMs = 9.0;
// The lowest low cut of the user EQ, and a Q no EQ section exceeds.
constexpr double lowestEqCornerHz = 20.0;
constexpr double largestEqQ = 1.0;

// A parameter share in 0..1; an unreadable one counts as the longest setting.
double share(double percent) { return std::isfinite(percent) ? std::clamp(percent / 100.0, 0.0, 1.0) : 1.0; }

// A linearly interpolated read at delay d may take the sample after d: one sample of slack.
double readLag(double ms, double sampleRate) { return ms * sampleRate * 0.001 + 1.0; }

// Largest |(w − g)/(1 − g·w)| over |w| <= rho, rho >= 1 (taken at w = rho).
double allpassPeak(double rho, double g) {
    const double den = 1.0 - g * rho;
    return den > 0.0 ? (rho - g) / den : std::numeric_limits<double>::infinity();
}

// Largest |(c + w)/(1 − c·w)| over |w| <= rho (taken at w = rho): 1.1/0.9 on the unit circle.
double tankCombPeak(double rho, double c) {
    const double den = 1.0 - c * rho;
    return den > 0.0 ? (rho + c) / den : std::numeric_limits<double>::infinity();
}

// Seconds a recirculation losing gain per trip of lagSamples takes to fall 90 dB, plus the first
// trip. A gain of 0 leaves the one trip.
double recirculationSeconds(double gain, double lagSamples, double sampleRate) {
    const double trips = gain > 0.0 ? fallNepers / -std::log(gain) + 1.0 : 1.0;
    return trips * lagSamples / sampleRate;
}

struct LoopLags {
    double inputAllpass, comb, outputAllpass, delayAndReturn;
};

LoopLags lagsOf(const LongTankBlockLayout& layout, double size, double sampleRate) {
    const double returnLag = std::min(LongTankBlock::returnDelayMs * sampleRate * 0.001, 96.0) + 1.0;
    return {readLag(size * layout.inputAllpassMs, sampleRate),
            readLag(size * layout.combMs + deepestModulationMs, sampleRate),
            readLag(size * layout.outputAllpassMs, sampleRate),
            readLag(size * layout.outputDelayMs + deepestModulationMs, sampleRate) + returnLag};
}

} // namespace

double longLoopDecayRate(const LongTankBlockLayout& layout, double loopGain, double size, double sampleRate) noexcept {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return 0.0;
    const LoopLags lag = lagsOf(layout, std::max(size, 0.0), sampleRate);
    const double k = std::exp(-2.0 * std::numbers::pi * lowestDampingCutoffHz / sampleRate);
    const double gA = LongTankBlock::inputAllpassGain, gB = LongTankBlock::outputAllpassGain;
    const double c = LongTankBlock::combFeedbackGain;
    // The loop's largest gain on the circle of radius e^(−a).
    const auto peak = [&](double a) {
        const double lowpass = (1.0 - k) / (1.0 - k * std::exp(a));
        return std::abs(loopGain) * allpassPeak(std::exp(a * lag.inputAllpass), gA) *
               tankCombPeak(std::exp(a * lag.comb), c) * lowpass * allpassPeak(std::exp(a * lag.outputAllpass), gB) *
               std::exp(a * lag.delayAndReturn);
    };
    if (!(peak(0.0) < 1.0)) return 0.0;
    // Where the first element's bound turns infinite; the peak rises monotonically up to there.
    double high = std::min({std::log(1.0 / gA) / lag.inputAllpass, std::log(1.0 / c) / lag.comb,
                            std::log(1.0 / gB) / lag.outputAllpass, -std::log(k)});
    double low = 0.0;
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (low + high);
        (peak(mid) <= 1.0 ? low : high) = mid;
    }
    return low;
}

double fallSeconds(double rate, double sampleRate) noexcept {
    if (!(rate > 0.0) || !(sampleRate > 0.0)) return std::numeric_limits<double>::infinity();
    return fallNepers / rate / sampleRate;
}

double seriesSeconds(const Settings& settings) noexcept {
    const double sr = settings.sampleRate;
    if (!(sr > 0.0) || !std::isfinite(sr)) return 0.0;
    const double size = controls::sizeControlFor(share(settings.sizePercent));
    double seconds = std::isfinite(settings.predelayMs) ? std::max(settings.predelayMs, 0.0) * 0.001 : 0.0;

    for (const auto& stage : InputDiffuser::stages)
        seconds += recirculationSeconds(stage.gain, readLag(stage.delayMs, sr), sr);

    // Short tank blocks: their size terms, the comb at its deepest modulation.
    const double front = ShortTankBlock::frontScaleFactor * std::clamp(size, 0.0, ShortTankBlock::frontSizeLimit);
    const double back = std::clamp(size, 0.0, ShortTankBlock::backSizeLimit) / ShortTankBlock::backScaleDivisor;
    double shortBlock = 0.0;
    for (const ShortTankBlockLayout* layout : {&ShortTankBlock::leftLayout, &ShortTankBlock::rightLayout}) {
        const double combMs = (front * ShortTankBlock::combMs + ShortTankBlock::combDepthFactor * deepestModulationMs) /
                              ShortTankBlock::combDivisor;
        shortBlock = std::max(
            shortBlock,
            recirculationSeconds(ShortTankBlock::inputAllpassGain, readLag(front * layout->inputAllpassMs, sr), sr) +
                recirculationSeconds(ShortTankBlock::combFeedbackGain, readLag(combMs, sr), sr) +
                recirculationSeconds(ShortTankBlock::outputAllpassGain, readLag(back * layout->outputAllpassMs, sr), sr) +
                readLag(back * layout->outputDelayMs, sr) / sr);
    }
    seconds += shortBlock;

    // Comb banks: the longest comb, limited to one second and to its lines.
    double longestFactor = 0.0;
    for (const CombBankLayout* layout : {&CombBank::leftLayout, &CombBank::rightLayout})
        for (const double factor : layout->delayFactorMs) longestFactor = std::max(longestFactor, factor);
    const double combLag = std::min({size * largestCombScale * longestFactor * sr * 0.001, sr, 44100.0}) + 1.0;
    seconds += recirculationSeconds(CombSection::feedbackGain, combLag, sr);

    // Allpass pairs, then the cross-feed networks (halved at every crossing of loop time + 1 ms).
    seconds += readLag(size * longestAllpassPairFactorMs, sr) / sr;
    seconds += recirculationSeconds(std::abs(CrossFeedNetwork::crossingGain),
                                    readLag(CrossFeedNetwork::maxLoopTimeMs + CrossFeedNetwork::crossDelayMs, sr), sr);

    // Contour stage: the diffuser's four allpasses with their LFOs at full swing, the random delay
    // at its longest.
    using MD = ModulatedDiffuser;
    seconds += recirculationSeconds(MD::firstStagesGain, readLag(MD::firstStageMs + 1.0, sr), sr) +
               recirculationSeconds(MD::firstStagesGain, readLag(MD::secondStageMs + 2.0, sr), sr) +
               recirculationSeconds(MD::laterStagesGain, readLag(MD::thirdStageMs + 1.0, sr), sr) +
               recirculationSeconds(MD::laterStagesGain,
                                    readLag(std::max(MD::fourthStageLeftMs, MD::fourthStageRightMs), sr), sr);
    seconds += readLag(contourBaseDelayMs * RandomDelay::factorHigh, sr) / sr;

    // EQ: a second-order section at f with quality Q falls as e^(−π·f·t/Q).
    seconds += fallNepers * largestEqQ / (std::numbers::pi * lowestEqCornerHz);
    return seconds;
}

double tailSeconds(const Settings& settings) noexcept {
    const double sr = settings.sampleRate;
    if (!(sr > 0.0) || !std::isfinite(sr)) return 0.0;
    const double loopGain = controls::loopGainFor(share(settings.decayPercent));
    const double size = controls::sizeControlFor(share(settings.sizePercent));
    const double rate = std::min(longLoopDecayRate(LongTankBlock::leftLayout, loopGain, size, sr),
                                 longLoopDecayRate(LongTankBlock::rightLayout, loopGain, size, sr));
    return fallSeconds(rate, sr) + seriesSeconds(settings);
}

} // namespace Patchkit::tail

// The tail bound against the loop analysis done by hand, and its response to the settings.

#include "patch/TailBound.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Patchkit;

const double ln90dB = std::log(std::pow(10.0, 90.0 / 20.0));

// Near a loop gain of 1 the bound's rate is the loop's loss over its delay at the worst phase:
// ln(1/(D·1.1/0.9)) over Σ (d ln|element|/da): an allpass g at its peak counts (1+g)/(1−g) of
// its lag, the tank comb 1/1.1 + 0.1/0.9, the lowpass k/(1−k), plain delays once. Lags: the
// right long block at size 0.83, 48 kHz, modulation 75 ms on the comb and the output delay, one
// sample of interpolation slack per read, the 0.5 ms return line (24 samples).
double rightBlockRateByHand(double loopGain) {
    const double q = 48.0;  // samples per ms
    const double inputAllpass = 0.83 * 30.51 * q + 1.0;
    const double comb = (0.83 * 141.7 + 75.0) * q + 1.0;
    const double outputAllpass = 0.83 * 89.24 * q + 1.0;
    const double delayAndReturn = (0.83 * 106.28 + 75.0) * q + 1.0 + 24.0 + 1.0;
    const double k = std::exp(-2.0 * 3.141592653589793 * 800.0 / 48000.0);
    const double lag = (1.7 / 0.3) * inputAllpass + (1.0 / 1.1 + 0.1 / 0.9) * comb + (1.5 / 0.5) * outputAllpass +
                       delayAndReturn + k / (1.0 - k);
    return std::log(1.0 / (loopGain * 1.1 / 0.9)) / lag;
}

TEST(TailBound, LongLoopRateAtFullDecayIsTheLoopLossOverItsWorstPhaseDelay) {
    // Decay 100 gives the loop gain 0.8, Size 50 the size control 0.06 + 1.54 × 0.5 = 0.83.
    const double rate = tail::longLoopDecayRate(LongTankBlock::rightLayout, 0.8, 0.83, 48000.0);
    EXPECT_NEAR(rate, rightBlockRateByHand(0.8), 0.002 * rate);
    EXPECT_NEAR(rate, 6.4457e-7, 0.002 * rate);
    // 90 dB at that rate: about 335 s.
    EXPECT_NEAR(tail::fallSeconds(rate, 48000.0), ln90dB / rightBlockRateByHand(0.8) / 48000.0, 1.0);
    EXPECT_NEAR(tail::fallSeconds(rate, 48000.0), 334.9, 1.0);
}

TEST(TailBound, TheRightBlockRingsLongerThanTheLeft) {
    // Its lags are longer (30.51, 141.7, 89.24, 106.28 ms against 22.58, 149.6, 60.48, 125).
    const double left = tail::longLoopDecayRate(LongTankBlock::leftLayout, 0.8, 0.83, 48000.0);
    const double right = tail::longLoopDecayRate(LongTankBlock::rightLayout, 0.8, 0.83, 48000.0);
    EXPECT_GT(left, right);
    const tail::Settings settings{100.0, 50.0, 0.0, 48000.0};
    EXPECT_NEAR(tail::tailSeconds(settings), tail::fallSeconds(right, 48000.0) + tail::seriesSeconds(settings), 1e-9);
}

TEST(TailBound, AtLowDecayTheLoopGainAtTheRateIsExactlyOne) {
    // Far from a loop gain of 1 the linear estimate is short; the bound solves the loop itself:
    // at its rate a the elements' peaks on the circle e^(−a) multiply to 1.
    const double q = 48.0;
    const double a = tail::longLoopDecayRate(LongTankBlock::rightLayout, 0.05, 0.83, 48000.0);
    const auto allpass = [](double rho, double g) { return (rho - g) / (1.0 - g * rho); };
    const double k = std::exp(-2.0 * 3.141592653589793 * 800.0 / 48000.0);
    const double product = 0.05 * allpass(std::exp(a * (0.83 * 30.51 * q + 1.0)), 0.7) *
                           (std::exp(a * ((0.83 * 141.7 + 75.0) * q + 1.0)) + 0.1) /
                               (1.0 - 0.1 * std::exp(a * ((0.83 * 141.7 + 75.0) * q + 1.0))) *
                           (1.0 - k) / (1.0 - k * std::exp(a)) * allpass(std::exp(a * (0.83 * 89.24 * q + 1.0)), 0.5) *
                           std::exp(a * ((0.83 * 106.28 + 75.0) * q + 26.0));
    EXPECT_NEAR(product, 1.0, 1e-9);
    // The peaks grow faster than their linear estimate, so the rate that balances them is lower.
    EXPECT_LT(a, rightBlockRateByHand(0.05));
    EXPECT_GT(a, 0.9 * rightBlockRateByHand(0.05));
}

TEST(TailBound, SizeStretchesTheCombBanksTheAllpassPairsAndTheShortBlocks) {
    // From Size 0 to 100 the size control goes from 0.06 to 1.6. A recirculation losing gain g
    // per trip needs ln(10^4.5)/ln(1/g) + 1 trips: 15.949 at 0.5, 30.051 at 0.7.
    // - comb banks (0.5 per trip; longest 160 ms × size × comb scale 1): 15.949 × 1.54 × 160 ms;
    // - allpass pairs (plain delays of 50 ms × size): 1.54 × 50 ms;
    // - left short block: front scale 0.03 → 0.25, back scale 0.006 → 0.02: input allpass
    //   30.051 × 0.22 × 3.05 ms, comb 15.949 × 0.22 × 141.7/20 ms, output allpass
    //   15.949 × 0.014 × 89.24 ms, output delay 0.014 × 106.28 ms.
    const double combs = 15.9487 * 1.54 * 0.160;
    const double pairs = 1.54 * 0.050;
    const double shortBlock = (30.0506 * 0.22 * 3.05 + 15.9487 * 0.22 * 141.7 / 20.0 + 15.9487 * 0.014 * 89.24 +
                               0.014 * 106.28) * 0.001;
    const double grown = tail::seriesSeconds({50.0, 100.0, 0.0, 48000.0}) - tail::seriesSeconds({50.0, 0.0, 0.0, 48000.0});
    EXPECT_NEAR(grown, combs + pairs + shortBlock, 0.001);
    EXPECT_NEAR(grown, 4.073, 0.001);
}

TEST(TailBound, GrowsWithDecaySizeAndPredelay) {
    double previous = 0.0;
    for (const double decay : {0.0, 10.0, 25.0, 50.0, 75.0, 90.0, 100.0}) {
        const double seconds = tail::tailSeconds({decay, 50.0, 0.0, 48000.0});
        EXPECT_GT(seconds, previous) << "Decay " << decay;
        previous = seconds;
    }
    previous = 0.0;
    for (const double size : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        const double seconds = tail::tailSeconds({50.0, size, 0.0, 48000.0});
        EXPECT_GT(seconds, previous) << "Size " << size;
        previous = seconds;
    }
    EXPECT_NEAR(tail::tailSeconds({50.0, 50.0, 250.0, 48000.0}) - tail::tailSeconds({50.0, 50.0, 0.0, 48000.0}), 0.25,
                1e-9);
}

TEST(TailBound, SecondsHardlyDependOnTheSampleRate) {
    // Every delay is set in ms; only the one sample of read slack per trip changes with the rate.
    for (const double decay : {0.0, 100.0}) {
        const double at48 = tail::tailSeconds({decay, 50.0, 0.0, 48000.0});
        for (const double rate : {44100.0, 96000.0, 192000.0})
            EXPECT_NEAR(tail::tailSeconds({decay, 50.0, 0.0, rate}) / at48, 1.0, 0.02) << rate;
    }
}

TEST(TailBound, UnreadableSettingsGiveTheLongestOrNothing) {
    const double longest = tail::tailSeconds({100.0, 100.0, 0.0, 48000.0});
    EXPECT_EQ(tail::tailSeconds({NAN, NAN, NAN, 48000.0}), longest);
    EXPECT_EQ(tail::tailSeconds({250.0, 400.0, -5.0, 48000.0}), longest);
    EXPECT_EQ(tail::tailSeconds({50.0, 50.0, 0.0, 0.0}), 0.0);
    EXPECT_EQ(tail::tailSeconds({50.0, 50.0, 0.0, NAN}), 0.0);
}

} // namespace

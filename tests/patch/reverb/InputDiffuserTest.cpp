// The input diffuser "Blur~": two independent chains of four allpass sections.

#include "patch/reverb/InputDiffuser.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>

using namespace Patchkit;
using namespace plumora::test;

namespace {

double energy(const Signal& s) { return std::inner_product(s.begin(), s.end(), s.begin(), 0.0); }

bool allZero(const Signal& s) {
    return std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; });
}

} // namespace

TEST(InputDiffuser, AnImpulseStartsWithTheProductOfTheDirectGainsAndStaysInItsChannel) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(44100.0, 256);
    const Signals out = harness.render({impulse(4096), Signal()}, 2, 256);
    EXPECT_DOUBLE_EQ(out[0][0], (-0.75) * (-0.75) * (-0.625) * (-0.625));
    EXPECT_TRUE(allZero(out[1]));
    // Nothing arrives before the shortest stage delay, 3.58 ms = 157.878 samples.
    for (std::size_t n = 1; n < 157; ++n) ASSERT_EQ(out[0][n], 0.0) << n;
    EXPECT_NE(out[0][158], 0.0);
}

TEST(InputDiffuser, WithWholeSampleDelaysEachChainIsAnAllpass) {
    // At 100 kHz every stage delay is a whole number of samples (476, 358, 1273, 930), where the
    // interpolation is exact and the chain keeps the energy of an impulse.
    for (std::size_t ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        ModuleHarness<InputDiffuser> harness;
        harness.install(100000.0, 1024);
        Signals in(2);
        in[ch] = impulse(400000);
        const Signals out = harness.render(in, 2, 1024);
        EXPECT_NEAR(energy(out[ch]), 1.0, 1e-9);
        EXPECT_NE(out[ch][358], 0.0);
        EXPECT_NE(out[ch][476], 0.0);
        EXPECT_EQ(out[ch][357], 0.0);
    }
}

TEST(InputDiffuser, WithFractionalDelaysTheInterpolatedReadsDarkenTheChainByTheirOwnResponse) {
    // Where a stage delay falls between samples, both reads of the section interpolate linearly
    // between the two neighbours, so each section is (L z^-N - g) / (1 - g L z^-N) with
    // L = (1 - f) + f z^-1: no longer an allpass, it loses highs. At 48 kHz (fractions 0.48, 0.84,
    // 0.04, 0.4) the four sections together take 2.7 dB off 8 kHz (2.4 dB over its octave); this is
    // the chain's sound, and a part of every preset's high-frequency roll-off.
    struct Case {
        double rate, hertz, expectedDb;
    };
    const Case cases[] = {{48000.0, 125.0, 0.0}, {48000.0, 1000.0, -0.01}, {48000.0, 4000.0, -1.5},
                          {48000.0, 8000.0, -2.68}, {44100.0, 8000.0, -2.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, at " << c.hertz << " Hz");
        ModuleHarness<InputDiffuser> harness;
        harness.install(c.rate, 1024);
        const Signals out = harness.render({impulse(65536), Signal()}, 2, 1024);
        const double w = 2.0 * std::numbers::pi * c.hertz / c.rate;
        std::complex<double> measured = 0.0;
        for (std::size_t n = 0; n < out[0].size(); ++n) measured += out[0][n] * std::polar(1.0, -w * double(n));
        std::complex<double> formula = 1.0;
        for (const auto& [ms, gain] : {std::pair{4.76, 0.75}, {3.58, 0.75}, {12.73, 0.625}, {9.3, 0.625}}) {
            const double delay = ms * c.rate * 0.001;
            const double whole = std::floor(delay);
            const double fraction = delay - whole;
            const std::complex<double> read =
                std::polar(1.0, -w * whole) * ((1.0 - fraction) + fraction * std::polar(1.0, -w));
            formula *= (read - gain) / (1.0 - gain * read);
        }
        EXPECT_NEAR(std::abs(measured), std::abs(formula), 1e-9 * std::abs(formula));
        EXPECT_NEAR(20.0 * std::log10(std::abs(measured)), c.expectedDb, 0.05);
    }
}

TEST(InputDiffuser, BothChannelsAreTheSameFilter) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(48000.0, 128);
    const Signal x = whiteNoise(5000, 3);
    const Signals out = harness.render({x, x}, 2, 128);
    EXPECT_EQ(out[0], out[1]);
}

TEST(InputDiffuser, ReportsItsSixteenLinesUnderIndices2To17) {
    ModuleHarness<InputDiffuser> harness;
    harness.install();
    InputDiffuser& diffuser = *harness.module;
    EXPECT_EQ(diffuser.getNumDataRefs(), 16);
    EXPECT_EQ(diffuser.getDataRef(1), nullptr);
    EXPECT_EQ(diffuser.getDataRef(18), nullptr);
    for (int number = 3; number <= 10; ++number) {
        const std::string prefix = "allpass_tilde_" + std::string(number < 10 ? "0" : "") + std::to_string(number);
        const std::int64_t index = 2 + 2 * (number - 3);
        ASSERT_NE(diffuser.getDataRef(index), nullptr);
        EXPECT_EQ(diffuser.getDataRef(index)->getName(), prefix + "_feedForward_bufferobj");
        EXPECT_EQ(diffuser.getDataRef(index + 1)->getName(), prefix + "_feedBack_bufferobj");
    }
}

TEST(InputDiffuser, LinesHoldTheLongestStageAtThePreparedRate) {
    // The longest stage is 12.73 ms; a read that far back mixes the samples floor(d) and
    // floor(d) + 1 back, and the memory is the next power of two above both and the head.
    const struct {
        double rate;
        std::int64_t frames;
    } cases[] = {{44100, 1024}, {48000, 1024}, {96000, 2048}, {192000, 4096}, {500, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ModuleHarness<InputDiffuser> harness;
        harness.install(c.rate);
        for (int number = 3; number <= 10; ++number) {
            EXPECT_EQ(harness.module->section(number).feedForward.frameCount(), c.frames);
            EXPECT_EQ(harness.module->section(number).feedBack.frameCount(), c.frames);
            EXPECT_EQ(harness.module->getDataRef(2 + 2 * (number - 3))->getSize(), std::uint64_t(c.frames) * 8u);
        }
    }
    // A new rate resizes them: down to 44.1 kHz after 192 kHz, the same as prepared there at once.
    ModuleHarness<InputDiffuser> moved;
    moved.install(192000);
    moved.module->prepareToProcess(44100, 64, false);
    EXPECT_EQ(moved.module->section(3).feedForward.frameCount(), 1024);
}

TEST(InputDiffuser, EachStageKeepsItsSignalsInTheLinesNamedForIt) {
    // One sample of an impulse, 1 on the left and 2 on the right. A stage's first output is -g
    // times its input; its feed-forward line holds the input and its feed-back line the output.
    // Which named section runs which stage shows only here: the sound is the same either way.
    ModuleHarness<InputDiffuser> harness;
    harness.install(48000.0, 1);
    harness.render({constant(1, 1.0), constant(1, 2.0)}, 2, 1);
    InputDiffuser& diffuser = *harness.module;
    struct Line {
        int section;  // allpass_tilde_NN
        double input;
        double output;
    };
    const double in1 = 1.0, in2 = -0.75 * in1, in3 = -0.75 * in2, in4 = -0.625 * in3;
    const Line lines[] = {
        {6, in1, in2},          {5, in2, in3},          {4, in3, in4},          {3, in4, -0.625 * in4},
        {10, 2 * in1, 2 * in2}, {9, 2 * in2, 2 * in3}, {8, 2 * in3, 2 * in4}, {7, 2 * in4, 2 * -0.625 * in4},
    };
    const auto onlyValue = [&](std::int64_t index) {
        const DataRef* ref = diffuser.getDataRef(index);
        const auto* samples = reinterpret_cast<const double*>(ref->getData());
        const std::size_t frames = ref->getSize() / sizeof(double);
        double sum = 0.0;
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            sum += samples[i];
            nonZero += samples[i] != 0.0 ? 1 : 0;
        }
        EXPECT_EQ(nonZero, 1u) << ref->getName();
        return sum;
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.section);
        const std::int64_t index = 2 + 2 * (line.section - 3);
        EXPECT_EQ(onlyValue(index), line.input);
        EXPECT_EQ(onlyValue(index + 1), line.output);
    }
}

TEST(InputDiffuser, ANewSampleRateClearsEveryLineAndTheSameValuesKeepThem) {
    for (const bool changeRate : {false, true}) {
        SCOPED_TRACE(changeRate);
        ModuleHarness<InputDiffuser> harness;
        harness.install(44100.0, 256);
        harness.render({whiteNoise(2048, 1), whiteNoise(2048, 2)}, 2, 256);
        harness.module->prepareToProcess(changeRate ? 48000.0 : 44100.0, 256, false);
        const Signals out = harness.render({Signal(256), Signal(256)}, 2, 256);
        EXPECT_EQ(allZero(out[0]) && allZero(out[1]), changeRate);
    }
}

TEST(InputDiffuser, AMissingSecondInputLeavesOnlyWhatTheRightChainHolds) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(44100.0, 256);
    harness.render({whiteNoise(512, 1), whiteNoise(512, 2)}, 2, 256);
    const Signals tail = harness.render({whiteNoise(256, 3)}, 2, 256);
    EXPECT_FALSE(allZero(tail[1]));
    harness.module->prepareToProcess(44100.0, 256, true);
    const Signals cleared = harness.render({whiteNoise(256, 3)}, 2, 256);
    EXPECT_TRUE(allZero(cleared[1]));
}

TEST(InputDiffuser, AnEmptyBlockChangesNothingButTheBookkeeping) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(44100.0, 256);
    const Signal x = whiteNoise(1000, 8);
    ModuleHarness<InputDiffuser> reference;
    reference.install(44100.0, 256);
    const Signals expected = reference.render({x, x}, 2, 100);
    Signals out(2, Signal(1000));
    for (std::size_t start = 0; start < 1000; start += 100) {
        const double* ins[] = {x.data() + start, x.data() + start};
        double* outs[] = {out[0].data() + start, out[1].data() + start};
        harness.module->process(ins, 2, outs, 2, 0);
        harness.module->process(ins, 2, outs, 2, 100);
    }
    EXPECT_EQ(out, expected);
}

TEST(InputDiffuser, BlockSplitsGiveIdenticalOutput) {
    const Signals in{whiteNoise(3000, 4), whiteNoise(3000, 5)};
    ModuleHarness<InputDiffuser> reference;
    reference.install(44100.0, 512);
    const Signals expected = reference.render(in, 2, 512);
    for (std::size_t blockSize : {1u, 13u, 256u}) {
        SCOPED_TRACE(blockSize);
        ModuleHarness<InputDiffuser> harness;
        harness.install(44100.0, 512);
        EXPECT_EQ(harness.render(in, 2, blockSize), expected);
    }
}

TEST(InputDiffuser, RecoversFromANonFiniteBurstAndDecaysToExactSilence) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(44100.0, 512);
    Signal x = whiteNoise(44100 * 3, 6);
    x[10] = std::numeric_limits<double>::quiet_NaN();
    x[11] = -std::numeric_limits<double>::infinity();
    std::fill(x.begin() + 4410, x.end(), 0.0);
    const Signals out = harness.render({x, x}, 2, 512);
    for (const Signal& s : out) {
        EXPECT_TRUE(isClean(s));
        EXPECT_EQ(s.back(), 0.0);
    }
}

TEST(InputDiffuser, ProcessingAllocatesNothing) {
    ModuleHarness<InputDiffuser> harness;
    harness.install(44100.0, 512);
    harness.expectNoAllocations({whiteNoise(512, 1), whiteNoise(512, 2)}, 2, 8, "InputDiffuser::process");
}

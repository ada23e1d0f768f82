// The tank's two comb banks: comb responses against a reference comb written here, delay limits,
// line life cycle and numeric hygiene.

#include "patch/reverb/CombBank.h"

#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Patchkit;
using namespace plumora::test;

namespace {

struct Bank {
    const char* name;
    const CombBankLayout& layout;
    std::array<double, 7> factorsMs;
    std::array<int, 4> summed; // combs of output 4, by input (1-based), in the order added
};

const Bank banks[] = {
    {"CombL~", CombBank::leftLayout, {110, 160, 50, 25, 69, 80, 75}, {3, 5, 6, 7}},
    {"CombR~", CombBank::rightLayout, {110, 135, 55, 3, 35, 27, 52}, {7, 6, 5, 3}},
};

// y[n] = 0.5 x[n] + 0.99 x[n - d] + 0.5 y[n - d] for a whole-sample delay d >= 1.
Signal referenceComb(const Signal& x, std::size_t d) {
    Signal y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double past = n >= d ? 0.99 * x[n - d] + 0.5 * y[n - d] : 0.0;
        y[n] = 0.5 * x[n] + past;
    }
    return y;
}

// Seven audio inputs, then the size control and the comb scale.
Signals bankInputs(const Signals& audio, double size, double scale) {
    Signals in = audio;
    in.resize(7);
    const std::size_t frames = audio.front().size();
    in.push_back(constant(frames, size));
    in.push_back(constant(frames, scale));
    return in;
}

} // namespace

TEST(CombBank, EveryCombMatchesTheReferenceCombAndFeedsItsOutput) {
    // At 1000 Hz one millisecond is one sample, so every delay factor is a whole delay.
    constexpr std::size_t frames = 700;
    for (const Bank& bank : banks) {
        SCOPED_TRACE(bank.name);
        ModuleHarness<CombBank> harness(bank.layout);
        harness.install(1000.0, 64);
        Signals audio;
        for (std::size_t k = 0; k < 7; ++k) audio.push_back(whiteNoise(frames, 11 + k));
        const Signals out = harness.render(bankInputs(audio, 1.0, 1.0), 4, 64);

        Signals combs;
        for (std::size_t k = 0; k < 7; ++k) combs.push_back(referenceComb(audio[k], std::size_t(bank.factorsMs[k])));
        for (std::size_t n = 0; n < frames; ++n) {
            ASSERT_NEAR(out[0][n], 0.355 * combs[0][n], 1e-12) << n;
            ASSERT_NEAR(out[1][n], 0.355 * combs[1][n], 1e-12) << n;
            ASSERT_NEAR(out[2][n], 0.355 * combs[3][n], 1e-12) << n;
            double sum = 0.0;
            for (int k : bank.summed) sum += combs[std::size_t(k - 1)][n];
            ASSERT_NEAR(out[3][n], -0.355 * sum, 1e-12) << n;
        }
    }
}

TEST(CombBank, ImpulseOnTheFirstInputHalvesEvery110Milliseconds) {
    ModuleHarness<CombBank> harness(CombBank::leftLayout);
    harness.install(44100.0, 512);
    const Signal x = impulse(20000);
    const Signals out = harness.render(bankInputs({x}, 1.0, 1.0), 4, 512);
    for (std::size_t n = 0; n < out[0].size(); ++n) {
        double expected = 0.0;
        if (n == 0) expected = 0.1775;
        else if (n % 4851 == 0) expected = 0.4402 * std::pow(0.5, double(n / 4851 - 1));
        ASSERT_NEAR(out[0][n], expected, 1e-9) << n;
    }
}

TEST(CombBank, TheSummedOutputIsInverted) {
    for (const Bank& bank : banks) {
        SCOPED_TRACE(bank.name);
        ModuleHarness<CombBank> harness(bank.layout);
        harness.install();
        const Signals out = harness.render(bankInputs({Signal(8), Signal(8), impulse(8)}, 1.0, 1.0), 4, 8);
        EXPECT_DOUBLE_EQ(out[3][0], -0.1775);
    }
}

TEST(CombBank, ADelayHalfWayBetweenSamplesWeighsBothByOneHalf) {
    // 25 ms at 44100 Hz is 1102.5 samples: the impulse returns split over samples 1102 and 1103.
    ModuleHarness<CombBank> harness(CombBank::leftLayout);
    harness.install(44100.0, 256);
    const Signals out = harness.render(bankInputs({Signal(1200), Signal(1200), Signal(1200), impulse(1200)}, 1.0, 1.0), 4, 256);
    const double echo = 0.355 * (0.99 * 0.5 + 0.5 * 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(out[2][1102], echo);
    EXPECT_DOUBLE_EQ(out[2][1103], echo);
    EXPECT_EQ(out[2][1101], 0.0);
    EXPECT_EQ(out[2][1104], 0.0);
}

TEST(CombBank, AZeroOrMissingControlProductGivesTheOneSampleComb) {
    const Signals cases[] = {bankInputs({impulse(6)}, 0.0, 0.0), bankInputs({impulse(6)}, 2.0, 0.0),
                             Signals{impulse(6)}, bankInputs({impulse(6)}, -1.0, 1.0)};
    for (const Signals& in : cases) {
        ModuleHarness<CombBank> harness(CombBank::leftLayout);
        harness.install();
        const Signals out = harness.render(in, 4, 6);
        const Signal y = referenceComb(impulse(6), 1);
        for (std::size_t n = 0; n < 6; ++n) EXPECT_DOUBLE_EQ(out[0][n], 0.355 * y[n]) << n;
    }
}

TEST(CombBank, DelaysStopAtOneSecondAndAt44100Samples) {
    struct Case {
        double sampleRate, product;
        std::size_t expectedDelay;
    };
    // The 160 ms comb on input 2 of the left bank.
    const Case cases[] = {
        {192000.0, 1.0, 30720},  // fits
        {192000.0, 2.0, 44100},  // 61440 wanted, the lines stop at 44100
        {44100.0, 10.0, 44100},  // 1.6 s wanted, one second given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        ModuleHarness<CombBank> harness(CombBank::leftLayout);
        harness.install(c.sampleRate, 4096);
        const std::size_t frames = c.expectedDelay + 10;
        const Signals out = harness.render(bankInputs({Signal(frames), impulse(frames)}, c.product, 1.0), 4, 4096);
        for (std::size_t n = 1; n < frames; ++n) {
            if (n == c.expectedDelay) EXPECT_NEAR(out[1][n], 0.355 * 1.24, 1e-12);
            else ASSERT_EQ(out[1][n], 0.0) << n;
        }
    }
}

TEST(CombBank, ReportsItsFourteenLinesUnderIndices24To37) {
    for (const Bank& bank : banks) {
        SCOPED_TRACE(bank.name);
        ModuleHarness<CombBank> harness(bank.layout);
        harness.install();
        CombBank& combs = *harness.module;
        EXPECT_EQ(combs.getNumDataRefs(), 14);
        EXPECT_EQ(combs.getDataRef(23), nullptr);
        EXPECT_EQ(combs.getDataRef(38), nullptr);
        for (std::int64_t i = 24; i <= 37; ++i) {
            const DataRef* ref = combs.getDataRef(i);
            ASSERT_NE(ref, nullptr);
            EXPECT_EQ(ref->getIndex(), i);
            EXPECT_STREQ(ref->getTag(), "buffer~");
            const std::size_t k = std::size_t(i - 24) / 2;
            EXPECT_STREQ(ref->getName(), i % 2 == 0 ? bank.layout.feedForwardNames[k] : bank.layout.feedBackNames[k]);
            EXPECT_EQ(combs.comb(k).feedForward.frameCount(), 65536);
            EXPECT_EQ(combs.comb(k).feedBack.getMaxDelay(), 44100);
        }
    }
    EXPECT_STREQ(CombBank::leftLayout.feedForwardNames[0], "comb_tilde_01_feedForward_bufferobj");
    EXPECT_STREQ(CombBank::rightLayout.feedBackNames[6], "comb_tilde_14_feedBack_bufferobj");
}

TEST(CombBank, PreparingClearsTheLinesOnlyWhenSomethingChanged) {
    struct Case {
        const char* what;
        double sampleRate;
        SampleIndex block;
        bool force;
        bool clears;
    };
    const Case cases[] = {
        {"same values", 44100.0, 64, false, false},
        {"forced", 44100.0, 64, true, true},
        {"larger block", 44100.0, 128, false, true},
        {"smaller block", 44100.0, 32, false, true},
        {"new rate", 48000.0, 64, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleHarness<CombBank> harness(CombBank::leftLayout);
        harness.install(44100.0, 64);
        harness.render(bankInputs({whiteNoise(64, 3)}, 1.0, 1.0), 4, 64);
        const auto dataRefUpdates = harness.engine.dataRefUpdates.size();
        harness.module->prepareToProcess(c.sampleRate, c.block, c.force);
        // With silent input, output 1 is the comb's memory returning after 110 ms.
        const std::size_t frames = std::size_t(0.2 * c.sampleRate);
        const Signals out = harness.render(bankInputs({Signal(frames)}, 1.0, 1.0), 4, std::size_t(c.block));
        const bool silent = std::all_of(out[0].begin(), out[0].end(), [](double v) { return v == 0.0; });
        EXPECT_EQ(silent, c.clears);
        EXPECT_EQ(harness.engine.dataRefUpdates.size() - dataRefUpdates, c.clears ? 14u : 0u);
    }
}

TEST(CombBank, BlockSplitsAndFreshInstancesGiveIdenticalOutput) {
    Signals audio;
    for (std::size_t k = 0; k < 7; ++k) audio.push_back(whiteNoise(3000, 60 + k));
    Signals in = bankInputs(audio, 1.0, 1.0);
    in[7] = sine(3000, 3.0, 44100.0, 0.3);  // a moving size control
    for (double& v : in[7]) v += 0.7;
    ModuleHarness<CombBank> reference(CombBank::rightLayout);
    reference.install(44100.0, 512);
    const Signals expected = reference.render(in, 4, 512);
    for (std::size_t blockSize : {1u, 7u, 64u, 500u}) {
        SCOPED_TRACE(blockSize);
        ModuleHarness<CombBank> harness(CombBank::rightLayout);
        harness.install(44100.0, 512);
        EXPECT_EQ(harness.render(in, 4, blockSize), expected);
    }
}

TEST(CombBank, RecoversFromANonFiniteBurstAndDecaysToExactSilence) {
    ModuleHarness<CombBank> harness(CombBank::rightLayout);
    harness.install(44100.0, 512);
    Signal x = whiteNoise(100000, 5);
    for (std::size_t n = 100; n < 110; ++n) x[n] = n % 2 ? std::numeric_limits<double>::quiet_NaN()
                                                         : std::numeric_limits<double>::infinity();
    std::fill(x.begin() + 2000, x.end(), 0.0);
    Signals audio(7, x);
    Signals in = bankInputs(audio, 1.0, 1.0);
    in[8][50] = std::numeric_limits<double>::quiet_NaN();
    const Signals out = harness.render(in, 4, 512);
    for (const Signal& s : out) EXPECT_TRUE(isClean(s));
    // The 3 ms comb halves every 132 samples: long since exactly silent.
    EXPECT_EQ(out[2].back(), 0.0);
}

TEST(CombBank, ProcessingAllocatesNothing) {
    ModuleHarness<CombBank> harness(CombBank::leftLayout);
    harness.install(44100.0, 256);
    harness.expectNoAllocations(bankInputs(Signals(7, whiteNoise(256, 9)), 1.0, 1.0), 4, 8, "CombBank::process");
}

TEST(CombSection, ABlockAtOneDelayMatchesTheSameDelayGivenPerSample) {
    // Two combs fed alike, one given a delay per sample, the other one delay per block: every
    // output agrees bit for bit, from the first block (nothing written yet) on, at delays long and
    // short against the block, fractional and whole, on whole and on bounded memory (also with the
    // delay just short of the memory), in place and apart, with a non-finite input sample now and
    // then, and on past the heads' wrap around the whole line.
    struct Case {
        double longestRead;
        std::vector<double> delays;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{kNaN, {5000.25, 1.5, 7.0, 300.0 - 0x1p-40, 44100.0, 1e9, 2.5, 130.75, 0.0, kNaN, 10000.0}},
                          {700.0, {650.5, 699.999, 3.25, 256.0, 700.0, 80.125, 1e6}},
                          {1020.0, {1020.0, 1013.3, 40.1, 1019.7, 555.55}}};
    const std::size_t blockSizes[] = {512, 1, 64, 300, 17, 1024};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longestRead);
        CombSection perSample, perBlock;
        perSample.setUp("per_sample_ff_bufferobj", "per_sample_fb_bufferobj", 2);
        perBlock.setUp("per_block_ff_bufferobj", "per_block_fb_bufferobj", 4);
        for (CombSection* comb : {&perSample, &perBlock}) {
            comb->limitReads(c.longestRead);
            comb->prepare(nullptr, true);
        }
        std::uint64_t seed = 77;
        for (std::size_t round = 0; round < 240; ++round) {
            const std::size_t frames = blockSizes[round % std::size(blockSizes)];
            const double delay = c.delays[round % c.delays.size()];
            Signal x = whiteNoise(frames, seed++);
            if (round % 5 == 3) x[frames / 2] = round % 2 ? kNaN : std::numeric_limits<double>::infinity();
            const Signal delays(frames, delay);
            Signal expected(frames), out(frames);
            perSample.process(x.data(), delays.data(), expected.data(), frames, 0.355);
            if (round % 3 == 1) {
                out = x;
                perBlock.processAtDelay(out.data(), delay, out.data(), frames, 0.355);
            } else {
                perBlock.processAtDelay(x.data(), delay, out.data(), frames, 0.355);
            }
            ASSERT_EQ(out, expected) << round;
        }
    }
}

TEST(CombBank, HeldControlsGiveWhatAHeldProductOfMovingControlsGives) {
    // Size and scale that both hold are taken as a held product without computing it per sample;
    // controls that move with the same exact product every sample find it holding sample by sample.
    // Both banks give the same samples bit for bit; so do a held size and scale whose product is
    // NaN (0 x infinity) and moving ones with that product, which run the per-sample delays.
    const std::size_t frames = 3000;
    Signals audio;
    for (std::size_t k = 0; k < 7; ++k) audio.push_back(whiteNoise(frames, 31 + k));
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [size, scale] : {std::pair{0.75, 0.5}, std::pair{0.0, inf}}) {
        SCOPED_TRACE(size);
        ModuleHarness<CombBank> held(CombBank::leftLayout), moving(CombBank::leftLayout);
        held.install(44100.0, 128);
        moving.install(44100.0, 128);
        Signals movingIn = bankInputs(audio, size, scale);
        for (std::size_t n = 1; n < frames; n += 2) {
            // Twice the size and half the scale: the same product, exactly.
            movingIn[CombBank::sizeInput][n] = 2.0 * size;
            movingIn[CombBank::scaleInput][n] = 0.5 * scale;
        }
        const Signals expected = moving.render(movingIn, 4, 128);
        const Signals out = held.render(bankInputs(audio, size, scale), 4, 128);
        EXPECT_EQ(out, expected);
        EXPECT_NE(out[0], Signal(frames, 0.0));
    }
}

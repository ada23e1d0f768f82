// The modulated diffuser "Blur~": data references, LFO rates drawn by the rate clock, its toggle,
// the cutoff of its lowpasses, its cross-channel structure and numeric hygiene.

#include "patch/MessageTag.h"
#include "patch/output/ModulatedDiffuser.h"
#include "tests/patch/output/TimedRender.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

constexpr double rate = 44100.0;

struct DiffuserRig {
    ModuleHarness<ModulatedDiffuser> h;
    explicit DiffuserRig(double sampleRate = rate) { h.install(sampleRate, 512); }
    ModulatedDiffuser& blur() { return *h.module; }
    void freeze() {
        for (std::size_t k = 0; k < ModulatedDiffuser::lfoCount; ++k) blur().setLfo(k, 0.1 * static_cast<double>(k), 0.0);
    }
};

double energy(const Signal& s) { return std::inner_product(s.begin(), s.end(), s.begin(), 0.0); }

} // namespace

TEST(ModulatedDiffuser, OwnsSixteenLinesNumberedFromTwo) {
    DiffuserRig rig;
    EXPECT_EQ(rig.blur().getNumDataRefs(), 16);
    EXPECT_STREQ(rig.blur().getDataRef(2)->getName(), "allpass_tilde_11_feedForward_bufferobj");
    EXPECT_STREQ(rig.blur().getDataRef(3)->getName(), "allpass_tilde_11_feedBack_bufferobj");
    EXPECT_STREQ(rig.blur().getDataRef(17)->getName(), "allpass_tilde_18_feedBack_bufferobj");
    EXPECT_EQ(rig.blur().getDataRef(18), nullptr);
}

TEST(ModulatedDiffuser, LinesHoldTheLongestModulatedStageAtThePreparedRate) {
    // The longest stage is 4.5 ms - (cos - 1) ms, 6.5 ms at the cosine's trough; a read that far
    // back needs floor(d) + 2 frames, rounded up to a power of two.
    const struct {
        double rate;
        std::int64_t frames;
    } cases[] = {{44100, 512}, {48000, 512}, {96000, 1024}, {192000, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        DiffuserRig rig(c.rate);
        for (int number = 11; number <= 18; ++number) {
            EXPECT_EQ(rig.blur().allpass(number).feedForward.frameCount(), c.frames);
            EXPECT_EQ(rig.blur().allpass(number).feedBack.frameCount(), c.frames);
        }
    }
}

TEST(ModulatedDiffuser, TheStartupFlipStartsTheRateClockWhoseTicksDrawRatesUpToATenthOfAHertz) {
    DiffuserRig rig;
    for (std::size_t k = 0; k < 4; ++k) rig.blur().seedRandomSource(k, 99 + k);
    EXPECT_EQ(rig.blur().lfo(0).rateHz, 1.0);  // before the first tick
    rig.blur().startup();
    renderTimed(rig.h, {silence(512), silence(512)}, 2, 512, rate);
    EXPECT_TRUE(rig.blur().rateClock().isOn());
    for (std::size_t k = 0; k < 4; ++k) {
        Xoshiro256Plus mirror;
        mirror.seed(99 + k);
        EXPECT_EQ(rig.blur().lfo(k).rateHz, mirror.nextMagnitude() / 10.0) << k;
        EXPECT_EQ(rig.blur().rateBox(k), mirror.nextMagnitude() * 0.0 + rig.blur().lfo(k).rateHz * 10.0);
    }
    // One second later the next tick draws again.
    const double first = rig.blur().lfo(2).rateHz;
    renderTimed(rig.h, {silence(44100), silence(44100)}, 2, 441, rate);
    EXPECT_NE(rig.blur().lfo(2).rateHz, first);
    EXPECT_GE(rig.blur().lfo(2).rateHz, 0.0);
    EXPECT_LE(rig.blur().lfo(2).rateHz, 0.1);

    // A "valin" 0 to the toggle stops the clock; the rates stay.
    rig.blur().processNumMessage("valin"_tag, "OUT/EXT/Blur~/toggle_obj-44"_tag, rig.h.engine.now, 0.0);
    const double kept = rig.blur().lfo(1).rateHz;
    renderTimed(rig.h, {silence(88200), silence(88200)}, 2, 441, rate);
    EXPECT_EQ(rig.blur().lfo(1).rateHz, kept);
    EXPECT_TRUE(rig.h.engine.scheduledClocks(rig.h.module.get()).empty());
}

TEST(ModulatedDiffuser, RateBoxesTakeValuesInTheirFormat) {
    DiffuserRig rig;
    rig.blur().processNumMessage("valin"_tag, "OUT/EXT/Blur~/number_obj-57"_tag, 0.0, 0.5);
    EXPECT_EQ(rig.blur().lfo(1).rateHz, 0.05);
    rig.blur().processNumMessage("format"_tag, "OUT/EXT/Blur~/number_obj-75"_tag, 0.0, 0.0);
    rig.blur().processNumMessage("valin"_tag, "OUT/EXT/Blur~/number_obj-75"_tag, 0.0, 3.7);
    EXPECT_EQ(rig.blur().lfo(3).rateHz, 0.3);
    rig.blur().processNumMessage("valin"_tag, "OUT/EXT/Blur~/number_obj-35"_tag, 0.0, std::nan(""));
    EXPECT_EQ(rig.blur().lfo(0).rateHz, 1.0);
}

TEST(ModulatedDiffuser, AFrozenLfoKeepsItsPhaseAndAPhaseOfOneStaysOne) {
    DiffuserRig rig;
    rig.freeze();
    rig.blur().setLfo(2, 1.0, 0.0);
    rig.h.render({whiteNoise(512, 1), whiteNoise(512, 2)}, 2, 512);
    EXPECT_EQ(rig.blur().lfo(2).phase, 1.0);
    EXPECT_EQ(rig.blur().lfo(1).phase, 0.1);
    rig.blur().setLfo(0, 0.9, 100.0);  // phase steps of 100/44100 wrap past 1
    rig.h.render({silence(512), silence(512)}, 2, 512);
    EXPECT_GE(rig.blur().lfo(0).phase, 0.0);
    EXPECT_LE(rig.blur().lfo(0).phase, 1.0 + 100.0 / rate);
}

TEST(ModulatedDiffuser, EachOutputHearsTheOtherChannelOnlyThroughHalfItsEnd) {
    // The signal path is linear: the response to both inputs is the sum of the responses to
    // each, and the two channels' chains differ, so equal inputs give different outputs.
    const Signal left = whiteNoise(4096, 3), right = whiteNoise(4096, 4);
    Signals both, leftOnly, rightOnly;
    for (auto [in, out] : {std::pair{Signals{left, right}, &both}, std::pair{Signals{left, silence(4096)}, &leftOnly},
                           std::pair{Signals{silence(4096), right}, &rightOnly}}) {
        DiffuserRig rig;
        rig.freeze();
        *out = rig.h.render(in, 2, 512);
    }
    for (std::size_t n = 0; n < left.size(); ++n) {
        ASSERT_NEAR(both[0][n], leftOnly[0][n] + rightOnly[0][n], 1e-12);
        ASSERT_NEAR(both[1][n], leftOnly[1][n] + rightOnly[1][n], 1e-12);
    }
    // From input 2 alone, output 2 is channel 2's middle signal m2 and output 1 is half of m2
    // sent through channel 2's end (allpasses 18 and 17 and the end lowpass), rebuilt here.
    dsp::AllpassSection stage3, stage4;
    for (auto* section : {&stage3, &stage4}) {
        section->setUp("a", "b", 0);
        section->request();
        section->allocate(nullptr);
        section->prepare(nullptr, true);
    }
    dsp::OnePoleLowpass end;
    end.reset();
    const double lfo4 = std::cos(6.28 * 0.3);  // frozen at phase 0.3
    for (std::size_t n = 0; n < right.size(); ++n) {
        const double m2 = rightOnly[1][n];
        const double e2 = end.tick(stage4.tick(stage3.tick(m2, 3.76 + lfo4, 0.75, rate), 3.58, 0.75, rate), 2000.0, rate);
        end.flushTinyOutput();
        ASSERT_NEAR(rightOnly[0][n], 0.5 * e2, 1e-12) << n;
    }

    DiffuserRig rig;
    rig.freeze();
    const Signals same = rig.h.render({left, left}, 2, 512);
    EXPECT_NE(same[0], same[1]);
}

TEST(ModulatedDiffuser, IsItsEightStagesAndFourLowpassesSampleBySampleWithMovingDelays) {
    // Both channels rebuilt from single allpass and lowpass ticks and the library's cosine, with
    // LFOs fast enough to sweep the delays within the render. The module's cosine may differ from
    // the library's in the last bit, which moves a delay by about 1e-14 samples and the outputs
    // by about 1e-12 after eight stages; a wrong stage, gain, delay or wiring moves them by far
    // more than the bound.
    const std::array<double, 4> phases{0.05, 0.3, 0.55, 0.8}, rates{3.0, 5.0, 7.0, 11.0};
    DiffuserRig rig;
    for (std::size_t k = 0; k < 4; ++k) rig.blur().setLfo(k, phases[k], rates[k]);
    rig.blur().setCutoff(3000.0);
    Signal left = whiteNoise(3000, 9), right = whiteNoise(3000, 10);
    left[700] = std::nan("");  // counts as silence wherever it enters a stage
    const Signals out = rig.h.render({left, right}, 2, 512);

    std::array<dsp::AllpassSection, 8> stages;  // allpass_tilde_11 .. _18
    for (auto& section : stages) {
        section.setUp("a", "b", 0);
        section.request();
        section.allocate(nullptr);
        section.prepare(nullptr, true);
    }
    const auto ap = [&](int number, double x, double delayMs, double gain) {
        return stages[static_cast<std::size_t>(number - 11)].tick(x, delayMs, gain, rate);
    };
    std::array<dsp::OnePoleLowpass, 4> lowpasses;  // middle 1, end 1, middle 2, end 2
    for (auto& lowpass : lowpasses) lowpass.reset();
    const auto lp = [&](std::size_t which, double x) {
        const double y = lowpasses[which].tick(x, 3000.0, rate);
        lowpasses[which].flushTinyOutput();
        return y;
    };
    std::array<double, 4> phase = phases;
    for (std::size_t n = 0; n < left.size(); ++n) {
        std::array<double, 4> c{};
        for (std::size_t k = 0; k < 4; ++k) {
            double p = phase[k];
            if (p < 0.0) p += 1.0;
            if (p > 1.0) p -= 1.0;
            c[k] = std::cos(6.28 * p);
            phase[k] = p + rates[k] * (1.0 / rate);
        }
        const double m1 = lp(0, ap(11, ap(12, left[n], 4.5 + c[0], 0.625), 4.5 - (c[1] - 1.0), 0.625));
        const double m2 = lp(2, ap(15, ap(16, right[n], 4.5 + c[1], 0.625), 4.5 - (c[0] - 1.0), 0.625));
        const double e1 = lp(1, ap(13, ap(14, m1, 3.76 + c[2], 0.75), 4.58, 0.75));
        const double e2 = lp(3, ap(17, ap(18, m2, 3.76 + c[3], 0.75), 3.58, 0.75));
        ASSERT_NEAR(out[0][n], m1 + 0.5 * e2, 1e-10) << n;
        ASSERT_NEAR(out[1][n], m2 + 0.5 * e1, 1e-10) << n;
    }
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(rig.blur().lfo(k).phase, phase[k]);
}

TEST(ModulatedDiffuser, ACutoffOfZeroFadesTheOutputsToNearSilence) {
    DiffuserRig open, closed;
    closed.blur().setCutoff(0.0);
    const Signal noise = whiteNoise(8192, 5);
    const Signals loud = open.h.render({noise, noise}, 2, 512);
    const Signals quiet = closed.h.render({noise, noise}, 2, 512);
    EXPECT_LT(energy(quiet[0]), energy(loud[0]) * 1e-6);
    for (const auto which : {ModulatedDiffuser::LeftMiddle, ModulatedDiffuser::LeftEnd, ModulatedDiffuser::RightMiddle,
                             ModulatedDiffuser::RightEnd}) {
        EXPECT_EQ(closed.blur().cutoff(which), 0.0);
    }
    closed.blur().setCutoff(std::nan(""));
    EXPECT_EQ(closed.blur().cutoff(ModulatedDiffuser::LeftEnd), 0.0);
}

TEST(ModulatedDiffuser, DecaysIntoExactSilenceAndRecoversFromANonFiniteBurst) {
    DiffuserRig rig;
    rig.blur().startup();
    Signal in = impulse(1024, 0, 1.0);
    in[500] = std::nan("");
    in[501] = -std::numeric_limits<double>::infinity();
    const Signals burst = renderTimed(rig.h, {in, in}, 2, 512, rate);
    EXPECT_TRUE(isClean(burst[0]));
    const Signals tail = renderTimed(rig.h, {silence(3 * 44100), silence(3 * 44100)}, 2, 512, rate);
    EXPECT_TRUE(isClean(tail[0]));
    EXPECT_TRUE(isClean(tail[1]));
    EXPECT_EQ(tail[0].back(), 0.0);
}

TEST(ModulatedDiffuser, SplittingTheBlockAnywhereGivesTheSameOutput) {
    const Signal left = whiteNoise(1200, 6), right = whiteNoise(1200, 7);
    Signals reference;
    for (const std::size_t block : {512u, 1u, 13u, 100u}) {
        SCOPED_TRACE(block);
        DiffuserRig rig;
        const Signals out = rig.h.render({left, right}, 2, block);
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference);
    }
}

TEST(ModulatedDiffuser, TicksAndBlocksAllocateNothing) {
    DiffuserRig rig;
    rig.blur().startup();
    renderTimed(rig.h, {silence(512), silence(512)}, 2, 512, rate);
    rig.h.engine.recording = false;
    const Signal in = whiteNoise(512, 8);
    double out1[512], out2[512];
    double* outs[] = {out1, out2};
    const double* ins[] = {in.data(), in.data()};
    ExpectNoAllocations guard("modulated diffuser");
    for (int b = 0; b < 300; ++b) {
        rig.h.engine.dispatch(*rig.h.module, rig.h.engine.now + 11.0);
        rig.h.module->process(ins, 2, outs, 2, 512);
        rig.h.engine.now += 512000.0 / rate;
    }
}

namespace {

/** The diffuser rebuilt from single allpass and lowpass ticks, its LFOs' cosines from the
 *  module's own cosine source fed one angle at a time. */
struct TickByTickDiffuser {
    double sampleRate;
    std::array<dsp::AllpassSection, 8> stages;  // allpass_tilde_11 .. _18
    std::array<dsp::OnePoleLowpass, 4> lowpasses;  // middle 1, end 1, middle 2, end 2
    std::array<output::AnchoredCosine, 4> cosines;
    std::array<double, 4> phase, rates;
    double cutoff = ModulatedDiffuser::startCutoffHz;

    TickByTickDiffuser(double r, std::array<double, 4> phases, std::array<double, 4> lfoRates)
        : sampleRate(r), phase(phases), rates(lfoRates) {
        for (auto& section : stages) {
            section.setUp("a", "b", 0);
            section.request();
            section.allocate(nullptr);
            section.prepare(nullptr, true);
        }
        for (auto& lowpass : lowpasses) lowpass.reset();
    }
    double ap(int number, double x, double delayMs, double gain) {
        return stages[static_cast<std::size_t>(number - 11)].tick(x, delayMs, gain, sampleRate);
    }
    double lp(std::size_t which, double x) {
        const double y = lowpasses[which].tick(x, cutoff, sampleRate);
        lowpasses[which].flushTinyOutput();
        return y;
    }
    std::array<double, 2> tick(double left, double right) {
        std::array<double, 4> c{};
        for (std::size_t k = 0; k < 4; ++k) {
            double p = phase[k];
            if (p < 0.0) p += 1.0;
            if (p > 1.0) p -= 1.0;
            c[k] = 6.28 * p;
            cosines[k].cosines(&c[k], 1);
            phase[k] = p + rates[k] * (1.0 / sampleRate);
        }
        const double m1 = lp(0, ap(11, ap(12, left, 4.5 + c[0], 0.625), 4.5 - (c[1] - 1.0), 0.625));
        const double m2 = lp(2, ap(15, ap(16, right, 4.5 + c[1], 0.625), 4.5 - (c[0] - 1.0), 0.625));
        const double e1 = lp(1, ap(13, ap(14, m1, 3.76 + c[2], 0.75), 4.58, 0.75));
        const double e2 = lp(3, ap(17, ap(18, m2, 3.76 + c[3], 0.75), 3.58, 0.75));
        return {m1 + 0.5 * e2, m2 + 0.5 * e1};
    }
};

} // namespace

TEST(ModulatedDiffuser, BlocksOfAnySizeAreItsStagesTickByTickBitForBit) {
    // Blocks of the module (run in chunks of samples whose reads precede them where the delays
    // allow, and sample by sample where they do not) against single ticks of its stages and
    // lowpasses, bit for bit: block sizes 1, odd, around and across the chunk length, a cutoff
    // changing between blocks, a NaN and an infinity in the input, LFO phases that wrap within
    // some blocks and not others, one running backwards, and at 1500 Hz, where the delays are
    // too short for chunks at all.
    const std::array<double, 4> phases{0.05, 0.3, 0.55, 0.999}, rates{3.0, -0.1, 7.0, 11.0};
    const std::array<std::size_t, 9> blockSizes{1, 3, 61, 64, 65, 127, 512, 7, 200};
    for (const double sampleRate : {48000.0, 44100.0, 96000.0, 1500.0}) {
        SCOPED_TRACE(sampleRate);
        DiffuserRig rig(sampleRate);
        for (std::size_t k = 0; k < 4; ++k) rig.blur().setLfo(k, phases[k], rates[k]);
        TickByTickDiffuser reference(sampleRate, phases, rates);
        Signal left = whiteNoise(6000, 21), right = whiteNoise(6000, 22);
        left[2500] = std::nan("");
        right[2600] = std::numeric_limits<double>::infinity();
        std::size_t start = 0;
        for (std::size_t b = 0; start < left.size(); ++b) {
            const std::size_t n = std::min(blockSizes[b % blockSizes.size()], left.size() - start);
            if (b == 5) {
                rig.blur().setCutoff(700.0);
                reference.cutoff = 700.0;
            }
            const Signals out = rig.h.block({left.data() + start, right.data() + start}, 2, n);
            for (std::size_t j = 0; j < n; ++j) {
                const auto expected = reference.tick(left[start + j], right[start + j]);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[0][j]), std::bit_cast<std::uint64_t>(expected[0])) << start + j;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[1][j]), std::bit_cast<std::uint64_t>(expected[1])) << start + j;
            }
            start += n;
        }
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(rig.blur().lfo(k).phase, reference.phase[k]);
    }
}

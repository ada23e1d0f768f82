// The look-ahead limiter "lim" and its mode logic "LIM": modes, derived settings, delay by the
// look-ahead, ceiling, hold and release, stereo link, preparation and numeric hygiene.

#include "patch/output/LimiterStage.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Patchkit;
using namespace plumora::test;

namespace {

// Roles by position: input gain dB, output gain dB, look-ahead ms, ceiling dB, smoothing ms,
// release ms, link, and last the mode, here 2 for limiting. The mode is read from the end of a
// list, so adding or dropping an element moves it while the other roles keep their places.
const list startupSettings{0, 0, 5, 0, 5, 1500, 1, 2};

// The limiter alone, set as the start-up list sets it, outputs 1, 2 and the gain sum.
struct LimiterRig {
    ModuleHarness<LookaheadLimiter> h;
    explicit LimiterRig(double rate = 44100.0, SampleIndex block = 512) {
        h.install(rate, block);
        LookaheadLimiter& lim = *h.module;
        lim.setOutputGainDb(0);
        lim.setLookaheadMs(5);
        lim.setCeilingDb(0);
        lim.setLink(1);
        lim.setReleaseMs(1500);
        lim.setSmoothingMs(5);
        lim.setInputGainDb(0);
    }
    // Always renders three outputs, the third being the sum of both channels' gains, which lies
    // between 0 and 2. The rig keeps its state from one call to the next; tests rely on this to
    // settle the gain with silence before the signal they measure.
    Signals run(const Signal& left, const Signal& right) { return h.render({left, right}, 3, 512); }
};

// The DC blocker as the limiter's detector sees it, written out independently.
Signal dcBlocked(const Signal& x) {
    // Starts from zero state, so it matches the module only when the module's blocker is at rest,
    // as it is after a run of silence. A step to 1 gives 1, 0.9997, 0.99940009 and so on. It has
    // no guard against non-finite input.
    Signal y(x.size());
    double x1 = 0.0, y1 = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        y[n] = 0.9997 * y1 + (x[n] - x1);
        x1 = x[n];
        y1 = y[n];
    }
    return y;
}

} // namespace

TEST(LimiterStage, BeforeAnySettingsListTheInputPassesUnchanged) {
    ModuleHarness<LimiterStage> h;
    h.install();
    // Different seeds make the channels differ, so swapped outputs would fail the comparison.
    const Signal left = whiteNoise(300, 1), right = whiteNoise(300, 2);
    const Signals out = h.render({left, right}, 2, 64);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
    EXPECT_TRUE(h.module->lim().isMuted());
    EXPECT_EQ(h.module->lim().getSampleCount(), 0u);  // a muted limiter is not run
}

TEST(LimiterStage, TheLastElementIsTheModeWhateverTheListsLength) {
    // When both flags are false the stage must be silent with the limiter muted. No row sets both,
    // since passing the input on also leaves the limiter muted.
    const struct {
        list settings;
        bool passes;   // mode 1: outputs equal inputs
        bool limited;  // mode 2: "lim" runs
    } cases[] = {
        {list{0, 0, 5, 0, 5, 1500, 1, 1}, true, false},
        {startupSettings, false, true},
        {list{0, 0, 5, 0, 5, 1500, 1, 0}, false, false},
        {list{0, 0, 5, 0, 5, 1500, 1, 3}, false, false},
        {list{0, 0, 5, 0, 5, 1500, 1, 2.5}, false, false},  // selects a muted limiter
        {list{-6, 0, 10}, false, false},                    // mode 10
        {list{}, false, false},                             // mode 0
    };
    const Signal left = whiteNoise(256, 3), right = whiteNoise(256, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<double>(c.settings.begin(), c.settings.end())));
        // A new stage for each row keeps a mode chosen by one list from carrying over into the
        // next.
        ModuleHarness<LimiterStage> h;
        h.install();
        h.module->receiveSettings(c.settings, 0.0);
        EXPECT_EQ(h.module->lim().isMuted(), !c.limited);
        const Signals out = h.render({left, right}, 2, 64);
        if (c.passes) {
            EXPECT_EQ(out[0], left);
            EXPECT_EQ(out[1], right);
        } else if (!c.limited) {
            EXPECT_EQ(out[0], silence(256));
            EXPECT_EQ(out[1], silence(256));
        }
    }
}

TEST(LimiterStage, AShortListSetsTheRolesItHoldsAndKeepsTheOthers) {
    ModuleHarness<LimiterStage> h;
    h.install();
    h.module->receiveSettings(startupSettings, 0.0);
    // The 10 fills two roles: as third element it is a look-ahead of 10 ms, 441 samples at 44100
    // Hz, and as last element it is the mode. The -6 becomes 10^(-6 / 20), about 0.501.
    h.module->receiveSettings(list{-6, 0, 10}, 0.0);
    const LookaheadLimiter::ChannelView c = h.module->lim().channel(1);
    EXPECT_DOUBLE_EQ(c.inputGain, std::pow(10.0, -0.3));
    EXPECT_EQ(c.outputGain, 1.0);
    EXPECT_DOUBLE_EQ(c.lookaheadSamples, 441.0);
    EXPECT_EQ(c.ceiling, 1.0);  // kept from the first list
    EXPECT_EQ(c.link, 1.0);
    EXPECT_EQ(h.module->selector(0), 10.0);
}

TEST(LookaheadLimiter, StartupSettingsGiveTheDerivedValuesAtEachRate) {
    const struct {
        double rate;
        double lookahead;
        std::int64_t capacity;
        std::int64_t frames;
    } rates[] = {{44100, 220.5, 4410, 8192}, {48000, 240, 4800, 8192}, {96000, 480, 9600, 16384}};
    // The capacity is 100 ms of samples whatever look-ahead is set, for instance 4410 at 44100 Hz,
    // and the frame counts are the next power of two above it. Exp(-6.9077552789821) is 0.001, so
    // a smoother closes all but a thousandth of a gap within its time, and the release factor
    // grows a gain a thousandfold within its own.
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        LimiterRig rig(r.rate);
        const LookaheadLimiter::ChannelView c = rig.h.module->channel(0);
        EXPECT_DOUBLE_EQ(c.lookaheadSamples, r.lookahead);
        EXPECT_EQ(c.ceiling, 1.0);
        EXPECT_EQ(c.inputGain, 1.0);
        EXPECT_EQ(rig.h.module->line(0).getMaxDelay(), r.capacity);
        EXPECT_EQ(rig.h.module->line(1).frameCount(), r.frames);
        EXPECT_DOUBLE_EQ(c.smoothing, std::exp(-6.9077552789821 / (r.rate * 0.005)));
        EXPECT_DOUBLE_EQ(c.release, 1.0 / std::exp(-6.9077552789821 / (r.rate * 1.5)));
    }
    LimiterRig rig;
    // Literal values catch an error that the formula above would share with the module.
    EXPECT_NEAR(rig.h.module->channel(0).smoothing, 0.96915794, 1e-8);
    EXPECT_NEAR(rig.h.module->channel(0).release, 1.00010443, 1e-8);
}

TEST(LookaheadLimiter, ZeroAndNegativeTimesNeverDivideByZeroOrRunAway) {
    LimiterRig rig;
    LookaheadLimiter& lim = *rig.h.module;
    lim.setSmoothingMs(0);  // one second instead
    EXPECT_DOUBLE_EQ(lim.channel(0).smoothing, std::exp(-6.9077552789821 / 44100.0));
    // A negative time turns the exponent positive, which puts the release factor below 1 and would
    // shrink the gain instead of raising it. The earlier 1500 ms, 66150 samples, must survive.
    lim.setReleaseMs(-5);   // would make the release decay: ignored
    lim.setSmoothingMs(std::nan(""));
    lim.setInputGainDb(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(lim.channel(1).smoothing, std::exp(-6.9077552789821 / 44100.0));
    EXPECT_DOUBLE_EQ(lim.channel(1).release, 1.0 / std::exp(-6.9077552789821 / 66150.0));
    EXPECT_EQ(lim.channel(1).inputGain, 1.0);
}

TEST(LookaheadLimiter, RisesFromSilenceAfterTheHoldThenClimbsOverTheReleaseTime) {
    LimiterRig rig;
    // The length has to exceed the hold plus the full climb, 221 + 66150 = 66371 samples.
    const Signals out = rig.run(silence(70000), silence(70000));
    // Gain 0 is recorded until the hold has passed the look-ahead (after 221 samples), then it
    // starts from the 0.001 floor and climbs by the release factor.
    EXPECT_EQ(out[2][220], 0.0);
    // The hold count reaches 221 at sample 220 and is then above 220.5, so the gain rises there.
    // The gain sum is recorded before that update, which is why the change shows one sample later,
    // and the 2.0 counts both channels.
    EXPECT_DOUBLE_EQ(out[2][221], 2.0 * 0.001 * rig.h.module->channel(0).release);
    // An exact search for 2.0 works because each gain is capped at 1. From 0.001 the climb is a
    // factor of 1000, which takes one release time.
    const auto reachedOne = std::find(out[2].begin(), out[2].end(), 2.0) - out[2].begin();
    EXPECT_NEAR(static_cast<double>(reachedOne), 221 + 66150, 3);
    EXPECT_EQ(rig.h.module->channel(0).gain, 1.0);
}

TEST(LookaheadLimiter, BelowTheCeilingTheOutputIsTheBlockedInputDelayedByTheLookahead) {
    LimiterRig rig;
    // The gain reaches 1 near sample 66371; the rest of the run lets the smoothers catch up, since
    // they, not the raw gain, scale the output.
    rig.run(silence(100000), silence(100000));  // gain and both smoothers settled at 1
    const Signal in = sine(4000, 440.0, 44100.0, 0.5);
    const Signals out = rig.run(in, in);
    const Signal blocked = dcBlocked(in);
    // The expected value reads 221 samples back, so the start must not be earlier than 221.
    for (std::size_t n = 400; n < in.size(); ++n) {
        // 220.5 samples back: halfway between 221 and 220 samples back.
        const double expected = blocked[n - 221] + 0.5 * (blocked[n - 220] - blocked[n - 221]);
        ASSERT_NEAR(out[0][n], expected, 1e-12) << n;
        ASSERT_NEAR(out[1][n], expected, 1e-12) << n;
        ASSERT_EQ(out[2][n], 2.0) << n;
    }
}

TEST(LookaheadLimiter, ALoudSineIsHeldAtTheCeilingAndReleasedAfterTheHold) {
    LimiterRig rig;
    rig.run(silence(70000), silence(70000));
    const std::size_t sineFrames = 22050, tailFrames = 12000;
    Signal in = sine(sineFrames, 1000.0, 44100.0, 2.0);
    // The tail must outlast the hold of 221 samples and the climb from about one half to 1,
    // roughly 6640 more.
    in.resize(sineFrames + tailFrames, 0.0);
    const Signals out = rig.run(in, in);
    const Signal level = [&] {
        Signal l = dcBlocked(in);
        for (double& v : l) v = std::fabs(v);
        return l;
    }();
    std::vector<double> gain(in.size());
    // Halving the sum gives one channel's gain only because both inputs are equal and so both
    // gains are too.
    for (std::size_t n = 0; n < in.size(); ++n) gain[n] = out[2][n] / 2.0;

    std::size_t lastOver = 0;
    bool firstPeakPassed = false;
    for (std::size_t n = 0; n < in.size(); ++n) {
        ASSERT_LE(std::fabs(out[0][n]), 1.0) << n;
        // The gain at n is the one in force before this sample's decision, so a reduction appears
        // at n + 1. A level of 2.004 against a gain of 1 gives 1 / 2.004, about 0.499.
        const bool over = level[n] * gain[n] > 1.0;
        if (over) {
            // The gain drops at once to what keeps this level at the ceiling.
            ASSERT_DOUBLE_EQ(gain[n + 1], 1.0 / level[n]) << n;
            lastOver = n;
        }
        // A quarter period at 1000 Hz is about 11 samples, so a falling level after sample 12
        // means the first peak is over. Before that the gain is still on its way down from 1 and
        // the bounds below would not hold.
        if (n > 12 && level[n] < level[n - 1]) firstPeakPassed = true;
        // The DC blocker's onset offset lifts the first negative peak to about 2.004, so the
        // gain settles a little below one half.
        if (firstPeakPassed && n < sineFrames) {
            ASSERT_GE(gain[n], 0.498) << n;
            ASSERT_LE(gain[n], 0.503) << n;
        }
    }
    // Places the last reduction near the end of the sine, so the hold and release checked next run
    // into the silent tail and stay inside the vector.
    ASSERT_GT(lastOver, sineFrames - 100);
    // Held for the look-ahead, then up by the release factor until it is back at 1.
    for (std::size_t n = lastOver + 1; n <= lastOver + 221; ++n) ASSERT_EQ(gain[n], gain[lastOver + 1]) << n;
    const double release = rig.h.module->channel(0).release;
    EXPECT_DOUBLE_EQ(gain[lastOver + 222], gain[lastOver + 221] * release);
    // The count starts where the release does. The number of steps from gain g to 1 is log(1 / g)
    // / log(release), about 6650 for 0.499.
    const auto backAtOne = std::find(gain.begin() + static_cast<std::ptrdiff_t>(lastOver), gain.end(), 1.0) - gain.begin();
    EXPECT_NEAR(static_cast<double>(backAtOne) - static_cast<double>(lastOver + 222),
                std::log(1.0 / gain[lastOver + 221]) / std::log(release), 2.0);
    EXPECT_NEAR(std::log(2.0) / std::log(release), 6638, 1);
}

TEST(LookaheadLimiter, TheLinkDecidesWhetherALoudChannelReducesTheOther) {
    for (const double link : {1.0, 0.0}) {
        SCOPED_TRACE(link);
        LimiterRig rig;
        rig.h.module->setLink(link);
        // Brings both gains to 1 first, so a lower gain afterwards can only come from the loud
        // channel.
        rig.run(silence(70000), silence(70000));
        const Signal loud = sine(512, 1000.0, 44100.0, 2.0), quiet = sine(512, 300.0, 44100.0, 0.1);
        for (int b = 0; b < 8; ++b) {
            rig.run(loud, quiet);
            const double left = rig.h.module->channel(0).gain, right = rig.h.module->channel(1).gain;
            EXPECT_LT(left, 0.51);
            // With full link both channels are judged by the louder level, about 2, and get the
            // same gain. With no link the quiet one is judged by its own 0.1, far below the
            // ceiling.
            if (link == 1.0) {
                EXPECT_EQ(right, left);
            } else {
                EXPECT_EQ(right, 1.0);
            }
        }
    }
}

TEST(LookaheadLimiter, IsTheBlockerLinkAndGainLoopSampleBySample) {
    // Every setting away from its start-up value, the channels at different levels and half
    // linked, a look-ahead of a whole number of samples (1 ms at 48 kHz); both channels rebuilt
    // here sample by sample from the description above must match the module bit for bit.
    constexpr double rate = 48000.0;
    LimiterRig rig(rate);
    LookaheadLimiter& lim = *rig.h.module;
    lim.setInputGainDb(2);
    lim.setOutputGainDb(-1);
    lim.setLookaheadMs(1);
    lim.setCeilingDb(-3);
    lim.setLink(0.5);
    lim.setReleaseMs(40);
    lim.setSmoothingMs(2);
    ASSERT_EQ(lim.channel(0).lookaheadSamples, 48.0);

    Signal left = whiteNoise(6000, 21, 0.3), right = whiteNoise(6000, 22, 0.2);
    for (std::size_t n = 1000; n < 1600; ++n) left[n] *= 4.0;    // a loud burst on one side
    for (std::size_t n = 3000; n < 3300; ++n) right[n] *= 6.0;   // then on the other
    // A NaN must enter the blocker as 0; otherwise its feedback would keep the NaN for the rest of
    // the render.
    left[4000] = std::nan("");
    const Signals out = rig.h.render({left, right}, 3, 512);

    const double inputGain = std::pow(10.0, 2 * 0.05), outputGain = std::pow(10.0, -1 * 0.05);
    const double ceiling = std::pow(10.0, -3 * 0.05);
    // The products keep this order of factors because the comparison is exact and another order
    // could round differently. The slow coefficient is the eighth root of the fast one, so it
    // takes eight times as long, 16 ms against 2 ms.
    const double fast = std::exp(-6.9077552789821 / (2 * rate * 0.001));
    const double slow = std::pow(fast, 0.125);
    const double release = 1.0 / std::exp(-6.9077552789821 / (40 * rate * 0.001));
    const std::array<const Signal*, 2> in{&left, &right};
    std::array<Signal, 2> blocked{Signal(left.size()), Signal(left.size())};
    // Zero state matches a newly installed module, whose gain also starts at 0.
    std::array<double, 2> x1{}, y1{}, gain{}, s1{}, s2{}, hold{};
    for (std::size_t n = 0; n < left.size(); ++n) {
        std::array<double, 2> level{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double scaled = (*in[ch])[n] * inputGain;
            const double x = std::isfinite(scaled) ? scaled : 0.0;
            double y = 0.9997 * y1[ch] + (x - x1[ch]);
            if (std::fabs(y) < 1e-30) y = 0.0;
            x1[ch] = x;
            y1[ch] = y;
            blocked[ch][n] = y;
        }
        // Needs both blockers' outputs for this sample, so the channels cannot be finished one
        // after the other in a single loop.
        const double louder = std::max(std::fabs(blocked[0][n]), std::fabs(blocked[1][n]));
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double own = std::fabs(blocked[ch][n]);
            // Half linked, levels of 0.8 and 0.2 become 0.8 and 0.5: the louder channel keeps its
            // own level and the quieter one moves halfway towards it.
            level[ch] = own + (louder - own) * 0.5;
        }
        double gainSum = 0.0;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            gainSum += gain[ch];
            const double delayed = n >= 48 ? blocked[ch][n - 48] : 0.0;
            s1[ch] = gain[ch] + fast * (s1[ch] - gain[ch]);
            s2[ch] = s1[ch] + slow * (s2[ch] - s1[ch]);
            // While the gain falls the fast smoother is the lower one, and while it rises the slow
            // one is, so the minimum drops quickly and recovers slowly. The clamp catches peaks
            // that arrive before the smoothers are down.
            const double limited = std::clamp(delayed * std::min(s1[ch], s2[ch]), -ceiling, ceiling);
            ASSERT_EQ(out[ch][n], limited * outputGain) << ch << " " << n;
            // The decision uses the undelayed level and the unsmoothed gain, 48 samples before
            // that level reaches the output. With a ceiling of about 0.708, a level of 1.4 at gain
            // 1 sets the next gain to about 0.506.
            const bool over = level[ch] * gain[ch] > ceiling;
            hold[ch] = over ? 0.0 : hold[ch] + 1.0;
            double next = gain[ch];
            if (over) next = ceiling / level[ch];
            else if (hold[ch] > 48.0) next = std::max(0.001, gain[ch]) * release;
            // The floor of 0.001 in the release step lets a gain of 0 rise at all, since
            // multiplying 0 would leave it there; this cap stops the climb at 1.
            gain[ch] = std::min(1.0, next);
        }
        ASSERT_EQ(out[2][n], gainSum) << n;
    }
    // The bursts were limited, and differently on the two sides.
    EXPECT_LT(*std::min_element(out[2].begin() + 1000, out[2].begin() + 1700), 1.9);
    EXPECT_NE(out[0], out[1]);
}

TEST(LookaheadLimiter, ARateChangeClearsLinesAndBlockersAndKeepsGainsAndTimes) {
    LimiterRig rig;
    // An amplitude of 3 drives the limiter into reduction and fills the delay lines, so the state
    // compared below is not the initial one.
    rig.run(sine(3000, 100.0, 44100.0, 3.0), sine(3000, 100.0, 44100.0, 3.0));
    const LookaheadLimiter::ChannelView before = rig.h.module->channel(0);
    rig.h.module->prepareToProcess(96000.0, 512, false);
    const LookaheadLimiter::ChannelView after = rig.h.module->channel(0);
    EXPECT_EQ(after.gain, before.gain);
    EXPECT_EQ(after.fastSmoothed, before.fastSmoothed);
    EXPECT_EQ(after.holdCount, before.holdCount);
    // The times stay 5 ms, 5 ms and 1.5 s: their lengths in samples follow the new rate.
    EXPECT_DOUBLE_EQ(after.lookaheadSamples, 480.0);
    EXPECT_DOUBLE_EQ(after.smoothing, std::exp(-6.9077552789821 / (96000.0 * 0.005)));
    EXPECT_DOUBLE_EQ(after.release, 1.0 / std::exp(-6.9077552789821 / (96000.0 * 1.5)));
    EXPECT_EQ(rig.h.module->line(0).getMaxDelay(), 9600);
    // Cleared lines and blockers: silence in gives silence out.
    const Signals out = rig.run(silence(1000), silence(1000));
    EXPECT_EQ(out[0], silence(1000));
}

TEST(LookaheadLimiter, RecoversFromANonFiniteBurstAndLeavesNoSubnormals) {
    LimiterRig rig;
    Signal in = whiteNoise(4096, 9, 0.8);
    in[100] = std::nan("");
    in[101] = std::numeric_limits<double>::infinity();
    Signal tail = impulse(44100 * 3, 0, 0.5);
    const Signals out = rig.run(in, in);
    // Runs on the state the burst left behind. A NaN stored in a blocker or smoother would feed
    // back into every later sample and show up here.
    const Signals rest = rig.run(tail, tail);
    EXPECT_TRUE(isClean(out[0]));
    EXPECT_TRUE(isClean(rest[0]));
    EXPECT_TRUE(isClean(rest[2]));
}

TEST(LimiterStage, SplittingTheBlockAnywhereGivesTheSameOutput) {
    const Signal left = whiteNoise(1500, 5, 1.5), right = whiteNoise(1500, 6, 1.5);
    Signals reference;
    for (const std::size_t block : {512u, 1u, 7u, 64u}) {
        SCOPED_TRACE(block);
        ModuleHarness<LimiterStage> h;
        h.install(44100.0, 512);
        // Noise of 1.5 raised by 3 dB goes well over a ceiling of -3 dB, so reductions, holds and
        // releases fall across block edges. The 2 ms look-ahead is 88.2 samples, which also
        // exercises fractional delays.
        h.module->receiveSettings(list{3, -1, 2, -3, 1, 100, 0.5, 2}, 0.0);
        const Signals out = h.render({left, right}, 2, block);
        // The first block size, 512, supplies the reference for the others.
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference);
    }
}

TEST(LimiterStage, ProcessingAndSettingsAllocateNothing) {
    ModuleHarness<LimiterStage> h;
    h.install(48000.0, 256);
    h.module->receiveSettings(startupSettings, 0.0);
    const Signal in = whiteNoise(256, 7);
    h.expectNoAllocations({in, in}, 2, 4, "limiter blocks");
    // Thirteen elements with mode 2 at the end. The list is built ahead of the guard so that its
    // own construction is not counted.
    const list longList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2};
    ExpectNoAllocations guard("limiter settings");
    h.module->receiveSettings(startupSettings, 0.0);
    h.module->receiveSettings(longList, 0.0);
}

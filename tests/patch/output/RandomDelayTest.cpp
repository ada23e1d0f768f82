// The random delay "del": line sizes per rate, the equal-power cross mix, draws and glides,
// crossfaded taps, the level monitors, the lowpass coefficients, start-up and real-time safety.

#include "patch/MessageTag.h"
#include "patch/output/RandomDelay.h"
#include "tests/patch/output/TimedRender.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

// Drives the random delay through a harness and compares it with separately written lowpass,
// crossfade and random-draw calculations. A draw clock picks a new delay, a glide moves towards it
// over 2000 ms, a delay line follows by crossfading between taps, and a lowpass filters what goes
// to the opposite channel. fixDelay() takes the glide out where a test needs a known delay, and
// renderTimed() is used where clocks must run alongside the audio. At this rate one millisecond is
// 44.1 samples, which the expected numbers rest on.
constexpr double rate = 44100.0;

struct DelayRig {
    ModuleHarness<RandomDelay> h;
    explicit DelayRig(double sampleRate = rate) { h.install(sampleRate, 512); }
    RandomDelay& del() { return *h.module; }
    /** Both pass-through monitors output a fixed delay in ms instead of the glide. */
    void fixDelay(double delayMs) {
        for (const char* monitor : {"OUT/EXT/del/number~_obj-22", "OUT/EXT/del/number~_obj-29"}) {
            // Mode 1 makes the monitor put out its set value, and sig supplies that value. The
            // messages carry the engine's present time, so this also works in the middle of a run.
            del().processNumMessage("mode"_tag, messageTag(monitor), h.engine.now, 1.0);
            del().processNumMessage("sig"_tag, messageTag(monitor), h.engine.now, delayMs);
        }
    }
};

// The one-pole lowpass and an integer delay, written out independently.
Signal delayedLowpass(const Signal& x, std::size_t delay, double cutoffHz) {
    // For a cutoff of 2000 Hz the exponent is -0.285 and a is about 0.248. The limits keep a away
    // from 0, where the output would never move, and from 1.
    const double a = std::clamp(1.0 - std::exp(-6.283185307179586 * cutoffHz / rate), 0.00001, 0.99999);
    Signal y(x.size());
    double state = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double in = n >= delay ? x[n - delay] : 0.0;
        state = a * in + (1.0 - a) * state;
        y[n] = state;
    }
    return y;
}

std::size_t firstNonZero(const Signal& s) {
    return static_cast<std::size_t>(std::find_if(s.begin(), s.end(), [](double v) { return v != 0.0; }) - s.begin());
}

} // namespace

TEST(RandomDelay, LineSizesFollowTheRate) {
    const struct {
        double rate;
        std::int64_t maxDelay, frames, crossfade;
    } rates[] = {{44100, 2205, 4096, 2205}, {48000, 2400, 4096, 2400}, {96000, 4800, 8192, 4800}, {192000, 9600, 16384, 9600}};
    // The longest delay and the crossfade both take 50 ms, for example 0.05 x 44100 = 2205
    // samples. The memory has a power of two of frames that holds this: 4096 for 2205 and 2400,
    // 8192 for 4800, 16384 for 9600.
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        DelayRig rig(r.rate);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(rig.del().line(ch).memory().getMaxDelay(), r.maxDelay);
            EXPECT_EQ(rig.del().line(ch).memory().frameCount(), r.frames);
            EXPECT_EQ(rig.del().line(ch).crossfadeSamples(), r.crossfade);
        }
    }
    DelayRig rig;
    EXPECT_STREQ(rig.del().getDataRef(2)->getName(), "delaytilde_01_del_bufferobj");
    EXPECT_STREQ(rig.del().getDataRef(3)->getName(), "delaytilde_02_del_bufferobj");
    EXPECT_EQ(rig.del().getDataRef(4), nullptr);
}

TEST(RandomDelay, TheCrossMixFadesEachInputIntoTheOtherChannelsDelayedSignal) {
    const Signal left = whiteNoise(3000, 1), right = whiteNoise(3000, 2);
    // No draws yet: both glides hold their 20 ms (882 samples).
    const Signal delayedRight = delayedLowpass(right, 882, 2000.0), delayedLeft = delayedLowpass(left, 882, 2000.0);
    // The squares of the two weights add up to 1 in each case, so the middle gives sqrt(0.5) to
    // both. Positions outside 0 .. 1 are held at the nearer end: 1.5 acts as 1 and -0.2 as 0.
    const struct {
        double position;
        double inputWeight, delayedWeight;
    } cases[] = {{0.0, 1.0, 0.0}, {1.0, 0.0, 1.0}, {0.5, std::sqrt(0.5), std::sqrt(0.5)}, {1.5, 0.0, 1.0}, {-0.2, 1.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        DelayRig rig;
        rig.del().setCrossMix(c.position);
        const Signals out = rig.h.render({left, right}, 2, 256);
        if (c.position == 0.0) {
            EXPECT_EQ(out[0], left);
            EXPECT_EQ(out[1], right);
        }
        for (std::size_t n = 0; n < left.size(); ++n) {
            ASSERT_NEAR(out[0][n], left[n] * c.inputWeight + delayedRight[n] * c.delayedWeight, 1e-12) << n;
            ASSERT_NEAR(out[1][n], right[n] * c.inputWeight + delayedLeft[n] * c.delayedWeight, 1e-12) << n;
        }
    }
}

TEST(RandomDelay, DelaysAreHeldBetweenOneSampleAndTheMaximum) {
    // In samples, 100 ms is 4410 and is cut to 2205, 50 ms is exactly 2205, 10 ms is 441, and 0.01
    // ms is 0.441, which is raised to 1.
    const struct {
        double delayMs;
        std::size_t expectedSamples;
    } cases[] = {{100.0, 2205}, {50.0, 2205}, {10.0, 441}, {0.01, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        DelayRig rig;
        rig.del().setCrossMix(1.0);
        rig.del().setDelayCutoff(1e9);  // the fastest lowpass the clamp allows
        rig.fixDelay(c.delayMs);
        const Signals out = rig.h.render({impulse(4096, 10), silence(4096)}, 2, 256);
        EXPECT_EQ(firstNonZero(out[1]), 10 + c.expectedSamples);
    }
}

TEST(RandomDelay, ADelayChangeCrossfadesAndChangesDuringACrossfadeWait) {
    DelayRig rig;
    rig.fixDelay(10.0);
    rig.h.render({silence(512), silence(512)}, 2, 256);
    EXPECT_FALSE(rig.del().line(0).crossfading());  // a constant delay never starts a crossfade
    EXPECT_EQ(rig.del().line(0).currentDelay(), 441.0);
    rig.fixDelay(20.0);
    rig.h.render({silence(256), silence(256)}, 2, 256);
    EXPECT_TRUE(rig.del().line(0).crossfading());
    EXPECT_EQ(rig.del().line(0).currentDelay(), 882.0);
    // This request has to wait, so the line still reports 882 after 256 + 1900 samples. 100 more
    // make 2256, past the 2205 of the first crossfade, and a second one towards 1323 has begun.
    rig.fixDelay(30.0);
    rig.h.render({silence(1900), silence(1900)}, 2, 256);  // 2156 samples into the 2205
    EXPECT_EQ(rig.del().line(0).currentDelay(), 882.0);
    rig.h.render({silence(100), silence(100)}, 2, 100);
    EXPECT_EQ(rig.del().line(0).currentDelay(), 1323.0);
    EXPECT_TRUE(rig.del().line(0).crossfading());
}

TEST(RandomDelay, TheCrossfadeMovesLinearlyFromTheOldTapToTheNew) {
    DelayRig rig;
    rig.del().setCrossMix(1.0);
    rig.del().setDelayCutoff(1e9);
    rig.fixDelay(1.0);  // 44.1 samples
    const Signal ramp = [] {
        Signal s(6000);
        for (std::size_t n = 0; n < s.size(); ++n) s[n] = static_cast<double>(n);
        return s;
    }();
    const Signals first = rig.h.render({Signal(ramp.begin(), ramp.begin() + 1000), silence(1000)}, 2, 250);
    rig.fixDelay(2.0);  // 88.2 samples, from sample 1000 on
    const Signals rest = rig.h.render({Signal(ramp.begin() + 1000, ramp.end()), silence(5000)}, 2, 250);
    // On a ramp input the two taps read n - 44.1 and n - 88.2; the crossfade weight q falls from
    // (N - 1) / N to 0 over N = 2205 samples, so the output moves by 44.1 x (1 - q) behind.
    const double a = 0.99999;
    // At cross mix 1 the last output is also the lowpass's state, so the reference recursion can
    // carry on from it.
    double expected = first[1].back();
    for (std::size_t k = 0; k < 3000; ++k) {
        const double n = 1000.0 + static_cast<double>(k);
        // For k = 1 the weight is 2204/2205, and the mix lies 44.1/2205 = 0.02 samples further
        // back than the old tap; each further sample adds another 0.02. From k = 2205 on, q is not
        // used.
        const double q = k == 0 ? 1.0 : static_cast<double>(2205 - k) / 2205.0;
        const double tapOld = n - 44.1, tapNew = n - 88.2;
        const double read = k < 2205 ? tapOld * q + tapNew * (1.0 - q) : tapNew;
        expected = a * read + (1.0 - a) * expected;
        ASSERT_NEAR(rest[1][k], expected, 1e-6) << k;
    }
}

TEST(RandomDelay, DrawsGlideTheDelayAroundTheBaseDelay) {
    DelayRig rig;
    for (std::size_t ch = 0; ch < 2; ++ch) rig.del().seedRandomSource(ch, 12345 + ch);
    rig.del().startup();
    // The start-up message switches both clocks on, channel 2 first; each draws at once and
    // is due again 2000 ms later.
    rig.h.engine.dispatch(*rig.h.module, 0.0);
    EXPECT_EQ(rig.h.engine.scheduledClocks(rig.h.module.get()),
              (std::vector<ClockId>{rig.del().drawClock(1).clockId(), rig.del().drawClock(0).clockId()}));

    // A new base delay: the draw made at once still uses the old base of 1 ms, and the glide
    // lands on its target exactly 2000 ms later.
    Xoshiro256Plus mirror;
    mirror.seed(12345);
    mirror.nextMagnitude();  // the start-up draw
    const double u = mirror.nextMagnitude();
    rig.del().setBaseDelay(9.0);
    EXPECT_EQ(rig.del().baseDelay(0), 9.0);
    renderTimed(rig.h, {silence(88200), silence(88200)}, 2, 441, rate);
    // A draw gives base x (0.75 + 0.5 x u). With base 1 that is the value expected here, and with
    // base 9 the limits become 9 x 0.75 = 6.75 and 9 x 1.25 = 11.25. The 88200 samples are the
    // 2000 ms of the glide, which ends on its exact target.
    EXPECT_EQ(rig.del().glide(0).currentValue(), 0.75 + u * 0.5);

    // From the draw at 2000 ms on, every target lies in 6.75 .. 11.25 ms; once reached, so
    // does the delay.
    renderTimed(rig.h, {silence(88200), silence(88200)}, 2, 441, rate);
    for (int b = 0; b < 300; ++b) {
        renderTimed(rig.h, {silence(441), silence(441)}, 2, 441, rate);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_GE(rig.del().glide(ch).currentValue(), 6.75);
            EXPECT_LE(rig.del().glide(ch).currentValue(), 11.25);
            EXPECT_GE(rig.del().line(ch).currentDelay(), 6.75 * 44.1 - 1e-9);
            EXPECT_LE(rig.del().line(ch).currentDelay(), 11.25 * 44.1 + 1e-9);
        }
    }
}

TEST(RandomDelay, EachGlideAsksForItsCompletionNoticeOneBlockOn) {
    DelayRig rig;
    rig.del().startup();
    rig.h.engine.dispatch(*rig.h.module, 0.0);  // both channels draw: 2000 ms glides
    const Signal quiet(512, 0.0);
    const double blockMs = 512.0 * 1000.0 / rate;
    const auto noticeTimes = [&rig](std::size_t ch) {
        std::vector<MillisecondTime> times;
        for (const auto& p : rig.h.engine.queue) {
            if (p.target == rig.h.module.get() && p.id == RandomDelay::glideNoticeClocks[ch] && p.hasValue && p.value == 0.0) {
                times.push_back(p.time);
            }
        }
        return times;
    };
    MillisecondTime blockStart = rig.h.engine.now;
    // The loop dispatches no clocks, so no later draw restarts the glides and the notices stay in
    // the queue to be counted. A glide of 88200 samples ends in block 173 (88200 / 512 = 172.3),
    // well inside the limit of 200.
    for (int b = 0; b < 200 && rig.del().glide(0).pendingSegments() > 0; ++b) {
        EXPECT_TRUE(noticeTimes(0).empty() && noticeTimes(1).empty()) << b;
        // Taken before the time moves on, so after the loop it is the start of the block in which
        // the glide ended.
        blockStart = rig.h.engine.now;
        rig.h.block({quiet.data(), quiet.data()}, 2, 512);
        rig.h.engine.now += blockMs;
    }
    ASSERT_EQ(rig.del().glide(0).pendingSegments(), 0u);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(noticeTimes(ch).size(), 1u) << ch;
        EXPECT_NEAR(noticeTimes(ch)[0], blockStart + blockMs, 1e-9);
    }
}

TEST(RandomDelay, SwitchingADrawClockOffStopsItsDraws) {
    DelayRig rig;
    rig.del().startup();
    renderTimed(rig.h, {silence(256), silence(256)}, 2, 256, rate);
    rig.del().processNumMessage("valin"_tag, "OUT/EXT/del/toggle_obj-17"_tag, rig.h.engine.now, 0.0);
    const std::vector<ClockId> left = rig.h.engine.scheduledClocks(rig.h.module.get());
    EXPECT_EQ(left, std::vector<ClockId>{rig.del().drawClock(1).clockId()});
    EXPECT_FALSE(rig.del().drawClock(0).isOn());
    const double glide = rig.del().glide(0).currentValue();
    // 200000 samples are about 4.5 s, more than the rest of a 2000 ms glide. The later 100000 are
    // about 2.3 s, longer than the draw interval, so a clock still running would show.
    renderTimed(rig.h, {silence(200000), silence(200000)}, 2, 512, rate);
    EXPECT_NE(rig.del().glide(0).currentValue(), glide);  // it finished the glide it was on ...
    const double settled = rig.del().glide(0).currentValue();
    renderTimed(rig.h, {silence(100000), silence(100000)}, 2, 512, rate);
    EXPECT_EQ(rig.del().glide(0).currentValue(), settled);  // ... and stays there
}

TEST(RandomDelay, MessagesReachBoxesMonitorsAndTheStartupBox) {
    DelayRig rig;
    RandomDelay& del = rig.del();
    del.processNumMessage("format"_tag, "OUT/EXT/del/number_obj-37"_tag, 0.0, 0.0);
    del.processNumMessage("valin"_tag, "OUT/EXT/del/number_obj-37"_tag, 0.0, 7.9);
    EXPECT_EQ(del.baseDelay(1), 7.0);  // integer format
    EXPECT_EQ(del.baseDelay(0), 1.0);  // the other channel alone is untouched
    del.processListMessage("sig"_tag, "OUT/EXT/del/number~_obj-9"_tag, 0.0, list{4, 5});
    EXPECT_EQ(del.monitor(1, false).setValue, 4.0);
    del.processNumMessage("sig"_tag, "OUT/EXT/del/number~_obj-9"_tag, 0.0, std::nan(""));
    EXPECT_EQ(del.monitor(1, false).setValue, 4.0);
    // Modes are sent counting from 1 and stored counting from 0, so 1 becomes 0 and 2 becomes 1.
    del.processNumMessage("mode"_tag, "OUT/EXT/del/number~_obj-10"_tag, 0.0, 1.0);
    EXPECT_EQ(del.monitor(0, false).mode, 0.0);
    del.processNumMessage("mode"_tag, "OUT/EXT/del/number~_obj-10"_tag, 0.0, 2.0);
    EXPECT_EQ(del.monitor(0, false).mode, 1.0);
    del.processBangMessage("startupbang"_tag, "OUT/EXT/del/loadmess_obj-26"_tag, 0.0);
    EXPECT_TRUE(del.drawClock(0).isOn());
    EXPECT_TRUE(del.drawClock(1).isOn());
    EXPECT_STREQ(del.resolveTag("OUT/EXT/del/number~_obj-29"_tag), "OUT/EXT/del/number~_obj-29");
    del.setCrossMix(std::nan(""));
    del.setDelayCutoff(std::numeric_limits<double>::infinity());
    del.setBaseDelay(std::nan(""));
    EXPECT_EQ(del.crossMix(0), 0.0);
    EXPECT_EQ(del.delayCutoff(1), 2000.0);
}

TEST(RandomDelay, TheLowpassCoefficientStaysInsideItsClamp) {
    // At 0 Hz the formula gives 1 - exp(0) = 0 and at 1e9 Hz it gives 1, so both expected values
    // come from the clamp.
    for (const auto& [cutoff, coefficient] : {std::pair{0.0, 0.00001}, std::pair{1e9, 0.99999}}) {
        SCOPED_TRACE(cutoff);
        DelayRig rig;
        rig.del().setDelayCutoff(cutoff);
        rig.h.render({silence(16), silence(16)}, 2, 16);
        EXPECT_DOUBLE_EQ(rig.del().lowpass(0).inputCoefficient(), coefficient);
    }
}

TEST(RandomDelay, LeavesNoSubnormalsAfterANonFiniteBurst) {
    DelayRig rig;
    rig.del().setCrossMix(1.0);
    rig.del().setDelayCutoff(20000.0);
    rig.del().startup();
    Signal in = whiteNoise(2048, 3);
    // A NaN left in the lowpass's state would stay there, since each output feeds the next. The
    // delay starts at 20 ms and glides down towards about 1 ms, so the NaN leaves the line by
    // about sample 892; from sample 1000 on the output has to pass isClean() again.
    in[10] = std::nan("");
    const Signals burst = renderTimed(rig.h, {in, in}, 2, 256, rate);
    const Signals tail = renderTimed(rig.h, {silence(4 * 44100), silence(4 * 44100)}, 2, 256, rate);
    EXPECT_TRUE(isClean(tail[0]));
    EXPECT_TRUE(isClean(tail[1]));
    EXPECT_EQ(tail[0].back(), 0.0);
    EXPECT_TRUE(isClean(Signal(burst[1].begin() + 1000, burst[1].end())));
}

TEST(RandomDelay, DrawsAndBlocksAllocateNothing) {
    DelayRig rig;
    rig.del().setCrossMix(0.3);
    rig.del().startup();
    renderTimed(rig.h, {silence(256), silence(256)}, 2, 256, rate);
    const Signal in = whiteNoise(256, 4);
    // Recording is switched off and the output buffers below are on the stack, so that the harness
    // adds no allocations of its own under the guard.
    rig.h.engine.recording = false;
    ExpectNoAllocations guard("random delay");
    // 800 blocks are about 4.6 s, so the draws due at 2000 and 4000 ms fall inside, and the new
    // base delay at block 400 forces one more.
    for (int b = 0; b < 800; ++b) {
        const double* ins[] = {in.data(), in.data()};
        double out1[256], out2[256];
        double* outs[] = {out1, out2};
        rig.h.engine.dispatch(*rig.h.module, rig.h.engine.now + 5.8);
        rig.h.module->process(ins, 2, outs, 2, 256);
        rig.h.engine.now += 256000.0 / rate;
        if (b == 400) rig.del().setBaseDelay(12.0);
    }
}

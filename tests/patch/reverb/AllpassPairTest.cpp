// The chains' allpass pairs: delays and gains from the control signal and the store's settings,
// the source selector, clamps, line life cycle and data references, and "pre-A"'s monitor.

#include "patch/reverb/AllpassPair.h"

#include "patch/MessageTag.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::constant;
using plumora::test::isClean;
using plumora::test::ModuleHarness;
using plumora::test::Signal;
using plumora::test::Signals;

namespace {

// Plays test signals through the allpass pairs and compares the output with plain delays,
// closed-form allpass values or a second render. The rig wraps the module harness for any of the
// pair types and always feeds three inputs: two audio channels and the control signal. Settings
// are sent to the pair first and the audio is rendered afterwards, so the delay and gain under
// test are read back from the sound itself. Other tests inspect the delay lines' data references,
// what a new preparation does to them, and the monitor's tags and timed reports.
template <typename Pair = AllpassPairB>
struct PairRig : ModuleHarness<Pair> {
    explicit PairRig(double rate = 44100.0, SampleIndex block = 64) { this->install(rate, block); }
    Pair& pair() { return *this->module; }
    /** Both channels fed with `left` and `right`, the control inlet with `control`. */
    Signals play(const Signal& left, const Signal& right, const Signal& control, std::size_t block = 64) {
        return this->render({left, right, control}, 2, block);
    }
};

// The first `samples` outputs are zero, as from a line that starts empty. If the delay is at least
// as long as the signal, the result is all zeros.
Signal delayed(const Signal& x, std::size_t samples, double gain = 1.0) {
    Signal y(x.size(), 0.0);
    for (std::size_t n = samples; n < x.size(); ++n) y[n] = x[n - samples] * gain;
    return y;
}

} // namespace

TEST(AllpassPair, ZeroGainFactorMakesEachChannelAPlainDelayOfControlTimesFactor) {
    // (rate, delay factor ms, control, output gain, delay in samples)
    const struct {
        double rate, factorMs, control, outputGain;
        std::size_t delay;
    } cases[] = {
        {44100.0, 10.0, 1.0, 1.0, 441},  {48000.0, 10.0, 0.5, 1.0, 240}, {96000.0, 7.0, 1.0, 0.25, 672},
        {44100.0, 0.0, 1.0, 0.5, 1},     {48000.0, 0.0, 0.83, 1.0, 1},
        {48000.0, 1000.0, 1.6, 1.0, 44100},  // 76800 samples asked, the line's limit given
    };
    // The delay is control x factor x rate / 1000: 0.5 x 10 ms at 48000 Hz is 240 samples. A
    // product of zero still gives one sample, the shortest delay, and at the other end the line
    // stops at 44100.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.factorMs << " ms x " << c.control);
        PairRig rig(c.rate);
        // With a gain factor of 0 the direct and feedback paths vanish, leaving the delayed input
        // times the output gain. That is why the outputs can be compared exactly.
        rig.pair().receiveSettingsList(list{c.factorMs, 0.0, c.outputGain}, 0.0);
        // The extra 200 frames ensure that part of the noise has come back out, even at the
        // longest delay.
        const std::size_t frames = c.delay + 200;
        const Signal left = plumora::test::whiteNoise(frames, 1);
        const Signal right = plumora::test::whiteNoise(frames, 2);
        const Signals out = rig.play(left, right, constant(frames, c.control));
        EXPECT_EQ(out[0], delayed(left, c.delay, c.outputGain));
        EXPECT_EQ(out[1], delayed(right, c.delay, c.outputGain));
    }
}

TEST(AllpassPair, SourceSelectorPicksTheControl) {
    // Delay factor 10 ms at 1 kHz: control 1 gives 10 samples, control 0 one sample.
    const double inlet = 0.5;
    const struct {
        double selector;
        std::size_t delay;
    } cases[] = {{1.0, 5}, {1.99, 5}, {2.0, 10}, {2.5, 10}, {0.0, 1}, {3.0, 1}, {-1.0, 1},
                 {std::numeric_limits<double>::quiet_NaN(), 1}};
    // The selector's fraction is dropped: 1.99 acts as 1 and takes the inlet, so 0.5 x 10 ms is 5
    // samples; 2.5 acts as 2 and takes the constant control of 1, so 10 samples. Any other value
    // here, NaN included, gives a control of zero and so the one-sample minimum.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        PairRig rig(1000.0);
        // Only the delay factor is set. The gain factor and output gain keep their start values of
        // 0 and 1, so the pair is a pure delay whose length can be read off.
        rig.pair().receiveDelayFactor(10.0, 0.0);
        rig.pair().receiveSourceSelector(c.selector, 0.0);
        const Signal x = plumora::test::whiteNoise(64, 5);
        EXPECT_EQ(rig.play(x, x, constant(64, inlet))[0], delayed(x, c.delay));
    }
}

TEST(AllpassPair, GainFollowsTheControlAndIsClamped) {
    // Impulse at 1 kHz, delay factor 10 ms, control 1.6: the first sample is -g.
    const struct {
        double gainFactor, firstSample;
    } cases[] = {{0.5, -0.5}, {2.0, -0.99}, {-0.3, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gainFactor);
        PairRig rig(1000.0);
        // The gain is g = control x gain factor / 1.6, so a control of 1.6 makes g equal the
        // factor before it is clamped to 0 to 0.99. Dividing the delay factor by 1.6 in the same
        // way keeps the delay at 10 samples.
        rig.pair().receiveSettingsList(list{10.0 / 1.6, c.gainFactor}, 0.0);
        const Signal x = plumora::test::impulse(64);
        const Signals out = rig.play(x, x, constant(64, 1.6));
        EXPECT_DOUBLE_EQ(out[0][0], c.firstSample);
        // After one delay the impulse returns at full level plus g times the first output of -g,
        // which is 1 - g^2: 0.75 for g = 0.5, and 1 when a negative factor is clamped to 0.
        EXPECT_DOUBLE_EQ(out[0][10], 1.0 - c.firstSample * c.firstSample);
    }
}

TEST(AllpassPair, ImpulseResponseHasUnitEnergy) {
    for (const double gainFactor : {0.3, 0.7, 0.99}) {
        SCOPED_TRACE(gainFactor);
        PairRig rig(48000.0, 512);
        // The control is 1 here, so the factor 1.6 cancels the division by 1.6 in the gain.
        rig.pair().receiveSettingsList(list{0.25, gainFactor * 1.6}, 0.0);  // 12 samples, g = factor
        // An allpass keeps energy: g^2 from the first sample plus (1 - g^2)^2 x (1 + g^2 + g^4 +
        // ...) = 1 - g^2 from the echoes. The 2500 echoes are needed for g = 0.99, where the
        // energy left after them is about 0.99^5000, far below the tolerance.
        const std::size_t frames = 12 * 2500;
        const Signals out = rig.play(plumora::test::impulse(frames), plumora::test::impulse(frames),
                                     constant(frames, 1.0), 512);
        double energy = 0.0;
        for (const double v : out[1]) energy += v * v;
        EXPECT_NEAR(energy, 1.0, 1e-9);
    }
}

TEST(AllpassPair, SettingsListsSetTheValuesTheyHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Starting from [1, 0.1, 0.9]: (list, delay factor, gain factor, output gain)
    const struct {
        const char* what;
        list settings;
        double delay, gain, output;
    } cases[] = {
        {"delay only", list{5}, 5, 0.1, 0.9},
        {"delay and gain", list{5, 0.5}, 5, 0.5, 0.9},
        {"all three", list{5, 0.5, 0.8}, 5, 0.5, 0.8},
        {"extra ignored", list{5, 0.5, 0.8, 7}, 5, 0.5, 0.8},
        {"empty", list{}, 1, 0.1, 0.9},
        {"non-finite kept", list{nan, std::numeric_limits<double>::infinity(), nan}, 1, 0.1, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairRig rig;
        // Distinct starting values show which elements the second list left alone.
        rig.pair().receiveSettingsList(list{1, 0.1, 0.9}, 0.0);
        rig.pair().receiveSettingsList(c.settings, 0.0);
        // One list sets both channels, so each is checked.
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(rig.pair().settings(ch).delayFactorMs, c.delay);
            EXPECT_EQ(rig.pair().settings(ch).gainFactor, c.gain);
            EXPECT_EQ(rig.pair().settings(ch).outputGain, c.output);
        }
    }
    PairRig rig;
    rig.pair().receiveSourceSelectorList(list{2, 9}, 0.0);
    EXPECT_EQ(rig.pair().getSourceSelector(), 2.0);
    // Unlike an empty settings list, which keeps what was there, an empty selector list sets the
    // selector to 0.
    rig.pair().receiveSourceSelectorList(list{}, 0.0);
    EXPECT_EQ(rig.pair().getSourceSelector(), 0.0);
}

TEST(AllpassPair, StartValues) {
    PairRig rig;
    // Selector 1 means the control comes from the inlet. With delay and gain factors of 0 and
    // output gain 1, an unset pair passes its input on one sample late.
    EXPECT_EQ(rig.pair().getSourceSelector(), 1.0);
    EXPECT_EQ(rig.pair().getConstantControl(), 1.0);
    EXPECT_EQ(rig.pair().settings(1).delayFactorMs, 0.0);
    EXPECT_EQ(rig.pair().settings(1).gainFactor, 0.0);
    EXPECT_EQ(rig.pair().settings(1).outputGain, 1.0);
}

TEST(AllpassPair, DataReferencesAreTheFourLinesNumberedFrom2) {
    PairRig<AllpassPairA> a;
    PairRig<AllpassPairC> c;
    EXPECT_EQ(a.pair().getNumDataRefs(), 4);
    const char* namesA[] = {"allpass_tilde_01_feedForward_bufferobj", "allpass_tilde_01_feedBack_bufferobj",
                            "allpass_tilde_02_feedForward_bufferobj", "allpass_tilde_02_feedBack_bufferobj"};
    // Each section owns two consecutive lines, feed-forward then feedback, so index 5 is the
    // second section's feedback line. Indices 1 and 6, just outside the range, must give null.
    for (std::int64_t i = 0; i < 4; ++i) {
        ASSERT_NE(a.pair().getDataRef(2 + i), nullptr);
        EXPECT_STREQ(a.pair().getDataRef(2 + i)->getName(), namesA[i]);
        EXPECT_EQ(a.pair().getDataRef(2 + i)->getIndex(), 2 + i);
    }
    EXPECT_STREQ(c.pair().getDataRef(5)->getName(), "allpass_tilde_22_feedBack_bufferobj");
    EXPECT_EQ(a.pair().getDataRef(1), nullptr);
    EXPECT_EQ(a.pair().getDataRef(6), nullptr);
    // The line's 65536 frames are the first power of two that holds the longest delay of 44100
    // samples.
    EXPECT_EQ(a.pair().section(0).feedForward.frameCount(), 65536);
    EXPECT_EQ(a.pair().section(1).feedBack.getMaxDelay(), 44100);
    // Allocation, then the first preparation, announced each line once.
    EXPECT_EQ(a.engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3, 4, 5, 2, 3, 4, 5}));
}

TEST(AllpassPair, RateChangeEmptiesTheLinesAndSamePreparationKeepsThem) {
    PairRig rig;
    // 10 ms is 441 samples, longer than the 400 of noise, so after the first render all of the
    // noise is still waiting in the lines.
    rig.pair().receiveSettingsList(list{10.0, 0.0, 1.0}, 0.0);
    const Signal x = plumora::test::whiteNoise(400, 8);
    rig.play(x, x, constant(400, 1.0));

    rig.engine.dataRefUpdates.clear();
    rig.pair().prepareToProcess(44100.0, 64, false);
    EXPECT_TRUE(rig.engine.dataRefUpdates.empty());
    // Still holding the noise: the next block carries its delayed tail.
    Signals out = rig.play(constant(64, 0.0), constant(64, 0.0), constant(64, 1.0));
    // The noise reappears 441 - 400 = 41 samples into this block of 64, so the block is just long
    // enough to show it.
    EXPECT_NE(out[0], constant(64, 0.0));

    rig.pair().prepareToProcess(48000.0, 64, false);
    EXPECT_EQ(rig.engine.dataRefUpdates, (std::vector<std::int64_t>{2, 3, 4, 5}));
    // At 48000 Hz the delay is 480 samples, so 1000 silent frames are enough for anything left in
    // the lines to come out.
    out = rig.play(constant(1000, 0.0), constant(1000, 0.0), constant(1000, 1.0));
    EXPECT_EQ(out[0], constant(1000, 0.0));
    EXPECT_EQ(out[1], constant(1000, 0.0));
}

TEST(AllpassPair, BlockSplittingChangesNothing) {
    const std::size_t frames = 3000;
    const Signal left = plumora::test::whiteNoise(frames, 30);
    const Signal right = plumora::test::pinkNoise(frames, 31);
    Signal control(frames);
    // The control sweeps between 0.06 and 1.6, moving the delay between about 32 and 847 samples
    // and the gain between 0.0225 and 0.6. Fractional, changing delays make a state error at a
    // block edge show up.
    for (std::size_t n = 0; n < frames; ++n) control[n] = 0.06 + 1.54 * (0.5 + 0.5 * std::sin(0.003 * double(n)));
    PairRig whole(44100.0, 1024);
    whole.pair().receiveSettingsList(list{12.0, 0.6, 0.9}, 0.0);
    const Signals reference = whole.play(left, right, control, 1024);
    for (const std::size_t block : {1u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(block);
        // Every rig is prepared for 1024 frames, so only the render's block size differs. 7 and 64
        // do not divide 3000, which also covers a shorter last block.
        PairRig split(44100.0, 1024);
        split.pair().receiveSettingsList(list{12.0, 0.6, 0.9}, 0.0);
        EXPECT_EQ(split.play(left, right, control, block), reference);
    }
}

TEST(AllpassPair, NonFiniteInputAndControlLeaveCleanOutput) {
    PairRig rig;
    rig.pair().receiveSettingsList(list{5.0, 0.9, 1.0}, 0.0);
    // The delay is about 220 samples, so this length gives a bad value some 90 passes round the
    // feedback loop in which to show.
    const std::size_t frames = 20000;
    Signal x = plumora::test::impulse(frames);
    Signal control = constant(frames, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Even samples are minus infinity and odd ones NaN; the control gets a similar burst later, so
    // the two cases do not overlap at the inputs.
    for (std::size_t n = 50; n < 60; ++n) x[n] = n % 2 ? nan : -std::numeric_limits<double>::infinity();
    for (std::size_t n = 100; n < 120; ++n) control[n] = n % 2 ? nan : std::numeric_limits<double>::infinity();
    const Signals out = rig.play(x, x, control);
    EXPECT_TRUE(isClean(out[0]));
    EXPECT_TRUE(isClean(out[1]));
}

TEST(AllpassPair, ProcessAllocatesNothing) {
    PairRig rig(48000.0, 256);
    rig.pair().receiveSettingsList(list{17.0, 0.2, 1.0}, 0.0);
    rig.expectNoAllocations({plumora::test::whiteNoise(256, 3), plumora::test::whiteNoise(256, 4), constant(256, 0.83)},
                            2, 50, "allpass pair blocks");
}

TEST(AllpassPairMonitor, AnswersItsTagsAndMessages) {
    PairRig<AllpassPairA> a;
    PairRig<AllpassPairB> b;
    for (const char* name : {"assign", "mode", "setup", "sig", "monitor", "pre-A/number~_obj-21"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(a.pair().resolveTag(messageTag(name)), nullptr);
        EXPECT_STREQ(a.pair().resolveTag(messageTag(name)), name);
        // The same names mean nothing to the other pair type, which has no such monitor.
        EXPECT_EQ(b.pair().resolveTag(messageTag(name)), nullptr);
    }
    EXPECT_EQ(a.pair().resolveTag("valin"_tag), nullptr);

    const MessageTag monitor = "pre-A/number~_obj-21"_tag;
    AllpassPairA& pair = a.pair();
    EXPECT_TRUE(pair.monitor().copiesSignal());  // set by the object initialisation
    pair.processNumMessage("mode"_tag, monitor, 0.0, 1.0);
    EXPECT_FALSE(pair.monitor().copiesSignal());
    // Sent while copying is already off, this shows that mode 3 does not turn it on; only mode 2
    // does so here.
    pair.processNumMessage("mode"_tag, monitor, 0.0, 3.0);
    EXPECT_FALSE(pair.monitor().copiesSignal());
    pair.processNumMessage("mode"_tag, monitor, 0.0, 2.0);
    EXPECT_TRUE(pair.monitor().copiesSignal());
    pair.processNumMessage("sig"_tag, monitor, 0.0, 0.7);
    EXPECT_EQ(pair.monitor().getValue(), 0.7);
    // Only the list's first element is taken as the value.
    pair.processListMessage("sig"_tag, monitor, 0.0, list{0.4, 9});
    EXPECT_EQ(pair.monitor().getValue(), 0.4);
    // The tag names another pair's object, so the monitor's value must not move.
    pair.processNumMessage("sig"_tag, "pre-B/number~_obj-21"_tag, 0.0, 5.0);
    EXPECT_EQ(pair.monitor().getValue(), 0.4);
}

TEST(AllpassPairMonitor, ReportsAChangedControlAtMostEvery100Ms) {
    PairRig<AllpassPairA> rig(44100.0, 64);
    EXPECT_EQ(rig.pair().monitor().getIntervalSamples(), 4410);
    const Signal x(64, 0.0);
    // 4410 samples of countdown: the 69th block of 64 (4416 samples) is the first that reports.
    for (int b = 0; b < 68; ++b) rig.play(x, x, constant(64, 0.83));
    // 68 blocks are 4352 samples, 58 short of the interval, so nothing may be queued yet.
    EXPECT_TRUE(rig.engine.scheduledClocks(&rig.pair()).empty());
    // A nonzero engine time shows that the report is stamped relative to it: 25 ms plus the length
    // of one block, about 26.45 ms.
    rig.engine.now = 25.0;
    rig.play(x, x, constant(64, 0.83));
    const auto reports = [&rig] {
        std::vector<plumora::test::RecordingEngine::Pending> clocks;
        // The queue can hold other kinds of event, so only clock events are counted as reports.
        for (const auto& event : rig.engine.queue) {
            if (event.kind == plumora::test::RecordingEngine::Kind::Clock) clocks.push_back(event);
        }
        return clocks;
    };
    // This must stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(reports().size(), 1u);
    const auto report = reports().front();
    EXPECT_EQ(report.target, &rig.pair());
    EXPECT_EQ(report.id, AllpassPairA::monitorReportClock);
    EXPECT_TRUE(report.hasValue);
    EXPECT_EQ(report.value, 0.83);
    EXPECT_DOUBLE_EQ(report.time, 25.0 + 64 * 1000.0 / 44100.0);
    // The same value is not reported again, however long it stays.
    for (int b = 0; b < 200; ++b) rig.play(x, x, constant(64, 0.83));
    EXPECT_EQ(reports().size(), 1u);
    // A new value, long after the interval ran out, goes out with the next block.
    rig.play(x, x, constant(64, 0.9));
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports().back().value, 0.9);
    // Its arrival only moves the pair's time.
    rig.engine.dispatch(rig.pair(), 1e9);
    // Both reports are delivered by now. The second was stamped from the same 25 ms as the first,
    // so the pair's time ends at the first report's time.
    EXPECT_EQ(rig.pair().getPatcherTime(), report.time);
}

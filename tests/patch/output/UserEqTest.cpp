// The user EQ "p_obj-71": start-up Q messages, the "USER-EQ" list applied from its last element,
// the three filters' combined response against the cookbook, and its messages.

#include "patch/MessageTag.h"
#include "patch/output/UserEq.h"
#include "tests/patch/output/EqReference.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

// Drives the user EQ with settings lists and messages and checks what comes out, either as biquad
// coefficients compared exactly with a direct design or as rendered audio. The rig installs the
// module, runs its startup and delivers the queued Q messages, so tests built on it begin with Q
// at 0.7 but no filter designed yet. Tests about the startup queue or the message boxes use a bare
// harness instead, because they need the state before those messages arrive.
struct UserEqRig {
    ModuleHarness<UserEq> h;
    explicit UserEqRig(double rate = 44100.0) {
        h.install(rate, 256);
        h.module->startup();
        // Startup only schedules these messages. Without this dispatch Q would still be 1.0, and
        // no comparison with design(), which uses 0.7, would hold.
        h.engine.dispatchAll(*h.module);  // the three Q messages
    }
    void send(const list& settings) { h.module->receiveSettings(settings, 0.0); }
    const dsp::BiquadCoefficients& coefficients(UserEq::Stage stage, std::size_t ch = 0) {
        return h.module->biquad(ch, stage).coefficients();
    }
};

// The gain is linear, not in decibels: -3 dB is passed as 10^(-3/20), about 0.708. The result is
// dereferenced directly, so the arguments must be ones the designer accepts.
dsp::BiquadCoefficients design(dsp::FilterType type, double hz, double gain, double rate = 44100.0) {
    return *dsp::designFilter(type, hz, gain, 0.7, rate);
}

} // namespace

TEST(UserEq, IsSilentUntilTheFirstList) {
    UserEqRig rig;
    // Setting Q computes no coefficients, so the biquads still hold their default ones and noise
    // comes out as exact zeros.
    const Signals out = rig.h.render({whiteNoise(300, 1), whiteNoise(300, 2)}, 2, 128);
    EXPECT_EQ(out[0], silence(300));
    EXPECT_EQ(out[1], silence(300));
}

TEST(UserEq, StartupSetsEveryQToPointSevenInTheScheduledOrder) {
    ModuleHarness<UserEq> h;
    h.install();
    h.module->startup();
    const std::vector<ClockId> clocks = h.engine.scheduledClocks(h.module.get());
    ASSERT_EQ(clocks.size(), 3u);
    EXPECT_EQ(clocks[0], static_cast<ClockId>(messageTag("OUT/p_obj-71/loadmess_obj-9")));   // high cut
    EXPECT_EQ(clocks[1], static_cast<ClockId>(messageTag("OUT/p_obj-71/loadmess_obj-22")));  // low cut
    EXPECT_EQ(clocks[2], static_cast<ClockId>(messageTag("OUT/p_obj-71/loadmess_obj-21")));  // mid
    // Read before the dispatch, this shows that startup itself leaves Q at its initial 1.0 and
    // that the change to 0.7 comes from the queued message.
    EXPECT_EQ(h.module->filter(UserEq::Mid).q(), 1.0);
    h.engine.dispatchAll(*h.module);
    for (const UserEq::Stage stage : {UserEq::LowCut, UserEq::HighCut, UserEq::Mid}) {
        EXPECT_EQ(h.module->filter(stage).q(), 0.7);
        EXPECT_EQ(h.module->biquad(0, stage).coefficients(), dsp::BiquadCoefficients{});  // nothing computed
    }
}

TEST(UserEq, TheDefaultListGivesTheCookbookResponseOnBothChannels) {
    UserEqRig rig;
    // The elements are low cut Hz, high cut Hz, mid Hz and mid gain in dB. A mid gain of 0 dB
    // becomes the linear gain 1 that the peaking design expects.
    rig.send(list{20, 20000, 2550, 0});
    EXPECT_EQ(rig.coefficients(UserEq::LowCut), design(dsp::FilterType::highpass, 20, 1));
    EXPECT_EQ(rig.coefficients(UserEq::HighCut, 1), design(dsp::FilterType::lowpass, 20000, 1));
    EXPECT_EQ(rig.coefficients(UserEq::Mid, 1), design(dsp::FilterType::peaking, 2550, 1));
    rig.send(list{80, 9000, 1200, -6});
    // -6 dB converts as 10^(-6/20) = 0.501187..., so the filter stores the linear value.
    EXPECT_DOUBLE_EQ(rig.h.module->filter(UserEq::Mid).gain(), 0.50118723362727224);
    // The second channel's impulse is negated. That changes its samples but not its magnitude
    // response, so both channels are held to the same expected curve.
    const Signals out = rig.h.render({impulse(32768), impulse(32768, 0, -1.0)}, 2, 256);
    for (const double f : {30.0, 80.0, 400.0, 1200.0, 4000.0, 9000.0, 16000.0}) {
        SCOPED_TRACE(f);
        // The filters run in series, so their linear magnitudes multiply and their decibel values
        // add.
        const double expected = cookbookMagnitudeDb(CookbookShape::highpass, 80, 0, 0.7, 44100, f)
                                + cookbookMagnitudeDb(CookbookShape::lowpass, 9000, 0, 0.7, 44100, f)
                                + cookbookMagnitudeDb(CookbookShape::peaking, 1200, -6, 0.7, 44100, f);
        EXPECT_NEAR(measuredMagnitudeDb(out[0], 44100, f), expected, 1e-6);
        EXPECT_NEAR(measuredMagnitudeDb(out[1], 44100, f), expected, 1e-6);
    }
}

TEST(UserEq, AShortListChangesOnlyTheFiltersItReaches) {
    UserEqRig rig;
    rig.send(list{20, 20000, 2550, -3});
    // One element reaches the low cut alone; the high cut must keep the 20000 Hz of the list
    // before.
    rig.send(list{1000});
    EXPECT_EQ(rig.coefficients(UserEq::LowCut), design(dsp::FilterType::highpass, 1000, 1));
    EXPECT_EQ(rig.coefficients(UserEq::HighCut), design(dsp::FilterType::lowpass, 20000, 1));
    rig.send(list{500, 8000});
    EXPECT_EQ(rig.coefficients(UserEq::HighCut), design(dsp::FilterType::lowpass, 8000, 1));
    EXPECT_EQ(rig.coefficients(UserEq::LowCut), design(dsp::FilterType::highpass, 500, 1));
    rig.send(list{500, 8000, 3000});  // the mid gain stays at -3 dB
    // 10^(-3/20) = 10^-0.15, the gain from the first list, which the later three-element list did
    // not reach.
    EXPECT_EQ(rig.coefficients(UserEq::Mid), design(dsp::FilterType::peaking, 3000, std::pow(10.0, -0.15)));
    EXPECT_EQ(rig.h.module->displayList(), (list{500, 8000, 3000}));
    // An empty list still replaces what the display shows, but it reaches no filter, so the
    // coefficients stay.
    rig.send(list{});
    EXPECT_EQ(rig.h.module->displayList(), list{});
    EXPECT_EQ(rig.coefficients(UserEq::Mid), design(dsp::FilterType::peaking, 3000, std::pow(10.0, -0.15)));
}

TEST(UserEq, AHighCutAboveNyquistIsDesignedAtNyquist) {
    // Nyquist is 16000 Hz at this rate, below the 20000 Hz the list asks for.
    UserEqRig rig(32000.0);
    rig.send(list{20, 20000, 2550, 0});
    EXPECT_EQ(rig.coefficients(UserEq::HighCut), *dsp::designFilter(dsp::FilterType::lowpass, 16000, 1, 0.7, 32000.0));
}

TEST(UserEq, ANonFiniteValueKeepsThatFiltersCoefficients) {
    UserEqRig rig;
    rig.send(list{20, 20000, 2550, 0});
    const double nan = std::nan("");
    // The low cut and both mid values are NaN while the high cut is valid, so one list mixes
    // elements to reject with one to apply.
    rig.send(list{nan, 20000, nan, nan});
    EXPECT_EQ(rig.coefficients(UserEq::LowCut), design(dsp::FilterType::highpass, 20, 1));
    EXPECT_EQ(rig.coefficients(UserEq::Mid), design(dsp::FilterType::peaking, 2550, 1));
    const Signals out = rig.h.render({whiteNoise(256, 3), whiteNoise(256, 4)}, 2, 256);
    EXPECT_TRUE(isClean(out[0]));
}

TEST(UserEq, AfterAListOfNonFiniteValuesTheNextListSoundsAsIfItNeverCame) {
    // The same noise through the same lists, once with an all-NaN list between them: from the
    // next valid list on, the two outputs are the same sample for sample.
    const double nan = std::nan("");
    const Signal x = whiteNoise(4096, 7);
    Signals outputs[2];
    for (const bool withNan : {false, true}) {
        // A fresh rig for each pass keeps filter memory from leaking between them. The first two
        // renders only build up that memory; the third is what gets compared.
        UserEqRig rig;
        rig.send(list{20, 20000, 2550, 0});
        rig.h.render({x, x}, 2, 256);
        if (withNan) rig.send(list{nan, nan, nan, nan});
        rig.h.render({x, x}, 2, 256);
        rig.send(list{400, 6000, 900, 12});
        outputs[withNan] = rig.h.render({x, x}, 2, 256);
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    double peak = 0.0;
    for (double v : outputs[1][0]) peak = std::max(peak, std::abs(v));
    // +12 dB is a factor of about 3.98, so 8 leaves room for filter overshoot while still catching
    // a runaway filter.
    EXPECT_LT(peak, 8.0);  // +12 dB at most on noise within [-1, 1]
}

TEST(UserEq, ARateChangeRedesignsForTheNewRate) {
    UserEqRig rig;
    rig.send(list{20, 20000, 2550, 0});
    // No list follows the rate change and nothing is forced, so the new coefficients must come
    // from the settings the module kept.
    rig.h.module->prepareToProcess(96000.0, 256, false);
    EXPECT_EQ(rig.coefficients(UserEq::HighCut, 1), design(dsp::FilterType::lowpass, 20000, 1, 96000.0));
    EXPECT_EQ(rig.coefficients(UserEq::LowCut), design(dsp::FilterType::highpass, 20, 1, 96000.0));
}

TEST(UserEq, MessagesReachTheDisplayBoxAndTheStartupBoxes) {
    ModuleHarness<UserEq> h;
    h.install();
    // Startup is not run here, so every Q is still 1.0 and the later bang can be seen to change
    // the mid filter alone.
    h.module->processNumMessage("listin"_tag, "OUT/p_obj-71/message_obj-10"_tag, 0.0, 2.0);
    EXPECT_EQ(h.module->displayList(), list{2.0});
    h.module->processListMessage("listin"_tag, "OUT/p_obj-71/message_obj-10"_tag, 0.0, list{1, 2, 3});
    EXPECT_EQ(h.module->displayList(), (list{1, 2, 3}));
    // The same box ignores a list that arrives under a tag other than its inlet's.
    h.module->processListMessage("listout"_tag, "OUT/p_obj-71/message_obj-10"_tag, 0.0, list{9});
    EXPECT_EQ(h.module->displayList(), (list{1, 2, 3}));
    h.module->processBangMessage("startupbang"_tag, "OUT/p_obj-71/loadmess_obj-21"_tag, 0.0);
    EXPECT_EQ(h.module->filter(UserEq::Mid).q(), 0.7);
    EXPECT_EQ(h.module->filter(UserEq::LowCut).q(), 1.0);
    EXPECT_STREQ(h.module->resolveTag("OUT/p_obj-71/loadmess_obj-22"_tag), "OUT/p_obj-71/loadmess_obj-22");
    EXPECT_STREQ(h.module->resolveTag("startupbang"_tag), "startupbang");
    EXPECT_EQ(h.module->resolveTag("valin"_tag), nullptr);
}

TEST(UserEq, ListsAndBlocksAllocateNothing) {
    UserEqRig rig;
    const list a{20, 20000, 2550, 0}, b{100, 5000, 800, 6};
    {
        // The lists are built before the guard starts, so only the handling of them is measured,
        // not their construction.
        ExpectNoAllocations guard("user EQ lists");
        rig.send(a);
        rig.send(b);
    }
    const Signal in = whiteNoise(256, 5);
    rig.h.expectNoAllocations({in, in}, 2, 4, "user EQ blocks");
}

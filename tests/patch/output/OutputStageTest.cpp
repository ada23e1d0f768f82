// The output stage "OUT": start values, the order of its stages and gains against the same
// modules run one after another, its entry points, messages, presets and real-time safety.

#include "patch/MessageTag.h"
#include "patch/output/OutputStage.h"
#include "patch/reverbpatch.h"
#include "runtime/PatcherState.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

// Builds an output stage in a test harness and compares its signal with reference modules run one
// after another on the same input, then checks how messages, bad values, rate changes and presets
// act on its state. OutRig does the set-up: its constructor runs the start-up clocks, and
// configure() sends the settings, since the style and volume gains start at 0 and would leave
// silence. The constants here feed both the rig and the references, so that the two sides get the
// same numbers. The last test builds the entire patch instead, to see what its start-up leaves
// behind.
constexpr double rate = 48000.0;
constexpr SampleIndex maxBlock = 128;
const list limiterStartup{0, 0, 5, 0, 5, 1500, 1, 2};
// Children muted, direct and wet factors 1: the contour stage passes its input exactly.
const list contourThrough{1, 1, 1000, 0.105925, 9, 0.15, 1000, 1};
const list eqLists[] = {list{1, 2, 2, 5, 150, 2, 1, 5, 130, 3, 1}, list{2, 2, 1, 4, 500, -5, 1, 4, 600, -4, 2},
                        list{3, 2, 2, 6, 7500, 4, 1, 6, 7500, -2, 1}};
const list userEqSettings{40, 15000, 2000, 4};
const list makeupStartup{3.758374};

// The order in the constructor matters: install() gives the module its rate before startup(), and
// dispatchAll() then delivers the clocks that startup() scheduled, so each test begins after the
// start-up messages have run.
struct OutRig {
    ModuleHarness<OutputStage> h;
    OutRig() {
        h.install(rate, maxBlock);
        h.module->startup();
        h.engine.dispatchAll(*h.module);
    }
    OutputStage& out() { return *h.module; }
    /** Everything the settings store and the top level send at start-up, with some settings. */
    void configure(double styleGain, double volumeGain, const list& limiter = limiterStartup) {
        out().receiveLimiterSettings(limiter, 0.0);
        out().receiveMakeupGainList(makeupStartup, 0.0);
        out().setStyleGain(styleGain, 0.0);
        out().setVolumeGain(volumeGain, 0.0);
        out().receiveStyleFilterValue(10.0, 0.0);
        out().receiveUserEq(userEqSettings, 0.0);
        out().receiveContourList(contourThrough);
        for (const list& l : eqLists) {
            out().p_30_target_EQ_list_set(l);
            out().p_30_target_EQ_list_set(l);
        }
    }
};

} // namespace

TEST(OutputStage, StartsWithItsStartValuesAndIsSilentUntilTheGainsArrive) {
    OutRig rig;
    EXPECT_EQ(rig.out().makeupGain(), 3.0);
    EXPECT_EQ(rig.out().styleGain(), 0.0);
    EXPECT_EQ(rig.out().volumeGain(), 0.0);
    EXPECT_EQ(rig.out().styleGainDisplay(), list{1.6788});
    EXPECT_EQ(rig.out().userEq(), (list{20, 20000, 2550, 0}));
    // The start-up message of "p_obj-74" has designed the Style filter from [-3, 0, -3, -6].
    EXPECT_NE(rig.out().styleFilter(0).coefficients(), dsp::BiquadCoefficients{});
    EXPECT_EQ(rig.out().styleFilter(1).coefficients(), rig.out().styleFilter(0).coefficients());

    rig.out().receiveUserEq(userEqSettings, 0.0);
    rig.out().receiveContourList(contourThrough);
    // Both gains are still 0, so the expected output is exact zeros and not merely something
    // small, although noise is running through filters with real coefficients.
    const Signals out = rig.h.render({whiteNoise(500, 1), whiteNoise(500, 2)}, 2, maxBlock);
    EXPECT_EQ(out[0], silence(500));
    EXPECT_EQ(out[1], silence(500));
}

TEST(OutputStage, RunsItsStagesAndGainsInOrder) {
    for (const list& limiter : {limiterStartup, list{0, 0, 5, 0, 5, 1500, 1, 1}}) {
        SCOPED_TRACE(limiter[7]);
        OutRig rig;
        rig.configure(1.2, std::pow(10.0, 0.9), limiter);
        const Signal left = whiteNoise(1000, 3, 0.3), right = pinkNoise(1000, 4);
        const Signals out = rig.h.render({left, right}, 2, maxBlock);

        // The same stages one after another, set alike.
        dsp::Biquad styleLeft, styleRight;
        // The coefficients are read back from the stage under test, so this test covers the
        // filtering and its place in the chain, not the design itself.
        styleLeft.setCoefficients(rig.out().styleFilter(0).coefficients());
        styleRight.setCoefficients(rig.out().styleFilter(1).coefficients());
        Signal a(1000), b(1000);
        styleLeft.process(left.data(), a.data(), 1000);
        styleRight.process(right.data(), b.data(), 1000);
        // The reference has no contour stage because contourThrough makes that stage pass its
        // input exactly.
        ModuleHarness<EqChain> eq;
        eq.install(rate, maxBlock);
        for (const list& l : eqLists) {
            eq.module->receiveBandList(l, 0.0);
            eq.module->receiveBandList(l, 0.0);
        }
        Signals shaped = eq.render({a, b}, 2, maxBlock);
        ModuleHarness<UserEq> user;
        // UserEq needs its own start-up here, with the clocks delivered before the settings, as in
        // OutRig; in the other order a start-up message could replace the settings.
        user.install(rate, maxBlock);
        user.module->startup();
        user.engine.dispatchAll(*user.module);
        user.module->receiveSettings(userEqSettings, 0.0);
        shaped = user.render(shaped, 2, maxBlock);
        for (Signal& s : shaped) {
            // Makeup, style and volume gain are three separate multiplications in this order. The
            // comparison below is exact, and a single multiplication by the combined factor could
            // round differently in the last bit.
            for (double& v : s) v *= 3.758374;
            for (double& v : s) v *= 1.2;
            for (double& v : s) v *= std::pow(10.0, 0.9);
        }
        ModuleHarness<LimiterStage> lim;
        lim.install(rate, maxBlock);
        lim.module->receiveSettings(limiter, 0.0);
        const Signals expected = lim.render(shaped, 2, maxBlock);

        EXPECT_EQ(out, expected);
    }
}

TEST(OutputStage, GainInputsTakeTheirValuesOrKeepThePreviousOnes) {
    OutRig rig;
    rig.out().setVolumeGain(7.943282347242816, 0.0);
    rig.out().setStyleGain(0.5, 0.0);
    EXPECT_EQ(rig.out().styleGainDisplay(), list{0.5});
    // Non-finite gains are ignored: the volume stays at 10^0.9 = 7.943..., and the style gain
    // keeps 0.5 in both its value and its display list.
    rig.out().setVolumeGain(std::nan(""), 0.0);
    rig.out().setStyleGain(std::numeric_limits<double>::infinity(), 0.0);
    EXPECT_EQ(rig.out().volumeGain(), 7.943282347242816);
    EXPECT_EQ(rig.out().styleGain(), 0.5);
    EXPECT_EQ(rig.out().styleGainDisplay(), list{0.5});
    rig.out().receiveMakeupGainList(list{3.758374, 9}, 0.0);
    EXPECT_EQ(rig.out().makeupGain(), 3.758374);
    // An empty list is not ignored as a NaN gain is: it sets the makeup gain to 0. Of a longer
    // list the first entry counts, so {3.758374, 9} gave 3.758374.
    rig.out().receiveMakeupGainList(list{}, 0.0);
    EXPECT_EQ(rig.out().makeupGain(), 0.0);
}

TEST(OutputStage, AListinToTheStyleGainBoxChangesOnlyItsList) {
    OutRig rig;
    rig.out().setStyleGain(0.8, 0.0);
    // setStyleGain() writes the gain and the display list together, while listin replaces the list
    // alone; a single number arrives as a list of one entry. The gain itself therefore stays at
    // 0.8.
    rig.out().processNumMessage("listin"_tag, "OUT/message_obj-87"_tag, 0.0, 2.0);
    EXPECT_EQ(rig.out().styleGainDisplay(), list{2.0});
    EXPECT_EQ(rig.out().styleGain(), 0.8);
    rig.out().processListMessage("listin"_tag, "OUT/message_obj-87"_tag, 0.0, list{3, 4});
    EXPECT_EQ(rig.out().styleGainDisplay(), (list{3, 4}));
    EXPECT_STREQ(rig.out().resolveTag("OUT/message_obj-87"_tag), "OUT/message_obj-87");
    EXPECT_STREQ(rig.out().resolveTag("listout"_tag), "listout");
    EXPECT_STREQ(rig.out().resolveTag("OUT/p_obj-71/loadmess_obj-9"_tag), "OUT/p_obj-71/loadmess_obj-9");
    EXPECT_STREQ(rig.out().resolveTag("OUT/p_obj-74/p_obj-29/loadbang_obj-3"_tag), "OUT/p_obj-74/p_obj-29/loadbang_obj-3");
}

TEST(OutputStage, MissingChannelsReadSilenceAndWriteNowhere) {
    OutRig rig;
    rig.configure(1.0, 1.0, list{0, 0, 5, 0, 5, 1500, 1, 1});
    const Signal left = whiteNoise(256, 5, 0.2);
    // One input for a stage of two channels must give the same samples as explicit silence on the
    // second. The comparison needs a fresh rig because the filters keep state.
    const Signals one = rig.h.render({left}, 2, maxBlock);
    OutRig reference;
    reference.configure(1.0, 1.0, list{0, 0, 5, 0, 5, 1500, 1, 1});
    EXPECT_EQ(one, reference.h.render({left, silence(256)}, 2, maxBlock));

    // No outputs: every stage still runs.
    const SampleIndex before = rig.out().limiterStage().getSampleCount();
    rig.h.render({left, left}, 0, maxBlock);
    EXPECT_EQ(rig.out().limiterStage().getSampleCount(), before + 256);
    EXPECT_EQ(rig.out().userEqualiser().getSampleCount(), before + 256);
}

TEST(OutputStage, AnEmptyBlockChangesNoState) {
    OutRig rig;
    rig.configure(1.0, 1.0);
    rig.h.render({whiteNoise(200, 6), whiteNoise(200, 7)}, 2, maxBlock);
    const dsp::Biquad::State style = rig.out().styleFilter(0).getState();
    const SampleIndex count = rig.out().getSampleCount();
    // The input pointers are null and the length is 0, so nothing may read through them; the
    // filter memory and the sample count must both stay as the last real block left them.
    rig.h.block({nullptr, nullptr}, 2, 0);
    EXPECT_EQ(rig.out().styleFilter(0).getState(), style);
    EXPECT_EQ(rig.out().getSampleCount(), count);
}

TEST(OutputStage, ARateChangeRestartsTheStyleFilterWithCoefficientsForTheNewRate) {
    OutRig rig;
    rig.configure(1.0, 1.0);
    rig.h.render({whiteNoise(200, 8), whiteNoise(200, 9)}, 2, maxBlock);
    const dsp::BiquadCoefficients at48k = rig.out().styleFilter(0).coefficients();
    rig.out().prepareToProcess(96000.0, maxBlock, false);
    EXPECT_EQ(rig.out().styleFilter(0).getState(), dsp::Biquad::State{});
    EXPECT_NE(rig.out().styleFilter(0).coefficients(), at48k);
    EXPECT_EQ(rig.out().styleFilter(1).coefficients(), rig.out().styleFilter(0).coefficients());
    // The upper tangent belongs to 1000 Hz, so at the new rate it is tan(pi x 1000 / 96000) =
    // tan(pi / 96).
    EXPECT_DOUBLE_EQ(rig.out().styleFilterControl().filterDesigner().tangentUpper(), std::tan(3.141592653589793 / 96.0));
}

TEST(OutputStage, PresetsHoldOneSubStatePerChildInMemberOrder) {
    OutRig rig;
    PatcherState preset;
    rig.out().getPreset(preset);
    const PatcherStateInterface& children = preset.getSubState("__sps");
    for (const char* name : {"LIM", "EQ", "p_obj-71", "EXT", "p_obj-74"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(children.containsValue(name));
    }
    EXPECT_TRUE(children.getSubState("p_obj-74").getSubState("__sps").containsValue("p_obj-6"));
    EXPECT_TRUE(children.getSubState("EXT").getSubState("__sps").containsValue("Blur~"));
    rig.out().setPreset(0.0, preset);  // applies nothing, breaks nothing
    EXPECT_EQ(rig.out().makeupGain(), 3.0);
}

TEST(OutputStage, HandlersAndBlocksAllocateNothing) {
    OutRig rig;
    rig.configure(1.0, 1.0);
    {
        // The first configure() ran outside the guard, and the inner braces end the guard before
        // whiteNoise() allocates its buffer. The changed gains make the handlers take new values.
        ExpectNoAllocations guard("OUT entry points");
        rig.configure(0.9, 0.7);
        rig.out().p_32_target_Contouru45Bypass_number_set(0.0);
        rig.out().receiveContourNumber(1.0, 0.0);
        rig.out().processNumMessage("listin"_tag, "OUT/message_obj-87"_tag, 0.0, 2.0);
    }
    const Signal in = whiteNoise(maxBlock, 10);
    rig.h.expectNoAllocations({in, in}, 2, 6, "OUT blocks");
}

TEST(OutputStage, InThePatchStartupLeavesTheStyleFilterDesignedAndTheUserEqAtQPointSeven) {
    // Declared before the patch, which is given a pointer to it, so that the engine is destroyed
    // last.
    RecordingEngine engine;
    auto patch = std::make_unique<reverbpatch>();
    patch->setEngineAndPatcher(&engine, nullptr);
    patch->initialize();
    patch->prepareToProcess(rate, 64, false);
    engine.dispatchAll(*patch);
    OutputStage& out = patch->outputStage;
    ModuleHarness<StyleFilterDesigner> designer;
    designer.install(rate, 64);
    struct Keep final : StyleFilterDesigner::Target {
        dsp::BiquadCoefficients last{};
        void setStyleFilterCoefficients(const dsp::BiquadCoefficients& c, MillisecondTime) override { last = c; }
    } keep;
    designer.module->setTarget(&keep);
    // The settings store's Style chain designs last: Style 0 gives the value 27.5, which the
    // control offsets by 24.4, on top of the control's own start-up value 75.
    const double x = 27.5 + 24.4;
    // With x = 51.9 the list is 9 - 2.9583 - 12 = -5.9583, then 6.228, -3 and 0.228.
    const std::array<double, 4> levels = out.styleFilterControl().listBuilder().levels();
    EXPECT_NEAR(levels[0], 0.12 * 75.0 - 0.057 * x - 12.0, 1e-9);
    EXPECT_NEAR(levels[1], 0.12 * x, 1e-9);
    EXPECT_EQ(levels[2], -3.0);
    EXPECT_NEAR(levels[3], 0.12 * x - 6.0, 1e-9);
    // A separate designer at the same rate, given the patch's own list, must yield the patch's
    // coefficients exactly.
    designer.module->unjoin_01_input_set(levels);
    EXPECT_EQ(out.styleFilter(0).coefficients(), keep.last);
    for (const UserEq::Stage stage : {UserEq::LowCut, UserEq::HighCut, UserEq::Mid}) {
        EXPECT_EQ(out.userEqualiser().filter(stage).q(), 0.7);
    }
    // The start-up sends of the top level retuned the user EQ after every Q was set.
    EXPECT_EQ(out.userEqualiser().biquad(0, UserEq::HighCut).coefficients(),
              *dsp::designFilter(dsp::FilterType::lowpass, 20000, 1, 0.7, rate));
}

// The Style filter control "p_obj-74": the level list it builds from the Style filter value and
// the two-shelf design its designer "p_obj-29" sends to the output stage's first stage.

#include "patch/MessageTag.h"
#include "patch/output/StyleFilterControl.h"
#include "tests/patch/dsp/FilterResponse.h"
#include "tests/patch/reverb/ModuleHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using namespace plumora::test;

namespace {

// Feeds style values and level lists to the filter control and its designer, and captures the
// coefficients they send to their target. The control turns a style value into a list of four
// levels, and the designer turns that list into one biquad, which this recorder appends in order
// of arrival. ControlRig runs the two together, with or without start-up; DesignerRig runs a
// designer alone and serves as the reference. Designs are checked by their numbers, by their
// response in decibels and by how many were sent.
struct RecordingTarget final : StyleFilterDesigner::Target {
    std::vector<dsp::BiquadCoefficients> designs;
    void setStyleFilterCoefficients(const dsp::BiquadCoefficients& c, MillisecondTime) override { designs.push_back(c); }
};

// The target is connected before install(), so a design sent during set-up would be recorded too.
// The module is given a pointer to this member, so a rig must not be copied or moved.
struct ControlRig {
    ModuleHarness<StyleFilterControl> h;
    RecordingTarget target;
    explicit ControlRig(double rate = 44100.0, bool runStartup = true) {
        h.module->setTarget(&target);
        h.install(rate, 64);
        if (runStartup) {
            h.module->startup();
            h.engine.dispatchAll(*h.module);
        }
    }
    const std::array<double, 4>& levels() const { return h.module->listBuilder().levels(); }
};

struct DesignerRig {
    ModuleHarness<StyleFilterDesigner> h;
    RecordingTarget target;
    explicit DesignerRig(double rate) {
        h.module->setTarget(&target);
        h.install(rate, 64);
    }
    // Expects a non-empty list that leads to finite coefficients: other lists send no design, and
    // back() would then find an empty vector or return the previous design.
    dsp::BiquadCoefficients design(std::array<double, 4> levels) {
        h.module->unjoin_01_input_set(levels);
        return target.designs.back();
    }
};

void expectCoefficients(const dsp::BiquadCoefficients& c, double a0, double a1, double a2, double b1, double b2) {
    EXPECT_NEAR(c.a0, a0, 1e-9);
    EXPECT_NEAR(c.a1, a1, 1e-9);
    EXPECT_NEAR(c.a2, a2, 1e-9);
    EXPECT_NEAR(c.b1, b1, 1e-9);
    EXPECT_NEAR(c.b2, b2, 1e-9);
}

} // namespace

TEST(StyleFilterControl, StartupDesignsFromTheStartupLevelsOnce) {
    ControlRig rig;
    // These are the tangents for 1000 Hz and 250 Hz: tan(pi x 1000 / 44100) and tan(pi x 250 /
    // 44100).
    EXPECT_DOUBLE_EQ(rig.h.module->filterDesigner().tangentUpper(), 0.0713586808669493);
    EXPECT_DOUBLE_EQ(rig.h.module->filterDesigner().tangentLower(), 0.01781136532538922);
    // The designer's start-up bang finds an empty list and designs nothing; the start-up value
    // then designs from [-3, 0, -3, -6].
    ASSERT_EQ(rig.target.designs.size(), 1u);
    EXPECT_EQ(rig.levels(), (std::array<double, 4>{-3, 0, -3, -6}));
    expectCoefficients(rig.target.designs[0], 0.3653157493, -0.6583650554, 0.2954175214, -1.857189507, 0.8605347001);
    const std::vector<ClockId> order{static_cast<ClockId>(messageTag("OUT/p_obj-74/p_obj-29/loadbang_obj-3")),
                                     static_cast<ClockId>(messageTag("OUT/p_obj-74/loadmess_obj-17"))};
    // Started but not dispatched, so its clocks are still queued and can be looked up. Each of the
    // two clock ids is the tag of its start-up box.
    ControlRig fresh(44100.0, false);
    fresh.h.module->startup();
    EXPECT_EQ(fresh.h.engine.scheduledClocks(&fresh.h.module->filterDesigner()).front(), order[0]);
    EXPECT_EQ(fresh.h.engine.scheduledClocks(fresh.h.module.get()).front(), order[1]);
}

TEST(StyleFilterControl, StyleValuesMapToLevelLists) {
    // With x = s + 24.4 the levels are 9 - 0.057 |x| - 12, 0.12 x, -3 and 0.12 x - 6. For s = -40
    // the scaled value is -30 and x = -5.6, which gives 9 - 0.3192 - 12 = -3.3192, then -0.672, -3
    // and -6.672.
    const struct {
        double s;
        std::array<double, 4> levels;
    } cases[] = {
        {27.5, {-5.9583, 6.228, -3, 0.228}},
        {0.0, {-4.3908, 2.928, -3, -3.072}},
        {-40.0, {-3.3192, -0.672, -3, -6.672}},  // inside [-100, 0]: scaled by 0.75 first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        ControlRig rig;
        rig.target.designs.clear();
        rig.h.module->receiveStyleFilterValue(c.s);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(rig.levels()[k], c.levels[k], 1e-12) << k;
        // Three designs, the last one from the complete list.
        ASSERT_EQ(rig.target.designs.size(), 3u);
        DesignerRig reference(44100.0);
        EXPECT_EQ(rig.target.designs.back(), reference.design(rig.levels()));
    }
}

TEST(StyleFilterControl, AStyleValueBeforeTheStartupValueUsesNoLevelOffset) {
    ControlRig rig(44100.0, false);
    rig.h.module->receiveStyleFilterValue(27.5);
    // The style term is -2.9583. The first level is -14.9583 without the offset and -5.9583 once
    // the start-up value has added 0.12 x 75 = 9, the same as when start-up comes first.
    const double styleTerm = -0.057 * 51.9;
    EXPECT_NEAR(rig.levels()[0], styleTerm - 12.0, 1e-12);
    rig.h.module->loadmess_06_message_bang();
    EXPECT_NEAR(rig.levels()[0], (9.0 + styleTerm) - 12.0, 1e-12);
    EXPECT_EQ(rig.h.module->listBuilder().levelOffset(), 0.12 * 75.0);
}

TEST(StyleFilterDesigner, FlatLevelsPassTheSignalUnchanged) {
    DesignerRig rig(48000.0);
    const dsp::BiquadCoefficients c = rig.design({0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(c.a0, 1.0);
    // Numerator and denominator are equal and cancel, but the poles stay in place, so b1 and b2
    // are not 0.
    EXPECT_DOUBLE_EQ(c.a1, c.b1);
    EXPECT_DOUBLE_EQ(c.a2, c.b2);
    EXPECT_NEAR(c.b1, -1.844775552, 1e-9);
    EXPECT_NEAR(c.b2, 0.8487370219, 1e-9);
}

TEST(StyleFilterDesigner, TheShelvesReachTheirLevelsAtDcAndNyquistAtEveryRate) {
    const std::array<std::array<double, 4>, 3> lists{{{-3, 0, -3, -6}, {-5.9583, 6.228, -3, 0.228}, {2, -4, 1, 5}}};
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const auto& levels : lists) {
            SCOPED_TRACE(testing::Message() << rate << " " << levels[1]);
            DesignerRig rig(rate);
            const dsp::BiquadCoefficients c = rig.design(levels);
            // The first level applies to the whole range, the second is added at 0 Hz and the
            // fourth at Nyquist: {-3, 0, -3, -6} gives -3 dB and -9 dB.
            EXPECT_NEAR(magnitudeDb(c, 0.0, rate), levels[0] + levels[1], 1e-9);
            EXPECT_NEAR(magnitudeDb(c, rate / 2.0, rate), levels[0] + levels[3], 1e-9);
            // Between the shelves the level leans towards the mid level.
            const double between = magnitudeDb(c, 500.0, rate);
            EXPECT_GT(between, std::min({levels[1], levels[2], levels[3]}) + levels[0] - 1e-9);
            EXPECT_LT(between, std::max({levels[1], levels[2], levels[3]}) + levels[0] + 1e-9);
        }
    }
}

TEST(StyleFilterDesigner, ARateChangeRedesignsTheStoredListWithNewTangents) {
    DesignerRig rig(44100.0);
    rig.design({-3, 0, -3, -6});
    rig.h.module->prepareToProcess(44100.0, 128, false);  // a new block size alone designs nothing
    EXPECT_EQ(rig.target.designs.size(), 1u);
    rig.h.module->prepareToProcess(96000.0, 128, false);
    ASSERT_EQ(rig.target.designs.size(), 2u);
    DesignerRig reference(96000.0);
    EXPECT_EQ(rig.target.designs.back(), reference.design({-3, 0, -3, -6}));
    EXPECT_DOUBLE_EQ(rig.h.module->tangentUpper(), std::tan(3.141592653589793 * (1000.0 / 96000.0)));
}

TEST(StyleFilterDesigner, AShortListReusesWhatTheLastDesignDerived) {
    DesignerRig rig(44100.0);
    const dsp::BiquadCoefficients full = rig.design({-3, 0, -3, -6});
    rig.h.module->unjoin_01_input_set(std::array<double, 1>{-3});
    EXPECT_EQ(rig.target.designs.back(), full);
    rig.h.module->unjoin_01_input_set(std::array<double, 1>{3});
    // A list of one entry replaces just the overall level. From -3 to 3 is 6 dB, a factor of
    // 10^(6/20) = 10^0.3, about 2, on the numerator; the denominator is untouched.
    EXPECT_NEAR(rig.target.designs.back().a0, full.a0 * std::pow(10.0, 0.3), 1e-12);
    EXPECT_EQ(rig.target.designs.back().b1, full.b1);
}

TEST(StyleFilterDesigner, NothingIsSentForAnEmptyOrNonFiniteList) {
    DesignerRig rig(44100.0);
    rig.h.module->loadbang();
    rig.h.module->unjoin_01_input_set(std::span<const double>{});
    EXPECT_TRUE(rig.target.designs.empty());
    rig.h.module->unjoin_01_input_set(std::array<double, 4>{std::nan(""), 0, 0, 0});
    // All four levels are finite here, but 10^(1e308 / 20) overflows to infinity, so a check of
    // the input alone would not hold this design back.
    rig.h.module->unjoin_01_input_set(std::array<double, 4>{0, 0, 0, 1e308});
    EXPECT_TRUE(rig.target.designs.empty());
}

TEST(StyleFilterControl, StartupBangsReachTheirBoxesAndTagsResolve) {
    ControlRig rig(44100.0, false);
    rig.h.module->processBangMessage("startupbang"_tag, "OUT/p_obj-74/p_obj-29/loadbang_obj-3"_tag, 0.0);
    EXPECT_TRUE(rig.target.designs.empty());
    rig.h.module->processBangMessage("startupbang"_tag, "OUT/p_obj-74/loadmess_obj-17"_tag, 0.0);
    EXPECT_EQ(rig.target.designs.size(), 1u);
    EXPECT_STREQ(rig.h.module->resolveTag("OUT/p_obj-74/loadmess_obj-17"_tag), "OUT/p_obj-74/loadmess_obj-17");
    EXPECT_STREQ(rig.h.module->resolveTag("OUT/p_obj-74/p_obj-29/loadbang_obj-3"_tag),
                 "OUT/p_obj-74/p_obj-29/loadbang_obj-3");
    EXPECT_EQ(rig.h.module->resolveTag("listin"_tag), nullptr);
}

TEST(StyleFilterControl, StyleValuesAllocateNothing) {
    ControlRig rig;
    // Each value causes three designs, so nine are added under the guard; without the reserve the
    // vector's growth would be counted against the module.
    rig.target.designs.reserve(64);  // the recording target's own room
    ExpectNoAllocations guard("style values");
    for (const double s : {-50.0, 0.0, 50.0}) rig.h.module->receiveStyleFilterValue(s);
}

// The cross-feed diffusers: settings lists and their split into mute and network parts, the mute
// switch, the dry pass, the message display and toggle, tags and presets.

#include "patch/reverb/CrossFeedDiffuser.h"

#include "patch/MessageTag.h"
#include "runtime/PatcherState.h"
#include "tests/patch/reverb/ModuleHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::constant;
using plumora::test::ModuleHarness;
using plumora::test::Signal;
using plumora::test::Signals;

namespace {

// Drives the cross-feed diffusers with settings lists, mute numbers and tagged messages, then
// reads back the mute flag, toggle, display, network controls and audio. DiffuserRig installs its
// module on construction, so a test can send settings and play at once. The audio tests expect
// either the dry signal or the dry signal plus what a bare NetworkRig gives for the same input.
// That comparison needs equal controls on both sides: the diffuser's list without its leading mute
// number.
template <typename Diffuser>
struct DiffuserRig : ModuleHarness<Diffuser> {
    explicit DiffuserRig(double rate = 48000.0, SampleIndex block = 64) { this->install(rate, block); }
    Diffuser& diffuser() { return *this->module; }
    const CrossFeedNetwork& network() { return this->module->getNetwork(); }
    Signals play(const Signal& left, const Signal& right, std::size_t block = 64) {
        return this->render({left, right}, 2, block);
    }
};

// The bare network uses chain A's lines even where a test compares it with diffuser B or C, so
// those tests also rely on the chains' networks sounding alike under equal controls.
struct NetworkRig : ModuleHarness<CrossFeedNetwork> {
    explicit NetworkRig(double rate = 48000.0) : ModuleHarness<CrossFeedNetwork>(crossfeed::chainA.networkLines) {
        install(rate, 64);
    }
};

} // namespace

TEST(CrossFeedDiffuser, StartsMutedWithItsInitialDisplay) {
    DiffuserRig<CrossFeedDiffuserA> a;
    DiffuserRig<CrossFeedDiffuserB> b;
    DiffuserRig<CrossFeedDiffuserC> c;
    EXPECT_TRUE(a.diffuser().isMuted());
    EXPECT_EQ(a.diffuser().getToggle(), 0.0);
    EXPECT_EQ(a.diffuser().messageDisplay(), (list{1500, 0.354813, 0.75}));
    EXPECT_EQ(b.diffuser().messageDisplay(), (list{1500, 0.281838, 0.75}));
    EXPECT_EQ(c.diffuser().messageDisplay(), (list{0, 1500, 0.446684, 0.75}));
    // Index 3 is the fourth line, whose name carries a 5 because the names skip 4.
    EXPECT_STREQ(c.network().line(3).getDataRef().getName(), "gen_09_delay_5_bufferobj");
    EXPECT_STREQ(b.network().line(0).getDataRef().getName(), "gen_06_delay_1_bufferobj");
    // The diffuser reports no data references of its own, although its network has named lines.
    EXPECT_EQ(a.diffuser().getNumDataRefs(), 0);
}

TEST(CrossFeedDiffuser, SettingsListsSplitIntoMuteAndNetworkParts) {
    // Every case starts from [0, 1000, 0.25, 2] and muted by "D-Crosstalk_debug".
    const struct {
        const char* what;
        list settings;
        bool muted;
        double cutoff, gain, loop;
        // The displays differ by variant: A shows the list without its mute number, C shows the
        // whole list. Both keep surplus values, so 77 appears in the display although no control
        // takes it.
        list displayA, displayC;
    } cases[] = {
        {"stored row", list{0, 1500, 0.354813, 0.75}, false, 1500, 0.354813, 0.75, list{1500, 0.354813, 0.75},
         list{0, 1500, 0.354813, 0.75}},
        {"muted, values kept for later", list{1, 3000, 0.5, 2}, true, 3000, 0.5, 2, list{3000, 0.5, 2},
         list{1, 3000, 0.5, 2}},
        {"cutoff only", list{0, 2000}, false, 2000, 0.25, 2, list{2000}, list{0, 2000}},
        {"mute only", list{0}, false, 1000, 0.25, 2, list{}, list{0}},
        {"empty", list{}, false, 1000, 0.25, 2, list{}, list{}},
        {"extra ignored", list{0, 900, 0.1, 3, 77}, false, 900, 0.1, 3, list{900, 0.1, 3, 77},
         list{0, 900, 0.1, 3, 77}},
    };
    // A short list changes only the controls it reaches: {0, 2000} sets the cutoff and leaves gain
    // 0.25 and loop time 2. The empty list still clears the mute flag, as if its mute part were 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiffuserRig<CrossFeedDiffuserA> a;
        DiffuserRig<CrossFeedDiffuserC> cc;
        // The list type is spelled out because the two pointers have different derived types, from
        // which a bare braced list could not be deduced.
        for (CrossFeedDiffuser* d : std::initializer_list<CrossFeedDiffuser*>{&a.diffuser(), &cc.diffuser()}) {
            d->receiveSettings(list{0, 1000, 0.25, 2}, 0.0);
            // This must follow the first settings list, whose leading 0 would clear the flag
            // again. It also sets the toggle to 1, which the last check expects to survive the
            // settings under test.
            d->setMuted(1.0, 0.0);
            d->receiveSettings(c.settings, 0.0);
            EXPECT_EQ(d->isMuted(), c.muted);
            EXPECT_EQ(d->getNetwork().getCutoffHz(), c.cutoff);
            EXPECT_EQ(d->getNetwork().getGain(), c.gain);
            EXPECT_EQ(d->getNetwork().getLoopTimeMs(), c.loop);
            // The switch's toggle only follows "D-Crosstalk_debug".
            EXPECT_EQ(d->getToggle(), 1.0);
        }
        EXPECT_EQ(a.diffuser().messageDisplay(), c.displayA);
        EXPECT_EQ(cc.diffuser().messageDisplay(), c.displayC);
    }
}

TEST(CrossFeedDiffuser, ASingleNumberIsTheMutePartAlone) {
    DiffuserRig<CrossFeedDiffuserB> b;
    DiffuserRig<CrossFeedDiffuserC> c;
    for (CrossFeedDiffuser* d : std::initializer_list<CrossFeedDiffuser*>{&b.diffuser(), &c.diffuser()}) {
        d->receiveSettings(list{0, 1500, 0.3, 0.75}, 0.0);
        // A bare number acts like a list of one: the network part is empty, so the cutoff stays at
        // 1500, B's display becomes empty and C's shows just the 1.
        d->receiveSettings(1.0, 0.0);
        EXPECT_TRUE(d->isMuted());
        EXPECT_EQ(d->getNetwork().getCutoffHz(), 1500.0);
    }
    EXPECT_EQ(b.diffuser().messageDisplay(), list{});
    EXPECT_EQ(c.diffuser().messageDisplay(), list{1});
}

TEST(CrossFeedDiffuser, TheMuteFlagFollowsWhicheverArrivedLast) {
    DiffuserRig<CrossFeedDiffuserA> rig;
    rig.diffuser().setMuted(1.0, 0.0);
    EXPECT_TRUE(rig.diffuser().isMuted());
    EXPECT_EQ(rig.diffuser().getToggle(), 1.0);
    rig.diffuser().receiveSettings(list{0, 1500, 0.354813, 0.75}, 0.0);  // a Sphere change
    EXPECT_FALSE(rig.diffuser().isMuted());
    rig.diffuser().setMuted(1.0, 0.0);
    EXPECT_TRUE(rig.diffuser().isMuted());
    rig.diffuser().setMuted(0.0, 0.0);
    EXPECT_FALSE(rig.diffuser().isMuted());
    EXPECT_EQ(rig.diffuser().getToggle(), 0.0);
}

TEST(CrossFeedDiffuser, PassesTheChainUnchangedWhenMutedOrAtZeroGain) {
    const Signal left = plumora::test::whiteNoise(512, 1);
    const Signal right = plumora::test::whiteNoise(512, 2);
    DiffuserRig<CrossFeedDiffuserA> muted;
    // The gain is 0.5 here, so only the mute can explain an unchanged signal. The second rig is
    // the reverse case: its leading 0 opens the mute and the zero gain alone must silence the
    // network.
    muted.diffuser().receiveSettings(list{1, 1500, 0.5, 0.75}, 0.0);
    Signals out = muted.play(left, right);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);

    DiffuserRig<CrossFeedDiffuserA> silent;
    silent.diffuser().receiveSettings(list{0, 1500, 0.0, 0.75}, 0.0);
    out = silent.play(left, right);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(CrossFeedDiffuser, AddsTheNetworkOutputToEachChannel) {
    const Signal left = plumora::test::whiteNoise(1000, 3);
    const Signal right = plumora::test::pinkNoise(1000, 4);
    DiffuserRig<CrossFeedDiffuserB> rig;
    rig.diffuser().receiveSettings(list{0, 3000, 0.446684, 0.75}, 0.0);
    // Blocks of 50 here against 64 for the reference, so exact equality also requires that block
    // size has no effect on the sound.
    const Signals out = rig.play(left, right, 50);

    NetworkRig network;
    const double controls[] = {3000, 0.446684, 0.75};
    network.module->setControls(controls);
    const Signals crossed = network.render({left, right}, 2, 64);
    for (std::size_t n = 0; n < left.size(); ++n) {
        ASSERT_EQ(out[0][n], left[n] + crossed[0][n]) << n;
        ASSERT_EQ(out[1][n], right[n] + crossed[1][n]) << n;
    }
}

// While muted, the network neither takes input nor advances. The reference therefore skips samples
// 192 to 447 altogether. With a 3 ms loop, 144 samples at 48 kHz, the first resumed sample must
// hear input 48 from before the mute, not input 304 from within it.
TEST(CrossFeedDiffuser, AMutedNetworkResumesWhereItStopped) {
    const Signal x = plumora::test::whiteNoise(640, 12);
    const auto part = [&x](std::size_t from, std::size_t length) {
        return Signal(x.begin() + from, x.begin() + from + length);
    };
    DiffuserRig<CrossFeedDiffuserC> rig;
    rig.diffuser().receiveSettings(list{0, 2000, 0.5, 3}, 0.0);
    rig.play(part(0, 192), part(0, 192));
    rig.diffuser().setMuted(1.0, 0.0);
    rig.play(part(192, 256), part(192, 256));
    rig.diffuser().setMuted(0.0, 0.0);
    const Signals resumed = rig.play(part(448, 192), part(448, 192));

    // The same network without the muted stretch.
    NetworkRig network;
    const double controls[] = {2000, 0.5, 3};
    network.module->setControls(controls);
    network.render({part(0, 192), part(0, 192)}, 2, 64);
    const Signals expected = network.render({part(448, 192), part(448, 192)}, 2, 64);
    for (std::size_t n = 0; n < 192; ++n) ASSERT_EQ(resumed[0][n], x[448 + n] + expected[0][n]) << n;
}

TEST(CrossFeedDiffuser, ToggleAndDisplayFollowTheirMessages) {
    DiffuserRig<CrossFeedDiffuserA> rig;
    CrossFeedDiffuser& d = rig.diffuser();
    d.processNumMessage("valin"_tag, "p_obj-73/toggle_obj-2"_tag, 0.0, 1.0);
    EXPECT_EQ(d.getToggle(), 1.0);
    EXPECT_TRUE(d.isMuted());  // still the start value: the toggle controls nothing
    d.setMuted(0.0, 0.0);
    // setMuted(0) has just returned the toggle to 0, so reading 1 afterwards shows that 0.5 was
    // taken as on. The mute flag stays clear, since this message moves only the toggle.
    d.processNumMessage("valin"_tag, "p_obj-73/toggle_obj-2"_tag, 0.0, 0.5);
    EXPECT_EQ(d.getToggle(), 1.0);
    EXPECT_FALSE(d.isMuted());
    d.processNumMessage("listin"_tag, "p_obj-73/message_obj-3"_tag, 0.0, 7.0);
    EXPECT_EQ(d.messageDisplay(), list{7});
    d.processListMessage("listin"_tag, "p_obj-73/message_obj-3"_tag, 0.0, list{1, 2, 3});
    EXPECT_EQ(d.messageDisplay(), (list{1, 2, 3}));
    // Another diffuser's objects and other selectors change nothing.
    d.processListMessage("listin"_tag, "p_obj-65/message_obj-3"_tag, 0.0, list{9});
    // A known selector sent to the wrong object is ignored: the message box answers to "listin",
    // not to "valin".
    d.processNumMessage("valin"_tag, "p_obj-73/message_obj-3"_tag, 0.0, 0.0);
    EXPECT_EQ(d.messageDisplay(), (list{1, 2, 3}));
    EXPECT_EQ(d.getToggle(), 1.0);
}

TEST(CrossFeedDiffuser, ResolvesItsSelectorsAndObjectNames) {
    DiffuserRig<CrossFeedDiffuserB> rig;
    for (const char* name :
         {"valin", "valout", "listin", "listout", "p_obj-65/toggle_obj-2", "p_obj-65/message_obj-3"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(rig.diffuser().resolveTag(messageTag(name)), nullptr);
        EXPECT_STREQ(rig.diffuser().resolveTag(messageTag(name)), name);
    }
    // Names of another diffuser and selectors this one does not use resolve to null, even though
    // diffuser A would know the first of them.
    EXPECT_EQ(rig.diffuser().resolveTag("p_obj-73/toggle_obj-2"_tag), nullptr);
    EXPECT_EQ(rig.diffuser().resolveTag("sig"_tag), nullptr);
}

TEST(CrossFeedDiffuser, PresetIsAnEmptyNetworkEntry) {
    DiffuserRig<CrossFeedDiffuserA> rig;
    rig.diffuser().receiveSettings(list{0, 1500, 0.354813, 0.75}, 0.0);
    PatcherState preset;
    rig.diffuser().getPreset(preset);
    ASSERT_NE(preset.find("__sps"), nullptr);
    const PatcherState& children = preset.getSubState("__sps");
    ASSERT_NE(children.find("p_obj-9"), nullptr);
    EXPECT_TRUE(children.getSubState("p_obj-9").isEmpty());
    std::size_t entries = 0;
    for (auto it = children.begin(); it != children.end(); ++it) ++entries;
    EXPECT_EQ(entries, 1u);

    // The preset carries no settings, so applying it must leave the cutoff and the mute flag as
    // the earlier list set them.
    rig.diffuser().setPreset(0.0, preset);
    EXPECT_EQ(rig.network().getCutoffHz(), 1500.0);
    EXPECT_FALSE(rig.diffuser().isMuted());
}

TEST(CrossFeedDiffuser, SettingsAndBlocksAllocateNothing) {
    DiffuserRig<CrossFeedDiffuserC> rig(48000.0, 128);
    const list row{0, 1500, 0.446684, 0.75};
    const Signal x = plumora::test::whiteNoise(128, 3);
    // This opens the mute before the blocks are measured. Otherwise they might take only the dry
    // pass and the network would go unchecked.
    rig.diffuser().receiveSettings(row, 0.0);
    rig.expectNoAllocations({x, x}, 2, 20, "cross-feed diffuser blocks");
    plumora::test::ExpectNoAllocations guard("cross-feed settings");
    // Each round shrinks C's display from four values to one, and the next grows it again, so the
    // regrowth must also manage without allocating.
    for (int k = 0; k < 20; ++k) {
        rig.diffuser().receiveSettings(row, 0.0);
        rig.diffuser().receiveSettings(1.0, 0.0);
        rig.diffuser().setMuted(0.0, 0.0);
    }
}

// The network adds the chain to its crossed signal itself: every sample must be the chain plus
// what the network alone gives, bit for bit, in blocks of any size, on the chain's own buffers or
// apart, with the lowpass running or held (cutoff 0).
TEST(CrossFeedDiffuser, TheChainPlusTheNetworkBitForBitInAnyBlocksInPlaceOrApart) {
    const std::size_t frames = 1500;
    Signal left = plumora::test::whiteNoise(frames, 21);
    const Signal right = plumora::test::pinkNoise(frames, 22);
    // Adding +0.0 to -0.0 gives +0.0, so at a held lowpass this sample can reveal a shortcut that
    // copies the chain instead of adding a zero crossing.
    left[700] = -0.0;
    for (const double cutoff : {2500.0, 0.0}) {
        NetworkRig network;
        const double controls[] = {cutoff, 0.354813, 2.5};
        network.module->setControls(controls);
        const Signals crossed = network.render({left, right}, 2, 64);
        // The 2.5 ms loop is 120 samples at 48 kHz, so blocks of 129 and 512 are longer than the
        // loop delay and the smaller ones fit within it.
        for (const std::size_t block : {1u, 7u, 50u, 129u, 512u}) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << ", blocks of " << block
                                                << (inPlace ? ", in place" : ", apart"));
                DiffuserRig<CrossFeedDiffuserA> rig(48000.0, static_cast<SampleIndex>(block));
                rig.diffuser().receiveSettings(list{0, cutoff, 0.354813, 2.5}, 0.0);
                // In-place runs overwrite their inputs, so each run works on copies and the
                // expected sums below still read the untouched chain.
                Signal l = left, r = right;
                Signal outL(frames), outR(frames);
                for (std::size_t at = 0; at < frames; at += block) {
                    // The last block may be short: blocks of 512 end with 476 frames, blocks of 7
                    // with 2.
                    const std::size_t n = std::min(block, frames - at);
                    const double* ins[] = {l.data() + at, r.data() + at};
                    // In place, each output pointer equals its input pointer, so the diffuser must
                    // read a chain sample before it stores the sum over it.
                    double* outs[] = {inPlace ? l.data() + at : outL.data() + at, inPlace ? r.data() + at : outR.data() + at};
                    rig.module->process(ins, 2, outs, 2, n);
                }
                const Signal& gotL = inPlace ? l : outL;
                const Signal& gotR = inPlace ? r : outR;
                for (std::size_t n = 0; n < frames; ++n) {
                    const double expectedL = left[n] + crossed[0][n];
                    const double expectedR = right[n] + crossed[1][n];
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(gotL[n]), std::bit_cast<std::uint64_t>(expectedL)) << n;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(gotR[n]), std::bit_cast<std::uint64_t>(expectedR)) << n;
                }
            }
        }
    }
}

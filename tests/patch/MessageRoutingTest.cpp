// Messages to the top level: number boxes with their formats and clamps, the bypass toggle and
// its time box, the inport "version", the start-up re-sends, and the hand-on of every message
// to every member. Messages never change a parameter, a report or the preset.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "runtime/PatcherState.h"
#include "runtime/PresetJson.h"
#include "tests/patch/StartedPatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;

namespace {

// Drives a started patch with number, list and bang messages and reads back what they left behind:
// box values and formats, what the voices hold, ramp times and targets, or the preset written as
// JSON. The helpers turn an object's name into a tag and call the patch directly, so effects can
// be checked right after the call; only bypassRamp has to process blocks first. A rig keeps its
// state between messages, so within a test the order of sends matters, and cases that must not
// influence each other build a rig of their own.
struct MessageRig : plumora::test::StartedPatch {
    void num(MessageTag tag, const char* object, double v, MillisecondTime time = 0.0) {
        patch->processNumMessage(tag, messageTag(object), time, v);
    }
    void lst(MessageTag tag, const char* object, const list& payload, MillisecondTime time = 0.0) {
        patch->processListMessage(tag, messageTag(object), time, payload);
    }
    void bang(MessageTag tag, const char* object, MillisecondTime time = 0.0) {
        patch->processBangMessage(tag, messageTag(object), time);
    }
    const NumberBoxes& boxes() const { return patch->numberBoxes(); }
    /** The bypass ramp's frames over the next blocks. */
    std::vector<double> bypassRamp(int blocks) {
        // Blocks are rendered without inputs or outputs, as only the internal ramp signal is
        // wanted. Each block's 64 frames are copied before the next process call, so frame n of
        // the result is frame n % 64 of block n / 64.
        std::vector<double> frames;
        for (int b = 0; b < blocks; ++b) {
            patch->process(nullptr, 0, nullptr, 0, 64);
            const double* ramp = patch->blockSignal(reverbpatch::BypassRamp);
            frames.insert(frames.end(), ramp, ramp + 64);
        }
        return frames;
    }
    /** Everything a message may not change: the parameters, as a preset writes them. */
    std::string presetJson() {
        // Comparing the whole text catches a change in any stored value, without a list of
        // parameters to keep up to date here.
        PatcherState tree;
        patch->getPreset(tree);
        return convertPresetToJSONObj(tree).dump();
    }
};

} // namespace

TEST(MessageRouting, FormatSetsTheBoxFormatOnly) {
    struct Case {
        double format;
        int expected;
    };
    // Formats end up in 0 to 6 with the fraction cut off: 3.9 gives 3, -2 gives 0, 7 gives 6. The
    // huge and infinite entries need the clamp to come before the conversion to int, since
    // converting a double that does not fit is undefined in C++.
    const Case cases[] = {{7, 6}, {6, 6}, {-2, 0}, {3.9, 3}, {0.5, 0}, {1e30, 6},
                          {std::numeric_limits<double>::infinity(), 6}, {-std::numeric_limits<double>::infinity(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A new rig for each case, so a format set by an earlier one cannot make a later one pass.
        MessageRig rig;
        const double before = rig.boxes().value(NumberBox::Azimuth);
        rig.num("format"_tag, "number_obj-6", c.format);
        EXPECT_EQ(rig.boxes().format(NumberBox::Azimuth), c.expected);
        EXPECT_EQ(rig.boxes().value(NumberBox::Azimuth), before);
    }
    MessageRig rig;
    rig.num("format"_tag, "number_obj-6", std::nan(""));
    EXPECT_EQ(rig.boxes().format(NumberBox::Azimuth), 6);
    // Format 3 makes the box cut values to whole numbers: 12.7 is stored as 12, and the voice
    // receives the cut value too, not the 12.7 that was sent.
    rig.num("format"_tag, "number_obj-6", 3.0);
    rig.num("valin"_tag, "number_obj-6", 12.7);
    EXPECT_EQ(rig.boxes().value(NumberBox::Azimuth), 12.0);
    EXPECT_EQ(rig.patch->voices[0].lastAzimuthInput(), 12.0);
}

TEST(MessageRouting, DirectionBoxesClampWhatTheyPass) {
    struct Case {
        const char* box;
        double in, out;
        NumberBox which;
    };
    // Azimuth is held to -180 and 180, width to 0 and 200, elevation to -90 at its lower end. The
    // 33.25 row shows that a value in range keeps its fraction.
    const Case cases[] = {
        {"number_obj-6", 250, 180, NumberBox::Azimuth},   {"number_obj-6", -190.5, -180, NumberBox::Azimuth},
        {"number_obj-5", -95, -90, NumberBox::Elevation}, {"number_obj-5", 33.25, 33.25, NumberBox::Elevation},
        {"number_obj-230", 300, 200, NumberBox::Width},   {"number_obj-230", -1, 0, NumberBox::Width},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box << " " << c.in);
        MessageRig rig;
        rig.num("valin"_tag, c.box, c.in);
        EXPECT_EQ(rig.boxes().value(c.which), c.out);
    }
    MessageRig rig;
    rig.num("valin"_tag, "number_obj-6", 250);
    rig.num("valin"_tag, "number_obj-5", -95);
    rig.num("valin"_tag, "number_obj-230", 300);
    // The clamp has to act before the value is passed on: a voice that got the raw message would
    // hold 250, -95 or 300 here.
    for (const VirtualSourceVoice& voice : rig.patch->voices) {
        EXPECT_EQ(voice.lastAzimuthInput(), 180.0);
        EXPECT_EQ(voice.lastElevationInput(), -90.0);
        EXPECT_EQ(voice.width(), 200.0);
    }
}

TEST(MessageRouting, SphereBoxesPassOnlyWhileTheSwitchSelectsThem) {
    MessageRig rig;
    rig.patch->setParameterValue(parameters::DSphere, 1.0, 0.0);  // the switch at 2: Sphere_Vode
    ASSERT_EQ(rig.patch->sphereSourceSwitch(), 2.0);
    // Read after the parameter has moved the switch, so the comparison below shows the effect of
    // the message alone.
    const double key = rig.boxes().value(NumberBox::SphereKey);
    // The box that is not selected still stores its own value, 3, but does not hand it on to the
    // key box.
    rig.num("valin"_tag, "number_obj-264", 3);
    EXPECT_EQ(rig.boxes().value(NumberBox::SphereStd), 3.0);
    EXPECT_EQ(rig.boxes().value(NumberBox::SphereKey), key);
    rig.num("valin"_tag, "number_obj-85", 2.9);  // an integer box
    EXPECT_EQ(rig.boxes().value(NumberBox::SphereKey), 2.0);

    rig.patch->setParameterValue(parameters::DSphere, 0.0, 0.0);  // the switch at 1: Sphere_Std
    const double stdKey = rig.boxes().value(NumberBox::SphereKey);
    // One more than the present key, so the message would show if it got through while the switch
    // stands at 1.
    rig.num("valin"_tag, "number_obj-85", stdKey + 1.0);
    EXPECT_EQ(rig.boxes().value(NumberBox::SphereKey), stdKey);
    rig.num("valin"_tag, "number_obj-264", 0);
    EXPECT_EQ(rig.boxes().value(NumberBox::SphereKey), 0.0);
}

TEST(MessageRouting, TheToggleRampsOverTheTimeInItsBox) {
    MessageRig rig;
    // The time must be in its box before the toggle is sent, because the toggle takes the ramp
    // time from there.
    rig.num("listin"_tag, "message_obj-211", 5.0);
    EXPECT_EQ(rig.patch->bypassTimeBox(), (list{5.0}));
    rig.num("valin"_tag, "toggle_obj-212", 1.0);
    EXPECT_EQ(rig.patch->ramp(7).rampTimeMs, 5.0);
    // 5 ms at 44.1 kHz is 220.5 frames, rounded up: the first frame holds the start, frame 221
    // is exactly the target.
    const std::vector<double> ramp = rig.bypassRamp(4);
    EXPECT_EQ(ramp[0], 0.0);
    EXPECT_GT(ramp[1], 0.0);
    EXPECT_LT(ramp[220], 1.0);
    EXPECT_EQ(ramp[221], 1.0);
    EXPECT_EQ(ramp.back(), 1.0);

    // Any value but 0 switches on; a value that is not a number is ignored.
    for (const double v : {0.2, -3.0, 0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(v);
        // 0.5 sets the target to 1 before each value under test. An ignored NaN or infinity
        // therefore leaves 1, even right after the 0.0 case, while 0.0 itself must bring the
        // target down to 0.
        rig.num("valin"_tag, "toggle_obj-212", 0.5);  // a known target first
        rig.num("valin"_tag, "toggle_obj-212", v);
        const double expected = std::isfinite(v) ? (v != 0.0 ? 1.0 : 0.0) : 1.0;
        EXPECT_EQ(rig.patch->ramp(7).lastSegments(), (list{expected}));
    }
    // The toggle moves the ramp but not the Bypass parameter, so the two can differ: the parameter
    // still reads 0 and the engine is told nothing.
    EXPECT_TRUE(rig.engine.notifications.empty());
    EXPECT_EQ(rig.patch->getParameterValue(parameters::Bypass), 0.0);
}

TEST(MessageRouting, TheMessageBoxesTakeNumbersAndLists) {
    MessageRig rig;
    EXPECT_EQ(rig.patch->spareMessageBox(), (list{2.0}));
    // A number replaces the whole content with a one-element list, a list replaces it as it is,
    // and a bang leaves it alone.
    rig.num("listin"_tag, "message_obj-89", 4.0);
    EXPECT_EQ(rig.patch->spareMessageBox(), (list{4.0}));
    rig.lst("listin"_tag, "message_obj-89", list{1.0, 2.0, 3.0});
    EXPECT_EQ(rig.patch->spareMessageBox(), (list{1.0, 2.0, 3.0}));
    rig.bang("listin"_tag, "message_obj-89");
    EXPECT_EQ(rig.patch->spareMessageBox(), (list{1.0, 2.0, 3.0}));

    // A bang hands the box's first element to the bypass ramp as its time.
    rig.lst("listin"_tag, "message_obj-211", list{12.0, 99.0});
    rig.bang("listin"_tag, "message_obj-211");
    EXPECT_EQ(rig.patch->ramp(7).rampTimeMs, 12.0);
    // An empty box leaves the ramp's time as it is, at the bang and at the toggle.
    rig.lst("listin"_tag, "message_obj-211", list{});
    rig.bang("listin"_tag, "message_obj-211");
    rig.num("valin"_tag, "toggle_obj-212", 1.0);
    EXPECT_EQ(rig.patch->ramp(7).rampTimeMs, 12.0);

    // A time that is not a number never reaches the box.
    rig.num("listin"_tag, "message_obj-211", std::nan(""));
    // One infinite element is enough for the list to be turned away. The box was emptied above, so
    // anything let through would show.
    rig.lst("listin"_tag, "message_obj-211", list{std::numeric_limits<double>::infinity()});
    EXPECT_TRUE(rig.patch->bypassTimeBox().empty());
}

TEST(MessageRouting, TheVersionInportSumsItsOperands) {
    MessageRig rig;
    const TriggerRelay& relay = rig.patch->versionRelay;
    // The object name plays no part for this tag: "anything", an empty name and a number box's
    // name all reach the relay.
    rig.num("version"_tag, "anything", 1.0);
    EXPECT_EQ(relay.lastValue(), 2);
    rig.lst("version"_tag, "", list{3.0, 4.0});
    EXPECT_EQ(relay.lastValue(), 7);
    rig.bang("version"_tag, "number_obj-5");
    EXPECT_EQ(relay.lastValue(), 7);
    rig.lst("version"_tag, "", list{9.0});  // the right operand stays 4
    EXPECT_EQ(relay.lastValue(), 13);
    // The missing left operand counts as 0 and the right one stays 4, so the sum is 0 + 4 = 4.
    rig.lst("version"_tag, "", list{});
    EXPECT_EQ(relay.lastValue(), 4);
    // The 4 kept until now does not show in this result, unlike after the empty list.
    rig.num("version"_tag, "", 1e300);  // far outside the integers: read as 0
    EXPECT_EQ(relay.lastValue(), 0);
    rig.num("version"_tag, "", std::nan(""));
    EXPECT_EQ(relay.lastValue(), 0);
}

TEST(MessageRouting, StartupBangResendsAStartupObject) {
    MessageRig rig;
    // Start-up leaves 2550 in the third place, so the 800 sent again below is a visible change.
    // The MidFreqStd parameter keeps 2550 all the same.
    ASSERT_EQ(rig.patch->userEq(), (list{20, 20000, 2550, 0}));
    rig.bang("startupbang"_tag, "loadmess_obj-111");
    EXPECT_EQ(rig.patch->userEq(), (list{20, 20000, 800, 0}));
    EXPECT_EQ(rig.patch->outputStage.userEq(), (list{20, 20000, 800, 0}));
    EXPECT_EQ(rig.patch->getParameterValue(parameters::MidFreqStd), 2550.0);

    // The sample-rate step again: the Size smoothers' boxes get their lengths back.
    rig.num("valin"_tag, "number_obj-72", 5.0);
    rig.num("valin"_tag, "number_obj-74", 5.0);
    rig.bang("startupbang"_tag, "loadbang_obj-60");
    EXPECT_EQ(rig.boxes().value(NumberBox::SizeFall), 44100.0 * 0.2);
    EXPECT_EQ(rig.boxes().value(NumberBox::SizeRise), 44100.0 * 0.05);
}

TEST(MessageRouting, MessagesNeverChangeParametersReportsOrThePreset) {
    MessageRig rig;
    const std::string before = rig.presetJson();
    for (const char* name : NumberBoxes::names) {
        // 0.7 and 1e6 give each box a small fractional value and a very large one.
        rig.num("valin"_tag, name, 0.7);
        rig.num("valin"_tag, name, 1e6);
        rig.num("format"_tag, name, 2);
    }
    rig.num("valin"_tag, "toggle_obj-212", 1.0);
    rig.bang("startupbang"_tag, "loadmess_obj-199");
    for (const char* name : {"loadmess_obj-49", "loadmess_obj-36", "loadmess_obj-154", "loadmess_obj-15"}) {
        rig.bang("startupbang"_tag, name);
    }
    EXPECT_EQ(rig.presetJson(), before);
    EXPECT_TRUE(rig.engine.notifications.empty());
    EXPECT_EQ(rig.engine.touches, 0);
}

TEST(MessageRouting, UnknownAndOutputOnlyTagsChangeNothingAtTheTopLevel) {
    MessageRig rig;
    const std::string before = rig.presetJson();
    // These tags go to objects that do exist, in all three message kinds, so only the tag can be
    // what stops them.
    for (const MessageTag tag : {"valout"_tag, "listout"_tag, "setup"_tag, "peak"_tag, "nonsense"_tag}) {
        rig.patch->processNumMessage(tag, messageTag("number_obj-6"), 0.0, 99.0);
        rig.patch->processListMessage(tag, messageTag("message_obj-211"), 0.0, list{99.0});
        rig.patch->processBangMessage(tag, messageTag("toggle_obj-212"), 0.0);
    }
    rig.bang("listin"_tag, "message_obj-89");
    // The reverse case: a tag that is taken, with an object that is not known.
    rig.num("valin"_tag, "number_obj-9999", 5.0);
    EXPECT_EQ(rig.boxes().value(NumberBox::Azimuth), 0.0);
    EXPECT_EQ(rig.boxes().format(NumberBox::Azimuth), 6);
    EXPECT_EQ(rig.patch->bypassTimeBox(), (list{30.0}));
    EXPECT_EQ(rig.presetJson(), before);
}

TEST(MessageRouting, EveryMessageAndDataViewUpdateReachesAll35Members) {
    MessageRig rig;
    // The time goes up by one with each send, from 10 to 14, so a member skipped by one message
    // still shows the earlier time and fails.
    MillisecondTime time = 10.0;
    const auto expectEveryMemberAt = [&](MillisecondTime t) {
        for (const ChildSlot& child : rig.patch->children()) {
            EXPECT_EQ(child.patcher->getPatcherTime(), t) << child.presetName << " " << child.presetIndex;
        }
        // And one level further down, through the member.
        EXPECT_EQ(rig.patch->plateTank.coupler(1).getPatcherTime(), t);
    };
    // Taken at the top level or not, each kind goes on.
    rig.num("valin"_tag, "number_obj-6", 20.0, time);
    expectEveryMemberAt(time);
    rig.num("nonsense"_tag, "nobody", 1.0, ++time);
    expectEveryMemberAt(time);
    rig.lst("listin"_tag, "message_obj-89", list{1.0}, ++time);
    expectEveryMemberAt(time);
    rig.bang("version"_tag, "", ++time);
    expectEveryMemberAt(time);
    rig.patch->processDataViewUpdate(2, ++time);
    expectEveryMemberAt(time);
}

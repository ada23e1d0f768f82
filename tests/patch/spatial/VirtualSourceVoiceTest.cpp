// The six virtual-source voices: directions from Azimuth, Elevation, Width and the voice layout
// list, the change filter, the load-bang, the number-box messages and safe handling of any input.

#include "patch/spatial/VirtualSourceVoice.h"
#include "runtime/PatcherState.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::RecordingEngine;

namespace {

using Direction = std::pair<double, double>;

// Elements 2v and 2v+1 are the azimuth and elevation offsets, in degrees at width 100, of the
// voice at index v. Voice 6, at index 5, thus reads elements 10 and 11, here 30 and 5.
const list sphere0{-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5};
const list sphere3{-35, -7, 35, -7, -95, 0, 95, 0, -135, 7, 135, 7};

// Six voices as the root holds them: numbered 1 to 6, mute announcements applied to the whole
// array, every report recorded (without allocating, so the guard sees only the voices).
struct VoiceArray final : VirtualSourceVoice::Host {
    // A fixed array with its used length, so storing a report needs no heap memory. The length
    // matters to the tests: 2 means azimuth and elevation alone, 3 means a voice number comes
    // first. asVector does allocate, so it belongs in checks outside the allocation guard.
    struct Report {
        std::size_t length = 0;
        std::array<double, 4> values{};
        std::vector<double> asVector() const { return {values.begin(), values.begin() + static_cast<long>(length)}; }
    };

    RecordingEngine engine;
    std::array<VirtualSourceVoice, 6> voices;
    std::vector<Report> reports;

    VoiceArray() {
        // Room is taken up front because a push_back that had to grow the vector would allocate,
        // and the allocation test would count that against the voices. A longer test under the
        // guard must stay within this capacity.
        reports.reserve(4096);
        for (std::size_t v = 0; v < voices.size(); ++v) {
            voices[v].setEngineAndPatcher(&engine, nullptr);
            voices[v].initialize();
            voices[v].setVoiceNumber(static_cast<int>(v) + 1);
            // Each voice is given this object's address as its host, so a VoiceArray has to stay
            // where it was built. The tests construct it in place and never copy or move it.
            voices[v].setHost(this);
            voices[v].initializeObjects();
        }
    }
    /** Start-up as the root runs it: each voice schedules its load-bang, the first block runs them. */
    void start() {
        // startup only queues the load-bang; the voices stay muted and ignore layouts until
        // dispatchAll has run the queue. Tests therefore call start before layout.
        for (VirtualSourceVoice& voice : voices) voice.startup();
        engine.dispatchAll(voices[0]);
    }
    void azimuth(double x) {
        // Voices are fed in ascending order, here and in the three setters below, which is what
        // makes the order of the recorded reports predictable.
        for (auto& v : voices) v.receiveAzimuth(x);
    }
    void elevation(double x) {
        for (auto& v : voices) v.receiveElevation(x);
    }
    void width(double x) {
        for (auto& v : voices) v.receiveWidth(x);
    }
    void layout(const list& l) {
        for (auto& v : voices) v.listdelace_01_input_set(l);
    }
    std::vector<Direction> directions() const {
        std::vector<Direction> d;
        for (const auto& v : voices) d.emplace_back(v.azimuth(), v.elevation());
        return d;
    }

    void voiceDirectionChanged(const list& report) override {
        Report r;
        // The length is cut to the four slots of values, so a longer list could not write past the
        // array.
        r.length = std::min<std::size_t>(report.length(), 4);
        for (std::size_t i = 0; i < r.length; ++i) r.values[i] = report[i];
        reports.push_back(r);
    }
    void voiceMuteAnnounced(double target, double muted) override {
        // An announcement from one voice goes to the whole array, and the target number decides
        // which voices take it.
        VirtualSourceVoice::applyMuteAnnouncement(voices, target, muted);
    }
};

void expectDirections(const std::vector<Direction>& actual, const std::vector<Direction>& expected) {
    // A failed ASSERT leaves only this helper, not the calling test. It is needed here because the
    // loop below indexes actual by the size of expected.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t v = 0; v < expected.size(); ++v) {
        SCOPED_TRACE("voice " + std::to_string(v + 1));
        EXPECT_NEAR(actual[v].first, expected[v].first, 1e-9);
        EXPECT_NEAR(actual[v].second, expected[v].second, 1e-9);
    }
}

} // namespace

TEST(VirtualSourceVoice, DirectionsFollowAzimuthElevationWidthAndTheLayout) {
    const struct {
        double azimuth, elevation, width;
        // A reference to one of the two layouts above, which outlive the table, so no list is
        // copied.
        const list& layout;
        std::vector<Direction> expected;
    } cases[] = {
        {0, 0, 100, sphere0, {{-11, -3}, {11, -3}, {-20, 0}, {20, 0}, {-30, 5}, {30, 5}}},
        {175, 0, 50, sphere0, {{169.5, -1.5}, {-179.5, -1.5}, {165, 0}, {-175, 0}, {160, 2.5}, {-170, 2.5}}},
        {90, 85, 100, sphere3, {{55, 78}, {125, 78}, {-5, 85}, {-175, 85}, {135, 88}, {45, 88}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        // The result does not depend on the order in which the values arrive.
        for (int order = 0; order < 2; ++order) {
            // A new array for each order, so the second pass cannot succeed on values left over
            // from the first.
            VoiceArray array;
            array.start();
            if (order == 0) {
                array.layout(c.layout);
                array.width(c.width);
                array.azimuth(c.azimuth);
                array.elevation(c.elevation);
            } else {
                array.elevation(c.elevation);
                array.azimuth(c.azimuth);
                array.width(c.width);
                array.layout(c.layout);
            }
            expectDirections(array.directions(), c.expected);
            // The last report of each voice carries its number and its final direction.
            for (std::size_t v = 0; v < 6; ++v) {
                // The search keeps overwriting last, so it ends on the newest report of this
                // voice. Intermediate reports are expected, since the four values arrive one at a
                // time and each can move the direction.
                const VoiceArray::Report* last = nullptr;
                for (const auto& r : array.reports) {
                    if (r.length == 3 && r.values[0] == double(v + 1)) last = &r;
                }
                ASSERT_NE(last, nullptr);
                EXPECT_NEAR(last->values[1], c.expected[v].first, 1e-9);
                EXPECT_NEAR(last->values[2], c.expected[v].second, 1e-9);
            }
        }
    }
}

TEST(VirtualSourceVoice, WidthScalesTheOffsetsAndClampsInto0To200) {
    const struct {
        double width, effective;
    } cases[] = {{0, 0}, {-5, 0}, {50, 50}, {100, 100}, {200, 200}, {250, 200},
                 {std::numeric_limits<double>::infinity(), 200}, {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        VoiceArray array;
        array.start();
        array.layout(sphere0);
        array.azimuth(10);
        array.elevation(20);
        array.width(c.width);
        std::vector<Direction> expected;
        for (std::size_t v = 0; v < 6; ++v) {
            // No wrap is needed in this formula: at the widest setting the azimuth stays within 10
            // - 60 and 10 + 60, and the elevation within 20 - 6 and 20 + 10.
            expected.emplace_back(10 + sphere0[2 * v] * c.effective / 100, 20 + sphere0[2 * v + 1] * c.effective / 100);
        }
        expectDirections(array.directions(), expected);
        EXPECT_EQ(array.voices[0].width(), c.effective);
    }
}

TEST(VirtualSourceVoice, WidthZeroPutsEveryVoiceOnTheWrappedDirection) {
    VoiceArray array;
    array.start();
    array.layout(sphere3);
    array.width(0);
    array.azimuth(170);
    array.elevation(95);  // over the pole: azimuth turned by 180
    // With width 0 every offset vanishes. Elevation 95 folds to 85 and azimuth 170 + 180 = 350
    // wraps to -10, the same for all six voices.
    expectDirections(array.directions(), std::vector<Direction>(6, {-10, 85}));
}

TEST(VirtualSourceVoice, OnlyChangedDirectionsAreReported) {
    VoiceArray array;
    array.start();
    array.layout(sphere0);
    array.width(100);
    array.azimuth(30);
    // Reports from the set-up are dropped, so what is counted below comes from the repeated value
    // alone.
    array.reports.clear();
    array.azimuth(30);
    EXPECT_TRUE(array.reports.empty()) << "the same azimuth twice";

    // A width change that moves no direction reports nothing either.
    VoiceArray flat;
    // No layout is sent to this array, so its offsets are still 0 and scaling them by any width
    // gives the same direction.
    flat.start();
    flat.azimuth(12);
    flat.elevation(-4);
    flat.reports.clear();
    flat.width(35);
    flat.width(180);
    EXPECT_TRUE(flat.reports.empty());
}

TEST(VirtualSourceVoice, WidthAndLayoutReportElevationThenAzimuthInVoiceOrder) {
    VoiceArray array;
    array.start();
    array.layout(sphere0);
    array.azimuth(0);
    array.elevation(0);
    array.reports.clear();
    array.width(50);
    // Voices whose elevation offset is 0 keep their elevation, so only their azimuth reports.
    std::vector<std::vector<double>> expected{
        {1, -11, -1.5}, {1, -5.5, -1.5}, {2, 11, -1.5}, {2, 5.5, -1.5}, {3, -10, 0}, {4, 10, 0},
        {5, -30, 2.5},  {5, -15, 2.5},   {6, 30, 2.5},  {6, 15, 2.5}};
    ASSERT_EQ(array.reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto got = array.reports[i].asVector();
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[i][k], 1e-9) << i;
    }
}

TEST(VirtualSourceVoice, ShortAndLongLayoutListsTouchOnlyTheOffsetsTheyHold) {
    VoiceArray array;
    array.start();
    array.layout(sphere0);
    // Eleven elements end halfway through voice 6: element 10 gives it azimuth offset 60, while
    // its elevation offset keeps the 5 from sphere0.
    list eleven{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60};
    array.layout(eleven);
    EXPECT_EQ(array.voices[5].rawAzimuthLayoutOffset(), 60.0);
    EXPECT_EQ(array.voices[5].rawElevationLayoutOffset(), 5.0) << "element 11 is missing";
    EXPECT_EQ(array.voices[4].rawElevationLayoutOffset(), 10.0);

    list fourteen = sphere3;
    // Elements 12 and 13 would belong to a seventh voice, so they must leave all six pairs as
    // sphere3 has them.
    fourteen.push(77);
    fourteen.push(88);
    array.layout(fourteen);
    for (std::size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(array.voices[v].rawAzimuthLayoutOffset(), sphere3[2 * v]);
        EXPECT_EQ(array.voices[v].rawElevationLayoutOffset(), sphere3[2 * v + 1]);
    }
}

TEST(VirtualSourceVoice, BeforeItsLoadBangAVoiceIsMutedIgnoresLayoutsAndReportsWithoutItsNumber) {
    VoiceArray array;
    for (const auto& voice : array.voices) EXPECT_TRUE(voice.isMuted());
    array.layout(sphere0);
    for (const auto& voice : array.voices) EXPECT_EQ(voice.rawAzimuthLayoutOffset(), 0.0);
    EXPECT_TRUE(array.reports.empty()) << "an ignored layout moves nothing";

    array.voices[2].receiveAzimuth(40);
    ASSERT_EQ(array.reports.size(), 1u);
    // Two values only: the voice follows azimuth while still muted, but its number is not in front
    // until the load-bang has run.
    EXPECT_EQ(array.reports[0].asVector(), (std::vector<double>{40, 0}));

    array.start();
    for (const auto& voice : array.voices) EXPECT_FALSE(voice.isMuted());
    array.layout(sphere0);
    EXPECT_EQ(array.voices[2].rawAzimuthLayoutOffset(), -20.0);
    // Voice 6 is fed last and reports its elevation before its azimuth, so the newest entry is its
    // complete direction, now led by its number.
    EXPECT_EQ(array.reports.back().asVector(), (std::vector<double>{6, 30, 5}));
}

TEST(VirtualSourceVoice, StartupBangMessageRunsTheLoadBangLikeTheClock) {
    VoiceArray array;
    // The message goes straight to voice 4 without the engine's queue. Only that voice may unmute,
    // which the check on voice 3 confirms.
    array.voices[3].processBangMessage("startupbang"_tag, messageTag(VirtualSourceVoice::loadBangName), 0.0);
    EXPECT_FALSE(array.voices[3].isMuted());
    EXPECT_TRUE(array.voices[2].isMuted());
    array.voices[2].processBangMessage("startupbang"_tag, "p_obj-226/number_obj-59"_tag, 0.0);
    EXPECT_TRUE(array.voices[2].isMuted()) << "another object's bang";

    // startup schedules exactly one load-bang per voice, at the engine's time.
    VoiceArray scheduled;
    // A time other than 0 shows that the event takes the engine's clock and not a default.
    scheduled.engine.now = 12.5;
    scheduled.voices[0].startup();
    ASSERT_EQ(scheduled.engine.queue.size(), 1u);
    EXPECT_EQ(scheduled.engine.queue[0].time, 12.5);
    EXPECT_EQ(scheduled.engine.queue[0].id, VirtualSourceVoice::loadBangClock);
}

TEST(VirtualSourceVoice, MuteAnnouncementsAddressOneVoiceAllOrNone) {
    const struct {
        double target;
        // Target 0 addresses all voices and 3 just the third. 7 is past the last voice and 2.5 is
        // no whole number, so neither matches any; a fraction is not rounded to a neighbour.
        std::array<bool, 6> muted;
    } cases[] = {{0, {true, true, true, true, true, true}}, {3, {false, false, true, false, false, false}},
                 {7, {false, false, false, false, false, false}}, {2.5, {false, false, false, false, false, false}}};
    for (const auto& c : cases) {
        VoiceArray array;
        array.start();
        // All voices were unmuted by start, so a muted voice below can only come from this
        // announcement.
        VirtualSourceVoice::applyMuteAnnouncement(array.voices, c.target, 1.0);
        for (std::size_t v = 0; v < 6; ++v) EXPECT_EQ(array.voices[v].isMuted(), c.muted[v]) << c.target << " " << v;
    }
    // A voice alone, without an array, unmutes itself.
    VirtualSourceVoice lone;
    lone.initialize();
    lone.setVoiceNumber(4);
    lone.loadBang();
    EXPECT_FALSE(lone.isMuted());
}

TEST(VirtualSourceVoice, AMutedVoiceSkipsItsAngleWrapsBlock) {
    VoiceArray array;
    for (auto& voice : array.voices) voice.prepareToProcess(48000.0, 64, false);
    array.voices[0].process(nullptr, 0, nullptr, 0, 64);
    // The sample count of the angle wrapper serves as the evidence: it stays 0 if the block was
    // skipped and grows by the 64 frames if it ran.
    EXPECT_EQ(array.voices[0].angleWrapper().getSampleCount(), 0u);
    array.start();
    array.voices[0].process(nullptr, 0, nullptr, 0, 64);
    EXPECT_EQ(array.voices[0].angleWrapper().getSampleCount(), 64u);
}

TEST(VirtualSourceVoice, NumberBoxMessagesTravelLikeValuesFromThePatch) {
    VoiceArray array;
    array.start();
    array.layout(sphere0);
    VirtualSourceVoice& voice = array.voices[1];
    array.reports.clear();

    // The width box clamps; every voice receives the message.
    for (auto& v : array.voices) v.processNumMessage("valin"_tag, "p_obj-226/number_obj-147"_tag, 0.0, 300.0);
    EXPECT_EQ(voice.width(), 200.0);
    // The clamped width doubles the offset of voice 2: 0 + 11 * 200 / 100 = 22.
    EXPECT_NEAR(voice.azimuth(), 22.0, 1e-12);

    // The layout boxes pass whole degrees once the root has set them up.
    voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-59"_tag, 0.0, 12.7);
    EXPECT_EQ(voice.rawAzimuthLayoutOffset(), 12.0);
    voice.processNumMessage("format"_tag, "p_obj-226/number_obj-59"_tag, 0.0, 9.0);
    // 9 is clamped to 6, the format that lets fractions through. The same 12.7 that was cut to 12
    // above is then stored unchanged below.
    EXPECT_EQ(voice.box(VirtualSourceVoice::AzimuthLayoutBox).format, 6);
    voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-59"_tag, 0.0, 12.7);
    EXPECT_EQ(voice.rawAzimuthLayoutOffset(), 12.7);
    voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-60"_tag, 0.0, -4.9);
    // Whole degrees are cut toward zero, so -4.9 becomes -4 and not -5. This box still has its own
    // format; the change above applied to the azimuth box alone.
    EXPECT_EQ(voice.rawElevationLayoutOffset(), -4.0);

    // "format" below 0 gives 0 (truncating), above 6 gives 6.
    voice.processNumMessage("format"_tag, "p_obj-226/number_obj-164"_tag, 0.0, -3.0);
    EXPECT_EQ(voice.box(VirtualSourceVoice::AzimuthOutputBox).format, 0);
    voice.processNumMessage("format"_tag, "p_obj-226/number_obj-164"_tag, 0.0, 6.0);

    // The elevation output box writes element 1 only; the azimuth output box passes the list on.
    const std::size_t before = array.reports.size();
    voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-182"_tag, 0.0, 33.0);
    EXPECT_EQ(voice.elevation(), 33.0);
    // The elevation is stored silently. It goes out with the next value from the azimuth box,
    // which is why the report below holds both -99 and 33.
    EXPECT_EQ(array.reports.size(), before);
    voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-164"_tag, 0.0, -99.0);
    ASSERT_EQ(array.reports.size(), before + 1);
    EXPECT_EQ(array.reports.back().asVector(), (std::vector<double>{2, -99, 33}));

    // A tag or object the voice does not know changes nothing.
    voice.processNumMessage("valout"_tag, "p_obj-226/number_obj-147"_tag, 0.0, 5.0);
    // The object name lacks its "p_obj-226/" prefix, so it does not match even though the rest is
    // the width box's name.
    voice.processNumMessage("valin"_tag, "number_obj-147"_tag, 0.0, 5.0);
    EXPECT_EQ(voice.width(), 200.0);
}

TEST(VirtualSourceVoice, NonFiniteValuesChangeNothing) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    VoiceArray array;
    array.start();
    array.layout(sphere0);
    array.width(100);
    array.azimuth(10);
    array.elevation(5);
    const auto before = array.directions();
    array.reports.clear();

    for (const double bad : {nan, inf, -inf}) {
        array.azimuth(bad);
        array.elevation(bad);
        array.layout(list{bad, bad, bad, bad, bad, bad, bad, bad, bad, bad, bad, bad});
        for (auto& v : array.voices) {
            for (const char* box : VirtualSourceVoice::boxNames) {
                // An infinite width is valid input that becomes 200 or 0 and would move the
                // directions, so the box is left out here. NaN has no place in the range and is
                // tried separately after the loop.
                if (std::string_view(box) == "p_obj-226/number_obj-147") continue;  // the width box clamps
                v.processNumMessage("valin"_tag, messageTag(box), 0.0, bad);
            }
            v.processNumMessage("format"_tag, "p_obj-226/number_obj-164"_tag, 0.0, nan);
        }
    }
    array.width(nan);
    EXPECT_TRUE(array.reports.empty());
    // Exact comparison is intended: the directions must be untouched, and a NaN that had slipped
    // in would fail too, as it equals nothing.
    EXPECT_EQ(array.directions(), before);
    for (const auto& v : array.voices) {
        EXPECT_EQ(v.lastAzimuthInput(), 10.0);
        EXPECT_EQ(v.width(), 100.0);
        EXPECT_EQ(v.box(VirtualSourceVoice::AzimuthOutputBox).format, 6);
    }

    // Offsets so large that the sum overflows leave the direction where it was.
    array.voices[0].receive_106_output_number_set(std::numeric_limits<double>::max());
    array.voices[0].receiveWidth(200);
    EXPECT_TRUE(std::isfinite(array.voices[0].azimuth()));
}

TEST(VirtualSourceVoice, AnyFiniteInputSequenceGivesDirectionsInRange) {
    VoiceArray array;
    array.start();
    // The fixed seed makes the generator repeat the same sequence on each run, so a failing step
    // can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> az(-180, 180), el(-85, 85), width(0, 200), offset(-180, 180);
    for (int step = 0; step < 2000; ++step) {
        switch (step % 4) {
        case 0: array.azimuth(az(rng)); break;
        case 1: array.elevation(el(rng)); break;
        case 2: array.width(width(rng)); break;
        default: {
            list l;
            // Elevation offsets stay within 8.5 degrees, yet at width 200 they can take 85 to 102,
            // past the pole. An azimuth can reach 180 + 2 * 180 = 540, more than one full turn.
            for (int k = 0; k < 12; ++k) l.push(k % 2 == 0 ? offset(rng) : el(rng) * 0.1);
            array.layout(l);
        }
        }
        for (const auto& [a, e] : array.directions()) {
            ASSERT_GE(a, -180.0);
            ASSERT_LE(a, 180.0);
            ASSERT_GE(e, -90.0);
            ASSERT_LE(e, 90.0);
        }
    }
}

TEST(VirtualSourceVoice, HandlersAllocateNothingAfterInitialize) {
    VoiceArray array;
    array.engine.recording = false;
    array.start();
    for (auto& voice : array.voices) voice.prepareToProcess(48000.0, 64, false);
    // The guard starts after start-up and prepareToProcess, so set-up may allocate and only the
    // handlers and the audio block are measured.
    plumora::test::ExpectNoAllocations guard("voice handlers");
    for (int i = 0; i < 50; ++i) {
        // Both choices are lvalues of the same type, so the expression refers to one of them. A
        // temporary list here could allocate under the guard.
        array.layout(i % 2 == 0 ? sphere0 : sphere3);
        array.width(20.0 * (i % 11));
        array.azimuth(-180.0 + 7.0 * i);
        array.elevation(-85.0 + 3.0 * i);
        for (auto& voice : array.voices) {
            voice.processNumMessage("valin"_tag, "p_obj-226/number_obj-59"_tag, 0.0, 3.0 * i);
            voice.process(nullptr, 0, nullptr, 0, 64);
        }
    }
    // Shows that the handlers did real work; voices that ignored their input would pass the guard
    // as well.
    EXPECT_GT(array.reports.size(), 100u);
}

TEST(VirtualSourceVoice, ProtocolTagsPresetAndParameters) {
    VoiceArray array;
    const VirtualSourceVoice& voice = array.voices[0];
    EXPECT_EQ(voice.getNumInputChannels(), 0u);
    EXPECT_EQ(voice.getNumOutputChannels(), 0u);
    EXPECT_EQ(voice.getNumParameters(), 0u);
    EXPECT_STREQ(voice.getParameterName(0), "bogus");
    for (const char* name : {"setup", "valin", "format", "valout", "startupbang", "p_obj-226/number_obj-59",
                             "p_obj-226/number_obj-182", "p_obj-226/loadbang_obj-2"}) {
        EXPECT_STREQ(voice.resolveTag(messageTag(name)), name);
    }
    // A tag outside the voice's table gives a null pointer, not an empty string, so callers have
    // to check before using the text.
    EXPECT_EQ(voice.resolveTag("listin"_tag), nullptr);
    VirtualSourceVoice::setPolyParameterValue(array.voices, 0, 1.0, 0.0);  // no parameters: nothing happens

    PatcherState preset;
    array.voices[2].getPreset(preset);
    const PatcherStateInterface& modulo = preset.getSubState("__sps").getSubState("modulo");
    EXPECT_TRUE(modulo.getSubState("__sps").getSubState("p_obj-60").isEmpty());
    array.voices[2].setPreset(0.0, preset);
    // The state saved from voice 3 is loaded back into the same voice, and its place in the array
    // must not change with it.
    EXPECT_EQ(array.voices[2].voiceNumber(), 3) << "the number survives";
}

// MIDI control changes drive their parameters through the parameters' own setters; nothing
// else of MIDI has an effect, and a short message is never read past its end.

#include "patch/ParameterTable.h"
#include "patch/reverbpatch.h"
#include "tests/patch/StartedPatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Patchkit;
namespace p = Patchkit::parameters;

namespace {

struct MidiRig : plumora::test::StartedPatch {
    void send(std::vector<unsigned char> bytes, MillisecondTime time = 0.0) {
        patch->processMidiEvent(time, 0, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
};

constexpr double scale = 0.007874015748;

} // namespace

TEST(MidiMapping, Controller3At127OnChannel10SetsBypassThenSize) {
    MidiRig rig;
    rig.send({0xB9, 3, 127});
    EXPECT_EQ(rig.reported(), (std::vector<ParameterIndex>{p::Bypass, p::SizeStd}));
    EXPECT_EQ(rig.patch->getParameterValue(p::Bypass), 1.0);
    // Not 100: the scale is slightly less than 1/127.
    EXPECT_EQ(rig.patch->getParameterValue(p::SizeStd), 127 * scale * 100.0);
    EXPECT_NEAR(rig.patch->getParameterValue(p::SizeStd), 99.9999999996, 1e-9);
    EXPECT_LT(rig.patch->getParameterValue(p::SizeStd), 100.0);
    EXPECT_EQ(rig.engine.touches, 2);
}

TEST(MidiMapping, EachRowSetsItsParameterFromTheScaledDataByte) {
    struct Case {
        unsigned char status, controller, data;
        std::vector<ParameterIndex> parameters;
        std::vector<double> values;
    };
    const Case cases[] = {
        {0xB0, 1, 0, {p::SphereStd, p::SphereVode}, {0, 0}},
        {0xBF, 1, 127, {p::SphereStd, p::SphereVode}, {3, 1}},
        {0xB0, 7, 64, {p::Amount}, {64 * scale * 100}},
        {0xB3, 9, 0, {p::Azimuth}, {-180}},
        {0xB3, 10, 127, {p::Elevation}, {127 * scale * 180 - 90}},
        {0xB0, 6, 127, {p::PredelayStd}, {(127 * scale) * (127 * scale) * 500}},
        {0xB0, 12, 0, {p::LowcutStd}, {20}},
        {0xB0, 13, 127, {p::HighcutStd}, {(127 * scale) * (127 * scale) * 19500 + 500}},
        {0xB0, 14, 0, {p::MidFreqStd}, {100}},
        {0xB0, 15, 0, {p::MidGainStd}, {-18}},
        {0xB0, 8, 127, {p::Volume}, {127 * scale * 36 - 18}},
        {0xB0, 11, 0, {p::Width}, {0}},
        {0xB0, 4, 0, {p::Decay}, {0}},
        {0xB0, 5, 127, {p::StyleStd}, {127 * scale * 100 - 50}},
        {0xB0, 2, 64, {p::ContourStd}, {2}},
        // A data byte past 127 scales past 1 and is clamped by the conversion.
        {0xB0, 9, 255, {p::Azimuth}, {180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "controller " << int(c.controller) << " data " << int(c.data));
        MidiRig rig;
        rig.send({c.status, c.controller, c.data});
        EXPECT_EQ(rig.reported(), c.parameters);
        for (std::size_t k = 0; k < c.parameters.size(); ++k) {
            EXPECT_DOUBLE_EQ(rig.patch->getParameterValue(c.parameters[k]), c.values[k]);
        }
    }
}

TEST(MidiMapping, OtherMessagesAndShortMessagesChangeNothing) {
    const std::vector<std::vector<unsigned char>> ignored{
        {0x90, 3, 127},        // note-on
        {0xE0, 3, 127},        // pitch bend
        {0xB0, 20, 64},        // a controller no row listens to
        {0xB0, 0, 64},
        {0xB0, 200, 64},       // a malformed controller byte
        {0xB9, 3},             // two bytes
        {0xB9},
        {},
    };
    for (const auto& message : ignored) {
        SCOPED_TRACE(testing::Message() << "length " << message.size());
        MidiRig rig;
        const auto before = rig.values();
        rig.send(message);
        EXPECT_EQ(rig.values(), before);
        EXPECT_TRUE(rig.engine.notifications.empty());
    }
    // Null data with a length claimed.
    MidiRig rig;
    rig.patch->processMidiEvent(0.0, 0, nullptr, 3);
    EXPECT_TRUE(rig.engine.notifications.empty());
}

TEST(MidiMapping, RepeatingAValueReportsAgainButTouchesOnce) {
    MidiRig rig;
    rig.send({0xB0, 4, 100});
    rig.send({0xB0, 4, 100});
    EXPECT_EQ(rig.reported(), (std::vector<ParameterIndex>{p::Decay, p::Decay}));
    EXPECT_EQ(rig.engine.touches, 1);
}

TEST(MidiMapping, TheChangeLandsOnTheEventsSample) {
    MidiRig rig;
    rig.patch->process(nullptr, 0, nullptr, 0, 64);  // a block in hand, so offsets reach past 0
    rig.send({0xB0, 7, 0}, 10.0 * 1000.0 / 44100.0);
    EXPECT_EQ(rig.patch->getSampleOffset(), 10u);
    EXPECT_EQ(rig.patch->getParameterValue(p::Amount), 0.0);
}

TEST(MidiMapping, ThroughTheEngineAControlChangeSetsItsParameter) {
    plumora::test::PatchBehindCore rig;
    EventList<MidiEvent> midi;
    MidiEvent cc;
    cc.time = rig.core.getEngine().getCurrentTime();
    cc.length = 3;
    cc.data[0] = 0xB0;
    cc.data[1] = 9;
    cc.data[2] = 127;
    midi.addEvent(cc);
    rig.run(&midi);
    EXPECT_DOUBLE_EQ(rig.patch().getParameterValue(p::Azimuth), 127 * scale * 360 - 180);
}

// Controller 4 drives Decay through its ramp: a block crowded with changes, more than the ramp
// keeps pending at once, still ends on the last one (the data byte 120 gives Decay 94.49 %, the
// ramp's target 0.05 + 0.75 x 0.9449).
TEST(MidiMapping, ManyController4ChangesInOneBlockEndOnTheLast) {
    for (const bool atOneInstant : {true, false}) {
        SCOPED_TRACE(atOneInstant ? "all at the block's start" : "one per sample");
        plumora::test::PatchBehindCore rig;
        EventList<MidiEvent> midi;
        const MillisecondTime start = rig.core.getEngine().getCurrentTime();
        for (int k = 0; k < 64; ++k) {
            MidiEvent cc;
            cc.time = atOneInstant ? start : start + k * 1000.0 / 48000.0;
            cc.length = 3;
            cc.data[0] = 0xB0;
            cc.data[1] = 4;
            cc.data[2] = static_cast<unsigned char>(k == 63 ? 120 : k);
            midi.addEvent(cc);
        }
        rig.run(&midi);
        EXPECT_DOUBLE_EQ(rig.patch().getParameterValue(p::Decay), 120 * scale * 100);
        LineRamp decay = rig.patch().ramp(10);
        std::vector<double> values(4800);  // 100 ms, twice the ramp's time
        decay.render(values.data(), static_cast<SampleIndex>(values.size()), rig.patch().getSampleCount());
        EXPECT_NEAR(values.back(), 0.05 + 0.75 * 120 * scale, 1e-12);
    }
}

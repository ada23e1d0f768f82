// The binaural slot "Sandrel": loading the set of the rate from the resources (and what a
// missing or broken one leaves), the source list and its messages, the mirrored azimuth and the
// pairs of four, sharing between instances, the spectra a set keeps, and an audio path that
// allocates nothing.

#include "patch/spatial/BinauralSlot.h"

#include "patch/MessageTag.h"
#include "resources/BinaryData.h"
#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BinauralTestSets.h"
#include "tests/support/StreamCapture.h"
#include "tests/support/TestSignals.h"

#include <numkit/fftfilt>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;
using plumora::test::binoBytes;
using plumora::test::hrirSetOf;
using plumora::test::RecordingLogSink;
using plumora::test::tapImpulse;
using plumora::test::TestPosition;

namespace {

using Signals = std::vector<std::vector<double>>;

// The names follow the pattern hrtf_music_hd_%i_bino with the whole-number rate filled in. A test
// set has to be registered under exactly this name, or the slot would look past it.
constexpr const char* set44100 = "hrtf_music_hd_44100_bino";
constexpr const char* set48000 = "hrtf_music_hd_48000_bino";
constexpr std::size_t taps = 128;

/** Straight ahead: left at tap 0, right at tap 1. At +90 degrees (the listener's left): left at
    tap 2, right at tap 3 with half the level. Each ear peaks at 0.9, which the reader keeps. */
numkit::hrirtools slotSet(std::int32_t rate) {
    // The two positions differ in every tap, so a single sample of the output tells which position
    // and which ear it came from. The half level at tap 3 marks the far ear, which makes an
    // exchange of the ears visible in level as well as in time.
    return hrirSetOf(rate, {TestPosition{0.0f, 0.0f, tapImpulse(taps, 0, 0.9f), tapImpulse(taps, 1, 0.9f)},
                            TestPosition{90.0f, 0.0f, tapImpulse(taps, 2, 0.9f), tapImpulse(taps, 3, 0.45f)}});
}

// A slot with its own engine clock and log, prepared by the constructor and then driven block by
// block through run(). State carries over between calls to run(), so a test can feed one long
// signal in pieces or prepare the slot again in between.
class SlotRig {
public:
    SlotRig(double sampleRate, SampleIndex blockSize) : n(blockSize) {
        slot.setEngineAndPatcher(&engine, nullptr);
        slot.initialize();
        slot.initializeObjects();
        // The sink has to be in place before prepareToProcess, because the first preparation
        // already loads the set and logs how that went.
        slot.setLogSink(log);
        slot.prepareToProcess(sampleRate, blockSize, false);
    }

    /** One block per n frames; outputs start as NaN so that an unwritten channel shows. */
    Signals run(const Signals& inputs, std::size_t frames) {
        // The result has six channels whatever the number of inputs. Frames after the last whole
        // block stay NaN, so callers pass a multiple of n.
        Signals result(6, std::vector<double>(frames, std::numeric_limits<double>::quiet_NaN()));
        std::vector<const double*> in(inputs.size());
        std::vector<double*> out(6);
        for (std::size_t start = 0; start + n <= frames; start += n) {
            for (std::size_t k = 0; k < inputs.size(); ++k)
                in[k] = inputs[k].data() + start;
            for (std::size_t k = 0; k < 6; ++k)
                out[k] = result[k].data() + start;
            slot.process(in.data(), in.size(), out.data(), out.size(), n);
            // The clock runs in milliseconds: a block of 256 at 44100 Hz moves it on by about 5.8.
            engine.now += 1000.0 * static_cast<double>(n) / slot.getSampleRate();
        }
        return result;
    }

    // The block size run() uses. It does not follow the slot: after preparing the slot for another
    // size a test must set n too, or run() goes on sending blocks of the old length.
    SampleIndex n;
    // The engine and the log are declared before the slot, so they are destroyed after it; the
    // slot works with both through the addresses it was given.
    plumora::test::RecordingEngine engine;
    RecordingLogSink log;
    BinauralSlot slot;
};

// Puts sets under resource names for the length of one test. A registered set takes the place of
// the compiled-in one of the same name, so TearDown has to remove it again before another test
// asks for the compiled-in set.
class BinauralSlotTest : public ::testing::Test {
protected:
    void registerSet(const std::string& name, const numkit::hrirtools& set) { registerBytes(name, binoBytes(set)); }
    void registerBytes(const std::string& name, std::vector<char> bytes) {
        BinaryData::registerNamedResource(name, std::move(bytes));
        // A name registered several times is listed, and later unregistered, just as often.
        registered.push_back(name);
    }
    void TearDown() override {
        for (const auto& name : registered)
            BinaryData::unregisterNamedResource(name);
    }

    std::vector<std::string> registered;
};

list listOf(std::initializer_list<double> values) { return list(values); }

// Exact comparison on purpose: a NaN left by an unwritten channel compares unequal to 0 and makes
// this false, so a true result also proves that the channel was written.
bool allZero(const std::vector<double>& signal) {
    return std::all_of(signal.begin(), signal.end(), [](double v) { return v == 0.0; });
}

} // namespace

// Loading and sizing happen at different moments: the preparation reads the set, while the length
// and channel counts are reported with the first block. No list is sent here, so the sound in
// channels 0 to 3 comes from the slot's initial source list, which must already place sources in
// both pairs.
TEST_F(BinauralSlotTest, FirstPreparationLoadsTheSetOfTheRateAndTheFirstBlockSizesTheEngine) {
    registerSet(set44100, slotSet(44100));
    SlotRig rig(44100.0, 512);
    EXPECT_EQ(rig.log.texts(), (std::vector<std::string>{"Preparing for 512 samples", "Loaded .bino data"}));
    const Sandrel::Processor& engine = rig.slot.engine();
    EXPECT_EQ(engine.getNfft(), 1024u);
    EXPECT_EQ(engine.getSetNamePattern(), "hrtf_music_hd_%i_bino");
    ASSERT_NE(engine.findSet(set44100), nullptr);

    rig.log.rows.clear();
    const Signals out = rig.run(Signals(6, plumora::test::whiteNoise(1024, 3)), 1024);
    EXPECT_EQ(rig.log.texts(), (std::vector<std::string>{"Num sample changed: 0 -> 512 (Nfft = 1024)",
                                                         "Resizing inputs: 0 -> 6", "Resizing outputs: 0 -> 4"}));
    // One entry per source, holding its output pair: sources one to four go to pair 0 (channels 0
    // and 1), five and six to pair 1 (channels 2 and 3). Channels 4 and 5 belong to no pair and
    // must be written as zeros.
    EXPECT_EQ(std::vector<std::uint64_t>(engine.outputPairs.begin(), engine.outputPairs.end()),
              (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 1}));
    for (std::size_t ch = 0; ch < 4; ++ch)
        EXPECT_FALSE(allZero(out[ch])) << ch;
    EXPECT_TRUE(allZero(out[4]));
    EXPECT_TRUE(allZero(out[5]));
}

// Sends 300 numbers to a box that keeps 128, twice over. The second message is cut as well but
// must add no second row, so a stream of long lists cannot flood the log.
TEST_F(BinauralSlotTest, AListBeyondItsRoomIsCutAndTheFirstCutIsLogged) {
    registerSet(set44100, slotSet(44100));
    SlotRig rig(44100.0, 64);
    rig.log.rows.clear();
    const MessageTag box = "Sandrel/message_obj-15"_tag;
    list longList;
    for (int k = 0; k < 300; ++k)
        longList.push(k % 2 == 0 ? 10.0 : 0.0);
    for (int repeat = 0; repeat < 2; ++repeat)
        rig.slot.processListMessage("listin"_tag, box, 0.0, longList);
    EXPECT_EQ(rig.slot.sourceList().size(), 128u);
    EXPECT_EQ(rig.log.rows, (std::vector<RecordingLogSink::Row>{{true, "List cut short"}}));
    // The 128 numbers that are kept make 64 pairs, far more than the six inputs; the surplus must
    // not disturb the sources that do have an input.
    const Signals out = rig.run(Signals(6, plumora::test::whiteNoise(64, 8)), 64);
    EXPECT_FALSE(allZero(out[0]));
}

TEST_F(BinauralSlotTest, ABlockSizeChangeReportsTheOldLengthAndFftSize) {
    registerSet(set44100, slotSet(44100));
    SlotRig rig(44100.0, 512);
    rig.run(Signals(6, plumora::test::whiteNoise(512, 4)), 512);
    rig.log.rows.clear();
    rig.slot.prepareToProcess(44100.0, 1024, false);
    const std::vector<std::string> rows = rig.log.texts();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Preparing for 1024 samples");
    // The size in brackets is the one that belonged to the old length: blocks of 512 go with 1024,
    // as the first test shows. The row therefore has to be written before the new transform size
    // is set.
    EXPECT_EQ(rows[1], "Num sample changed: 512 -> 1024 (Nfft = 1024)");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Num sample changed: 512 -> 1024 (Nfft = 1024)"), 1);

    // The first block at the new size has nothing more to report about the length.
    rig.n = 1024;
    rig.log.rows.clear();
    rig.run(Signals(6, plumora::test::whiteNoise(1024, 5)), 1024);
    // Searching backwards from position 0 can match at the start of the row alone, so this is a
    // test for the prefix.
    for (const std::string& row : rig.log.texts())
        EXPECT_EQ(row.rfind("Num sample changed", 0), std::string::npos) << row;
}

TEST_F(BinauralSlotTest, ListAzimuthIsMirroredIntoTheEngine) {
    // A list azimuth of +90 is the engine's -90: the cell of +90 with the ears exchanged, so its
    // right-ear response (tap 3, half level) comes first. -90 uses the same cell unexchanged.
    registerSet(set44100, slotSet(44100));
    // At 44100 Hz the output carries half the level of the response: 0.9 becomes 0.45 and 0.45
    // becomes 0.225. Azimuth 0 takes the exchanged side too, so its first channel shows tap 1, the
    // right-ear response of the position straight ahead.
    const struct {
        double azimuth;
        std::size_t firstTap, secondTap;
        double firstLevel, secondLevel;
    } cases[] = {{90.0, 3, 2, 0.225, 0.45}, {-90.0, 2, 3, 0.45, 0.225}, {0.0, 1, 0, 0.45, 0.45}};
    constexpr std::size_t n = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        SlotRig rig(44100.0, n);
        rig.slot.setSourceList(listOf({c.azimuth, 0.0}));
        // A single input channel is enough, since the list names one source.
        const Signals out = rig.run({plumora::test::impulse(2 * n)}, 2 * n);
        for (std::size_t t = 0; t < 2 * n; ++t) {
            // The rendering adds half a block of delay. With n = 256 and azimuth +90 the first
            // channel must show 0.225 at sample 128 + 3 = 131 and the second 0.45 at sample 130,
            // and zero at every other sample of both blocks.
            ASSERT_NEAR(out[0][t], t == n / 2 + c.firstTap ? c.firstLevel : 0.0, 1e-6) << t;
            ASSERT_NEAR(out[1][t], t == n / 2 + c.secondTap ? c.secondLevel : 0.0, 1e-6) << t;
        }
        // The engine keeps the direction in radians as float, with the sign already turned: a list
        // azimuth of 90 arrives as about -1.5708.
        EXPECT_FLOAT_EQ(rig.slot.engine().azimuths[0], static_cast<float>(-c.azimuth) * 0.0174532924f);
    }
}

// All six sources share one direction, so they can be told apart by time alone. Their impulses lie
// four samples apart and the responses sit at taps 2 and 3, so no two sources meet on the same
// sample.
TEST_F(BinauralSlotTest, SourcesOneToFourShareTheFirstPairAndFiveAndSixTheSecond) {
    registerSet(set44100, slotSet(44100));
    constexpr std::size_t n = 128;
    Signals inputs;
    for (std::size_t s = 0; s < 6; ++s)
        inputs.push_back(plumora::test::impulse(2 * n, 4 * s));  // source s at sample 4s
    const list six = listOf({-90, 0, -90, 0, -90, 0, -90, 0, -90, 0, -90, 0});
    // Thirteen numbers: six pairs and a lone 45 that has no elevation to go with it. The render
    // must equal that of the twelve numbers bit for bit.
    const list sixAndOne = listOf({-90, 0, -90, 0, -90, 0, -90, 0, -90, 0, -90, 0, 45});
    Signals first;
    for (const list* sources : {&six, &sixAndOne}) {
        SlotRig rig(44100.0, n);
        rig.slot.setSourceList(*sources);
        const Signals out = rig.run(inputs, 2 * n);
        for (std::size_t s = 0; s < 6; ++s) {
            const std::size_t pair = s / 4;
            // For the sixth source, s = 5, the pair is 1 and the sample 20 + 64 + 2 = 86 on
            // channel 2; at that same sample channel 0 must be silent.
            const std::size_t at = 4 * s + n / 2 + 2;  // left ear, tap 2, on the first channel
            EXPECT_NEAR(out[2 * pair][at], 0.45, 1e-6) << "source " << s + 1;
            EXPECT_NEAR(out[2 * (1 - pair)][at], 0.0, 1e-6) << "source " << s + 1;
        }
        EXPECT_TRUE(allZero(out[4]));
        EXPECT_TRUE(allZero(out[5]));
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << "an odd last number is ignored";
    }
}

// Follows the list through the messages that may change it and those that may not, and ends with a
// list too short to name a source.
TEST_F(BinauralSlotTest, ListinMessagesReplaceTheListAndAListOfOneNumberSilencesTheSlot) {
    registerSet(set44100, slotSet(44100));
    constexpr std::size_t n = 64;
    SlotRig rig(44100.0, n);
    const MessageTag box = "Sandrel/message_obj-15"_tag;

    rig.slot.processListMessage("listin"_tag, box, 0.0, listOf({10, 20, 30, 40}));
    EXPECT_EQ(std::vector<double>(rig.slot.sourceList().begin(), rig.slot.sourceList().end()),
              (std::vector<double>{10, 20, 30, 40}));
    // Each of these three differs from an accepted message: the first in its object, the other two
    // in their tag. The four numbers set before have to survive them all.
    rig.slot.processListMessage("listin"_tag, "Sandrel/message_obj-16"_tag, 0.0, listOf({1, 2}));
    rig.slot.processListMessage("listout"_tag, box, 0.0, listOf({1, 2}));
    rig.slot.processNumMessage("valin"_tag, box, 0.0, 5.0);
    EXPECT_EQ(rig.slot.sourceList().size(), 4u) << "other tags and objects leave the list";

    // The box keeps a copy of the whole list, though only six sources have an input.
    rig.slot.processListMessage("listin"_tag, box, 0.0, listOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(std::vector<double>(rig.slot.sourceList().begin(), rig.slot.sourceList().end()),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    // A plain number sent to listin counts as a list of one. An azimuth without an elevation names
    // no source, so the slot must write zeros although every input carries a steady 1.
    rig.slot.processNumMessage("listin"_tag, box, 0.0, 30.0);
    ASSERT_EQ(rig.slot.sourceList().size(), 1u);
    EXPECT_EQ(rig.slot.sourceList()[0], 30.0);
    const Signals out = rig.run(Signals(6, std::vector<double>(2 * n, 1.0)), 2 * n);
    for (const auto& channel : out)
        EXPECT_TRUE(allZero(channel));

    EXPECT_STREQ(rig.slot.resolveTag("listin"_tag), "listin");
    EXPECT_STREQ(rig.slot.resolveTag("listout"_tag), "listout");
    EXPECT_STREQ(rig.slot.resolveTag(box), "Sandrel/message_obj-15");
    EXPECT_EQ(rig.slot.resolveTag("valin"_tag), nullptr);
}

// Walks the choice of a set through its cases: an exact match after dropping the fraction, a
// resampled neighbour, and rates outside the accepted range. Since 384000 is taken and 384001
// refused, the upper limit is pinned to the hertz.
TEST_F(BinauralSlotTest, TheRateIsTruncatedToNameTheSetAndOtherRatesResampleTheNearestOne) {
    registerSet(set44100, slotSet(44100));
    using Rows = std::vector<RecordingLogSink::Row>;
    // The flag in front marks an error row. Preparing and loading are plain reports, while a
    // missing set is an error.
    const Rows loaded = {{false, "Preparing for 256 samples"}, {false, "Loaded .bino data"}};
    const Rows missing = {{false, "Preparing for 256 samples"}, {true, "Failed to load .bino data"}};
    const struct {
        double rate;
        Rows rows;
        const char* set; // the set the slot renders with; null: none, silent
    } cases[] = {
        {44100.7, loaded, set44100},
        // 44.1 kHz is nearer by ratio than 48 kHz.
        {32000.0, {loaded[0], loaded[1], {false, "Resampled the 44100 Hz set to 32000 Hz"}}, "hrtf_music_hd_32000_bino"},
        {384000.0, {loaded[0], loaded[1], {false, "Resampled the 192000 Hz set to 384000 Hz"}}, "hrtf_music_hd_384000_bino"},
        {7999.0, missing, nullptr},
        {384001.0, missing, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SlotRig rig(c.rate, 256);
        EXPECT_EQ(rig.log.rows, c.rows);
        const numkit::hrirtools* set = rig.slot.engine().findSet(c.set != nullptr ? c.set : "");
        EXPECT_EQ(set != nullptr, c.set != nullptr);
        if (set != nullptr) {
            // A resampled set carries the rate it was made for and not that of its source: 32000
            // for the second case, not 44100.
            EXPECT_EQ(set->sampleRate, static_cast<std::int32_t>(c.rate));
        }
        rig.log.rows.clear();
        const Signals out = rig.run(Signals(6, plumora::test::whiteNoise(512, 4)), 512);
        const bool renders = c.set != nullptr;
        // Both sides are truth values, so this asks that exactly one holds: either the channel is
        // silent or the slot renders.
        EXPECT_NE(allZero(out[0]), renders);
        // With a set, channels 4 and 5 alone have to be silent; without one, the check starts at
        // channel 0 and covers all six.
        for (std::size_t ch = renders ? 4 : 0; ch < 6; ++ch)
            EXPECT_TRUE(allZero(out[ch])) << ch;
        // Two blocks of 256.
        const auto texts = rig.log.texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Bypassed processing"), renders ? 0 : 2);
    }
}

TEST_F(BinauralSlotTest, PreparingAgainKeepsTheSetUntilTheRateOrSizeChanges) {
    registerSet(set44100, slotSet(44100));
    registerSet(set48000, slotSet(48000));
    SlotRig rig(44100.0, 256);
    // The address is kept to show later that a repeated preparation did not load the set anew.
    const numkit::hrirtools* loaded = rig.slot.engine().findSet(set44100);
    ASSERT_NE(loaded, nullptr);

    rig.log.rows.clear();
    rig.slot.prepareToProcess(44100.0, 256, false);
    rig.slot.prepareToProcess(44100.0, 256, true);
    EXPECT_TRUE(rig.log.rows.empty());
    EXPECT_EQ(rig.slot.engine().findSet(set44100), loaded);

    rig.slot.prepareToProcess(48000.0, 256, false);
    // The block size is unchanged, so the row about preparing for a size does not come again; the
    // new set is loaded and the one of the old rate is dropped.
    EXPECT_EQ(rig.log.texts(), std::vector<std::string>{"Loaded .bino data"});
    EXPECT_EQ(rig.slot.engine().findSet(set44100), nullptr);
    EXPECT_NE(rig.slot.engine().findSet(set48000), nullptr);
    // The output factor is 44100 / 48000 = 0.91875, so it depends on the rate of the set.
    EXPECT_DOUBLE_EQ(rig.slot.engine().getOutputGain(), 0.91875);

    rig.log.rows.clear();
    // A new size alone also loads again, although rate and name stay the same, because a set is
    // held per rate and block size.
    rig.slot.prepareToProcess(48000.0, 512, false);
    EXPECT_EQ(rig.log.texts(), (std::vector<std::string>{"Preparing for 512 samples", "Loaded .bino data"}));
    rig.n = 512;
    const Signals out = rig.run(Signals(6, plumora::test::whiteNoise(1024, 5)), 1024);
    EXPECT_FALSE(allZero(out[0]));
}

TEST_F(BinauralSlotTest, ARateOnlyPreparationKeepsWhatIsStillSounding) {
    // The same responses under two rates, with energy late in them: after a preparation that
    // changes only the rate, the output goes on as if nothing had happened but the output factor
    // (44100 / 48000). Frames of 512 hold the whole response; frames of 64 cut it in two
    // partitions, so the second half of every earlier frame's response is still to come.
    const auto lateSet = [](std::int32_t rate) {
        // The late taps at 100 and 117 matter for blocks of 64: they fall into the second
        // partition, taps 64 to 127, so part of every block's response sounds during the block
        // after it. Dropping that pending part at the switch would show in the comparison.
        std::vector<float> left = tapImpulse(taps, 1, 0.9f), right = tapImpulse(taps, 3, 0.6f);
        left[100] = -0.5f;
        right[117] = 0.4f;
        return hrirSetOf(rate, {TestPosition{0.0f, 0.0f, left, right}, TestPosition{90.0f, 0.0f, right, left}});
    };
    registerSet(set44100, lateSet(44100));
    registerSet(set48000, lateSet(48000));
    for (const SampleIndex n : {SampleIndex{512}, SampleIndex{64}}) {
        SCOPED_TRACE(n);
        const auto frames = static_cast<std::size_t>(n);
        const Signals input(6, plumora::test::whiteNoise(4 * frames, 9));
        const auto blockOf = [&](const Signals& signals, std::size_t b) {
            Signals part;
            for (const auto& channel : signals)
                part.emplace_back(channel.begin() + static_cast<long>(b * frames),
                                  channel.begin() + static_cast<long>((b + 1) * frames));
            return part;
        };
        // Two slots get the same three blocks. Then one is prepared for the other rate while the
        // other goes on untouched and serves as the reference for the fourth block.
        SlotRig steady(44100.0, n);
        SlotRig switched(44100.0, n);
        for (std::size_t b = 0; b < 3; ++b) {
            steady.run(blockOf(input, b), frames);
            switched.run(blockOf(input, b), frames);
        }
        switched.slot.prepareToProcess(48000.0, n, false);
        ASSERT_NE(switched.slot.engine().findSet(set48000), nullptr);
        const Signals expected = steady.run(blockOf(input, 3), frames);
        const Signals after = switched.run(blockOf(input, 3), frames);
        double energy = 0.0;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t t = 0; t < frames; ++t) {
                // Since both sets hold the same responses, the fourth block may differ by the
                // output factor 0.91875 and by nothing else. Lost input history or a cleared
                // overlap would break this in the first samples.
                ASSERT_NEAR(after[ch][t], expected[ch][t] * 44100.0 / 48000.0, 1e-6) << ch << ", " << t;
                energy += expected[ch][t] * expected[ch][t];
            }
        // Two silent outputs would agree as well, so the reference must have sounded.
        EXPECT_GT(energy, 1e-3);
    }
}

// Every kind of damage has to end alike: one error as the last row, no set kept under the name,
// and zeros at the outputs instead of a half-loaded render.
TEST_F(BinauralSlotTest, ABrokenSetLeavesTheSlotSilentWithOneError) {
    std::vector<char> truncated = binoBytes(slotSet(44100));
    truncated.resize(truncated.size() / 2);
    numkit::hrirtools badTable = slotSet(44100);
    badTable.table[32400] = 1;  // straight ahead named as the +90 position
    const struct {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {{"truncated", truncated},
                 {"another rate", binoBytes(slotSet(48000))},
                 {"table against its positions", binoBytes(badTable)},
                 {"not a set at all", std::vector<char>(100, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        registerBytes(set44100, c.bytes);
        // The capture must begin before the rig is built, because the constructor loads the set
        // and the reader reports its failure there.
        plumora::test::StreamCapture report;  // the reader's failure report
        SlotRig rig(44100.0, 128);
        EXPECT_NE(report.finish(), "");
        // A copy taken before any block runs, so that rows logged while processing cannot enter
        // the count of errors.
        const auto rows = rig.log.rows;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), (RecordingLogSink::Row{true, "Failed to initialise tools"}));
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.error; }), 1);
        EXPECT_EQ(rig.slot.engine().findSet(set44100), nullptr);
        const Signals out = rig.run(Signals(6, std::vector<double>(256, 1.0)), 256);
        for (const auto& channel : out)
            EXPECT_TRUE(allZero(channel));
    }
}

// All three slots are alive together, so equal addresses mean one shared set and not memory used
// again. A different block size gets a set of its own.
TEST_F(BinauralSlotTest, SlotsWithTheSameRateAndSizeShareOneSet) {
    registerSet(set44100, slotSet(44100));
    SlotRig first(44100.0, 256);
    SlotRig second(44100.0, 256);
    SlotRig otherSize(44100.0, 512);
    ASSERT_NE(first.slot.engine().findSet(set44100), nullptr);
    EXPECT_EQ(first.slot.engine().findSet(set44100), second.slot.engine().findSet(set44100));
    EXPECT_NE(first.slot.engine().findSet(set44100), otherSize.slot.engine().findSet(set44100));
    // The second slot logs the same rows as a slot that loads by itself; sharing does not show in
    // the log.
    EXPECT_EQ(second.log.texts(), (std::vector<std::string>{"Preparing for 256 samples", "Loaded .bino data"}));
}

TEST_F(BinauralSlotTest, BlocksAndListMessagesAllocateNothing) {
    registerSet(set44100, slotSet(44100));
    constexpr std::size_t n = 256;
    SlotRig rig(44100.0, n);
    // The log and the recording engine are switched off so that their own bookkeeping cannot be
    // counted as an allocation of the slot.
    rig.log.on = false;
    rig.engine.recording = false;
    const Signals inputs(6, plumora::test::whiteNoise(n, 6));
    std::vector<double> storage(6 * n, 0.0);
    std::vector<const double*> in;
    std::vector<double*> out;
    for (std::size_t k = 0; k < 6; ++k) {
        in.push_back(inputs[k].data());
        out.push_back(storage.data() + k * n);
    }
    // The lists go from six sources to two, then to an odd count of seventeen with more pairs than
    // inputs, then to one, so the list both grows and shrinks under the guard.
    const list lists[] = {listOf({-11, -3, 11, -3, -20, 0, 20, 0, -30, 5, 30, 5}), listOf({90, 0, -90, 0}),
                          listOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}), listOf({0, 0})};
    const MessageTag box = "Sandrel/message_obj-15"_tag;
    // Everything the loop needs is built above this line, as the guard counts from here to the end
    // of the test. No block has run yet, so the first block, which sets up the channel counts, is
    // covered too.
    plumora::test::ExpectNoAllocations guard("slot blocks");
    for (int round = 0; round < 3; ++round) {
        for (const list& sources : lists) {
            rig.slot.processListMessage("listin"_tag, box, rig.engine.now, sources);
            rig.slot.process(in.data(), 6, out.data(), 6, n);
            rig.slot.setSourceList(sources);
            rig.slot.process(in.data(), 6, out.data(), 6, n);
        }
        // A list of one number takes the silent path, which must do without allocations as well.
        rig.slot.processNumMessage("listin"_tag, box, rig.engine.now, 3.0);
        rig.slot.process(in.data(), 6, out.data(), 6, n);
    }
}

TEST_F(BinauralSlotTest, AShortBlockOrANonFiniteDirectionNeverLeaksGarbage) {
    registerSet(set44100, slotSet(44100));
    constexpr std::size_t n = 128;
    SlotRig rig(44100.0, n);
    // The middle source is the one with a usable direction. The first and third must neither put
    // NaN into the outputs nor silence their neighbour, with which they share a pair.
    rig.slot.setSourceList(listOf({std::numeric_limits<double>::quiet_NaN(), 0, -90, 0,
                                   std::numeric_limits<double>::infinity(), 0}));
    const Signals inputs(6, plumora::test::whiteNoise(4 * n, 7));
    const Signals out = rig.run(inputs, 4 * n);
    for (std::size_t ch = 0; ch < 6; ++ch)
        for (const double v : out[ch])
            ASSERT_TRUE(std::isfinite(v)) << ch;
    EXPECT_FALSE(allZero(out[0])) << "the source with a usable direction is heard";

    // The engine renders whole prepared blocks only; a shorter one is silent.
    std::vector<double> left(n, 1.0), right(n, 1.0);
    std::vector<double*> outs = {left.data(), right.data()};
    std::vector<const double*> ins = {inputs[0].data()};
    // Half a prepared block, into buffers filled with 1: the first 64 samples must become 0, and
    // sample 64 must keep its 1, which shows that the slot respects the length it is given.
    rig.slot.process(ins.data(), 1, outs.data(), 2, n / 2);
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + n / 2, [](double v) { return v == 0.0; }));
    EXPECT_EQ(left[n / 2], 1.0) << "nothing past the block is written";
}

TEST_F(BinauralSlotTest, TheCompiledInSetRendersTheTwoSidesAsMirrorImages) {
    // No registration: the set generated at build time is read.
    constexpr std::size_t n = 512;
    SlotRig right(44100.0, n);
    EXPECT_EQ(right.log.texts(), (std::vector<std::string>{"Preparing for 512 samples", "Loaded .bino data"}));
    EXPECT_EQ(right.slot.engine().getNfft(), 1024u);
    SlotRig left(44100.0, n);
    // The same elevation on opposite sides. Since one side is rendered from the other's responses
    // with the ears exchanged, the first channel of one slot must equal the second channel of the
    // other.
    right.slot.setSourceList(listOf({60, 10}));
    left.slot.setSourceList(listOf({-60, 10}));
    const Signals input = {plumora::test::impulse(3 * n)};
    const Signals fromRight = right.run(input, 3 * n);
    const Signals fromLeft = left.run(input, 3 * n);
    double energy = 0.0;
    for (std::size_t t = 0; t < 3 * n; ++t) {
        ASSERT_NEAR(fromRight[0][t], fromLeft[1][t], 1e-6) << t;
        ASSERT_NEAR(fromRight[1][t], fromLeft[0][t], 1e-6) << t;
        energy += fromLeft[0][t] * fromLeft[0][t];
    }
    EXPECT_GT(energy, 1e-4);
}

// Some positions of a set have no spectra. This test shows that no direction in the voices' range
// can reach such a position, and that the rows which are kept hold the right data.
TEST_F(BinauralSlotTest, TheCompiledInSetKeepsTheSpectraOfEveryDirectionTheVoicesSend) {
    constexpr std::uint32_t n = 512;
    SlotRig rig(48000.0, n);
    const numkit::hrirtools* set = rig.slot.engine().findSet(set48000);
    ASSERT_NE(set, nullptr);
    const std::uint64_t positions = set->left.rows();
    // There is one entry per position: the row of its spectra, or a negative number if none are
    // held.
    ASSERT_EQ(set->spectrumRows.size(), positions);

    // The voices send azimuths within -180 ... 180 and elevations within -90 ... 90 degrees. Each
    // is turned into the engine's direction as the slot and the engine do (negated azimuth,
    // elevation clamped to the poles), and the position its cell names must have spectra.
    constexpr double halfPi = std::numbers::pi / 2.0;
    std::vector<bool> named(positions, false);
    // The grid goes in half degrees, so a runs to 360 for an azimuth of 180 and e to 180 for an
    // elevation of 90.
    for (int a = -360; a <= 360; ++a)
        for (int e = -180; e <= 180; ++e) {
            const float azimuth = -static_cast<float>(0.5 * a) * BinauralSlot::radiansPerDegree;
            float elevation = static_cast<float>(0.5 * e) * BinauralSlot::radiansPerDegree;
            if (static_cast<double>(elevation) > halfPi) elevation = static_cast<float>(halfPi);
            if (static_cast<double>(elevation) < -halfPi) elevation = static_cast<float>(-halfPi);
            // The table is asked with the azimuth's absolute value, since the other side is made
            // by exchanging the ears. That is why about half of the positions can do without
            // spectra.
            const std::uint64_t cell = numkit::sph2idx(std::fabs(azimuth), elevation);
            ASSERT_LT(cell, set->table.size()) << a << ", " << e;
            const auto position = static_cast<std::uint64_t>(set->table[cell]);
            ASSERT_GE(set->spectrumRows[position], 0) << "azimuth " << 0.5 * a << ", elevation " << 0.5 * e;
            named[position] = true;
        }

    // About half of the measured positions lie to one side: the others are not transformed.
    std::uint64_t held = 0;
    for (std::uint64_t p = 0; p < positions; ++p)
        held += set->spectrumRows[p] >= 0 ? 1 : 0;
    EXPECT_EQ(set->leftSpectra.rows(), held);
    EXPECT_EQ(set->rightSpectra.rows(), held);
    // An upper bound of 60 percent: keeping the spectra of every position would pass the checks
    // above but fail here.
    EXPECT_LT(held, positions * 6 / 10);

    // Each held row is the spectrum of its own position's response, both ears.
    numkit::fftfilt transform;
    transform.init(static_cast<int>(rig.slot.engine().getNfft()));
    numkit::matrix<numkit::ckiss> spectrum;
    std::uint64_t checked = 0;
    // Every 97th position is a sample of the set. Positions the grid did not name are skipped,
    // because their row may be negative and would turn into a huge index; for the named ones the
    // loop above has shown it is not.
    for (std::uint64_t p = 0; p < positions; p += 97) {
        if (!named[p]) continue;
        const auto row = static_cast<std::uint64_t>(set->spectrumRows[p]);
        for (const auto* ear : {&set->left, &set->right}) {
            numkit::matrix<float> response(1, ear->cols());
            std::copy_n(ear->row(p), ear->cols(), response.data());
            transform.fftforward(response, spectrum);
            const auto& spectra = ear == &set->left ? set->leftSpectra : set->rightSpectra;
            // Exact equality is right here, because the same transform of the same size is applied
            // to the same response.
            ASSERT_TRUE(std::equal(spectrum.begin(), spectrum.end(), spectra.row(row))) << "position " << p;
        }
        ++checked;
    }
    // Guards against a run in which nearly every sampled position was skipped and nothing was
    // compared.
    EXPECT_GT(checked, 10u);
}

TEST_F(BinauralSlotTest, AnAzimuthBeyondHalfATurnRendersAsTheSameDirectionWithinIt) {
    // The compiled-in set; a list from outside may name an azimuth the voices never send.
    constexpr std::size_t n = 512;
    const Signals input = {plumora::test::impulse(3 * n)};
    // Each pair differs by one full turn: 270 - 360 = -90, -200 + 360 = 160 and -300 + 360 = 60.
    // Both directions of wrapping are covered.
    const std::pair<double, double> sameDirections[] = {{270.0, -90.0}, {-200.0, 160.0}, {-300.0, 60.0}};
    for (const auto& [beyond, within] : sameDirections) {
        SCOPED_TRACE(beyond);
        SlotRig far(48000.0, n);
        SlotRig near(48000.0, n);
        far.slot.setSourceList(listOf({beyond, 20}));
        near.slot.setSourceList(listOf({within, 20}));
        const Signals fromFar = far.run(input, 3 * n);
        const Signals fromNear = near.run(input, 3 * n);
        double energy = 0.0;
        for (std::size_t t = 0; t < 3 * n; ++t) {
            // The comparison allows for rounding, as the angle beyond the half turn takes another
            // way to its direction.
            ASSERT_NEAR(fromFar[0][t], fromNear[0][t], 1e-6) << t;
            ASSERT_NEAR(fromFar[1][t], fromNear[1][t], 1e-6) << t;
            energy += fromNear[0][t] * fromNear[0][t] + fromNear[1][t] * fromNear[1][t];
        }
        EXPECT_GT(energy, 1e-4);
    }
}

// The sub-patcher protocol shared by every generated class: event-time alignment, message tags,
// channel binding, preparation and forwarding through containers.

#include "patch/MessageTag.h"
#include "patch/PatcherBase.h"
#include "tests/patch/EventTrace.h"
#include "tests/patch/StandIns.h"
#include "tests/patch/RecordingEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace Patchkit;
using namespace Patchkit::tag_literals;

namespace {

// A leaf that adds its two inputs into output 1 and copies input 1 to output 2.
class SumLeaf final : public PatcherBase {
public:
    // The shape declares two inputs and two outputs, and the base class binds that many channels
    // however few the caller passes.
    SumLeaf() : PatcherBase(PatcherShape{.audioInputs = 2, .audioOutputs = 2}) {}
    // Counts the runs of prepareObjects, which is how the tests tell a preparation that did work
    // from one that was skipped.
    int setUps = 0;

protected:
    void prepareObjects(const PrepareChange&) override { ++setUps; }
    // Reads and writes its channels with no null check, so it relies on the base having put a real
    // buffer behind every declared channel.
    void processBlock(const BoundBlock& block) override {
        for (SampleIndex n = 0; n < block.frames; ++n) {
            block.out[0][n] = block.in[0][n] + block.in[1][n];
            block.out[1][n] = block.in[0][n];
        }
    }
};

// A container two levels deep: outer holds a leaf and an inner container holding "deep".
class Inner final : public PatcherBase {
public:
    Inner() : PatcherBase(PatcherShape{}) {}
    std::span<const ChildSlot> children() const override { return slots; }
    StandInLeaf deep;

private:
    // The slot holds the address of this object's own member, so it is valid only as long as the
    // object stays where it was built. The same holds for Outer.
    const std::array<ChildSlot, 1> slots{ChildSlot{"deep", &deep}};
};

// The two leaves sit at different depths, so one message shows both direct forwarding and
// forwarding through a second container.
class Outer final : public PatcherBase {
public:
    Outer() : PatcherBase(PatcherShape{}) {}
    std::span<const ChildSlot> children() const override { return slots; }
    StandInLeaf first;
    Inner inner;

private:
    const std::array<ChildSlot, 2> slots{ChildSlot{"first", &first}, ChildSlot{"inner", &inner}};
};

} // namespace

// The hash starts at 0 and takes h = byte + h * 65599 for each byte, keeping the low 32 bits. The
// empty name therefore gives 0, and "ab" gives 97 * 65599 + 98 = 6363201.
TEST(MessageTag, SdbmHashOfKnownNames) {
    const struct {
        const char* name;
        MessageTag expected;
    } cases[] = {
        {"", 0u},
        {"valin", 0x25A08786u},
        {"version", 0xD141D938u},
        {"format", 0x374297D7u},
        {"listin", 0x56C3E483u},
        {"startupbang", 0xF18A7415u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageTag(c.name), c.expected);
    }
    // Object paths hash like selectors, byte by byte with the separators.
    MessageTag h = 0;
    // The cast to unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed, which would change the sum.
    for (const char ch : std::string_view("p_obj-73/message_obj-3")) h = static_cast<unsigned char>(ch) + h * 65599u;
    EXPECT_EQ(messageTag("p_obj-73/message_obj-3"), h);
    // The static_assert also proves that both forms can be evaluated at compile time. The two
    // names compared after it differ only in their last byte, by one, so their hashes differ by
    // one as well.
    static_assert("number_obj-5"_tag == messageTag("number_obj-5"));
    EXPECT_NE("number_obj-5"_tag, "number_obj-6"_tag);
}

// The offset is the rounded distance from the engine's time, limited to 0 and blockSize - 1. A
// distance of 63.6 rounds to 64 and is cut to 63, and -2.5 becomes 0. An empty block has no last
// frame, so its offset is 0.
TEST(PatcherBase, AlignEventTimeRoundsHalvesAwayFromZeroAndClampsToTheBlock) {
    const struct {
        double distanceFrames;  // (t - now) in frames at 1000 Hz, so 1 ms = 1 frame
        SampleIndex blockSize;
        SampleIndex expected;
    } cases[] = {
        {2.5, 64, 3}, {-2.5, 64, 0}, {2.4, 64, 2}, {0.0, 64, 0}, {63.6, 64, 63}, {100.0, 64, 63}, {5.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distanceFrames);
        plumora::test::RecordingEngine engine;
        engine.now = 1000.0;
        SumLeaf leaf;
        leaf.setEngineAndPatcher(&engine, nullptr);
        leaf.initialize();
        // The row with block size 0 is prepared with 64 frames first; the empty process call below
        // then brings the current block size down to 0.
        leaf.prepareToProcess(1000.0, c.blockSize == 0 ? 64 : c.blockSize, false);
        if (c.blockSize == 0) {
            // A block of 0 frames sets the block size to 0.
            leaf.process(nullptr, 0, nullptr, 0, 0);
        }
        leaf.alignEventTime(engine.now + c.distanceFrames);
        EXPECT_EQ(leaf.getSampleOffset(), c.expected);
        // Only the offset is clamped. The patcher time keeps the event's own time, even when that
        // lies before the block or past its end.
        EXPECT_EQ(leaf.getPatcherTime(), engine.now + c.distanceFrames);
    }
}

TEST(PatcherBase, AlignEventTimeAt48kHz) {
    plumora::test::RecordingEngine engine;
    SumLeaf leaf;
    leaf.setEngineAndPatcher(&engine, nullptr);
    leaf.initialize();
    leaf.prepareToProcess(48000.0, 1024, false);
    // At 48 frames per millisecond, 10.4 ms is 499.2 frames, which rounds to 499. With 256 frames
    // prepared the same time lies past the block and lands on its last frame, 255.
    leaf.alignEventTime(10.4);  // 499.2 frames
    EXPECT_EQ(leaf.getSampleOffset(), 499u);
    leaf.prepareToProcess(48000.0, 256, false);
    leaf.alignEventTime(10.4);
    EXPECT_EQ(leaf.getSampleOffset(), 255u);
}

TEST(PatcherBase, NullInputsReadZerosAndMissingOutputsGoToTheDummyBuffer) {
    plumora::test::RecordingEngine engine;
    SumLeaf leaf;
    leaf.setEngineAndPatcher(&engine, nullptr);
    leaf.initialize();
    leaf.prepareToProcess(48000.0, 8, false);

    std::vector<double> a(8, 1.0);
    std::vector<double> out1(8, -1.0);
    // A null entry within the count must read as zeros, so the sum is 1 + 0. The output count of 1
    // leaves the leaf's second output without a caller's buffer, and its writes must go elsewhere.
    const double* ins[] = {a.data(), nullptr};
    double* outs[] = {out1.data()};
    leaf.process(ins, 2, outs, 1, 8);  // second input null, second output not supplied
    for (double v : out1) EXPECT_EQ(v, 1.0);

    // The buffer still holds 1.0 from the previous call, so reading zeros proves that this block
    // was really written. Two blocks of 8 frames make the sample count 16.
    leaf.process(nullptr, 0, outs, 1, 8);  // no inputs at all
    for (double v : out1) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(leaf.getSampleCount(), 16u);
}

// Set-up runs when the rate or the maximum block size changes, or when the last argument forces
// it. The counts follow: 1 for the first call, still 1 for the same values, 2 when forced, 3 for
// the new maximum of 128.
TEST(PatcherBase, SmallerMaximumKeepsBuffersAndUnchangedPreparationRunsNoSetUp) {
    plumora::test::RecordingEngine engine;
    SumLeaf leaf;
    leaf.setEngineAndPatcher(&engine, nullptr);
    leaf.initialize();
    leaf.prepareToProcess(48000.0, 512, false);
    EXPECT_EQ(leaf.setUps, 1);
    leaf.prepareToProcess(48000.0, 512, false);
    EXPECT_EQ(leaf.setUps, 1);
    leaf.prepareToProcess(48000.0, 512, true);
    EXPECT_EQ(leaf.setUps, 2);
    leaf.prepareToProcess(48000.0, 128, false);
    EXPECT_EQ(leaf.setUps, 3);
    EXPECT_EQ(leaf.getMaxBlockSize(), 128u);
    EXPECT_EQ(leaf.getBlockSize(), 128u);

    // A block within the smaller maximum runs; the buffers did not shrink underneath it.
    std::vector<double> a(128, 2.0), out(128);
    const double* ins[] = {a.data(), a.data()};
    // Here the second output is counted but null, unlike the earlier test where the count itself
    // was short.
    double* outs[] = {out.data(), nullptr};
    leaf.process(ins, 2, outs, 2, 128);
    EXPECT_EQ(out[127], 4.0);
}

// A refused block still clears the caller's outputs, so old data is not played, but it does not
// advance the sample count. The fill value 7 makes an untouched buffer visible.
TEST(PatcherBase, UnpreparedOrOverlongBlocksAreSilentAndTouchNothing) {
    plumora::test::RecordingEngine engine;
    SumLeaf leaf;
    leaf.setEngineAndPatcher(&engine, nullptr);
    leaf.initialize();
    std::vector<double> a(64, 1.0), out(64, 7.0);
    const double* ins[] = {a.data(), a.data()};
    double* outs[] = {out.data(), out.data()};
    leaf.process(ins, 2, outs, 2, 64);  // before preparation
    for (double v : out) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(leaf.getSampleCount(), 0u);

    leaf.prepareToProcess(48000.0, 32, false);
    std::fill(out.begin(), out.end(), 7.0);
    // All 64 frames must be cleared, not just the 32 that were prepared.
    leaf.process(ins, 2, outs, 2, 64);  // longer than the prepared maximum
    for (double v : out) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(leaf.getSampleCount(), 0u);

    leaf.prepareToProcess(0.0, 32, false);  // an invalid rate changes nothing
    EXPECT_EQ(leaf.getSampleRate(), 48000.0);
    // NaN needs its own case because every ordered comparison with it is false, so a check such as
    // rate <= 0 would let it through.
    leaf.prepareToProcess(std::numeric_limits<double>::quiet_NaN(), 32, false);
    EXPECT_EQ(leaf.getSampleRate(), 48000.0);
}

// Setting the engine and initialising the outermost container is enough to link the parents and
// hand the engine down to the deepest leaf.
TEST(PatcherBase, MessagesReachANestedChildExactlyOnceThroughEveryContainer) {
    plumora::test::RecordingEngine engine;
    Outer outer;
    outer.setEngineAndPatcher(&engine, nullptr);
    outer.initialize();
    EXPECT_EQ(outer.inner.deep.getPatcher(), &outer.inner);
    EXPECT_EQ(outer.inner.getPatcher(), &outer);
    EXPECT_EQ(outer.inner.deep.getEngine(), &engine);

    plumora::test::EventTrace trace;
    outer.setEventObserver(&trace);
    // The object tag names a path inside the inner container, yet the first leaf receives the
    // message as well: containers forward to all their children without filtering. A count of 2
    // would mean that some level had forwarded it twice.
    outer.processNumMessage("valin"_tag, "inner/number_obj-1"_tag, 0.0, 3.0);
    // The trace is declared after the container and so is destroyed before it; removing the
    // observer first leaves no pointer to a dead object.
    outer.setEventObserver(nullptr);
    EXPECT_EQ(trace.of("deep.num").size(), 1u);
    EXPECT_EQ(trace.of("first.num").size(), 1u);
}

// No engine is set and nothing is initialised: these answers must not depend on either. Converting
// to the normalised form and constraining return the value as it came, while converting back
// limits it to 0 to 1, so 1.5 gives 1.
TEST(PatcherBase, UnclaimedParameterIndicesGetTheFixedAnswers) {
    Outer outer;
    EXPECT_EQ(outer.getNumParameters(), 0u);
    EXPECT_STREQ(outer.getParameterName(0), "bogus");
    EXPECT_STREQ(outer.getParameterId(5), "bogus");
    EXPECT_EQ(outer.getParameterValue(3), 0.0);
    EXPECT_EQ(outer.convertToNormalizedParameterValue(0, 7.5), 7.5);
    EXPECT_EQ(outer.constrainParameterValue(0, -3.0), -3.0);
    EXPECT_EQ(outer.convertFromNormalizedParameterValue(0, 1.5), 1.0);
    EXPECT_EQ(outer.convertFromNormalizedParameterValue(0, -0.5), 0.0);
    // An unresolved tag gives a null pointer, whereas the message record's tag is an empty string,
    // so callers must treat the two differently.
    EXPECT_EQ(outer.resolveTag("valin"_tag), nullptr);
    EXPECT_EQ(outer.getMessageInfo(0).type, 2);
    EXPECT_STREQ(outer.getMessageInfo(0).tag, "");
}

#include "patch/dsp/DelayLine.h"

#include "tests/patch/RecordingEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using Patchkit::dsp::DelayLine;
using plumora::test::RecordingEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A distinct, non-linear value for every sample written, so a read from the wrong frame shows.
double valueWritten(std::int64_t n) { return 1.0 + 0.25 * static_cast<double>(n) + 0.001 * static_cast<double>(n * n); }

class DelayLineFixture : public ::testing::Test {
protected:
    void build(std::int64_t maxDelay, const char* name = "gen_09_delay_1_bufferobj", std::int64_t index = 4) {
        line.setUp(name, index);
        line.request(maxDelay);
        line.allocate(&engine);
    }
    // Writes values 0..count-1 the way a module does: write at the head, then step.
    void writeSamples(std::int64_t count) {
        for (std::int64_t n = 0; n < count; ++n) {
            line.write(valueWritten(written + n));
            line.step();
        }
        written += count;
    }
    // The value written `back` samples before the head (1 = the most recent).
    double writtenBack(std::int64_t back) const { return valueWritten(written - back); }

    RecordingEngine engine;
    DelayLine line;
    std::int64_t written = 0;
};

} // namespace

TEST_F(DelayLineFixture, SetUpDescribesTheDataReference) {
    build(44100, "allpass_tilde_03_feedForward_bufferobj", 2);
    const Patchkit::DataRef& ref = line.getDataRef();
    EXPECT_STREQ(ref.getName(), "allpass_tilde_03_feedForward_bufferobj");
    EXPECT_STREQ(ref.getTag(), "buffer~");
    EXPECT_EQ(ref.getFile(), nullptr);
    EXPECT_TRUE(ref.isInternal());
    EXPECT_EQ(ref.getIndex(), 2);
    EXPECT_EQ(ref.getType().type, Patchkit::DataType::Float64AudioBuffer);
    EXPECT_EQ(line.getBuffer()->getChannels(), 1u);
    EXPECT_EQ(line.getBuffer()->getFrames(), 65536u);
    EXPECT_EQ(line.frameCount(), 65536);
    EXPECT_EQ(line.getMaxDelay(), 44100);
    EXPECT_EQ(line.getHead(), 0);
    EXPECT_EQ(line.getLastWrite(), 0);
}

TEST(DelayLine, FramesAreTheSmallestPowerOfTwoNotBelowTheMaximumDelay) {
    struct Case {
        std::int64_t maxDelay;
        std::int64_t frames;
    };
    const Case cases[] = {{44100, 65536}, {192, 256}, {1920, 2048}, {96, 128}, {38400, 65536},
                          {76800, 131072}, {128, 128}, {1, 1}, {0, 1}, {-5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxDelay);
        RecordingEngine engine;
        DelayLine line;
        line.setUp("line_bufferobj", 2);
        line.request(c.maxDelay);
        line.allocate(&engine);
        EXPECT_EQ(line.frameCount(), c.frames);
        EXPECT_EQ(line.getMaxDelay(), c.maxDelay < 0 ? 0 : c.maxDelay);
        EXPECT_TRUE(line.hasMemory());
    }
}

TEST(DelayLine, ALineWithBoundedReadsHoldsOnlyThemAndReadsLikeTheWholeLine) {
    struct Case {
        double longestRead;
        std::int64_t frames;
    };
    // floor(longestRead) + 2 frames, as a power of two; nothing shorter than the maximum delay
    // asks for less than the whole line, and neither does NaN or a negative bound.
    const Case cases[] = {{600.3, 1024}, {1022.0, 1024}, {1022.5, 1024}, {1023.0, 2048}, {0.0, 2},
                          {44098.5, 65536}, {44100.0, 65536}, {1e9, 65536}, {kNaN, 65536}, {-1.0, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longestRead);
        RecordingEngine engine;
        DelayLine bounded, whole;
        bounded.setUp("bounded_bufferobj", 2);
        whole.setUp("whole_bufferobj", 3);
        bounded.request(44100, c.longestRead);
        whole.request(44100);
        bounded.allocate(&engine);
        whole.allocate(&engine);
        bounded.reset(&engine);
        whole.reset(&engine);
        EXPECT_EQ(bounded.frameCount(), c.frames);
        if (!(c.longestRead >= 0.0 && c.longestRead < 44100.0)) continue;
        // Reads before and after writing, at delays up to the bound (the bound itself included),
        // some reading before the write of their frame and some after, over several wraps of the
        // shorter memory.
        const std::int64_t steps = 3 * c.frames + 50;
        std::uint64_t draw = 12345;
        for (std::int64_t n = 0; n < steps; ++n) {
            draw = draw * 6364136223846793005ull + 1442695040888963407ull;
            const double delay = n % 7 == 0 ? c.longestRead : c.longestRead * static_cast<double>(draw >> 11) * 0x1p-53;
            ASSERT_EQ(bounded.read(delay), whole.read(delay)) << n;
            bounded.write(valueWritten(n));
            whole.write(valueWritten(n));
            ASSERT_EQ(bounded.read(delay), whole.read(delay)) << n;
            bounded.step();
            whole.step();
            ASSERT_EQ(bounded.getHead(), whole.getHead());
        }
        // Further back than its memory holds, the bounded line reads at frames - 1, the longest
        // read that mixes only samples it still has, as the whole line reads there.
        if (c.frames < 65536) {
            const auto reach = static_cast<double>(c.frames - 1);
            EXPECT_EQ(bounded.read(reach), whole.read(reach));
            for (const double beyond : {reach + 0.5, reach + 1.0, 40000.0, 1e9})
                EXPECT_EQ(bounded.read(beyond), whole.read(reach)) << beyond;
        }
    }
}

TEST_F(DelayLineFixture, AllocationGivesZeroedMemoryAndIsAnnouncedOnce) {
    build(192, "gen_09_delay_1_bufferobj", 7);
    EXPECT_EQ(engine.dataRefUpdates, std::vector<std::int64_t>{7});
    for (std::int64_t d = 0; d <= 192; ++d) EXPECT_EQ(line.read(static_cast<double>(d)), 0.0);
}

TEST_F(DelayLineFixture, ReadsFollowTheClampAndInterpolationRules) {
    build(44100);
    // Right after set-up nothing has been written: the minimum delay is 0 and reads the cleared
    // sample at the head.
    EXPECT_EQ(line.read(0.0), 0.0);
    writeSamples(300);

    struct Case {
        const char* what;
        double delay;
        double expected;
    };
    const double s210 = writtenBack(210), s209 = writtenBack(209);
    const Case cases[] = {
        {"one sample back", 1.0, writtenBack(1)},
        {"below one sample reads as one", 0.3, writtenBack(1)},
        {"zero reads as one once written", 0.0, writtenBack(1)},
        {"integer delay", 17.0, writtenBack(17)},
        {"4.76 ms at 44.1 kHz", 209.916, s210 + 0.084 * (s209 - s210)},
        {"negative reads at the minimum", -3.0, writtenBack(1)},
        {"NaN reads at the minimum", kNaN, writtenBack(1)},
        {"minus infinity reads at the minimum", -kInf, writtenBack(1)},
        {"beyond the maximum reads the maximum", 50000.0, line.read(44100.0)},
        {"infinity reads the maximum", kInf, line.read(44100.0)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(line.read(c.delay), c.expected, 1e-9 * std::fabs(c.expected)) << c.what;
    }
    // The maximum itself is 44100 samples back: 0 here, since fewer samples were written.
    EXPECT_EQ(line.read(44100.0), 0.0);
    writeSamples(44100);
    EXPECT_EQ(line.read(44100.0), writtenBack(44100));
    EXPECT_EQ(line.read(1e9), writtenBack(44100));
}

TEST_F(DelayLineFixture, ReadsAcrossTheWrapOfTheHead) {
    build(8);
    writeSamples(13);  // head is at 13 mod 8 = 5: 5 back is frame 0, 6 back is frame 7
    ASSERT_EQ(line.getHead(), 5);
    EXPECT_EQ(line.read(5.0), writtenBack(5));
    EXPECT_EQ(line.read(6.0), writtenBack(6));
    EXPECT_NEAR(line.read(5.25), writtenBack(5) + 0.25 * (writtenBack(6) - writtenBack(5)), 1e-12);
    EXPECT_NEAR(line.read(5.75), writtenBack(5) + 0.75 * (writtenBack(6) - writtenBack(5)), 1e-12);
    EXPECT_EQ(line.read(8.0), writtenBack(8));
}

TEST_F(DelayLineFixture, WriteRecordsTheHeadAndStepWrapsAtTheFrameCount) {
    build(96);
    for (std::int64_t n = 0; n < 300; ++n) {
        line.write(1.0);
        EXPECT_EQ(line.getLastWrite(), n % 128);
        line.step();
        EXPECT_EQ(line.getHead(), (n + 1) % 128);
    }
}

TEST_F(DelayLineFixture, ANonFiniteWriteIsStoredAsSilence) {
    build(16);
    for (double bad : {kNaN, kInf, -kInf}) {
        line.write(bad);
        line.step();
        EXPECT_EQ(line.read(1.0), 0.0);
    }
}

TEST_F(DelayLineFixture, AValueBelowTheSilenceFloorIsStoredAsSilence) {
    build(16);
    for (double tiny : {1e-31, -1e-31, 4.9e-324, -2.2e-308}) {
        SCOPED_TRACE(tiny);
        line.write(tiny);
        line.step();
        EXPECT_EQ(line.read(1.0), 0.0);
    }
    line.write(1e-29);
    line.step();
    EXPECT_EQ(line.read(1.0), 1e-29);
}

TEST_F(DelayLineFixture, ResetClearsTheContentsAndKeepsPositionsBelowTheMaximum) {
    build(6);  // 8 frames, so the head can stand at or beyond the maximum delay
    writeSamples(3);
    engine.dataRefUpdates.clear();
    line.reset(&engine);
    EXPECT_EQ(engine.dataRefUpdates, std::vector<std::int64_t>{4});
    EXPECT_EQ(line.getHead(), 3);
    EXPECT_EQ(line.getLastWrite(), 2);
    for (int d = 0; d <= 6; ++d) EXPECT_EQ(line.read(d), 0.0);

    writeSamples(4);  // head 7, last write 6: both at or beyond 6
    line.reset(&engine);
    EXPECT_EQ(line.getHead(), 0);
    EXPECT_EQ(line.getLastWrite(), 0);
    EXPECT_EQ(line.read(0.0), 0.0) << "after a reset to 0 the minimum delay is 0 again";
    EXPECT_EQ(line.frameCount(), 8);
}

TEST(DelayLine, ResetGivesMemoryToALineThatNeverHadAny) {
    RecordingEngine engine;
    DelayLine line;
    line.setUp("comb_tilde_01_feedBack_bufferobj", 25);
    line.request(44100);
    EXPECT_FALSE(line.hasMemory());
    EXPECT_EQ(line.read(10.0), 0.0) << "a line without memory reads silence";
    line.write(1.0);  // and a write goes nowhere
    line.step();
    line.reset(&engine);
    EXPECT_TRUE(line.hasMemory());
    EXPECT_EQ(line.frameCount(), 65536);
    EXPECT_EQ(engine.dataRefUpdates, std::vector<std::int64_t>{25});
}

TEST(DelayLine, WorksWithoutAnEngine) {
    DelayLine line;
    line.setUp("line_bufferobj", 3);
    line.request(32);
    line.allocate(nullptr);
    line.reset(nullptr);
    line.write(0.5);
    line.step();
    EXPECT_EQ(line.read(1.0), 0.5);
}

TEST_F(DelayLineFixture, DataViewUpdateRereadsOnlyItsOwnReference) {
    build(8, "gen_01_delay_1_bufferobj", 5);
    writeSamples(3);
    std::vector<double> foreign(8, 0.0);
    foreign[1] = 42.0;  // two samples before the head at frame 3
    line.getDataRef().setForeignData(reinterpret_cast<char*>(foreign.data()), foreign.size() * sizeof(double));

    EXPECT_FALSE(line.updateDataView(6));
    ASSERT_TRUE(line.updateDataView(5));
    EXPECT_EQ(line.read(2.0), 42.0);
    line.write(7.0);
    EXPECT_EQ(foreign[3], 7.0);
    line.getDataRef().releaseStorage();
    line.updateDataView(5);
}

TEST_F(DelayLineFixture, SwappedInMemoryOfAnOddSizeIsNeverOverrun) {
    build(64, "gen_01_delay_1_bufferobj", 5);
    writeSamples(40);  // head beyond the new memory
    std::vector<double> foreign(5 + 1, -1.0);  // 5 frames plus a guard cell that must stay untouched
    line.getDataRef().setForeignData(reinterpret_cast<char*>(foreign.data()), 5 * sizeof(double));
    ASSERT_TRUE(line.updateDataView(5));
    EXPECT_EQ(line.frameCount(), 4);
    EXPECT_LE(line.getMaxDelay(), 4);
    for (int n = 0; n < 50; ++n) {
        line.write(n);
        line.step();
        EXPECT_TRUE(std::isfinite(line.read(n % 70)));
    }
    EXPECT_EQ(foreign[5], -1.0);
    line.getDataRef().releaseStorage();
    line.updateDataView(5);
}

TEST_F(DelayLineFixture, ReadWriteAndStepAllocateNothing) {
    build(44100);
    double sum = 0.0;
    plumora::test::ExpectNoAllocations guard("DelayLine read/write/step");
    for (int n = 0; n < 100000; ++n) {
        sum += line.read(123.45);
        line.write(n * 1e-3);
        line.step();
    }
    EXPECT_TRUE(std::isfinite(sum));
}

TEST_F(DelayLineFixture, ALargerRequestTakesEffectOnlyWithTheMemoryForIt) {
    build(96);  // 128 frames
    line.request(44100);
    EXPECT_EQ(line.frameCount(), 128);
    EXPECT_EQ(line.getMaxDelay(), 128);
    writeSamples(1000);  // stays inside the 128 frames held
    EXPECT_LT(line.getHead(), 128);
    line.reset(&engine);
    EXPECT_EQ(line.frameCount(), 65536);
    EXPECT_EQ(line.getMaxDelay(), 44100);
}

TEST_F(DelayLineFixture, SettingUpAgainKeepsTheMemoryOfATypedReference) {
    build(8);
    writeSamples(8);  // frame 7 holds the last value
    line.setUp("gen_09_delay_1_bufferobj", 4);
    EXPECT_EQ(line.frameCount(), 8);
    EXPECT_EQ(line.getHead(), 0);
    EXPECT_EQ(line.getLastWrite(), 0);
    EXPECT_EQ(line.read(1.0), writtenBack(1));
}

TEST(DelayLine, AWrittenCursorReadsWritesAndStepsAsTheLineItself) {
    // Two lines fed alike, one through its own operations, one through a Written cursor taken
    // once it has been written: every read (clamped high and low, NaN, fractional, across the
    // wrap), every stored value (non-finite, tiny) and every position agree.
    RecordingEngine engine;
    DelayLine own, lean;
    own.setUp("own_bufferobj", 2);
    lean.setUp("lean_bufferobj", 3);
    for (DelayLine* line : {&own, &lean}) {
        line->request(100, 60.0);
        line->allocate(&engine);
        line->reset(&engine);
        line->write(0.5);
        line->step();
    }
    DelayLine::Cursor cursor = lean.cursor();
    ASSERT_TRUE(cursor.written());
    DelayLine::Cursor::Written written(cursor);
    const double delays[] = {0.0, 0.4, 1.0, 2.5, 13.25, 59.999, 63.0, 99.5, 100.0, 1e6, -3.0, kNaN};
    const double values[] = {1.0, -2.0, kNaN, 1e-40, kInf, 3.5};
    for (std::int64_t n = 0; n < 300; ++n) {
        const double delay = delays[n % std::size(delays)];
        ASSERT_EQ(written.read(delay), own.read(delay)) << n;
        const double value = n % 5 == 0 ? values[(n / 5) % std::size(values)] : valueWritten(n);
        written.write(value);
        own.write(value);
        written.step();
        own.step();
    }
    cursor.follow(written);
    lean.keep(cursor);
    EXPECT_EQ(lean.getHead(), own.getHead());
    EXPECT_EQ(lean.getLastWrite(), own.getLastWrite());
    for (const double delay : delays) EXPECT_EQ(lean.read(delay), own.read(delay));
    // A line never written since its positions went to 0 has no Written cursor.
    DelayLine fresh;
    fresh.setUp("fresh_bufferobj", 4);
    fresh.request(100);
    fresh.allocate(&engine);
    EXPECT_FALSE(fresh.cursor().written());
}

TEST(DelayLine, SpanReadsAndWritesMatchTheSampleBySampleOnes) {
    // One line runs read, write, step per sample through a Written cursor; its twin reads whole
    // spans first and writes them after. Every read must agree bit for bit: across wraps of the
    // head and of bounded memory, at positions that cross powers of two (the short line's reads
    // span several), at delays a hair off whole samples, at the limits and beyond them.
    struct Case {
        std::int64_t maxDelay;
        double longestRead;
    };
    const Case cases[] = {{100, kNaN}, {1000, kNaN}, {44100, 300.5}};
    const double hair = 0x1p-40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxDelay);
        const double longest = std::isnan(c.longestRead) ? static_cast<double>(c.maxDelay) : c.longestRead;
        // Delays with every bit of their mantissa set round differently below and above a power
        // of two of the position.
        const double delays[] = {2.0,   3.5,  9.0 - hair, 9.0 + hair, 17.25, 31.0 + 1e-9, 63.999999, 64.0 - hair,
                                 9.1,   17.3, 31.7,       55.55,      longest * 0.7 + 0.1,     longest * 0.5 + 0.125,
                                 longest - 1.0 + hair,    longest,    longest + 7.0,           1e9, 0.3, kNaN};
        RecordingEngine engine;
        DelayLine bySample, bySpan;
        bySample.setUp("by_sample_bufferobj", 2);
        bySpan.setUp("by_span_bufferobj", 3);
        for (DelayLine* line : {&bySample, &bySpan}) {
            line->request(c.maxDelay, c.longestRead);
            line->allocate(&engine);
            line->reset(&engine);
            line->write(0.5);
            line->step();
        }
        DelayLine::Cursor sampleCursor = bySample.cursor();
        DelayLine::Cursor spanCursor = bySpan.cursor();
        DelayLine::Cursor::Written sample(sampleCursor);
        DelayLine::Cursor::Written span(spanCursor);
        std::int64_t written = 0;
        std::vector<double> expected, reads, values;
        for (int round = 0; written < 3 * 65536; ++round) {
            const double delay = delays[static_cast<std::size_t>(round) % std::size(delays)];
            const std::size_t count = std::min<std::size_t>(span.spanAt(delay), 1 + (static_cast<std::size_t>(round) * 37) % 300);
            if (count == 0) {
                // Too short a delay for a span; the line moves on by one sample.
                ASSERT_EQ(span.read(delay), sample.read(delay)) << round;
                for (DelayLine::Cursor::Written* w : {&sample, &span}) {
                    w->write(std::sin(0.61 * static_cast<double>(written)));
                    w->step();
                }
                ++written;
                continue;
            }
            expected.resize(count);
            reads.resize(count);
            values.resize(count);
            for (std::size_t j = 0; j < count; ++j) {
                // Values of order 1, so a read's last bits show the weight it used.
                values[j] = j % 50 == 7 ? kNaN : (j % 50 == 9 ? 1e-40 : std::sin(0.61 * static_cast<double>(written) + static_cast<double>(j)));
                expected[j] = sample.read(delay);
                sample.write(values[j]);
                sample.step();
            }
            span.readSpan<1>(delay, count, {spanCursor.memory()}, {reads.data()});
            span.writeSpan<1>(count, {spanCursor.memory()}, {values.data()});
            for (std::size_t j = 0; j < count; ++j) ASSERT_EQ(reads[j], expected[j]) << round << " " << j << " " << delay;
            written += static_cast<std::int64_t>(count);
        }
        sampleCursor.follow(sample);
        spanCursor.follow(span);
        bySample.keep(sampleCursor);
        bySpan.keep(spanCursor);
        EXPECT_EQ(bySpan.getHead(), bySample.getHead());
        EXPECT_EQ(bySpan.getLastWrite(), bySample.getLastWrite());
        for (const double delay : delays) EXPECT_EQ(bySpan.read(delay), bySample.read(delay));
    }
}

TEST(DelayLine, PerSampleSpanReadsBuiltForAvxMatchThePlainOnes) {
#if PLUMORA_HAS_AVX_BUILD
    if (!Patchkit::dsp::processorHasAvx()) GTEST_SKIP() << "the processor has no AVX";
    // Two memories of one line read at a delay per sample, once by the plain span read and once by
    // the AVX one, which mixes four consecutive samples at a time where it can. Every read must
    // agree bit for bit: delays that creep (four reads on consecutive samples), that jump by more
    // than a sample between reads, that cross whole samples within four, that land a hair off
    // whole samples, at and beyond both limits and NaN; spans of every length 1 .. 300, so heads
    // at every phase of four; heads and bounded memory wrapping under the reads.
    struct Case {
        std::int64_t maxDelay;
        double longestRead;
    };
    const Case cases[] = {{1000, kNaN}, {44100, 300.5}, {44100, 2000.0}};
    const double hair = 0x1p-40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxDelay);
        RecordingEngine engine;
        DelayLine line;
        line.setUp("modulated_bufferobj", 2);
        line.request(c.maxDelay, c.longestRead);
        line.allocate(&engine);
        line.reset(&engine);
        line.write(0.5);
        line.step();
        DelayLine::Cursor cursor = line.cursor();
        DelayLine::Cursor::Written lead(cursor);
        const auto frames = static_cast<std::size_t>(line.frameCount());
        std::vector<double> other(frames);
        const double longest = std::isnan(c.longestRead) ? static_cast<double>(c.maxDelay) : c.longestRead;
        std::vector<double> delays, plain[2], avx[2], values;
        std::int64_t written = 0;
        for (int round = 0; written < 3 * 65536; ++round) {
            const std::size_t wanted = 1 + (static_cast<std::size_t>(round) * 37) % 300;
            delays.resize(wanted);
            const double base = 5.0 + std::fmod(static_cast<double>(round) * 13.37, longest);
            for (std::size_t j = 0; j < wanted; ++j) {
                const double t = static_cast<double>(j);
                switch (round % 7) {
                    case 0: delays[j] = base + 0.001 * t; break;                            // creeping
                    case 1: delays[j] = base + 0.37 * t; break;                             // crossing within four
                    case 2: delays[j] = base + 3.0 * std::sin(0.9 * t); break;              // jumping
                    case 3: delays[j] = std::floor(base) + (j % 2 == 0 ? hair : -hair); break;
                    case 4: delays[j] = j % 11 == 3 ? kNaN : (j % 11 == 5 ? 0.25 : base); break;
                    case 5: delays[j] = longest - 2.0 + 0.01 * t; break;                    // at and past the maximum
                    default: delays[j] = base - 0.002 * t; break;
                }
            }
            const std::size_t count = lead.spanAt(delays.data(), wanted);
            if (count == 0) {
                lead.write(std::sin(0.61 * static_cast<double>(written)));
                lead.step();
                ++written;
                continue;
            }
            for (std::vector<double>* v : {&plain[0], &plain[1], &avx[0], &avx[1]}) v->assign(count, -7.0);
            lead.readSpan<2>(delays.data(), count, {cursor.memory(), other.data()}, {plain[0].data(), plain[1].data()});
            lead.readSpanAvx<2>(delays.data(), count, {cursor.memory(), other.data()}, {avx[0].data(), avx[1].data()});
            for (std::size_t k = 0; k < 2; ++k) {
                for (std::size_t j = 0; j < count; ++j) {
                    ASSERT_EQ(std::memcmp(&avx[k][j], &plain[k][j], sizeof(double)), 0)
                        << round << " " << j << " " << delays[j] << " " << avx[k][j] << " " << plain[k][j];
                }
            }
            values.resize(count);
            for (std::size_t j = 0; j < count; ++j) {
                values[j] = std::sin(0.61 * static_cast<double>(written) + static_cast<double>(j));
            }
            std::vector<double> others(count);
            for (std::size_t j = 0; j < count; ++j) others[j] = std::cos(0.37 * static_cast<double>(written + j));
            lead.writeSpan<2>(count, {cursor.memory(), other.data()}, {values.data(), others.data()});
            written += static_cast<std::int64_t>(count);
        }
        cursor.follow(lead);
        line.keep(cursor);
    }
#else
    GTEST_SKIP() << "no AVX build here";
#endif
}

TEST(DelayLine, AWrittenCursorStepsManyAsOneStepAfterTheOther) {
    // Chunked loops move the head past a whole chunk at once: it must land where as many single
    // steps land, across the wrap of the line and for lines of several sizes.
    for (const std::int64_t maxDelay : {1, 5, 100, 44100}) {
        DelayLine line;
        line.setUp("stepping_bufferobj", 2);
        line.request(maxDelay);
        line.allocate(nullptr);
        line.reset(nullptr);
        line.write(0.25);
        line.step();
        DelayLine::Cursor cursor = line.cursor();
        DelayLine::Cursor::Written one(cursor), many(cursor);
        for (std::int64_t count = 0; count < 3 * line.frameCount() + 11; count += 1 + count / 3) {
            for (std::int64_t k = 0; k < count; ++k) one.step();
            many.stepBy(count);
            one.write(static_cast<double>(count));
            many.write(static_cast<double>(count));
            DelayLine::Cursor a = line.cursor(), b = line.cursor();
            a.follow(one);
            b.follow(many);
            ASSERT_EQ(b.read(1.0), a.read(1.0)) << maxDelay << " " << count;
            line.keep(b);
            ASSERT_EQ(line.getHead(), [&] {
                line.keep(a);
                return line.getHead();
            }()) << maxDelay << " " << count;
        }
    }
}

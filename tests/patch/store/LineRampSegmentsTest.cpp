// The line ramp: sample-exact starts, lengths with their fraction, landing exactly on the target,
// restarts from the value reached, the ramp time and keep-ramp rules, and no allocation.

#include "patch/LineRamp.h"
#include "tests/editor/services/TempDataFolder.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Patchkit;

namespace {

constexpr double rate = 44100.0;

/** A ramp and its owner's sample clock, rendered block by block into one long signal. */
struct RampRig {
    LineRamp ramp;
    SampleIndex clock = 0;
    std::vector<double> signal;
    std::vector<bool> completions;  // one per rendered block

    explicit RampRig(double rampTimeMs = 50.0) { ramp.reset(rampTimeMs); }

    void set(std::vector<double> segments, SampleIndex offset = 0) {
        ramp.setSegments(std::span<const double>(segments), clock, offset, rate);
    }
    void render(SampleIndex frames) {
        std::vector<double> block(static_cast<std::size_t>(frames));
        completions.push_back(ramp.render(block.data(), frames, clock));
        signal.insert(signal.end(), block.begin(), block.end());
        clock += frames;
    }
    void renderBlocks(int count, SampleIndex frames = 512) {
        for (int b = 0; b < count; ++b) render(frames);
    }
};

} // namespace

TEST(LineRampSegments, SingleTargetRampsOverTheRampTimeAndLandsExactly) {
    RampRig rig;
    rig.set({1.0});
    rig.renderBlocks(5);  // 2560 samples; the ramp is 50 ms = 2205 samples
    for (std::size_t n = 0; n < 2205; ++n) {
        ASSERT_NEAR(rig.signal[n], static_cast<double>(n) / 2205.0, 1e-12) << n;
    }
    for (std::size_t n = 2205; n < rig.signal.size(); ++n) ASSERT_EQ(rig.signal[n], 1.0) << n;
    // The block that holds sample 2205 (2048 .. 2559) is the one that completes the ramp.
    EXPECT_EQ(rig.completions, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(rig.ramp.pendingSegments(), 0u);
}

TEST(LineRampSegments, StartsOnTheEventsSampleAndHoldsBefore) {
    RampRig rig;
    rig.set({1.0}, 100);
    rig.render(512);
    for (std::size_t n = 0; n <= 100; ++n) EXPECT_EQ(rig.signal[n], 0.0) << n;
    EXPECT_NEAR(rig.signal[101], 1.0 / 2205.0, 1e-15);
    EXPECT_NEAR(rig.signal[511], 411.0 / 2205.0, 1e-12);
}

TEST(LineRampSegments, ANewTargetRestartsFromTheValueReachedAndTakesTheFullTime) {
    RampRig rig;
    rig.set({1.0});
    rig.render(1024);
    rig.set({0.0}, 78);  // sample 1102, about half way up
    rig.renderBlocks(6);
    const double reached = 1102.0 / 2205.0;
    EXPECT_NEAR(rig.signal[1102], reached, 1e-12);
    EXPECT_NEAR(rig.signal[1103], reached - reached / 2205.0, 1e-12);
    EXPECT_GT(rig.signal[1102 + 2204], 0.0);
    EXPECT_EQ(rig.signal[1102 + 2205], 0.0);
}

TEST(LineRampSegments, RampTimeZeroJumpsAndAZeroDurationIsOneSample) {
    RampRig jump(0.0);
    jump.render(64);
    jump.set({3.0}, 40);
    jump.render(64);
    // A jump holds from the first sample of the next render, whatever the event's offset.
    EXPECT_EQ(jump.signal[64], 3.0);
    EXPECT_EQ(jump.ramp.pendingSegments(), 0u);

    RampRig pair;  // ramp time 50, keep-ramp on
    pair.set({2.0, 0.0});
    pair.render(4);
    EXPECT_EQ(pair.signal[0], 0.0);
    EXPECT_EQ(pair.signal[1], 2.0);
    EXPECT_EQ(pair.ramp.rampTimeMs, 0.0);  // kept from the pair: later single targets jump
    pair.set({5.0}, 2);
    pair.render(4);
    EXPECT_EQ(pair.signal[4], 5.0);
}

TEST(LineRampSegments, KeepRampTakesTheGivenTimeAndItsAbsenceFallsBackToAJump) {
    RampRig keep;
    keep.set({5.0, 200.0});
    EXPECT_EQ(keep.ramp.rampTimeMs, 200.0);
    keep.renderBlocks(18);  // 9216 samples
    keep.set({0.0});
    keep.renderBlocks(18);
    // The second ramp, without a time of its own, also takes 200 ms = 8820 samples.
    EXPECT_GT(keep.signal[9216 + 8819], 0.0);
    EXPECT_EQ(keep.signal[9216 + 8820], 0.0);

    RampRig once;
    once.ramp.keepRamp = false;
    once.set({5.0, 200.0});
    EXPECT_EQ(once.ramp.rampTimeMs, 50.0);
    once.renderBlocks(17);
    EXPECT_EQ(once.ramp.rampTimeMs, 50.0);  // still running
    once.renderBlocks(1);
    EXPECT_EQ(once.ramp.rampTimeMs, 0.0);   // completed: the next single target jumps
}

TEST(LineRampSegments, SeveralPairsRunBackToBackAndAnOddTargetUsesTheRampTime) {
    RampRig pairs;
    pairs.set({1.0, 10.0, 0.0, 10.0});  // 441 samples up, 441 down
    pairs.renderBlocks(2);
    EXPECT_EQ(pairs.signal[441], 1.0);
    EXPECT_NEAR(pairs.signal[441 + 220], 1.0 - 220.0 / 441.0, 1e-12);
    EXPECT_EQ(pairs.signal[882], 0.0);

    RampRig odd;
    odd.set({1.0, 10.0, 0.0});  // the member time has just become 10 ms
    odd.renderBlocks(2);
    EXPECT_EQ(odd.signal[441], 1.0);
    EXPECT_EQ(odd.signal[882], 0.0);
}

TEST(LineRampSegments, AFractionalLengthCoversTheNextWholeSample) {
    RampRig rig(0.5);  // 22.05 samples
    rig.set({1.0});
    rig.render(32);
    EXPECT_LT(rig.signal[22], 1.0);  // sample 22 is still interpolated
    EXPECT_EQ(rig.signal[23], 1.0);
}

TEST(LineRampSegments, BlockSplitsGiveBitIdenticalSignals) {
    std::vector<double> reference;
    for (const SampleIndex frames : {SampleIndex{4096}, SampleIndex{1}, SampleIndex{17}, SampleIndex{512}}) {
        SCOPED_TRACE(frames);
        RampRig rig;
        rig.set({1.0, 30.0, -0.5}, 0);
        while (rig.clock < 4096) rig.render(std::min<SampleIndex>(frames, 4096 - rig.clock));
        if (reference.empty()) {
            reference = rig.signal;
        } else {
            EXPECT_EQ(rig.signal, reference);
        }
    }
}

TEST(LineRampSegments, EmptyAndNonFiniteListsChangeNothing) {
    RampRig rig;
    rig.set({1.0});
    rig.render(100);
    const std::size_t pending = rig.ramp.pendingSegments();
    rig.set({});
    EXPECT_TRUE(rig.ramp.lastSegments().empty());
    EXPECT_EQ(rig.ramp.pendingSegments(), pending);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        rig.set({bad});
        rig.set({0.0, bad});
    }
    rig.renderBlocks(5);
    EXPECT_EQ(rig.signal.back(), 1.0);
    for (const double v : rig.signal) ASSERT_TRUE(std::isfinite(v));
}

TEST(LineRampSegments, SettingAndRenderingAllocateNothing) {
    RampRig rig;
    rig.signal.reserve(8192);
    rig.completions.reserve(16);
    std::vector<double> block(512);
    const std::vector<double> longList(400, 0.25);  // longer than the reserved room
    plumora::test::ExpectNoAllocations guard("line ramp");
    rig.ramp.setSegments(std::span<const double>(longList), 0, 3, rate);
    rig.ramp.setTarget(0.5, 0, 10, rate);
    for (int b = 0; b < 8; ++b) rig.ramp.render(block.data(), 512, 512 * b);
    rig.ramp.jumpTo(0.0);
}

TEST(LineRampSegments, AListBeyondTheReservedRoomIsCutAndTheFirstCutIsLogged) {
    plumora::test::TempDataFolder folder(/*logging=*/true);
    RampRig rig;
    std::vector<double> longList;
    for (std::size_t k = 0; k < 2 * LineRamp::reservedSegments + 20; ++k) longList.push_back(k % 2 == 0 ? double(k) : 1.0);
    rig.set(longList);
    rig.set(longList);
    EXPECT_EQ(rig.ramp.pendingSegments(), LineRamp::reservedSegments);
    const std::string log = folder.log();
    const auto first = log.find("List cut short");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("List cut short", first + 1), std::string::npos) << "reported once";
    EXPECT_NE(log.find("line~"), std::string::npos);

    // A list within the room is kept whole and reports nothing.
    RampRig quiet;
    quiet.set({1.0, 10.0, 2.0, 10.0});
    EXPECT_EQ(quiet.ramp.lastSegments(), (list{1.0, 10.0, 2.0, 10.0}));
    EXPECT_EQ(folder.log(), log);
}

TEST(LineRampSegments, HeldValueFillsBlocksOfAnySizeAndNothingPast) {
    LineRamp ramp;
    ramp.reset(1.0);  // 44.1 samples
    const std::vector<double> target{0.625};
    ramp.setSegments(std::span<const double>(target), 0, 0, rate);
    SampleIndex clock = 0;
    for (const SampleIndex frames : {SampleIndex{1}, SampleIndex{3}, SampleIndex{50}, SampleIndex{5}, SampleIndex{7},
                                     SampleIndex{4}, SampleIndex{9}, SampleIndex{2}, SampleIndex{130}}) {
        std::vector<double> block(static_cast<std::size_t>(frames) + 3, -2.0);
        ramp.render(block.data(), frames, clock);
        for (SampleIndex i = clock < 45 ? 45 - clock : 0; i < frames; ++i) {
            ASSERT_EQ(block[static_cast<std::size_t>(i)], 0.625) << clock + i;
        }
        for (std::size_t k = static_cast<std::size_t>(frames); k < block.size(); ++k) ASSERT_EQ(block[k], -2.0) << k;
        clock += frames;
    }
}

namespace {

/** The ramp as a plain per-sample countdown: every output sample tests the segment's remaining
 *  length, steps the value and takes 1.0 off that length; the segment bookkeeping as the ramp
 *  keeps it (keep-ramp on). */
struct CountdownRamp {
    struct Segment {
        double target, increment, end;
    };
    double rampTimeMs = 0.0;
    double value = 0.0;
    std::vector<Segment> pending;

    void set(const std::vector<double>& segments, SampleIndex blockStart, SampleIndex offset) {
        if (segments.size() == 1 && rampTimeMs == 0.0) {
            pending.clear();
            value = segments[0];
            return;
        }
        const double now = static_cast<double>(blockStart + offset);
        double last = value;
        double rampEnd = static_cast<double>(blockStart);
        std::size_t kept = 0;
        for (Segment& s : pending) {
            ++kept;
            if (s.end <= now) {
                last = s.target;
                rampEnd = s.end;
                continue;
            }
            s.target -= (s.end - now) * s.increment;
            s.end = now;
            last = s.target;
            rampEnd = now;
            break;
        }
        pending.resize(kept);
        if (now > rampEnd) pending.push_back({last, 0.0, now});
        double end = now;
        for (std::size_t k = 0; k < segments.size(); k += 2) {
            double ms = rampTimeMs;
            if (k + 1 < segments.size()) ms = rampTimeMs = segments[k + 1];
            double samples = ms * rate * 0.001;
            if (!(samples > 0.0)) samples = 1.0;
            end += samples;
            pending.push_back({segments[k], (segments[k] - last) / samples, end});
            last = segments[k];
        }
    }

    bool render(double* out, SampleIndex frames, SampleIndex blockStart) {
        double v = value;
        bool completed = false;
        SampleIndex i = 0;
        while (!pending.empty() && i < frames) {
            const Segment s = pending.front();
            double remaining = s.end - static_cast<double>(blockStart) - static_cast<double>(i);
            while (remaining > 0.0 && i < frames) {
                out[i++] = v;
                v += s.increment;
                remaining -= 1.0;
            }
            if (remaining <= 0.0) {
                v = s.target;
                pending.erase(pending.begin());
                completed = completed || pending.empty();
            }
        }
        for (; i < frames; ++i) out[i] = v;
        value = v;
        return completed;
    }
};

} // namespace

TEST(LineRampSegments, RampsRenderBitForBitAsAPerSampleCountdown) {
    // Fractional, whole, zero, negative and enormous durations, lists arriving mid-ramp at any
    // offset, blocks of 1 to 300 frames, on a clock starting at 0 and far along (2^40 + 3).
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::vector<std::vector<double>> lists{
        {1.0},         {0.25, 1.0},  {-3.0, 0.7},      {2.0, 0.0, 1.0, 0.01},   {0.5, -4.0},
        {7.0, 3.3, -1.0, 0.45, 0.0}, {1.0, 1e12},      {0.125, 2.2675736961451248e-2}, {4.0, 10.0}};
    for (const SampleIndex start : {SampleIndex{0}, (SampleIndex{1} << 40) + 3}) {
        SCOPED_TRACE(start);
        LineRamp ramp;
        ramp.reset(0.3);
        CountdownRamp plain;
        plain.rampTimeMs = 0.3;
        SampleIndex clock = start;
        for (int b = 0; b < 600; ++b) {
            const SampleIndex frames = b % 50 == 0 ? 1 : 1 + next() % 300;
            if (next() % 3 == 0) {
                const std::vector<double>& list = lists[next() % lists.size()];
                const SampleIndex offset = next() % frames;
                ramp.setSegments(std::span<const double>(list), clock, offset, rate);
                plain.set(list, clock, offset);
                ASSERT_EQ(ramp.rampTimeMs, plain.rampTimeMs);
            }
            std::vector<double> got(frames), want(frames);
            const bool gotDone = ramp.render(got.data(), frames, clock);
            const bool wantDone = plain.render(want.data(), frames, clock);
            ASSERT_EQ(gotDone, wantDone) << "block " << b;
            for (SampleIndex n = 0; n < frames; ++n) {
                ASSERT_EQ(std::memcmp(&got[n], &want[n], sizeof(double)), 0) << "block " << b << " sample " << n;
            }
            ASSERT_EQ(ramp.pendingSegments(), plain.pending.size());
            clock += frames;
        }
    }
}

namespace {

/** One block of `frames` samples with a new target at each of `offsets`, the targets rising from
 *  0.1 by 0.01, on the ramp and on the plain countdown, whose pending list has no bound; then
 *  `after` samples more in one render. Returns both signals. */
struct CrowdedBlock {
    std::vector<double> got, want;
    std::vector<SampleIndex> offsets;
    double lastTarget = 0.0;
};

CrowdedBlock renderCrowdedBlock(double rampTimeMs, const std::vector<SampleIndex>& offsets, SampleIndex frames,
                                SampleIndex after) {
    LineRamp ramp;
    ramp.reset(rampTimeMs);
    CountdownRamp plain;
    plain.rampTimeMs = rampTimeMs;
    CrowdedBlock result;
    result.offsets = offsets;
    // A ramp already running when the block starts.
    std::vector<double> lead(64);
    ramp.setTarget(0.05, 0, 0, rate);
    plain.set({0.05}, 0, 0);
    ramp.render(lead.data(), 64, 0);
    plain.render(lead.data(), 64, 0);
    double target = 0.1;
    for (const SampleIndex offset : offsets) {
        ramp.setTarget(target, 64, offset, rate);
        plain.set({target}, 64, offset);
        result.lastTarget = target;
        target += 0.01;
    }
    result.got.resize(static_cast<std::size_t>(frames + after));
    result.want.resize(result.got.size());
    ramp.render(result.got.data(), frames, 64);
    ramp.render(result.got.data() + frames, after, 64 + frames);
    plain.render(result.want.data(), frames, 64);
    plain.render(result.want.data() + frames, after, 64 + frames);
    return result;
}

std::vector<SampleIndex> everyNth(SampleIndex step, SampleIndex frames) {
    std::vector<SampleIndex> offsets;
    for (SampleIndex o = 0; o < frames; o += step) offsets.push_back(o);
    return offsets;
}

} // namespace

// A block with more changes than the pending room (a host automating in blocks of a few frames):
// from the last change's sample on the signal is exactly what a ramp without bound renders, so the
// ramp lands on the last target. Before it the block keeps the corners that fit: the signal meets
// the unbounded one at them (exactly, but for the rounding of a value reached at the block's
// start) and runs straight between them, never leaving the range of its two corners.
TEST(LineRampSegments, MoreChangesInABlockThanTheRoomEndAtTheLastTargetThroughCornersThatFit) {
    struct Case {
        const char* name;
        double rampTimeMs;
        SampleIndex step;  // a change every step samples of a 512-sample block
    };
    const Case cases[] = {
        {"every sample, 50 ms", 50.0, 1},
        {"every 8, 50 ms", 50.0, 8},
        {"every 15, 10 ms", 10.0, 15},
        {"every 8, ramps ending between the changes (a hold each time)", 0.1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CrowdedBlock block = renderCrowdedBlock(c.rampTimeMs, everyNth(c.step, 512), 512, 4096);
        ASSERT_GT(block.offsets.size(), LineRamp::reservedSegments);
        const auto last = static_cast<std::size_t>(block.offsets.back());
        for (std::size_t n = last; n < block.got.size(); ++n) ASSERT_EQ(block.got[n], block.want[n]) << n;
        EXPECT_EQ(block.got.back(), block.lastTarget);

        // Corners: samples where the two signals agree. Between two of them the signal steps
        // evenly (the last step onto a corner after a fractional length may be shorter).
        std::vector<std::size_t> corners;
        for (std::size_t n = 0; n <= last; ++n)
            if (std::fabs(block.got[n] - block.want[n]) <= 1e-15) corners.push_back(n);
        EXPECT_EQ(corners.front(), 0u);
        EXPECT_GE(corners.size(), LineRamp::reservedSegments - 2) << "the room is used";
        EXPECT_LT(corners.size(), last + 1) << "the block needed joins";
        for (std::size_t k = 0; k + 1 < corners.size(); ++k) {
            const std::size_t a = corners[k], b = corners[k + 1];
            const double low = std::min(block.got[a], block.got[b]), high = std::max(block.got[a], block.got[b]);
            for (std::size_t n = a; n < b; ++n) {
                ASSERT_GE(block.got[n], low) << n;
                ASSERT_LE(block.got[n], high) << n;
                if (n + 1 < b) {
                    ASSERT_NEAR(block.got[n + 1] - block.got[n], block.got[a + 1] - block.got[a], 1e-12) << n;
                }
            }
        }
    }
}

// Changes that all arrive at one sample (a processing block collecting a host's many small
// blocks) leave nothing between them to keep: the signal is the unbounded ramp's, bit for bit.
TEST(LineRampSegments, ManyChangesAtOneSampleRenderAsWithoutBound) {
    for (const SampleIndex offset : {SampleIndex{0}, SampleIndex{200}}) {
        SCOPED_TRACE(offset);
        const CrowdedBlock block =
            renderCrowdedBlock(50.0, std::vector<SampleIndex>(5 * LineRamp::reservedSegments, offset), 512, 4096);
        for (std::size_t n = 0; n < block.got.size(); ++n) ASSERT_EQ(block.got[n], block.want[n]) << n;
        EXPECT_EQ(block.got.back(), block.lastTarget);
    }
}

// Up to the room the joins never happen: a block with exactly as many changes as there is room
// for renders as without bound. Each change mid-ramp takes one place, and the ramp running into
// the block one more (cut at the first change).
TEST(LineRampSegments, ChangesWithinTheRoomRenderAsWithoutBound) {
    const CrowdedBlock block = renderCrowdedBlock(50.0, everyNth(16, 16 * (LineRamp::reservedSegments - 1)), 512, 4096);
    ASSERT_EQ(block.offsets.size(), LineRamp::reservedSegments - 1);
    for (std::size_t n = 0; n < block.got.size(); ++n) ASSERT_EQ(block.got[n], block.want[n]) << n;
}

TEST(LineRampSegments, JoiningPassedSegmentsAllocatesNothing) {
    LineRamp ramp;
    ramp.reset(50.0);
    std::vector<double> block(512);
    plumora::test::ExpectNoAllocations guard("line ramp with a crowded block");
    for (SampleIndex b = 0; b < 4; ++b) {
        for (SampleIndex o = 0; o < 512; ++o) ramp.setTarget(static_cast<double>(o % 7), 512 * b, o, rate);
        ramp.render(block.data(), 512, 512 * b);
        EXPECT_LE(ramp.pendingSegments(), LineRamp::reservedSegments);
    }
}

/*
 * Compares the random generator, its seeding and the shared global generator with small reference
 * versions defined here. The references are stepped in the same order as the code under test, so a
 * missing or extra draw shows as a mismatch from that point on. The global generator keeps its
 * state from one test to the next, which is why a test that expects a known sequence seeds it
 * first. The last test draws from several threads at once and checks the final state against the
 * same number of reference steps.
 */
#include "runtime/GlobalRandom.h"
#include "runtime/Xoshiro256Plus.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Independent references, written from the generators' published definitions.
struct ReferenceSplitMix64 {
    std::uint64_t x;
    std::uint64_t next() {
        // The counter moves on before it is mixed, so a start at 0 still gives a non-zero word.
        // The sums and products rely on unsigned wrap-around modulo 2^64.
        std::uint64_t z = (x += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
};

struct ReferenceXoshiro256Plus {
    std::uint64_t s[4];
    // k must lie between 1 and 63, since a shift by 64 is undefined; the one caller uses 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        // The output comes from the state before the update, so it is taken first and returned
        // last.
        const std::uint64_t result = s[0] + s[3];
        // s[1] is overwritten below before its shifted copy goes into s[2], so the copy is made
        // here. The xor steps depend on their order too: s[1] and s[0] take in the already changed
        // s[2] and s[3].
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

// The seeding chain: each word is one SplitMix64 step started from the word before.
ReferenceXoshiro256Plus referenceSeeded(std::uint64_t seed) {
    ReferenceXoshiro256Plus ref{};
    std::uint64_t previous = seed;
    for (auto& word : ref.s) {
        word = ReferenceSplitMix64{previous}.next();
        // Feeding the output back makes this a chain: s[1] is the step started from s[0], not the
        // second output of one generator running on from the seed.
        previous = word;
    }
    return ref;
}

// The top 53 bits, scaled by 2^-52, lie in [0, 2), and subtracting 1 gives [-1, 1). Each step is
// exact in a double, so the tests can compare for equality without a tolerance.
double referenceDraw(ReferenceXoshiro256Plus& ref) {
    return std::ldexp(static_cast<double>(ref.next() >> 11), -52) - 1.0;
}

TEST(Xoshiro256Plus, SplitMix64StepMatchesPublishedFirstOutput) {
    // The literal checks the function without the reference, so a mistake common to both would
    // still show.
    EXPECT_EQ(Patchkit::splitMix64(0), 0xE220A8397B1DCDAFull);
    for (const std::uint64_t x : {1ull, 42ull, 0xDEADBEEFull, ~0ull})
        EXPECT_EQ(Patchkit::splitMix64(x), ReferenceSplitMix64{x}.next()) << x;
}

TEST(Xoshiro256Plus, SeededDrawsMatchReference) {
    for (const std::uint64_t seed : {0ull, 1ull, 123456789000000ull, ~0ull}) {
        Patchkit::Xoshiro256Plus generator;
        generator.seed(seed);
        auto ref = referenceSeeded(seed);
        // Two state words are compared directly; the 64 draws below depend on the other two as
        // well.
        EXPECT_EQ(generator.state()[0], ref.s[0]);
        EXPECT_EQ(generator.state()[3], ref.s[3]);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(generator.next(), referenceDraw(ref)) << "seed " << seed << " draw " << i;
    }
}

TEST(Xoshiro256Plus, DrawBoundsAtExtremeSums) {
    Patchkit::Xoshiro256Plus zeroSum({0, 0, 0, 0});
    EXPECT_EQ(zeroSum.next(), -1.0);

    // Only the first and last word enter the first draw. Their sum 2^64 - 1 shifted right by 11 is
    // 2^53 - 1, which scales to 2 - 2^-52 and gives 1 - 2^-52.
    Patchkit::Xoshiro256Plus largestSum({~0ull, 5, 7, 0});
    EXPECT_EQ(largestSum.next(), 1.0 - Patchkit::EXP2_NEG52);

    Patchkit::Xoshiro256Plus magnitude({0, 0, 0, 0});
    EXPECT_EQ(magnitude.nextMagnitude(), 1.0);
}

TEST(Xoshiro256Plus, SeedWordFromRealNeverConvertsOutOfRange) {
    // This is 2^64, the first value too large for the seed word; converting such a double directly
    // is undefined.
    const double two64 = 18446744073709551616.0;
    struct Case {
        double x;
        std::uint64_t expected;
    };
    // Negative, NaN and infinite inputs give 0, while finite values from 2^64 up keep their
    // remainder: 2^64 + 8192 gives 8192. That sum is exact, as doubles just above 2^64 are 4096
    // apart.
    const Case cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.0, 0},
        {-1e6, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {two64, 0},
        {two64 + 8192.0, 8192},
        {9007199254740992.0, 9007199254740992ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Patchkit::seedWordFromReal(c.x), c.expected) << c.x;
    EXPECT_LT(static_cast<double>(Patchkit::seedWordFromReal(1e300)), two64);
}

TEST(GlobalRandom, FixedSeedDrawsMatchReference) {
    Patchkit::s_globalRandom.seed(987654321ull);
    auto ref = referenceSeeded(987654321ull);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(Patchkit::s_globalRandom.next(), referenceDraw(ref)) << "draw " << i;
}

TEST(GlobalRandom, DrawsLieInHalfOpenUnitRange) {
    Patchkit::s_globalRandom.seed(20240601ull);
    bool sawNegative = false;
    bool sawPositive = false;
    for (int i = 0; i < 10000; ++i) {
        const double r = Patchkit::s_globalRandom.next();
        ASSERT_GE(r, -1.0);
        ASSERT_LT(r, 1.0);
        sawNegative |= r < 0.0;
        sawPositive |= r > 0.0;
        // The magnitude may reach 1.0 although next() stays below it, because the lowest draw, -1,
        // has magnitude 1.
        const double m = Patchkit::s_globalRandom.nextMagnitude();
        ASSERT_GE(m, 0.0);
        ASSERT_LE(m, 1.0);
    }
    EXPECT_TRUE(sawNegative);
    EXPECT_TRUE(sawPositive);
}

TEST(GlobalRandom, SeedFromClockGivesUsableState) {
    Patchkit::s_globalRandom.seedFromClock();
    const auto state = Patchkit::s_globalRandom.state();
    // The generator cannot leave an all-zero state: its xors, shifts and rotation keep every word
    // at 0, and each draw would be -1.
    EXPECT_FALSE(state[0] == 0 && state[1] == 0 && state[2] == 0 && state[3] == 0);
}

TEST(GlobalRandom, RandomSourceSeedFormula) {
    // ((ticks + voice) + 10000 |u|) × 1e6, truncated; the draw's sign never matters.
    EXPECT_EQ(Patchkit::randomSourceSeed(100.0, 0.0, -0.5), 5100000000ull);
    // (100 + 0 + 10000 × 0.5) × 1e6 = 5100 × 1e6, the same as for -0.5.
    EXPECT_EQ(Patchkit::randomSourceSeed(100.0, 0.0, 0.5), 5100000000ull);
    EXPECT_EQ(Patchkit::randomSourceSeed(100.0, 3.0, 0.0), 103000000ull);
    // A failed clock() reads as -1: the negative product becomes 0, not a wrapped integer.
    EXPECT_EQ(Patchkit::randomSourceSeed(-1.0, 0.0, 0.0), 0ull);
}

TEST(GlobalRandom, RandomSourceIsSeededFromOneGlobalDraw) {
    Patchkit::s_globalRandom.seed(555ull);
    auto ref = referenceSeeded(555ull);
    // Stands for the one draw that makeRandomSource() takes from the global generator, which
    // leaves the reference ready for the draw after it.
    const double expectedDraw = referenceDraw(ref);

    const double ticksBefore = Patchkit::processClockTicks();
    const Patchkit::Xoshiro256Plus source = Patchkit::makeRandomSource();
    const double ticksAfter = Patchkit::processClockTicks();

    // The global state moved on by exactly one draw.
    EXPECT_EQ(Patchkit::s_globalRandom.next(), referenceDraw(ref));

    // The source's state is the seeding chain of a seed taken between the two clock reads.
    bool matched = false;
    // The tick count used inside the call is unknown but lies between the two reads, so each whole
    // tick in that span is tried until one gives the same state.
    for (double ticks = ticksBefore; ticks <= ticksAfter && !matched; ticks += 1.0) {
        Patchkit::Xoshiro256Plus expected;
        expected.seed(Patchkit::randomSourceSeed(ticks, 0.0, expectedDraw));
        matched = expected.state() == source.state();
    }
    EXPECT_TRUE(matched);
}

TEST(GlobalRandom, SuccessiveRandomSourcesDiffer) {
    const auto first = Patchkit::makeRandomSource();
    // Both calls may fall in the same clock tick; the separate global draws are what set their
    // seeds apart.
    const auto second = Patchkit::makeRandomSource();
    EXPECT_NE(first.state(), second.state());
}

TEST(GlobalRandom, RepeatableSourcesFollowTheSeedAndNotTheClock) {
    Patchkit::makeRandomSourcesRepeatable(555ull);
    const auto first = Patchkit::makeRandomSource();
    const auto second = Patchkit::makeRandomSource(2.0);

    // Exactly the seeds of a clock that reads 0, drawn from a global restarted at 555.
    auto ref = referenceSeeded(555ull);
    Patchkit::Xoshiro256Plus expected;
    expected.seed(Patchkit::randomSourceSeed(0.0, 0.0, referenceDraw(ref)));
    EXPECT_EQ(first.state(), expected.state());
    // The argument 2.0 of the second source enters the seed as the voice, and this reference draw
    // is the second one after the restart.
    expected.seed(Patchkit::randomSourceSeed(0.0, 2.0, referenceDraw(ref)));
    EXPECT_EQ(second.state(), expected.state());

    // Seeding again replays the same sources however much processor time has passed.
    volatile double burn = 0.0;
    // burn is volatile, so the loop cannot be optimised away and really uses processor time.
    for (int i = 0; i < 2000000; ++i) burn = burn + 1.0;
    Patchkit::makeRandomSourcesRepeatable(555ull);
    EXPECT_EQ(Patchkit::makeRandomSource().state(), first.state());
}

TEST(GlobalRandom, RestartingReplaysTheFirstInstancesDrawsOnlyOnceSourcesAreRepeatable) {
    // Not repeatable (no seed word in the environment): the generator goes on where it was.
    Patchkit::s_globalRandom.seed(42ull);
    auto ref = referenceSeeded(42ull);
    EXPECT_EQ(Patchkit::s_globalRandom.next(), referenceDraw(ref));
    Patchkit::restartRepeatableRandomSources();
    EXPECT_EQ(Patchkit::s_globalRandom.next(), referenceDraw(ref));

    // Repeatable: every restart starts the generator again from the seed word, so an instance
    // made after any number of others draws what the first one drew.
    Patchkit::makeRandomSourcesRepeatable(555ull);
    const auto first = Patchkit::makeRandomSource();
    // Each of these takes a global draw, so the match below can come only from the restart.
    for (int i = 0; i < 3; ++i) (void)Patchkit::makeRandomSource();
    Patchkit::restartRepeatableRandomSources();
    EXPECT_EQ(Patchkit::makeRandomSource().state(), first.state());
}

TEST(GlobalRandom, ConcurrentDrawsStepTheStateOncePerDrawThreadStress) {
    constexpr int threadCount = 4;
    constexpr int drawsPerThread = 2000;
    Patchkit::s_globalRandom.seed(777ull);

    std::vector<std::thread> threads;
    // One flag for each thread, so no two threads write the same element; the flags are read after
    // the joins.
    std::array<int, threadCount> inRange{1, 1, 1, 1};
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &inRange] {
            for (int i = 0; i < drawsPerThread; ++i) {
                const double r = Patchkit::s_globalRandom.next();
                // Written as a negated range test so that a NaN counts as a failure too.
                if (!(r >= -1.0 && r < 1.0))
                    inRange[static_cast<std::size_t>(t)] = 0;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(inRange[static_cast<std::size_t>(t)], 1);
    // Which thread gets which draw is left open, but the number of steps is fixed at 4 × 2000 =
    // 8000. A lost or doubled step would leave a different state.
    auto ref = referenceSeeded(777ull);
    for (int i = 0; i < threadCount * drawsPerThread; ++i)
        ref.next();
    const auto state = Patchkit::s_globalRandom.state();
    EXPECT_EQ(state[0], ref.s[0]);
    EXPECT_EQ(state[1], ref.s[1]);
    EXPECT_EQ(state[2], ref.s[2]);
    EXPECT_EQ(state[3], ref.s[3]);
}

} // namespace

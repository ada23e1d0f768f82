/*
 * Builds small HRIR sets in memory, writes them to bytes, and checks what hrirtools makes of those
 * bytes when they are intact, scrambled, cut short or altered. Most tests follow one path:
 * twoPositionSet makes the set, hrirBytes serialises it, poke changes a field at an offset given
 * by Layout, and readHrirBytes or readQuietly reads the result. A successful read ends with loaded
 * set and each ear scaled to a peak of 0.9; a failed one leaves loaded false and raises a
 * numkit::failure. The closing test covers membuf, the memory stream buffer that the reading tests
 * rely on.
 */
#include "ExpectFailure.h"

#include "tests/support/StreamCapture.h"
#include "tests/support/SyntheticHrirSet.h"

#include <numkit/hrirtools>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

using numkit::hrirtools;
using numkit::matrix;
using plumora::test::catchNumkitFailure;
using plumora::test::Direction;
using plumora::test::expectNumkitFailure;
using plumora::test::hrirBytes;
using plumora::test::makeHrirSet;
using plumora::test::readHrirBytes;

constexpr float halfPi = std::numbers::pi_v<float> / 2.0f;
const std::string tableMismatch = "Corresponding table don't match to measures, please recompute data.";
const std::string truncated = "HRIR data is truncated.";

// Two positions, straight ahead and at the left (pi/2), 4 taps: the smallest set whose table
// tells the two apart.
hrirtools twoPositionSet() {
    return makeHrirSet(44100, {{0.0f, 0.0f}, {halfPi, 0.0f}}, 4);
}

// Byte offsets of the sections of a set with n positions and l taps.
struct Layout {
    // The bytes hold a head of four 32-bit integers (sample rate, positions, taps, grid size),
    // then azimuths, elevations, left and right responses, 65160 table entries and a flag. For 2
    // positions and 4 taps the sections start at 16, 24, 32, 64, 96 and 260736. The offsets hold
    // only if n and l match the set that was written.
    std::size_t n;
    std::size_t l;
    std::size_t azimuths() const { return 16; }
    std::size_t elevations() const { return 16 + 4 * n; }
    std::size_t left() const { return 16 + 8 * n; }
    std::size_t right() const { return 16 + 8 * n + 4 * n * l; }
    std::size_t table() const { return 16 + 8 * n + 8 * n * l; }
    std::size_t flag() const { return table() + 4 * 65160; }
};

template <typename T>
void poke(std::string& bytes, std::size_t offset, T value) {
    // The type of value decides how many bytes change, so integer fields need a 32-bit type and
    // samples a float. The bytes must already reach past offset + sizeof value, as the string is
    // not extended.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The set read from bytes, whatever the outcome, with the failure message if there was one.
struct ReadResult {
    // The set lives outside the try block of the reader below, so its state can still be examined
    // after a failed read.
    hrirtools set{""};
    std::string failure;
};

ReadResult readQuietly(const std::string& bytes) {
    ReadResult result;
    // Holds back the report that a failure prints, which would otherwise fill the output of tests
    // that provoke hundreds of them.
    plumora::test::StreamCapture quiet;
    numkit::membuf buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    // Only numkit::failure counts as an orderly refusal. Anything else, such as std::bad_alloc
    // from an oversized request, leaves this function and fails the test.
    try {
        result.set.readstream(in);
    } catch (const numkit::failure& f) {
        result.failure = f.message();
    }
    return result;
}

// Works on its own copy, so the caller's set stays available for further comparisons.
matrix<float> scaled(matrix<float> m, float factor) {
    for (float& x : m)
        x *= factor;
    return m;
}

TEST(HrirTools, DefaultSetIsEmptyUnknownAndNotLoaded) {
    const hrirtools set;
    EXPECT_EQ(set.label, "unknown");
    EXPECT_FALSE(set.loaded);
    EXPECT_EQ(set.scrambled, 0);
    EXPECT_TRUE(set.left.empty());
    EXPECT_TRUE(set.leftSpectra.empty());
}

TEST(HrirTools, WrittenSetReadsBackNormalisedPerEar) {
    const hrirtools original = twoPositionSet();
    const std::string bytes = hrirBytes(original);
    // 16 bytes of head and 4 of flag, two angles for each position, 4 samples for each ear and
    // position, and the table: 260740 bytes in all. No room is left for the label, which is why it
    // does not come back.
    ASSERT_EQ(bytes.size(), 20 + 8 * 2 + 8 * 2 * 4 + 4 * 65160u);

    const hrirtools set = readHrirBytes(bytes);
    EXPECT_TRUE(set.loaded);
    EXPECT_EQ(set.label, "");
    EXPECT_EQ(set.sampleRate, 44100);
    EXPECT_EQ(set.azimuths, original.azimuths);
    EXPECT_EQ(set.elevations, original.elevations);
    EXPECT_EQ(set.table, original.table);
    EXPECT_EQ(set.scrambled, 0);
    EXPECT_TRUE(set.leftSpectra.empty());
    // The factor is divided in double and only then narrowed. The comparisons below are exact, so
    // a reader that rounded in another order would fail them. Each ear has its own factor, which
    // means a level difference between the ears is not kept.
    const float leftScale = static_cast<float>(0.9 / numkit::norm(original.left, "inf"));
    const float rightScale = static_cast<float>(0.9 / numkit::norm(original.right, "inf"));
    EXPECT_EQ(set.left, scaled(original.left, leftScale));
    EXPECT_EQ(set.right, scaled(original.right, rightScale));

    // Writing what was read and reading it again renormalises an already normalised set: the
    // samples stay within a rounding step.
    const hrirtools again = readHrirBytes(hrirBytes(set));
    for (std::uint64_t k = 0; k < set.left.size(); ++k) {
        EXPECT_NEAR(again.left[k], set.left[k], 1e-7f);
        EXPECT_NEAR(again.right[k], set.right[k], 1e-7f);
    }
}

TEST(HrirTools, EachEarPeaksAtNineTenths) {
    hrirtools original = twoPositionSet();
    original.left.fill(0.0f);
    original.right.fill(0.0f);
    // The peak is taken by magnitude. On the left 0.9 / 0.5 = 1.8, which turns -0.25 into -0.45;
    // on the right the peak is the negative sample, 0.9 / 0.25 = 3.6, which gives -0.9 and 0.45.
    original.left(0, 1) = 0.5f;
    original.left(1, 3) = -0.25f;
    original.right(1, 0) = -0.25f;
    original.right(0, 2) = 0.125f;

    const hrirtools set = readHrirBytes(hrirBytes(original));
    ASSERT_TRUE(set.loaded);
    EXPECT_EQ(set.left, scaled(original.left, 1.8f));
    EXPECT_EQ(set.right, scaled(original.right, 3.6f));
    EXPECT_FLOAT_EQ(numkit::norm(set.left, "inf"), 0.9f);
    EXPECT_FLOAT_EQ(numkit::norm(set.right, "inf"), 0.9f);
}

TEST(HrirTools, ScrambleFlagHandling) {
    const hrirtools original = twoPositionSet();
    const std::string plain = hrirBytes(original);
    const hrirtools reference = readHrirBytes(plain);
    ASSERT_TRUE(reference.loaded);

    hrirtools scrambledSet = twoPositionSet();
    scrambledSet.scramble();
    // Without these two assertions a scramble that did nothing would let the cases below pass
    // without testing anything.
    ASSERT_NE(scrambledSet.scrambled, 0);
    ASSERT_NE(scrambledSet.left, original.left);
    const std::string scrambled = hrirBytes(scrambledSet);
    std::string otherFlag = scrambled;
    poke<std::int32_t>(otherFlag, Layout{2, 4}.flag(), -7);

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The flag is optional: data ending right after the table, or within the flag, is read as if
    // the flag were 0. Any other value than 0 counts as scrambled, not just 1, and the set in
    // memory reports 0 again once it has been unscrambled.
    const std::vector<Case> cases = {
        {"flag absent", plain.substr(0, plain.size() - 4)},
        {"flag 0", plain},
        {"two flag bytes only", plain.substr(0, plain.size() - 2)},
        {"flag 1 over scrambled responses", scrambled},
        {"any non-zero flag unscrambles", otherFlag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const hrirtools set = readHrirBytes(c.bytes);
        EXPECT_TRUE(set.loaded);
        EXPECT_EQ(set.scrambled, 0);
        EXPECT_EQ(set.left, reference.left);
        EXPECT_EQ(set.right, reference.right);
    }

    // Unscrambling only happens when the flag says so: scrambled responses under flag 0 are
    // taken as they are.
    std::string flagCleared = scrambled;
    poke<std::int32_t>(flagCleared, Layout{2, 4}.flag(), 0);
    const hrirtools asStored = readHrirBytes(flagCleared);
    EXPECT_NE(asStored.left, reference.left);
}

TEST(HrirTools, ScrambleRoundTripOnALargerSet) {
    std::vector<Direction> directions;
    // 37 azimuths from 0 to 5.4, less than a full turn, with elevations cycling through -0.4 to
    // 0.4. Both 37 and 13 are odd, unlike the 2 by 4 set of the other tests.
    for (int k = 0; k < 37; ++k)
        directions.push_back({static_cast<float>(k) * 0.15f, static_cast<float>(k % 5) * 0.2f - 0.4f});
    hrirtools set = makeHrirSet(48000, directions, 13);
    // The plain bytes have to be taken first because scramble changes the set in place.
    const std::string plain = hrirBytes(set);
    set.scramble();
    const hrirtools fromScrambled = readHrirBytes(hrirBytes(set));
    const hrirtools fromPlain = readHrirBytes(plain);
    ASSERT_TRUE(fromScrambled.loaded);
    EXPECT_EQ(fromScrambled.left, fromPlain.left);
    EXPECT_EQ(fromScrambled.right, fromPlain.right);
}

TEST(HrirTools, CryptoBuildsPermutations) {
    for (const std::uint64_t n : {1u, 2u, 3u, 4u, 128u, 140u, 558u, 8766u}) {
        SCOPED_TRACE(n);
        // The matrix is sparse and its indices are linear, row * n + column. For n = 4, index 6 is
        // row 1, column 2, so dividing by n gives the row and the remainder gives the column.
        const numkit::smatrix<double> p = hrirtools::crypto{}(n);
        ASSERT_EQ(p.rows(), n);
        ASSERT_EQ(p.cols(), n);
        ASSERT_EQ(p.nnz(), n);
        std::set<std::uint64_t> columns;
        bool moves = false;
        for (std::uint64_t e = 0; e < p.nnz(); ++e) {
            EXPECT_EQ(p.values()[e], 1.0);
            EXPECT_EQ(p.indices()[e] / n, e);  // one entry per row
            columns.insert(p.indices()[e] % n);
            moves = moves || p.indices()[e] % n != e;
        }
        // One entry in each row and n different columns together make a permutation, so no sample
        // is lost or doubled.
        EXPECT_EQ(columns.size(), n);
        // A single element has nowhere to go, and for two the test makes no demand; from three on,
        // at least one must change place.
        if (n >= 3) {
            EXPECT_TRUE(moves) << "a scramble that moves nothing hides nothing";
        }
    }
    // Valid rows and columns run from 0 to 3 and linear indices from 0 to 15, so 4 and 16 are the
    // first values outside. The two forms of access have different messages.
    expectNumkitFailure([] { (void)hrirtools::crypto{}(4)(4, 0); }, "numkit/smatrix", "operator()",
                        "Indices exceed array bounds.");
    expectNumkitFailure([] { (void)hrirtools::crypto{}(4)(16); }, "numkit/smatrix", "operator()",
                        "Index exceeds array bounds.");
}

TEST(HrirTools, TableCheck) {
    // Loads as built: cell 32400 names position 0, cell 32490 position 1, every other cell 0.
    EXPECT_TRUE(readHrirBytes(hrirBytes(twoPositionSet())).loaded);

    hrirtools wrong = twoPositionSet();
    // The cell for the left direction now names the position straight ahead. The index is within
    // range, so only a comparison with the stored angles can find it.
    wrong.table[32490] = 0;
    const ReadResult result = readQuietly(hrirBytes(wrong));
    EXPECT_FALSE(result.set.loaded);
    EXPECT_EQ(result.failure, tableMismatch);
    expectNumkitFailure([&] { (void)readHrirBytes(hrirBytes(wrong)); }, "numkit/hrirtools", "checkdata",
                        tableMismatch);

    // Two positions in one direction may share one table entry.
    hrirtools shared = makeHrirSet(44100, {{0.5f, 0.25f}, {0.5f, 0.25f}, {halfPi, 0.0f}}, 3);
    shared.table.fill(0);
    shared.table[32490] = 2;
    EXPECT_TRUE(readHrirBytes(hrirBytes(shared)).loaded);

    // Azimuths 0 and 2 pi are one direction and fall into one cell.
    hrirtools wrapped = makeHrirSet(44100, {{0.0f, 0.0f}, {2.0f * std::numbers::pi_v<float>, 0.0f}}, 3);
    wrapped.table.fill(0);
    EXPECT_TRUE(readHrirBytes(hrirBytes(wrapped)).loaded);

    // The pole cells come back turned by half a turn; a set built with the same lookup agrees.
    EXPECT_TRUE(readHrirBytes(hrirBytes(makeHrirSet(44100, {{0.0f, halfPi}, {0.3f, -halfPi}}, 2))).loaded);
}

TEST(HrirTools, ASetMadeInMemoryLoadsAtItsOwnLevelAfterTheReadersChecks) {
    hrirtools made = twoPositionSet();
    // Copies, because loadInPlace works on the set itself and a comparison with made alone would
    // show nothing.
    const matrix<float> left = made.left;
    const matrix<float> right = made.right;
    made.loadInPlace();
    EXPECT_TRUE(made.loaded);
    // Not scaled to a peak of 0.9: the reader scales what it reads, a made set stays as made.
    EXPECT_EQ(made.left, left);
    EXPECT_EQ(made.right, right);

    const struct {
        const char* name;
        void (*spoil)(hrirtools&);
        std::string message;
    } cases[] = {
        {"NaN sample", [](hrirtools& set) { set.right(1, 2) = std::numeric_limits<float>::quiet_NaN(); },
         "HRTF data must be finite."},
        {"infinite azimuth", [](hrirtools& set) { set.azimuths[0] = std::numeric_limits<float>::infinity(); },
         "Positions must be finite."},
        {"table naming the wrong position", [](hrirtools& set) { set.table[32490] = 0; }, tableMismatch},
        {"still scrambled", [](hrirtools& set) { set.scrambled = 1; }, "HRTF data must not be scrambled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new set, so one fault cannot hide behind another.
        hrirtools spoilt = twoPositionSet();
        c.spoil(spoilt);
        const auto caught = catchNumkitFailure([&] { spoilt.loadInPlace(); });
        // The message is read through the optional below, so the test has to stop here if nothing
        // was raised.
        ASSERT_TRUE(caught.has_value());
        EXPECT_EQ(caught->message, c.message);
        EXPECT_FALSE(spoilt.loaded);
    }
}

TEST(HrirTools, ExpectedSampleRateMustMatch) {
    const std::string bytes = hrirBytes(twoPositionSet());
    numkit::membuf buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    hrirtools set("");
    expectNumkitFailure([&] { set.readstream(in, 48000); }, "numkit/hrirtools", "readstream",
                        "Sample rate of the HRIR data does not match.");
    EXPECT_FALSE(set.loaded);

    // The first read has consumed its stream, so a second one is opened over the same bytes. The
    // set is the one that was just refused, which shows that a failed read does not prevent a
    // later one.
    numkit::membuf again(bytes.data(), bytes.size());
    std::istream matching(&again);
    set.readstream(matching, 44100);
    EXPECT_TRUE(set.loaded);
}

// Every way outside bytes can be wrong fails cleanly: a numkit failure with a clear message, no
// loaded set, no crash, no allocation of an unchecked size.
TEST(HrirTools, HostileDataFailsCleanly) {
    const Layout layout{2, 4};
    const std::string good = hrirBytes(twoPositionSet());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::int32_t largest = std::numeric_limits<std::int32_t>::max();

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::string message;
    };
    // These helpers return the damage as a function and capture their arguments by value, since it
    // runs long after the helper has returned. The field number of header counts 32-bit integers:
    // 0 sample rate, 1 positions, 2 taps, 3 grid size.
    auto cut = [](std::size_t size) { return [size](std::string& b) { b.resize(size); }; };
    auto header = [](std::size_t field, std::int32_t value) {
        return [field, value](std::string& b) { poke(b, 4 * field, value); };
    };
    auto at = [](std::size_t offset, auto value) { return [offset, value](std::string& b) { poke(b, offset, value); }; };
    const std::string positive = "Number of positions and taps must be positive.";
    // The declared sizes must be checked against the bytes present. Three positions need 16 + 24 +
    // 96 + 260640 = 260776 bytes up to the flag, more than the 260740 there are. With both counts
    // at their largest the need is about 2^65 bytes, beyond a 64-bit number, so a product that
    // wrapped round could look small enough. The table entry set to 2 sits in cell 7, which
    // belongs to neither position: the range check has to cover cells that no position uses.
    const std::vector<Case> cases = {
        {"empty", cut(0), truncated},
        {"inside the header", cut(10), truncated},
        {"after the header", cut(16), truncated},
        {"inside the azimuths", cut(layout.azimuths() + 4), truncated},
        {"inside the elevations", cut(layout.elevations() + 4), truncated},
        {"inside the left responses", cut(layout.left() + 20), truncated},
        {"inside the right responses", cut(layout.right() + 4), truncated},
        {"inside the table", cut(layout.table() + 4 * 1000), truncated},
        {"one table entry short", cut(layout.flag() - 1), truncated},
        {"sample rate 0", header(0, 0), "Sample rate must be positive."},
        {"negative sample rate", header(0, -44100), "Sample rate must be positive."},
        {"no positions", header(1, 0), positive},
        {"negative positions", header(1, -2), positive},
        {"no taps", header(2, 0), positive},
        {"negative taps", header(2, -4), positive},
        {"grid too small", header(3, 65159), "Grid size must be 65160."},
        {"grid of zero cells", header(3, 0), "Grid size must be 65160."},
        {"negative grid", header(3, -65160), "Grid size must be 65160."},
        {"more positions than bytes", header(1, 3), truncated},
        {"more taps than bytes", header(2, 5), truncated},
        {"huge positions", header(1, largest), truncated},
        {"huge taps", header(2, largest), truncated},
        {"huge both", [&](std::string& b) { poke(b, 4, largest); poke(b, 8, largest); }, truncated},
        {"table entry -1", at(layout.table() + 4 * 32400, std::int32_t{-1}), tableMismatch},
        {"table entry N", at(layout.table() + 4 * 7, std::int32_t{2}), tableMismatch},
        {"table entry far out", at(layout.table() + 4 * 65159, largest), tableMismatch},
        {"NaN azimuth", at(layout.azimuths() + 4, nan), "Positions must be finite."},
        {"infinite elevation", at(layout.elevations(), -infinity), "Positions must be finite."},
        {"NaN left sample", at(layout.left() + 12, nan), "HRTF data must be finite."},
        {"infinite right sample", at(layout.right() + 28, infinity), "HRTF data must be finite."},
        {"silent left ear", [&](std::string& b) { std::memset(b.data() + layout.left(), 0, 4 * 8); },
         "HRTF data must not be silent."},
        {"silent right ear", [&](std::string& b) { std::memset(b.data() + layout.right(), 0, 4 * 8); },
         "HRTF data must not be silent."},
        {"right ear too quiet to scale",
         [&](std::string& b) {
             // One sample at the smallest positive float is not zero, but 0.9 divided by it
             // exceeds the largest float. The scale would become infinite, so such an ear is
             // refused like a silent one.
             std::memset(b.data() + layout.right(), 0, 4 * 8);
             poke(b, layout.right(), std::numeric_limits<float>::denorm_min());
         },
         "HRTF data must not be silent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage is done to a copy, so the cases do not add up.
        std::string bytes = good;
        c.damage(bytes);
        const ReadResult result = readQuietly(bytes);
        EXPECT_FALSE(result.set.loaded);
        EXPECT_EQ(result.failure, c.message);
    }
}

TEST(HrirTools, FailuresAreReportedFromTheReader) {
    std::string bytes = hrirBytes(twoPositionSet());
    // 100 bytes take in the 96 before the table and one table entry. Missing data is reported by
    // readstream itself, whereas a wrong table entry is reported by checkdata.
    bytes.resize(100);
    expectNumkitFailure([&] { (void)readHrirBytes(bytes); }, "numkit/hrirtools", "readstream", truncated);
}

TEST(HrirTools, TruncationAtEveryByteOfTheHeadAndTailFails) {
    const std::string good = hrirBytes(twoPositionSet());
    const Layout layout{2, 4};
    // Each cut up to 160 bytes is tried, which covers the head, angles, responses and the first 16
    // table entries. Beyond that the step of 4099 keeps the test short and, being odd, also cuts
    // within entries. The loop stops before the flag because data of that length is already
    // complete.
    for (std::size_t size = 0; size < layout.flag(); size += (size < layout.table() + 64 ? 1 : 4099)) {
        const ReadResult result = readQuietly(good.substr(0, size));
        ASSERT_FALSE(result.set.loaded) << size;
        ASSERT_EQ(result.failure, truncated) << size;
    }
}

// A stream that cannot seek: the reader copies what arrives and checks that.
class ForwardOnlyBuffer : public std::streambuf {
public:
    // The get area covers the whole copy, so the pointers must refer to the member and not to the
    // argument. Nothing else is overridden: std::streambuf then answers every seek with -1 and
    // reports the end once the area is used up.
    explicit ForwardOnlyBuffer(const std::string& bytes) : data(bytes) {
        char* first = data.data();
        setg(first, first, first + data.size());
    }

private:
    std::string data;
};

TEST(HrirTools, ReadsFromStreamsThatCannotSeek) {
    const std::string good = hrirBytes(twoPositionSet());
    ForwardOnlyBuffer buffer(good);
    std::istream in(&buffer);
    // Confirms that the stream really refuses to tell its position, as the test would otherwise
    // take the seekable path. Clearing makes sure the reader starts from a good state.
    ASSERT_EQ(in.tellg(), std::istream::pos_type(-1));
    in.clear();
    hrirtools set("");
    set.readstream(in);
    EXPECT_TRUE(set.loaded);

    std::string hostile = good.substr(0, 64);
    // The count of positions is now 2147483647 with 64 bytes behind it. As the length cannot be
    // asked for, the shortage has to come to light from the bytes that arrive.
    poke(hostile, 4, std::numeric_limits<std::int32_t>::max());
    ForwardOnlyBuffer shortBuffer(hostile);
    std::istream shortIn(&shortBuffer);
    const auto caught = catchNumkitFailure([&] {
        hrirtools other("");
        other.readstream(shortIn);
    });
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->message, truncated);
}

TEST(HrirTools, ReadsFromTheCurrentPositionOfAStream) {
    // The set starts at byte 6, so sizes and offsets have to be counted from where the stream
    // stands, not from its beginning.
    const std::string bytes = "prefix" + hrirBytes(twoPositionSet());
    numkit::membuf buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    in.ignore(6);
    hrirtools set("");
    set.readstream(in);
    EXPECT_TRUE(set.loaded);
}

TEST(HrirTools, WriterRefusesInconsistentSets) {
    struct Case {
        const char* name;
        std::function<void(hrirtools&)> damage;
        std::string message;
    };
    // Each change breaks one rule and keeps those checked before it. With three rows in both ears,
    // for instance, the ears still agree with each other, and only the comparison with the two
    // positions can fail.
    const std::vector<Case> cases = {
        {"elevation missing", [](hrirtools& s) { s.elevations.resize(1, 1); }, "Azimut and elevation dimensions must agree."},
        {"ears differ", [](hrirtools& s) { s.right.resize(2, 3); }, "Left and right HRTF dimensions must agree."},
        {"rows differ", [](hrirtools& s) { s.left.resize(3, 4); s.right.resize(3, 4); },
         "Positions and HRTF dimensions must agree."},
        {"no taps", [](hrirtools& s) { s.left.resize(2, 0); s.right.resize(2, 0); },
         "Number of positions and taps must be positive."},
        {"short table", [](hrirtools& s) { s.table.resize(1, 100); }, "Grid size must be 65160."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hrirtools set = twoPositionSet();
        c.damage(set);
        std::ostringstream out;
        expectNumkitFailure([&] { set.writestream(out); }, "numkit/hrirtools", "writestream", c.message);
    }
}

TEST(HrirMemoryBuffer, ReadsTheBlockAndReportsItsEnd) {
    const char block[] = {'a', 'b', 'c', 'd'};
    numkit::membuf buffer(block, sizeof block);
    std::istream in(&buffer);
    char read[8] = {};
    in.read(read, 3);
    EXPECT_EQ(in.gcount(), 3);
    EXPECT_EQ(std::string(read, 3), "abc");
    EXPECT_EQ(in.tellg(), std::istream::pos_type(3));
    // Four characters are asked for but only 'd' is left, so the read delivers 1 and sets the end
    // and fail states.
    in.read(read, 4);
    EXPECT_EQ(in.gcount(), 1);
    EXPECT_TRUE(in.eof());

    // Seeking has no effect on a stream in the fail state, so the short read has to be cleared
    // first. Two back from the end of four characters is offset 2, the 'c'.
    in.clear();
    in.seekg(-2, std::ios_base::end);
    EXPECT_EQ(in.get(), 'c');
    in.seekg(1, std::ios_base::beg);
    EXPECT_EQ(in.get(), 'b');
    in.seekg(10, std::ios_base::beg);
    EXPECT_TRUE(in.fail()) << "seeking outside the block fails";
}

} // namespace

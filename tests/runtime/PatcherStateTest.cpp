/*
 * Exercises PatcherState as a tree of typed values found by name, together with the string and
 * hash that serve its keys. Two rules run through the tests: add leaves an existing entry alone,
 * and a typed read of another kind throws instead of converting. Reads through a non-const tree
 * can create or replace entries, so several tests bind a const reference to the same tree to look
 * without changing it. Objects given to the tree change owner only when their entry is really
 * made.
 */
#include "runtime/DummyPreset.h"
#include "runtime/PatcherState.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>

using Patchkit::PatcherState;
using Patchkit::ValueKind;

namespace {

// Counts destructions in an integer of the test, which shows both whether and how often the object
// was destroyed. The integer must outlive the object.
struct Tracked final : Patchkit::ExternalBase {
    explicit Tracked(int& destroyed) : destroyed(destroyed) {}
    ~Tracked() override { ++destroyed; }
    int& destroyed;
};

} // namespace

TEST(PatcherState, AddNeverOverwritesAnEntry) {
    PatcherState state;
    state.add("value", 1.0);
    // The repeats vary the value first and then the kind, so neither a newer number nor another
    // type may replace the first entry.
    state.add("value", 2.0);
    state.add("value", "text");
    state.add("value", std::uint64_t{7});
    EXPECT_EQ(state.getDouble("value"), 1.0);
    EXPECT_EQ(state.size(), 1u);
}

TEST(PatcherState, AddOfAnExistingNameLeavesMovedInObjectsWithTheCaller) {
    PatcherState state;
    state.add("taken", 0.5);

    Patchkit::list values{1, 2, 3};
    // The objects are passed by name, without std::move, so the caller can't tell from the call
    // whether they were taken. A taken name must be noticed before anything is moved out.
    state.add("taken", values);
    EXPECT_EQ(values.length(), 3u);

    Patchkit::DataRef ref;
    ref.setRequestedSize(16);
    ref.allocateRequested();
    state.add("taken", ref);
    EXPECT_TRUE(ref.isOwned()) << "the caller keeps its storage";
    EXPECT_EQ(ref.getSize(), 16u);

    Patchkit::SerializedBuffer buffer{{Patchkit::DataType::TypedArray, 0, 0}, {1, 2, 3}};
    state.add("taken", buffer);
    EXPECT_EQ(buffer.size(), 3u);

    // Declared before the pointer, so it still exists when the pointer destroys its object at the
    // end of the test.
    int destroyed = 0;
    Patchkit::HolderPtr<Patchkit::ExternalBase> external = std::make_unique<Tracked>(destroyed);
    state.add("taken", external);
    EXPECT_NE(external, nullptr);
    EXPECT_EQ(destroyed, 0);

    double* signal = new double[4]();
    state.add("taken", signal);
    delete[] signal; // still the caller's; a double free would show under the sanitizers

    EXPECT_EQ(state.getDouble("taken"), 0.5);
}

TEST(PatcherState, MovedInObjectsBelongToTheEntry) {
    PatcherState state;
    Patchkit::DataRef ref;
    ref.setRequestedSize(24);
    ref.allocateRequested();
    // The address is noted before the add; finding it again in the entry proves that the storage
    // itself moved and was not copied.
    char* const storage = ref.getData();
    state.add("ref", ref);
    EXPECT_EQ(ref.getData(), nullptr) << "the caller's reference is left empty";
    EXPECT_EQ(state.getDataRef("ref").getData(), storage);

    int destroyed = 0;
    Patchkit::HolderPtr<Patchkit::ExternalBase> external = std::make_unique<Tracked>(destroyed);
    state.add("external", external);
    EXPECT_EQ(external, nullptr);
    auto out = state.getExternalPtr("external");
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(state.getExternalPtr("external"), nullptr) << "moved out, the entry holds nothing";
    // The count must be exactly 1: the pointer taken out was the only owner left, and the entry
    // keeps no second one.
    out.reset();
    EXPECT_EQ(destroyed, 1);

    Patchkit::list values{1, 2};
    state.add("list", values);
    values[0] = 9;
    EXPECT_EQ(state.getList("list")[0], 1.0) << "the entry holds its own copy";
}

TEST(PatcherState, TypedReadsOfTheWrongKindThrowAndLeaveAnEntry) {
    PatcherState state;
    // Reading an unknown name through a non-const tree first inserts an entry of kind none and
    // then throws, so the tree is no longer empty afterwards.
    EXPECT_THROW(state.getDouble("value"), std::bad_variant_access);
    EXPECT_FALSE(state.isEmpty());
    EXPECT_TRUE(state.containsValue("value"));
    EXPECT_THROW(state.getDouble("value"), std::bad_variant_access) << "kind none reads nothing";

    state.add("float", 0.5f);
    EXPECT_THROW(state.getDouble("float"), std::bad_variant_access) << "a float is not a double";
    EXPECT_EQ(state.getFloat("float"), 0.5f);

    state.add("flag", true);
    state.add("int", std::int64_t{-3});
    state.add("u32", std::uint32_t{3});
    state.add("u64", std::uint64_t{3});
    // Kinds must match exactly, even where the number would fit: a 32-bit 3 isn't read as 64-bit,
    // nor an unsigned 3 as signed.
    EXPECT_THROW(state.getUInt64("u32"), std::bad_variant_access);
    EXPECT_THROW(state.getInt("u64"), std::bad_variant_access);
    EXPECT_THROW(state.getDouble("flag"), std::bad_variant_access);
    EXPECT_EQ(state.getBool("flag"), true);
    EXPECT_EQ(state.getInt("int"), -3);
    EXPECT_EQ(state.getUInt32("u32"), 3u);
    EXPECT_EQ(state.getUInt64("u64"), 3u);
}

TEST(PatcherState, GetSubStateReplacesOtherKindsAndIsStable) {
    PatcherState state;
    state.add("Decay", 50.0);
    // Unlike add, this replaces what is there: the 50.0 is dropped and an empty tree takes its
    // place.
    auto& decay = state.getSubState("Decay");
    EXPECT_TRUE(decay.isEmpty());
    EXPECT_THROW(state.getDouble("Decay"), std::bad_variant_access);

    auto& children = state.getSubState("__sps");
    children.add("value", 3.0);
    // The same address means that a repeated request returns the existing child, so a reference
    // taken earlier still refers to the tree's own data.
    EXPECT_EQ(&state.getSubState("__sps"), &children);
    EXPECT_EQ(state.getSubState("__sps").getDouble("value"), 3.0);

    const PatcherState& constant = state;
    EXPECT_EQ(&constant.getSubState("__sps"), &children);
    EXPECT_THROW(constant.getSubState("missing"), std::out_of_range);
    EXPECT_FALSE(state.containsValue("missing")) << "const reads never insert";
    state.add("number", 1.0);
    // A const tree can't replace the number with a sub-state as the non-const call does, so it
    // throws.
    EXPECT_THROW(constant.getSubState("number"), std::bad_variant_access);
}

TEST(PatcherState, IndexedSubStatesAreMadeOnFirstUseInAnyOrder) {
    PatcherState state;
    auto& five = state.getSubStateAt("p_obj-226", 5);
    five.add("value", 5.0);
    // The size counts names and not indices, and asking for index 5 doesn't make 0 to 4.
    EXPECT_EQ(state.size(), 1u);
    EXPECT_EQ(&state.getSubStateAt("p_obj-226", 5), &five);

    const PatcherState& constant = state;
    EXPECT_EQ(&constant.getSubStateAt("p_obj-226", 5), &five);
    try {
        constant.getSubStateAt("p_obj-226", 2);
        FAIL() << "index 2 was never made";
    } catch (const std::out_of_range& e) {
        // The message is compared as well as the type, so a change to the lookup has to keep this
        // wording both for a missing index and for an unknown name.
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
    try {
        constant.getSubStateAt("p_obj-1", 0);
        FAIL() << "the name was never made";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }

    // Index 0 is made after index 5 and must leave it untouched.
    state.getSubStateAt("p_obj-226", 0).add("value", 0.0);
    EXPECT_EQ(state.getSubStateAt("p_obj-226", 0).getDouble("value"), 0.0);
    EXPECT_EQ(state.getSubStateAt("p_obj-226", 5).getDouble("value"), 5.0);

    state.add("plain", 1.0);
    EXPECT_THROW(constant.getSubStateAt("plain", 0), std::bad_variant_access);
    // The non-const indexed read drops the double, although nothing is ever stored at index 1.
    state.getSubStateAt("plain", 1);
    EXPECT_THROW(state.getDouble("plain"), std::bad_variant_access) << "replaced by an index map";
}

TEST(PatcherState, SignalsAndTextsAreHandedOutAsTheirKindsSay) {
    PatcherState state;
    // The buffer comes from new[] and belongs to the tree after the add. getSignal gives it back
    // once, which is why the test deletes it itself.
    double* signal = new double[8]();
    signal[3] = 1.5;
    state.add("signal", signal);
    double* out = state.getSignal("signal");
    EXPECT_EQ(out, signal);
    EXPECT_EQ(state.getSignal("signal"), nullptr) << "the buffer is handed over once";
    delete[] out;

    std::string text = "patchkit";
    state.add("__presetid", text.c_str());
    // Changing the caller's text after the add shows that the entry copied the characters and
    // didn't keep the pointer.
    text[0] = 'X';
    EXPECT_STREQ(state.getString("__presetid"), "patchkit");
}

TEST(PatcherState, TreesWithTheSameEntriesAreEqualWhateverTheOrder) {
    PatcherState forward;
    PatcherState backward;
    const char* names[] = {"Decay", "Size", "__presetid", "p_obj-9", "Mix"};
    for (int i = 0; i < 5; ++i)
        forward.add(names[i], double(i));
    for (int i = 4; i >= 0; --i)
        backward.add(names[i], double(i));
    EXPECT_EQ(forward.size(), backward.size());
    // Entries are matched by key and not by position, since the iteration order may depend on the
    // order of insertion.
    for (const auto& [key, holder] : forward)
        EXPECT_EQ(holder.get<ValueKind::Double>(), backward.getDouble(key.c_str())) << key.c_str();
}

TEST(PatcherState, DummyPresetIsAnEmptyTreeThatSaysSo) {
    const Patchkit::DummyPreset dummy;
    const PatcherState state;
    EXPECT_TRUE(dummy.isDummy());
    EXPECT_TRUE(dummy.isEmpty());
    EXPECT_EQ(dummy.size(), 0u);
    EXPECT_FALSE(state.isDummy());
}

TEST(PatcherStateString, BufferIsAlwaysLargerThanTheText) {
    struct Case {
        std::size_t length;
        std::size_t bufferSize;
    };
    // The lengths sit on both sides of each step. 15 characters and the terminator fill 16 bytes,
    // while 16 characters need 17 and get 32. For 32 characters the buffer is 64, so it doubles
    // and doesn't grow by 16, which would give 48.
    for (const Case c : {Case{0, 16}, Case{15, 16}, Case{16, 32}, Case{31, 32}, Case{32, 64}}) {
        const std::string text(c.length, 'k');
        const Patchkit::String key(text.c_str());
        EXPECT_EQ(key.length(), c.length);
        EXPECT_EQ(key.bufferSize(), c.bufferSize) << c.length;
        EXPECT_STREQ(key.c_str(), text.c_str());
    }
    EXPECT_STREQ(Patchkit::String(nullptr).c_str(), "");
}

TEST(PatcherStateString, HasherMatchesKnownVectors) {
    struct Case {
        const char* text;
        std::uint32_t hash;
    };
    // The values fit a running hash multiplied by 65599 before each byte is added: "ab" is 97 *
    // 65599 + 98 = 6363201. The byte 0xFF counts as -1, which wraps to 4294967295 in 32 bits, so
    // bytes must be taken as signed whatever the platform's char is.
    for (const Case c : {Case{"", 0}, Case{"a", 97}, Case{"ab", 6363201}, Case{"\xFF", 4294967295u}}) {
        EXPECT_EQ(Patchkit::StringHasher::hash(c.text), c.hash) << c.text;
        EXPECT_EQ(Patchkit::StringHasher{}(Patchkit::String(c.text)), c.hash);
    }
}

TEST(PatcherState, FindLooksUpWithoutCopyingTheNameOrInserting) {
    PatcherState state;
    state.getSubState("Decay").add("value", 50.0);
    state.add("Mix", 0.5);
    const Patchkit::ValueHolder* decay = nullptr;
    const Patchkit::ValueHolder* missing = nullptr;
    {
        // The guard ends with this block, so only the three lookups have to do without allocation;
        // the checks after it are not covered.
        plumora::test::ExpectNoAllocations guard("find");
        decay = state.find("Decay");
        missing = state.find("missing");
        EXPECT_TRUE(state.containsValue("Mix"));
    }
    ASSERT_NE(decay, nullptr);
    EXPECT_EQ(decay->kind(), ValueKind::SubState);
    EXPECT_EQ(missing, nullptr);
    // Still two entries: the search for "missing" added none, unlike a typed read on a non-const
    // tree.
    EXPECT_EQ(state.size(), 2u);
}

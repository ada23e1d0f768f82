/*
 * Checks the conversion between PatcherState trees and JSON in both directions, and copyPreset,
 * which goes from tree to tree without JSON. The two routes keep different things: JSON turns
 * numbers into doubles and keeps strings, while a copy keeps number kinds and leaves strings out.
 * Both add to a target that may already hold entries, and existing values win. The remaining tests
 * fix the written text, the errors raised for malformed input and the limit on nesting.
 */
#include "runtime/PresetJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

using Patchkit::PatcherState;
using Patchkit::SerializedBuffer;
using Patchkit::ValueKind;
using json = nlohmann::json;

namespace {

// Builds a fresh tree for each call. If the conversion throws, that tree is lost, so tests that
// look at a partial result call the conversion on a tree of their own.
PatcherState fromJson(const json& value) {
    PatcherState preset;
    Patchkit::convertJSONObjToPreset(value, preset);
    return preset;
}

// Walks the entries because a typed read would throw on any kind but its own. A missing name fails
// the test and gives None, so the caller can go on to its next check.
ValueKind kindOf(const PatcherState& preset, const char* name) {
    for (const auto& [key, holder] : preset)
        if (std::string(key.c_str()) == name)
            return holder.kind();
    ADD_FAILURE() << name << " is not in the tree";
    return ValueKind::None;
}

// Five bytes aren't a multiple of three, so the Base64 text needs padding, and 254 and 255 would
// show a mistake with signed bytes. Each call returns a new buffer, as add empties the one it is
// given.
SerializedBuffer fiveByteAudioBuffer() {
    return {{Patchkit::DataType::Float32AudioBuffer, 2, 48000.0}, {1, 2, 3, 254, 255}};
}

// A preset of the shape the patch writes: 28 parameters, the preset id, and the children's
// states under "__sps", one of them a set of six voices.
PatcherState realisticPreset() {
    PatcherState preset;
    preset.add("__presetid", "patchkit");
    const char* names[] = {"Bypass", "Contour", "Decay", "Diffusion", "Dry", "Early", "EQ_High",
                           "EQ_Low", "EQ_Mid", "Freeze", "Gain", "HighCut", "LowCut", "Mix",
                           "Mod_Depth", "Mod_Rate", "Predelay", "Size", "Sphere", "Sphere_Std",
                           "Sphere_Vode", "Spread", "Style", "Tail", "Tone", "Width", "Wet",
                           "Output"};
    // Gives fractions whose digits must survive the text form, and one negative value: for i = 5
    // it is 0.5 + 0.0000002 - 24.5 = -23.9999998.
    for (int i = 0; i < 28; ++i)
        preset.getSubState(names[i]).add("value", 0.1 * i + 1e-7 * (i % 3) - (i == 5 ? 24.5 : 0));
    auto& children = preset.getSubState("__sps");
    auto& tank = children.getSubState("p_obj-293");
    tank.getSubState("__sps").getSubState("CombL~").add("gain", -3.25);
    tank.add("table", Patchkit::list{1, 2.5, -0.0001, 1e300});
    // The azimuths run from -30 to 30 in steps of 12, so no two voices are alike and a mixed-up
    // index would change the text.
    for (std::uint64_t voice = 0; voice < 6; ++voice) {
        auto& state = children.getSubStateAt("p_obj-226", voice);
        state.add("azimuth", -30.0 + 12.0 * static_cast<double>(voice));
        state.getSubState("__sps").getSubState("p_obj-9").add("elevation", 5.0);
    }
    // A named variable is needed because add takes the buffer by reference and moves its contents
    // out.
    SerializedBuffer buffer = fiveByteAudioBuffer();
    children.add("impulse", buffer);
    return preset;
}

} // namespace

TEST(PresetJson, EachKindIsWrittenReadAndCopiedAsItsKindAllows) {
    struct Case {
        const char* name;
        std::function<void(PatcherState&)> put;
        json written;             // discarded: not written at all
        ValueKind readBack;       // kind after reading the JSON back; None: absent
        ValueKind copied;         // kind after copyPreset; None: not copied
    };
    // A discarded value marks "not written". Null can't do so, because it is the expected output
    // for the empty list.
    const json absent(json::value_t::discarded);
    // Each row makes one entry, named like the row. The float shows its widened value, since 0.1f
    // is 0.10000000149011612 as a double. An empty list becomes null in JSON and is lost on
    // reading, yet a copy keeps it. In the last row the failing read is what creates the entry of
    // kind none.
    const Case cases[] = {
        {"float", [](PatcherState& s) { s.add("float", 0.1f); }, json(0.10000000149011612),
         ValueKind::Double, ValueKind::Float},
        {"double", [](PatcherState& s) { s.add("double", 50.0); }, json(50.0), ValueKind::Double,
         ValueKind::Double},
        {"int", [](PatcherState& s) { s.add("int", std::int64_t{-4}); }, absent, ValueKind::None,
         ValueKind::None},
        {"u32", [](PatcherState& s) { s.add("u32", std::uint32_t{3}); }, json(3u),
         ValueKind::Double, ValueKind::UInt32},
        {"bool", [](PatcherState& s) { s.add("bool", true); }, absent, ValueKind::None,
         ValueKind::None},
        {"u64", [](PatcherState& s) { s.add("u64", std::uint64_t{1} << 40); },
         json(std::uint64_t{1} << 40), ValueKind::Double, ValueKind::UInt64},
        {"list", [](PatcherState& s) { s.add("list", Patchkit::list{1, 2, 3}); },
         json::array({1.0, 2.0, 3.0}), ValueKind::List, ValueKind::List},
        {"empty list", [](PatcherState& s) { s.add("empty list", Patchkit::list{}); }, json(nullptr),
         ValueKind::None, ValueKind::List},
        {"string", [](PatcherState& s) { s.add("string", "patchkit"); }, json("patchkit"),
         ValueKind::String, ValueKind::None},
        {"sub", [](PatcherState& s) { s.getSubState("sub").add("value", 2.0); },
         json{{"value", 2.0}}, ValueKind::SubState, ValueKind::SubState},
        {"signal", [](PatcherState& s) { s.add("signal", new double[2]()); }, absent,
         ValueKind::None, ValueKind::None},
        {"target", [](PatcherState& s) { s.add("target", static_cast<Patchkit::PatcherEventTarget*>(nullptr)); },
         absent, ValueKind::None, ValueKind::None},
        {"none", [](PatcherState& s) { EXPECT_ANY_THROW(s.getDouble("none")); }, absent,
         ValueKind::None, ValueKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatcherState original;
        c.put(original);
        const json written = Patchkit::convertPresetToJSONObj(original);
        if (c.written.is_discarded()) {
            // The tree holds a single entry, so leaving that out makes the whole result null and
            // not an empty object.
            EXPECT_TRUE(written.is_null()) << written.dump();
        } else {
            ASSERT_TRUE(written.is_object());
            ASSERT_TRUE(written.contains(c.name));
            EXPECT_EQ(written.at(c.name), c.written);
            // The library compares numbers by value across its number types, so 3 equals 3.0; only
            // the type check can tell a signed, unsigned or floating number apart.
            EXPECT_EQ(written.at(c.name).type(), c.written.type()) << "signedness is kept";
        }

        const PatcherState readBack = fromJson(written);
        if (c.readBack == ValueKind::None)
            EXPECT_FALSE(readBack.containsValue(c.name));
        else
            EXPECT_EQ(kindOf(readBack, c.name), c.readBack);

        PatcherState copy;
        Patchkit::copyPreset(original, copy);
        if (c.copied == ValueKind::None)
            EXPECT_FALSE(copy.containsValue(c.name));
        else
            EXPECT_EQ(kindOf(copy, c.name), c.copied);
    }
}

TEST(PresetJson, NumbersReadBackAsDoublesOfTheSameValue) {
    PatcherState original;
    original.add("float", 0.5f);
    original.add("u32", std::uint32_t{3});
    // Larger than a signed 32-bit integer can hold (2147483647), yet exact as a double.
    original.add("u64", std::uint64_t{4000000000});
    original.add("flag", true);
    PatcherState readBack = fromJson(Patchkit::convertPresetToJSONObj(original));
    // Four entries go in and three come back, because a bool isn't written.
    EXPECT_EQ(readBack.size(), 3u);
    EXPECT_EQ(readBack.getDouble("float"), 0.5);
    EXPECT_EQ(readBack.getDouble("u32"), 3.0);
    EXPECT_EQ(readBack.getDouble("u64"), 4000000000.0);

    // Without JSON in between, each number keeps its kind, so the typed reads below name the
    // original types.
    PatcherState copy;
    Patchkit::copyPreset(original, copy);
    EXPECT_EQ(copy.getFloat("float"), 0.5f);
    EXPECT_EQ(copy.getUInt32("u32"), 3u);
    EXPECT_EQ(copy.getUInt64("u64"), 4000000000u);
}

TEST(PresetJson, EmptyTreeIsNullAndNullAddsNothing) {
    EXPECT_TRUE(Patchkit::convertPresetToJSONObj(PatcherState()).is_null());
    EXPECT_TRUE(fromJson(json()).isEmpty());
    // An empty array is accepted at the top level and adds nothing, whereas a filled one such as
    // [1] throws.
    EXPECT_TRUE(fromJson(json::array()).isEmpty());
    EXPECT_TRUE(Patchkit::convertJSONToPreset("null")->isEmpty());
}

TEST(PresetJson, MembersComeOutSortedByKeyInByteOrder) {
    PatcherState preset;
    // Added in the reverse of the expected order. By byte value 'D' (68) comes before '_' (95) and
    // 'p' (112), so the capital letter leads.
    preset.add("p_obj-9", 1.0);
    preset.add("__presetid", "patchkit");
    preset.getSubState("Decay").add("value", 50.0);
    EXPECT_EQ(Patchkit::convertPresetToJSONObj(preset).dump(),
              R"({"Decay":{"value":50.0},"__presetid":"patchkit","p_obj-9":1.0})");
}

TEST(PresetJson, BuffersAreWrittenInBase64WithTheirType) {
    PatcherState preset;
    SerializedBuffer audio = fiveByteAudioBuffer();
    preset.add("audio", audio);
    SerializedBuffer unknown{{static_cast<Patchkit::DataType::Type>(3), 1, 44100.0}, {9}};
    // 3 is cast to a type that has no name in the written form: its type becomes null, and reading
    // gives a default DataType while the bytes are kept.
    preset.add("unknown", unknown);
    SerializedBuffer typed{{Patchkit::DataType::TypedArray, 0, 0.0}, {}};
    preset.add("typed", typed);

    const json written = Patchkit::convertPresetToJSONObj(preset);
    const json& audioJson = written.at("audio");
    EXPECT_EQ(audioJson.at("binary"), true);
    const std::string data = audioJson.at("data");
    // Base64 writes four characters for every three bytes, rounded up: five bytes take two groups,
    // so 8 characters, the last one padding.
    EXPECT_EQ(data.size(), 8u);
    EXPECT_EQ(data.back(), '=');
    EXPECT_EQ(audioJson.at("type"),
              (json{{"type", "Float32AudioBuffer"}, {"channels", 2u}, {"samplerate", 48000.0}}));
    EXPECT_TRUE(written.at("unknown").at("type").is_null());
    // Only audio buffers carry channels and sample rate; a typed array is written with its name
    // alone.
    EXPECT_EQ(written.at("typed").at("type"), (json{{"type", "TypedArray"}}));

    PatcherState readBack = fromJson(written);
    EXPECT_EQ(readBack.getBuffer("audio"), fiveByteAudioBuffer());
    EXPECT_EQ(readBack.getBuffer("unknown").type, Patchkit::DataType{});
    EXPECT_EQ(readBack.getBuffer("unknown").bytes, std::vector<unsigned char>{9});
    EXPECT_EQ(readBack.getBuffer("typed").type.type, Patchkit::DataType::TypedArray);

    PatcherState copy;
    Patchkit::copyPreset(preset, copy);
    EXPECT_EQ(copy.getBuffer("audio"), fiveByteAudioBuffer());
    // Different addresses show that the copy has bytes of its own and doesn't share those of the
    // source.
    EXPECT_NE(copy.getBuffer("audio").bytes.data(), preset.getBuffer("audio").bytes.data());
}

TEST(PresetJson, ArraysAreListsOrIndexedSubStatesByTheirFirstElement) {
    // The first element decides how an array is read: a number makes a list, an object makes
    // indexed sub-states, and anything else leaves the name out. In "voices" the null keeps its
    // position, so the third element is still index 2.
    PatcherState preset = fromJson(json::parse(R"({
        "list": [1, 2, 3],
        "voices": [{"value": 0}, null, {"value": 2}],
        "strings": ["a", "b"],
        "nulls": [null, null],
        "bools": [true],
        "empty": []
    })"));
    EXPECT_EQ(preset.getList("list"), (Patchkit::list{1, 2, 3}));
    // Index 1 has to be looked up through a const reference, because the non-const call would
    // create it.
    const PatcherState& constant = preset;
    EXPECT_EQ(constant.getSubStateAt("voices", 0).size(), 1u);
    EXPECT_THROW(constant.getSubStateAt("voices", 1), std::out_of_range) << "null is skipped";
    EXPECT_EQ(preset.getSubStateAt("voices", 2).getDouble("value"), 2.0);
    for (const char* ignored : {"strings", "nulls", "bools", "empty"})
        EXPECT_FALSE(preset.containsValue(ignored)) << ignored;
}

TEST(PresetJson, MalformedValuesRaiseTheLibrarysErrorsAndLeaveTheInputAlone) {
    auto convert = [](const json& value) { fromJson(value); };
    // In each of these texts a value has the wrong type or a required member is absent. The list
    // cases begin with a number, so they are already being read as lists when the second element
    // fails.
    const std::pair<const char*, const char*> typeErrors[] = {
        {"number then string", R"({"list": [1, "x"]})"},
        {"number then null", R"({"list": [1, null]})"},
        {"type without name", R"({"b": {"binary": true, "data": "", "type": {}}})"},
        {"name not a string", R"({"b": {"binary": true, "type": {"type": 2}}})"},
        {"audio without channels",
         R"({"b": {"binary": true, "type": {"type": "Float64AudioBuffer", "samplerate": 1}}})"},
        {"audio without rate",
         R"({"b": {"binary": true, "type": {"type": "Float32AudioBuffer", "channels": 1}}})"},
    };
    for (const auto& [what, text] : typeErrors) {
        SCOPED_TRACE(what);
        const json input = json::parse(text);
        // Non-const operator[] on a JSON object inserts null for a missing key; comparing with a
        // copy shows that no such member appears while "type" or "channels" is looked up.
        const json before = input;
        EXPECT_THROW(convert(input), json::type_error);
        EXPECT_EQ(input, before) << "nothing is inserted into the input";
    }
    // Here an object is needed and something else is found, and the library reports that as
    // invalid_iterator, not type_error. Code that catches errors has to expect both.
    const std::pair<const char*, const char*> iteratorErrors[] = {
        {"object then number", R"({"v": [{"a": 1}, 3]})"},
        {"object then array", R"({"v": [{"a": 1}, []]})"},
        {"top-level number", "5"},
        {"top-level array", "[1]"},
    };
    for (const auto& [what, text] : iteratorErrors) {
        SCOPED_TRACE(what);
        EXPECT_THROW(convert(json::parse(text)), json::invalid_iterator);
    }
    // "Zg=" has three characters, but padded Base64 comes in groups of four.
    EXPECT_THROW(convert(json::parse(R"({"b": {"binary": true, "data": "Zg="}})")),
                 Patchkit::Base64Error);
    // A negative channel count is refused with the converter's own error and isn't wrapped to a
    // huge unsigned number.
    EXPECT_THROW(convert(json::parse(
                     R"({"b": {"binary": true, "type": {"type": "Float32AudioBuffer", "channels": -1, "samplerate": 1}}})")),
                 Patchkit::PresetFormatError);
    // The whole text must be one JSON value: the extra "x" and the comment in the next case both
    // fail in the parser, before any conversion.
    EXPECT_THROW(Patchkit::convertJSONToPreset("{\"a\": 1} x"), json::parse_error);
    EXPECT_THROW(Patchkit::convertJSONToPreset("{/* no */ \"a\": 1}"), json::parse_error);
}

TEST(PresetJson, ErrorsKeepWhatWasAddedBefore) {
    PatcherState preset;
    // Members are visited in key order, so "a" is in the tree when "b" fails. There is no
    // rollback: after an error the caller holds a partly filled tree.
    EXPECT_THROW(Patchkit::convertJSONObjToPreset(json::parse(R"({"a": 1, "b": [1, "x"]})"), preset),
                 json::type_error);
    EXPECT_EQ(preset.getDouble("a"), 1.0);
}

TEST(PresetJson, BinaryFalseIsAnOrdinarySubState) {
    // The presence of "binary" doesn't make a buffer; it has to be true. Otherwise the members are
    // read as usual, and "data" stays text and isn't decoded.
    PatcherState preset = fromJson(json::parse(R"({"b": {"binary": false, "data": "Zg=="}})"));
    EXPECT_STREQ(preset.getSubState("b").getString("data"), "Zg==");
}

TEST(PresetJson, ExistingNamesKeepTheirValuesWhenConvertingOrCopying) {
    PatcherState target;
    target.add("Decay", 1.0);
    target.getSubState("Size").add("value", 2.0);
    // "Decay" keeps 1.0. "Size" is a sub-state on both sides, so the two are merged: "value" stays
    // 2.0 and only "extra" is new.
    Patchkit::convertJSONObjToPreset(json::parse(R"({"Decay": 9, "Size": {"value": 9, "extra": 3}})"),
                                     target);
    EXPECT_EQ(target.getDouble("Decay"), 1.0);
    EXPECT_EQ(target.getSubState("Size").getDouble("value"), 2.0);
    EXPECT_EQ(target.getSubState("Size").getDouble("extra"), 3.0);

    PatcherState source;
    source.add("Decay", 7.0);
    source.getSubState("Size").add("other", 4.0);
    // Copying follows the same rule as reading: 7.0 doesn't replace 1.0, and "other" joins the
    // existing "Size".
    Patchkit::copyPreset(source, target);
    EXPECT_EQ(target.getDouble("Decay"), 1.0);
    EXPECT_EQ(target.getSubState("Size").getDouble("other"), 4.0);
}

TEST(PresetJson, ARealisticPresetRoundTripsToIdenticalText) {
    // Comparing text covers the key order, the digits of every number and the nesting in one
    // check.
    const std::string text = Patchkit::convertPresetToJSONObj(realisticPreset()).dump(2);
    const auto readBack = Patchkit::convertJSONToPreset(text);
    EXPECT_EQ(Patchkit::convertPresetToJSONObj(*readBack).dump(2), text);

    PatcherState copy;
    Patchkit::copyPreset(*readBack, copy);
    json copied = Patchkit::convertPresetToJSONObj(copy);
    // The id has to be put back before the comparison. Where it is inserted doesn't matter,
    // because the JSON object sorts its keys.
    copied["__presetid"] = "patchkit"; // strings are not copied
    EXPECT_EQ(copied.dump(2), text);

    const json parsed = json::parse(text);
    // 28 parameters, the preset id and "__sps" make 30 members.
    EXPECT_EQ(parsed.size(), 30u);
    EXPECT_EQ(parsed.at("__sps").at("p_obj-226").size(), 6u);
}

TEST(PresetJson, SparseIndicesAreWrittenWithNullsAndReadBackAlone) {
    PatcherState preset;
    preset.getSubStateAt("p_obj-226", 5).add("value", 5.0);
    // Asking for index 1 is enough to create it. An empty sub-state is written as null, just like
    // the gap at index 0, which gives two nulls below.
    preset.getSubStateAt("empty", 1);
    const json written = Patchkit::convertPresetToJSONObj(preset);
    EXPECT_EQ(written.at("p_obj-226"),
              json::parse(R"([null, null, null, null, null, {"value": 5.0}])"));
    EXPECT_EQ(written.at("empty"), json::parse("[null, null]"));

    // Const, so that asking for a missing index throws and doesn't create it.
    const PatcherState readBack = fromJson(written);
    EXPECT_EQ(readBack.getSubStateAt("p_obj-226", 5).size(), 1u);
    for (std::uint64_t missing = 0; missing < 5; ++missing)
        EXPECT_THROW(readBack.getSubStateAt("p_obj-226", missing), std::out_of_range);
    EXPECT_FALSE(readBack.containsValue("empty")) << "an all-null array is ignored";

    PatcherState copy;
    Patchkit::copyPreset(preset, copy);
    const PatcherState& constantCopy = copy;
    EXPECT_EQ(constantCopy.getSubStateAt("p_obj-226", 5).size(), 1u);
    // The gaps stay gaps in a copy as well: indices that were never made aren't filled with empty
    // states.
    EXPECT_THROW(constantCopy.getSubStateAt("p_obj-226", 0), std::out_of_range);
}

TEST(PresetJson, NonFiniteNumbersAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    PatcherState preset;
    preset.add("nan", nan);
    preset.add("inf", -inf);
    preset.add("finf", static_cast<float>(inf));
    // One NaN drops the whole list, since leaving out a single element would shift those after it.
    // JSON has no notation for NaN or infinity, and for the same reason the buffer goes because of
    // its sample rate.
    preset.add("list", Patchkit::list{1, nan});
    SerializedBuffer buffer{{Patchkit::DataType::Float64AudioBuffer, 1, nan}, {1}};
    preset.add("buffer", buffer);
    preset.add("kept", 1.0);
    EXPECT_EQ(Patchkit::convertPresetToJSONObj(preset).dump(), R"({"kept":1.0})");
}

TEST(PresetJson, DeepNestingIsRefusedBeforeConversion) {
    // Repeats the opening text, adds the inner text and closes each level: two levels of {"a":
    // around 1 give {"a":{"a":1}}.
    auto nested = [](int levels, const char* open, const char* close, const char* inner) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    // The limit is inclusive: 64 levels are accepted and 65 are refused.
    EXPECT_NO_THROW(Patchkit::convertJSONToPreset(nested(64, "{\"a\":", "}", "1")));
    EXPECT_THROW(Patchkit::convertJSONToPreset(nested(65, "{\"a\":", "}", "1")),
                 Patchkit::PresetFormatError);
    // With 100000 levels, a conversion that calls itself once per level could exhaust the stack,
    // so the refusal must come before any such descent.
    EXPECT_THROW(Patchkit::convertJSONToPreset("{\"a\":" + nested(100000, "[", "]", "{}") + "}"),
                 Patchkit::PresetFormatError);

    PatcherState partial;
    // "x" comes before "y" and would already be in the tree if depth were checked on the way down.
    // Unlike a wrong type, which leaves earlier members behind, excessive depth adds nothing.
    EXPECT_THROW(Patchkit::convertJSONObjToPreset(json::parse("{\"x\": 1, \"y\":" + nested(70, "[", "]", "") + "}"),
                                                  partial),
                 Patchkit::PresetFormatError);
    EXPECT_TRUE(partial.isEmpty()) << "refused before anything is added";
}

/*
 * Translates state trees to and from JSON and copies one tree into another. Saving walks the
 * entries recursively, and a value JSON cannot carry becomes a discarded marker that the enclosing
 * object leaves out. Loading checks the nesting depth first, because convertMembers, convertMember
 * and convertArray then call each other once per level. The round trip is not exact: numbers come
 * back as Double whatever their kind was, and empty lists and empty sub-states are written as
 * null, which loading skips.
 */
#include "runtime/PresetJson.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Patchkit {

namespace {

using json = nlohmann::json;

const char* typeName(DataType::Type type) {
    switch (type) {
    case DataType::Untyped: return "Untyped";
    case DataType::Float32AudioBuffer: return "Float32AudioBuffer";
    case DataType::Float64AudioBuffer: return "Float64AudioBuffer";
    case DataType::TypedArray: return "TypedArray";
    }
    // Reached for a value outside the enumeration; bufferToJson then writes a null type.
    return nullptr;
}

bool isAudioBuffer(DataType::Type type) {
    return type == DataType::Float32AudioBuffer || type == DataType::Float64AudioBuffer;
}

// --- tree to JSON ---------------------------------------------------------------------------

json listToJson(const list& values) {
    if (values.empty())
        return nullptr;
    json array = json::array();
    for (double v : values) {
        // One infinite or NaN element drops the whole list, since leaving out just that element
        // would shift the ones after it.
        if (!std::isfinite(v))
            return json(json::value_t::discarded);
        array.push_back(v);
    }
    return array;
}

json bufferToJson(const SerializedBuffer& buffer) {
    json type = nullptr;
    if (const char* name = typeName(buffer.type.type)) {
        type = json::object();
        type["type"] = name;
        if (isAudioBuffer(buffer.type.type)) {
            // A sample rate that is not finite drops the whole buffer, its bytes included.
            if (!std::isfinite(buffer.type.sampleRate))
                return json(json::value_t::discarded);
            type["channels"] = buffer.type.channels;
            type["samplerate"] = buffer.type.sampleRate;
        }
    }
    json object = json::object();
    object["binary"] = true;
    object["data"] = encodeBase64(buffer.bytes.data(), buffer.bytes.size());
    object["type"] = std::move(type);
    return object;
}

// Writes the sub-states as an array whose positions are their indices, so indices 0 and 3 give
// four elements with null at 1 and 2. Indices above maxSavedSubStateIndex are left out, which
// bounds the array's size however large an index is.
json indexedToJson(const ValueHolder::IndexedMap& indexed) {
    std::uint64_t highest = 0;
    bool any = false;
    for (const auto& [index, holder] : indexed) {
        if (index <= maxSavedSubStateIndex) {
            highest = std::max(highest, index);
            any = true;
        }
    }
    // Without this test, a map with no index in range would still give an array of one null,
    // because highest starts at 0.
    if (!any)
        return json(json::value_t::discarded);
    json array(json::value_t::array);
    array.get_ref<json::array_t&>().resize(highest + 1);
    for (const auto& [index, holder] : indexed)
        if (index <= maxSavedSubStateIndex && holder && holder->kind() == ValueKind::SubState)
            array[index] = convertPresetToJSONObj(*holder->get<ValueKind::SubState>());
    return array;
}

json holderToJson(const ValueHolder& holder) {
    // Marks an entry to omit. It differs from null, which is a real value and keeps the entry's
    // name in the output.
    const json leftOut(json::value_t::discarded);
    switch (holder.kind()) {
    case ValueKind::Float: {
        const double value = holder.get<ValueKind::Float>();
        return std::isfinite(value) ? json(value) : leftOut;
    }
    case ValueKind::Double: {
        const double value = holder.get<ValueKind::Double>();
        return std::isfinite(value) ? json(value) : leftOut;
    }
    case ValueKind::UInt32: return json(holder.get<ValueKind::UInt32>());
    case ValueKind::UInt64: return json(holder.get<ValueKind::UInt64>());
    case ValueKind::SubState: return convertPresetToJSONObj(*holder.get<ValueKind::SubState>());
    case ValueKind::IndexedSubStates: {
        return indexedToJson(*holder.get<ValueKind::IndexedSubStates>());
    }
    case ValueKind::List: return listToJson(holder.get<ValueKind::List>());
    case ValueKind::String: return json(holder.get<ValueKind::String>().c_str());
    case ValueKind::Buffer: return bufferToJson(holder.get<ValueKind::Buffer>());
    // Kinds without a case above, such as Int, Bool, Signal and DataRef, are not saved.
    default: return leftOut;
    }
}

// --- JSON to tree ---------------------------------------------------------------------------

// Measures nesting without recursion, so a hostile document cannot exhaust the stack here.
void checkDepth(const json& root) {
    std::vector<std::pair<const json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        // Copied rather than referenced, because pop_back destroys the element it came from.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        // The root counts as level 1 and only arrays and objects count, so an object holding an
        // object that holds a number has depth 2.
        if (depth > maxPresetJsonDepth)
            throw PresetFormatError("preset JSON nests deeper than "
                                    + std::to_string(maxPresetJsonDepth) + " levels");
        for (const json& child : *value)
            pending.emplace_back(&child, depth + 1);
    }
}

// Reads a member without inserting it: a missing member reads as null, so the library raises
// the same type error it would for a member that is null.
const json& member(const json& object, const char* key) {
    static const json missing;
    const auto found = object.find(key);
    return found != object.end() ? *found : missing;
}

std::uint64_t channelCount(const json& value) {
    if (value.is_number_float()) {
        // A count written as 2.0 is accepted and 2.5 is refused. The upper bound is 2 to the power
        // 64, past which converting to a 64-bit integer is undefined, and the negated condition
        // also catches NaN.
        const double count = value.get<double>();
        if (!(count >= 0.0 && count < 18446744073709551616.0 && std::trunc(count) == count))
            throw PresetFormatError("buffer channel count is not a whole number of channels");
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        throw PresetFormatError("buffer channel count is negative");
    }
    return value.get<std::uint64_t>();
}

// Missing or non-text data leaves the bytes as a new buffer has them, and an unknown type name
// leaves its type. An audio type is stricter: without channels or a sample rate the library throws
// a type error.
SerializedBuffer jsonToBuffer(const json& object) {
    SerializedBuffer buffer;
    const auto data = object.find("data");
    if (data != object.end() && data->is_string())
        buffer.bytes = decodeBase64(data->get_ref<const std::string&>());
    const auto type = object.find("type");
    if (type != object.end() && type->is_object()) {
        const std::string name = member(*type, "type").get<std::string>();
        if (name == "TypedArray") {
            buffer.type.type = DataType::TypedArray;
        } else if (name == "Float32AudioBuffer" || name == "Float64AudioBuffer") {
            buffer.type.type = name == "Float32AudioBuffer" ? DataType::Float32AudioBuffer
                                                            : DataType::Float64AudioBuffer;
            buffer.type.channels = channelCount(member(*type, "channels"));
            buffer.type.sampleRate = member(*type, "samplerate").get<double>();
        }
    }
    return buffer;
}

// Raises the library's own exception type and number, so callers catch a wrong shape the way they
// catch other errors of the library.
[[noreturn]] void throwNotAnObject(const json& value) {
    throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
}

void convertMembers(const json& object, PatcherStateInterface& preset);

void convertArray(const char* key, const json& array, PatcherStateInterface& preset) {
    // The first element that is not null decides how the whole array is read. An array that is
    // empty, all null, or led by a text, boolean or nested array enters nothing.
    const auto first = std::find_if(array.begin(), array.end(),
                                    [](const json& element) { return !element.is_null(); });
    if (first == array.end())
        return;
    if (first->is_number()) {
        list values;
        // Nulls are not skipped in a list of numbers: [null, 1.5] throws at the null, before
        // anything is added.
        for (const json& element : array)
            values.push(element.get<double>());
        preset.add(key, values);
    } else if (first->is_object()) {
        for (std::size_t i = 0; i < array.size(); ++i) {
            const json& element = array[i];
            if (element.is_null())
                continue;
            if (!element.is_object())
                throwNotAnObject(element);
            // The position becomes the index, so [null, {}] makes a sub-state at 1 and none at 0,
            // undoing what indexedToJson wrote for gaps.
            convertMembers(element, preset.getSubStateAt(key, i));
        }
    }
}

// Booleans and nulls match no branch and enter nothing.
void convertMember(const char* key, const json& value, PatcherStateInterface& preset) {
    if (value.is_number()) {
        preset.add(key, value.get<double>());
    } else if (value.is_string()) {
        preset.add(key, value.get_ref<const std::string&>().c_str());
    } else if (value.is_array()) {
        convertArray(key, value, preset);
    } else if (value.is_object()) {
        const json& binary = member(value, "binary");
        // A boolean true under "binary" tells a buffer from a sub-state. Saved sub-states cannot
        // be mistaken for one, because holderToJson writes no entry as a bare boolean.
        if (binary.is_boolean() && binary.get<bool>()) {
            SerializedBuffer buffer = jsonToBuffer(value);
            preset.add(key, buffer);
        } else {
            convertMembers(value, preset.getSubState(key));
        }
    }
}

void convertMembers(const json& object, PatcherStateInterface& preset) {
    for (const auto& [key, value] : object.items())
        convertMember(key.c_str(), value, preset);
}

} // namespace

// An empty tree gives null rather than an empty object, since the result becomes an object only at
// its first member.
nlohmann::json convertPresetToJSONObj(const PatcherState& preset) {
    json result;
    for (const auto& [name, holder] : preset) {
        json value = holderToJson(holder);
        if (!value.is_discarded())
            result[name.c_str()] = std::move(value);
    }
    return result;
}

// Adds to whatever the tree already holds, and values already there win over those in the JSON. An
// error part of the way through leaves the members converted so far in the tree.
void convertJSONObjToPreset(const nlohmann::json& object, PatcherStateInterface& preset) {
    // Null is what an empty tree is saved as, so it has to load as no entries instead of an error.
    if (object.is_null() || (object.is_array() && object.empty()))
        return;
    if (!object.is_object())
        throwNotAnObject(object);
    // Must come before the conversion, whose recursion has no limit of its own.
    checkDepth(object);
    convertMembers(object, preset);
}

// Malformed text throws from the parser. Since the tree is new and owned here, an error during
// conversion discards it whole, and the caller never gets half a preset.
std::unique_ptr<PatcherState> convertJSONToPreset(std::string text) {
    const json parsed = json::parse(text);
    auto preset = std::make_unique<PatcherState>();
    convertJSONObjToPreset(parsed, *preset);
    return preset;
}

// Adds entries directly, so kinds stay as they are (a Float remains a Float) and no index limit
// applies. Names already in the destination keep their values, while sub-states of the same name
// are merged.
void copyPreset(const PatcherState& src, PatcherStateInterface& dst) {
    for (const auto& [key, holder] : src) {
        const char* name = key.c_str();
        switch (holder.kind()) {
        case ValueKind::Float: dst.add(name, holder.get<ValueKind::Float>()); break;
        case ValueKind::Double: dst.add(name, holder.get<ValueKind::Double>()); break;
        case ValueKind::UInt32: dst.add(name, holder.get<ValueKind::UInt32>()); break;
        case ValueKind::UInt64: dst.add(name, holder.get<ValueKind::UInt64>()); break;
        case ValueKind::SubState:
            copyPreset(*holder.get<ValueKind::SubState>(), dst.getSubState(name));
            break;
        case ValueKind::IndexedSubStates:
            // Walks the indices that exist, so gaps stay gaps.
            for (const auto& [index, entry] : *holder.get<ValueKind::IndexedSubStates>()) {
                // Asked for before the entry is examined, so an index without a sub-state still
                // gets an empty one in the destination.
                PatcherStateInterface& target = dst.getSubStateAt(name, index);
                if (entry && entry->kind() == ValueKind::SubState)
                    copyPreset(*entry->get<ValueKind::SubState>(), target);
            }
            break;
        case ValueKind::List: dst.add(name, holder.get<ValueKind::List>()); break;
        case ValueKind::Buffer: {
            // Adding a buffer moves from its argument, so a copy is handed over and the source
            // keeps its bytes.
            SerializedBuffer copy = holder.get<ValueKind::Buffer>();
            dst.add(name, copy);
            break;
        }
        default: break;
        }
    }
}

} // namespace Patchkit

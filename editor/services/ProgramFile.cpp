/*
 * Turns program file text into parameter values, writes values back as text, and merges them with
 * the default program into a preset. Parsing streams tokens through a handler that tracks nesting
 * depth, and what it collects counts only when the whole text parsed and its top level is an
 * object. The merge walks the default tree rather than the file, so a name in the file that
 * matches no default entry has no effect.
 */
#include "editor/services/ProgramFile.h"

#include "runtime/PresetJson.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace Orvale {

namespace {

// Keeps the floating-point members of the top-level object; everything nested is skipped.
class TopLevelNumbers : public nlohmann::json_sax<nlohmann::json> {
public:
    ProgramFileValues values;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t number, const string_t&) override {
        // Depth is 1 directly inside the outermost object: in {"a": 1.5, "b": {"c": 2.5}} a is
        // kept and c, at depth 2, is not. A repeated name takes its last finite floating-point
        // value.
        if (depth == 1 && std::isfinite(number))
            values.insert_or_assign(currentKey, number);
        return value();
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        currentKey = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // A top-level array also puts its numbers at depth 1, so depth alone cannot tell it from an
    // object; parseProgramFile asks here before it uses the values.
    bool isObject() const { return topLevelIsObject; }

private:
    bool value() {
        if (depth == 0)
            topLevelIsObject = false;
        return true;
    }
    bool open(bool object) {
        if (depth == 0)
            topLevelIsObject = object;
        ++depth;
        return true;
    }
    bool close() {
        --depth;
        return true;
    }

    std::size_t depth = 0;
    bool topLevelIsObject = false;
    std::string currentKey;
};

} // namespace

ProgramFileValues parseProgramFile(std::string_view text) {
    TopLevelNumbers reader;
    bool whole = false;
    try {
        // The last argument is strict mode: further text after the closing brace makes the whole
        // parse fail.
        whole = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        whole = false;
    }
    if (!whole || !reader.isObject())
        return {};
    return std::move(reader.values);
}

std::string writeProgramFile(const std::vector<std::pair<std::string, double>>& values) {
    auto object = std::make_unique<juce::DynamicObject>();
    // The trip through float ends in a double again, so 50 is written with a fraction and
    // parseProgramFile counts it; 0.1 becomes about 0.1000000015.
    for (const auto& [name, value] : values)
        object->setProperty(juce::Identifier(juce::String::fromUTF8(name.c_str())),
                            static_cast<double>(static_cast<float>(value)));
    return juce::JSON::toString(juce::var(object.release()), false).toStdString();
}

std::unique_ptr<Patchkit::PatcherState> buildUserProgramPreset(const Patchkit::PatcherState& defaults,
                                                              const ProgramFileValues& values,
                                                              const ParameterNaming& naming) {
    using Patchkit::ValueKind;
    auto preset = std::make_unique<Patchkit::PatcherState>();
    for (const auto& [key, holder] : defaults) {
        const char* name = key.c_str();
        if (holder.kind() == ValueKind::IndexedSubStates) {
            for (const auto& [index, entry] : *holder.get<ValueKind::IndexedSubStates>())
                if (entry && entry->kind() == ValueKind::SubState)
                    Patchkit::copyPreset(*entry->get<ValueKind::SubState>(), preset->getSubStateAt(name, index));
            continue;
        }
        if (holder.kind() != ValueKind::SubState)
            continue;
        const std::string_view id(name);
        if (naming.isParameterCompatible(id)) {
            if (const auto found = values.find(naming.getParameterName(id)); found != values.end()) {
                // The new sub-tree gets just "value" here; the default's other members for this
                // parameter are not copied.
                preset->getSubState(name).add("value", found->second);
                continue;
            }
        }
        Patchkit::copyPreset(*holder.get<ValueKind::SubState>(), preset->getSubState(name));
    }
    return preset;
}

} // namespace Orvale

// The host state document: the patch's whole preset as compact JSON text, the editor width and
// skin, the page's two state values and the current-program record, written as UTF-8 JSON with
// one zero byte after it. A document is checked whole before anything is restored from it, so a
// broken or foreign document loses nothing.

#include "plugin/host/PatchkitAudioProcessor.h"

#include "runtime/JsonNesting.h"
#include "runtime/Log.h"
#include "runtime/PresetJson.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <optional>

namespace Orvale {

namespace {

/** An integer member by the framework's value rules (numbers truncated toward zero, decimal
    strings read, true as 1), refusing what no int can hold. */
std::optional<int> integerOf(const juce::var& value) {
    if (value.isBool()) return static_cast<bool>(value) ? 1 : 0;
    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble()) {
        number = static_cast<double>(value);
    } else if (value.isString()) {
        const juce::String text = value.toString().trim();
        if (text.isEmpty() || !text.containsOnly("+-0123456789")) return std::nullopt;
        number = text.getDoubleValue();
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    number = std::trunc(number);
    if (number < -2147483648.0 || number > 2147483647.0) return std::nullopt;
    return static_cast<int>(number);
}

/** JSON nested deeper than this is refused before the framework's recursive parser sees it. */
constexpr int maxStateDepth = 256;

bool holds(const juce::var& root, const char* name) {
    const auto* object = root.getDynamicObject();
    return object != nullptr && object->hasProperty(name);
}

} // namespace

void PatchkitAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    juce::String patchkit = "{}";
    if (const auto tree = core.getPresetSync()) {
        const nlohmann::json preset = Patchkit::convertPresetToJSONObj(*tree);
        patchkit = juce::String::fromUTF8(preset.is_null() ? "{}" : preset.dump().c_str());
    }

    auto* root = new juce::DynamicObject();
    juce::var document(root);
    root->setProperty("patchkit", patchkit);
    root->setProperty("ui_w", ui_w);
    root->setProperty("ui_skin", ui_skin);
    root->setProperty("state_ui", pluginData.uiState);
    root->setProperty("state_plugin", pluginData.pluginState);
    auto* program = new juce::DynamicObject();
    program->setProperty("type", pluginData.program.type);
    program->setProperty("index", pluginData.program.index);
    program->setProperty("name", pluginData.program.name);
    program->setProperty("values", pluginData.program.values);
    root->setProperty("program", juce::var(program));

    const juce::String text = juce::JSON::toString(document, false, 15);
    destData.reset();
    juce::MemoryOutputStream stream(destData, false);
    stream.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    stream.writeByte(0);
    stream.flush();
    destData.setSize(stream.getDataSize());
}

void PatchkitAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    juce::String error;
    if (!restoreState(data, sizeInBytes, &error)) {
        lastStateError = error;
        Error("Host state not restored: " + error.toStdString(), trackData.name.toStdString());
    }
}

bool PatchkitAudioProcessor::restoreState(const void* data, int sizeInBytes, juce::String* error) {
    auto fail = [error](const juce::String& reason) {
        if (error != nullptr) *error = reason;
        return false;
    };
    if (data == nullptr || sizeInBytes <= 0) return fail("the state is empty");
    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<std::size_t>(sizeInBytes);
    // A state chunk ends in its one zero byte; anything else was cut short or is not ours.
    if (bytes[size - 1] != '\0') return fail("the state is not terminated (cut short?)");
    const bool utf16 = size >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xfe && static_cast<unsigned char>(bytes[1]) == 0xff) ||
                                     (static_cast<unsigned char>(bytes[0]) == 0xff && static_cast<unsigned char>(bytes[1]) == 0xfe));
    if (!utf16 && std::memchr(bytes, 0, size - 1) != nullptr) return fail("the state holds a zero byte inside its text");
    const juce::String text = juce::String::createStringFromData(data, utf16 ? sizeInBytes : sizeInBytes - 1);

    if (!jsonNestsWithin(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), maxStateDepth))
        return fail("the state is nested too deeply");
    juce::var root;
    const juce::Result parsed = juce::JSON::parse(text, root);
    if (parsed.failed()) return fail("the state is not JSON: " + parsed.getErrorMessage());
    if (root.getDynamicObject() == nullptr) return fail("the state is not a JSON object");

    // Everything is read and checked before anything changes.
    if (!holds(root, "patchkit") || !root["patchkit"].isString())
        return fail("the state holds no patch preset text (\"patchkit\")");
    auto preset = std::make_unique<Patchkit::PatcherState>();
    try {
        const nlohmann::json object = nlohmann::json::parse(root["patchkit"].toString().toStdString());
        if (!object.is_object()) return fail("the patch preset (\"patchkit\") is not a JSON object");
        Patchkit::convertJSONObjToPreset(object, *preset);
    } catch (const std::exception& e) {
        return fail(juce::String("the patch preset cannot be read: ") + e.what());
    }

    std::optional<int> width = 0;
    std::optional<int> skin = 0;
    if (holds(root, "ui_w") && !(width = integerOf(root["ui_w"]))) return fail("\"ui_w\" is not an integer");
    if (holds(root, "ui_skin") && !(skin = integerOf(root["ui_skin"]))) return fail("\"ui_skin\" is not an integer");

    std::optional<CurrentProgram> program;
    if (holds(root, "program")) {
        const juce::var& p = root["program"];
        if (p.getDynamicObject() == nullptr) return fail("\"program\" is not an object");
        CurrentProgram record;
        record.name = {};
        const auto type = holds(p, "type") ? integerOf(p["type"]) : std::optional<int>(0);
        const auto index = holds(p, "index") ? integerOf(p["index"]) : std::optional<int>(0);
        if (!type || !index) return fail("\"program\" holds a type or index that is not an integer");
        record.type = *type;
        record.index = *index;
        if (holds(p, "name")) record.name = p["name"].toString();
        if (holds(p, "values")) record.values = p["values"];
        program = std::move(record);
    }

    if (!core.setPresetSync(std::move(preset))) return fail("the engine could not apply the patch preset now");

    ui_w = *width;
    ui_skin = *skin;
    if (holds(root, "state_ui")) pluginData.uiState = root["state_ui"];
    if (holds(root, "state_plugin")) {
        pluginData.pluginState = root["state_plugin"];
        onStateChange(pluginData.pluginState);
        pluginData.changed = true;
    }
    if (program) pluginData.program = std::move(*program);

    // The host parameters follow the restored values before the host gets control back.
    core.getParameterInterface().drainEvents();
    lastStateError.clear();
    return true;
}

} // namespace Orvale

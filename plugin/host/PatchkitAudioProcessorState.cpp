// The host state document: the patch's whole preset as compact JSON text, the editor width and
// skin, the page's two state values and the current-program record, written as UTF-8 JSON with
// one zero byte after it. A document whose patch preset cannot be read or applied changes nothing;
// any other member that cannot be read is ignored alone and the rest is restored, so a saved
// project never reopens at the defaults because of one odd field.

#include "plugin/host/PatchkitAudioProcessor.h"
#include "plugin/host/StateRestoreWatch.h"

#include "runtime/JsonNesting.h"
#include "runtime/Log.h"
#include "runtime/PresetJson.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace Orvale {

namespace {

/** An integer member by the framework's value rules: numbers truncated toward zero, true as 1,
    a string by its leading decimal integer ("900px" is 900). Nothing for what no int can hold
    or what holds no number at all (null, objects, arrays, "wide", NaN, 1e10). */
std::optional<int> integerOf(const juce::var& value) {
    if (value.isBool()) return static_cast<bool>(value) ? 1 : 0;
    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble()) {
        number = static_cast<double>(value);
    } else if (value.isString()) {
        const juce::String text = value.toString().trimStart();
        auto p = text.getCharPointer();
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!juce::CharacterFunctions::isDigit(*p)) return std::nullopt;
        for (; juce::CharacterFunctions::isDigit(*p) && number < 1e12; ++p)
            number = number * 10.0 + static_cast<double>(*p - '0');
        if (negative) number = -number;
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

/** A string as JSON: only the quote, the backslash and control characters are escaped; other
    characters stay UTF-8, so text is written back no longer than it was read (the framework's
    writer turns each non-ASCII character into a six-byte escape). */
void writeJsonString(juce::MemoryOutputStream& out, const juce::String& text) {
    static constexpr char hex[] = "0123456789abcdef";
    out << '"';
    const char* utf8 = text.toRawUTF8();
    for (const char* p = utf8; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.write(escape, sizeof escape);
                } else {
                    out.writeByte(static_cast<char>(c));
                }
        }
    }
    out << '"';
}

/** A value as compact JSON (no spaces, no line breaks), so a large array or a deep tree that a
    host hands back is not saved larger than it came: the framework's multi-line form puts
    every element on a line of its own, indented by its depth. Numbers keep the framework's
    form; what JSON cannot hold (a non-finite number, a function, binary data) is null. */
void writeCompactJson(juce::MemoryOutputStream& out, const juce::var& value) {
    if (value.isString()) {
        writeJsonString(out, value.toString());
    } else if (value.isBool()) {
        out << (static_cast<bool>(value) ? "true" : "false");
    } else if (value.isInt() || value.isInt64()) {
        out << juce::String(static_cast<juce::int64>(value));
    } else if (value.isDouble()) {
        out << (std::isfinite(static_cast<double>(value)) ? juce::JSON::toString(value, true, 15) : "null");
    } else if (const auto* array = value.getArray()) {
        out << '[';
        for (int i = 0; i < array->size(); ++i) {
            if (i > 0) out << ',';
            writeCompactJson(out, array->getReference(i));
        }
        out << ']';
    } else if (auto* object = value.getDynamicObject()) {
        out << '{';
        const auto& members = object->getProperties();
        for (int i = 0; i < members.size(); ++i) {
            if (i > 0) out << ',';
            writeJsonString(out, members.getName(i).toString());
            out << ':';
            writeCompactJson(out, members.getValueAt(i));
        }
        out << '}';
    } else {
        out << "null";
    }
}

bool holds(const juce::var& root, const char* name) {
    const auto* object = root.getDynamicObject();
    return object != nullptr && object->hasProperty(name);
}

} // namespace

void PatchkitAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    // The patch, the program record and the page's values are read at one moment: a program load
    // in the editor or a restore on another thread ends before the copies are taken or waits until
    // they are. The document is written from the copies after the lock is let go.
    std::shared_ptr<Patchkit::PatcherState> tree;
    CurrentProgram record;
    int width = 0;
    int skin = 0;
    juce::var uiState;
    juce::var pluginState;
    {
        const auto hold = holdSavedState();
        tree = core.getPresetSync();
        record = pluginData.program;
        width = ui_w;
        skin = ui_skin;
        uiState = pluginData.uiState;
        pluginState = pluginData.pluginState;
    }

    juce::String patchkit = "{}";
    if (tree) {
        const nlohmann::json preset = Patchkit::convertPresetToJSONObj(*tree);
        patchkit = juce::String::fromUTF8(preset.is_null() ? "{}" : preset.dump().c_str());
    }

    auto* program = new juce::DynamicObject();
    program->setProperty("type", record.type);
    program->setProperty("index", record.index);
    program->setProperty("name", record.name);
    program->setProperty("values", record.values);
    const std::pair<const char*, juce::var> members[] = {
        {"patchkit", patchkit},
        {"ui_w", width},
        {"ui_skin", skin},
        {"state_ui", uiState},
        {"state_plugin", pluginState},
        {"program", juce::var(program)},
    };

    // One member to a line; each value compact.
    destData.reset();
    juce::MemoryOutputStream stream(destData, false);
    stream << "{\r\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        stream << "  ";
        writeJsonString(stream, members[i].first);
        stream << ": ";
        writeCompactJson(stream, members[i].second);
        stream << (i + 1 < std::size(members) ? ",\r\n" : "\r\n");
    }
    stream << '}';
    stream.writeByte(0);
    stream.flush();
    destData.setSize(stream.getDataSize());
}

void PatchkitAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    juce::String error;
    bool restored = false;
    try {
        restored = restoreState(data, sizeInBytes, &error);
    } catch (const std::exception& e) {
        error = juce::String("the state could not be restored: ") + e.what();
    } catch (...) {
        error = "the state could not be restored";
    }
    // This entry point returns nothing: a format wrapper that watches learns the outcome, and
    // the reason goes to the log and to getLastStateError.
    StateRestoreWatch::report(restored, error);
    if (restored) return;
    lastStateError = error;
    Error("Host state not restored, the current state is kept: " + error.toStdString(), trackData.name.toStdString());
}

bool PatchkitAudioProcessor::restoreState(const void* data, int sizeInBytes, juce::String* error) {
    juce::String reason;
    std::optional<StateDocument> document = readStateDocument(data, sizeInBytes, reason);
    const bool restored = document && applyStateDocument(std::move(*document), reason);
    if (!restored && error != nullptr) *error = reason;
    return restored;
}

std::optional<PatchkitAudioProcessor::StateDocument> PatchkitAudioProcessor::readStateDocument(const void* data,
                                                                                               int sizeInBytes,
                                                                                               juce::String& error) {
    auto fail = [&error](const juce::String& reason) {
        error = reason;
        return std::nullopt;
    };
    if (data == nullptr || sizeInBytes <= 0) return fail("the state is empty");
    if (static_cast<std::size_t>(sizeInBytes) > maxStateBytes)
        return fail("the state is " + juce::String(sizeInBytes) + " bytes, above the " +
                    juce::String(static_cast<juce::int64>(maxStateBytes >> 20)) + " MiB a state may hold; it was not read");
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool utf16 = sizeInBytes >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe));
    int textBytes = sizeInBytes;
    if (!utf16) {
        // The text ends at its zero byte; a chunk without one is read to its end, and bytes after
        // it (padding some hosts add) are not part of the document.
        if (const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(sizeInBytes)))
            textBytes = static_cast<int>(static_cast<const unsigned char*>(zero) - bytes);
        if (textBytes == 0) return fail("the state holds no text");
    }
    const juce::String text = juce::String::createStringFromData(data, textBytes);

    if (!jsonNestsWithin(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), maxStateDepth))
        return fail("the state is nested too deeply");
    StateDocument document;
    const juce::Result parsed = juce::JSON::parse(text, document.root);
    if (parsed.failed()) return fail("the state is not JSON: " + parsed.getErrorMessage());
    const juce::var& root = document.root;
    if (root.getDynamicObject() == nullptr) return fail("the state is not a JSON object");

    // The patch preset is the one part without which nothing is restored; it is read whole
    // before anything changes.
    if (!holds(root, "patchkit") || !root["patchkit"].isString())
        return fail("the state holds no patch preset text (\"patchkit\")");
    document.preset = std::make_unique<Patchkit::PatcherState>();
    try {
        const nlohmann::json object = nlohmann::json::parse(root["patchkit"].toString().toStdString());
        if (!object.is_object()) return fail("the patch preset (\"patchkit\") is not a JSON object");
        Patchkit::convertJSONObjToPreset(object, *document.preset);
    } catch (const std::exception& e) {
        return fail(juce::String("the patch preset cannot be read: ") + e.what());
    }

    // Every other member is read on its own: one that cannot be read is ignored (as if absent)
    // and the rest is restored.
    auto integerMember = [&document](const juce::var& owner, const char* name, const char* label) {
        if (!holds(owner, name)) return 0;
        if (const auto value = integerOf(owner[name])) return *value;
        document.ignored.add(label);
        return 0;
    };
    document.width = integerMember(root, "ui_w", "ui_w");
    document.skin = integerMember(root, "ui_skin", "ui_skin");
    if (holds(root, "program")) {
        const juce::var& p = root["program"];
        if (p.getDynamicObject() == nullptr) {
            document.ignored.add("program");
        } else {
            CurrentProgram record;
            record.name = {};
            record.type = integerMember(p, "type", "program.type");
            record.index = integerMember(p, "index", "program.index");
            if (holds(p, "name")) record.name = p["name"].toString();
            if (holds(p, "values")) record.values = p["values"];
            document.program = std::move(record);
        }
    }
    return document;
}

bool PatchkitAudioProcessor::applyStateDocument(StateDocument document, juce::String& error) {
    const juce::var& root = document.root;
    // A save on another thread reads the state before or after this restore, never a mix of both.
    auto hold = holdSavedState();
    // The patch checks a preset whole before it applies any of it, so a refusal changes nothing.
    // The engine never waits for a block here: the restore is the values' at once, and the audio
    // takes it at its next block. News older than it, still waiting in the channel, is passed over.
    try {
        if (!core.setPresetSync(std::move(document.preset))) {
            error = "the engine could not apply the patch preset now";
            return false;
        }
    } catch (const std::exception& e) {
        error = juce::String("the patch refused the preset: ") + e.what();
        return false;
    }

    ui_w = document.width;
    ui_skin = document.skin;
    if (holds(root, "state_ui")) pluginData.uiState = root["state_ui"];
    if (holds(root, "state_plugin")) {
        pluginData.pluginState = root["state_plugin"];
        pluginData.changed = true;
    }
    if (document.program) pluginData.program = std::move(*document.program);
    hold.unlock();
    if (holds(root, "state_plugin")) onStateChange(root["state_plugin"]);

    // The host hears the restored values before it gets control back; the block that plays them
    // brings its notices again.
    core.getParameterInterface().drainEvents();
    lastStateError.clear();
    if (!document.ignored.isEmpty())
        Log("Host state restored without its unreadable " + document.ignored.joinIntoString(", ").toStdString() +
                " (defaults used)",
            Msg::Type::Error, trackData.name.toStdString());
    return true;
}

} // namespace Orvale

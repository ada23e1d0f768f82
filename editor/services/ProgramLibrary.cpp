/*
 * Answers the page's program calls by joining the program files on disk with the processor behind
 * ProgramHost. callNativeFunction checks the arguments and passes them to the method for that
 * name; the methods return false on failure, and those that change files return a freshly read
 * list on success. Loading does its file work first, then applies the program and updates the
 * current-program record under the host's lock. The record is set last, from values read back from
 * the engine.
 */
#include "editor/services/ProgramLibrary.h"

#include "editor/services/ProgramFolder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Orvale {

namespace {

juce::var toVar(const CurrentProgram& record) {
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("type", record.type);
    object->setProperty("index", record.index);
    object->setProperty("name", record.name);
    object->setProperty("values", record.values);
    return juce::var(object.release());
}

juce::var category(juce::Array<juce::var> items, const char* name) {
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("items", std::move(items));
    object->setProperty("name", name);
    return juce::var(object.release());
}

// The page's numbers arrive as values of any kind; only a whole number an int holds names a
// program type or index. Anything else names none (reading it as 0 would load the default).
std::optional<int> toInt(const juce::var& value) {
    // The remaining number kinds go through double: 3.0 gives 3, while 2.5, infinity and
    // 3000000000 give nothing, as do booleans and strings.
    if (value.isInt())
        return static_cast<int>(value);
    if (!value.isInt64() && !value.isDouble())
        return std::nullopt;
    const double number = value;
    if (!std::isfinite(number) || number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

// A missing argument reads as a void value, which toInt turns into nothing and toString into an
// empty string, so short argument lists need no check of their own.
juce::var argument(const juce::Array<juce::var>& arguments, int index) {
    return index < arguments.size() ? arguments.getReference(index) : juce::var();
}

std::string utf8(const juce::String& text) { return text.toStdString(); }

} // namespace

ProgramLibrary::ProgramLibrary(ProgramHost& host_, PlatformLauncher& launcher_) : host(host_), launcher(launcher_) {}

juce::var ProgramLibrary::getPrograms() {
    juce::Array<juce::var> factory;
    // The page gets at least one factory entry even if the host reports none; loadProgram uses the
    // same lower bound, so index 0 of that list can be loaded.
    const int factoryCount = std::max(1, host.getNumFactoryPrograms());
    for (int i = 0; i < factoryCount; ++i)
        factory.add(host.getFactoryProgramName(i));
    juce::Array<juce::var> user;
    for (const auto& name : listUserPrograms())
        user.add(juce::String::fromUTF8(name.c_str()));

    auto list = std::make_unique<juce::DynamicObject>();
    list->setProperty("categories", juce::Array<juce::var>{category(factory, "factory"), category(user, "user")});
    list->setProperty("current", toVar(host.getCurrentProgram()));
    return juce::var(list.release());
}

juce::var ProgramLibrary::currentValues(bool includePreserved) {
    // Reads the tree the engine holds now rather than the preset that was sent, so the page sees
    // what took effect. Without a tree the result is false.
    const auto tree = host.getPresetSync();
    return tree ? host.getProgramValues(*tree, includePreserved) : juce::var(false);
}

juce::var ProgramLibrary::loadProgram(int type, int index, const juce::String& name) {
    std::unique_ptr<Patchkit::PatcherState> userPreset;
    if (type == 0) {
        // Each check up to the lock returns before the patch or the record is touched, so a bad
        // index or an unreadable file leaves the running program as it was.
        if (index < 0 || index >= std::max(1, host.getNumFactoryPrograms()))
            return false;
    } else if (type == 1) {
        // The page sends "User/" names; the first five characters go whatever they are.
        const auto file = programsFolderChild(utf8(name.substring(5) + programFileExtension.data()));
        if (!file || !isRegularProgramFile(*file))
            return false;
        const auto text = readProgramFile(*file);
        const auto defaults = host.getDefaultProgramTree();
        if (!text || !defaults)
            return false;
        // Building the preset runs the host's naming functions and copies trees; an exception from
        // them becomes an ordinary failed load.
        try {
            userPreset = buildUserProgramPreset(*defaults, parseProgramFile(*text), host.getParameterNaming());
        } catch (const std::exception&) {
            return false;
        }
    } else {
        return false;
    }

    // The file is read; from here the patch and the record change together for a host's save.
    const auto hold = host.holdSavedState();
    // The lock is held until the function returns, so reading the values back and storing the
    // record fall under it too. Its mutex is recursive, so a host call made here may lock it again
    // on this thread.
    CurrentProgram record;
    if (type == 0) {
        host.selectFactoryProgram(index);
        record = {0, index, host.getFactoryProgramName(index), {}};
    } else {
        try {
            // A refused preset returns before setCurrentProgram, so the record goes on naming the
            // earlier program.
            if (!host.setPresetSync(std::move(userPreset)))
                return false;
        } catch (const std::exception&) {
            return false;
        }
        record = {1, -1, name, {}};
    }
    // This has to follow the preset call, or the record would hold the previous program's values.
    // A user program's values include the "preserve" parameters, a factory program's do not.
    record.values = currentValues(type == 1);
    host.setCurrentProgram(record);
    return record.values;
}

juce::var ProgramLibrary::exportProgram(const juce::String& name) {
    const auto file = programFileForName(utf8(name));
    if (!file)
        return false;
    std::vector<std::pair<std::string, double>> values;
    for (const auto& [parameter, value] : host.getPublishedParameterValues())
        values.emplace_back(utf8(parameter), value);
    // An existing file of that name is replaced, and missing folders are created:
    // "User/Live/Vocals" makes "Live" if needed.
    if (!replaceFileContent(*file, writeProgramFile(values), true))
        return false;
    {
        const auto hold = host.holdSavedState();
        // Type, index and name stay as they were: saving does not make the new file the current
        // program, it just brings the record's values up to date.
        CurrentProgram record = host.getCurrentProgram();
        record.values = currentValues(true);
        host.setCurrentProgram(record);
    }
    return getPrograms();
}

juce::var ProgramLibrary::duplicateProgram(const juce::String& sourceName, const juce::String& targetName) {
    const auto source = programFileForName(utf8(sourceName));
    const auto target = programFileForName(utf8(targetName));
    if (!source || !target)
        return false;
    // On a file system that ignores case, "Live/A" and "live/a" are one file. Such a pair counts
    // as done, without a copy and before the source is looked up.
    if (juce::String::fromUTF8(source->c_str()).equalsIgnoreCase(juce::String::fromUTF8(target->c_str())))
        return getPrograms();
    // The copy replaces an existing target but creates no folders, so duplicating into a missing
    // folder gives false.
    if (!isRegularProgramFile(*source) || !replaceFileWithCopy(*source, *target))
        return false;
    return getPrograms();
}

juce::var ProgramLibrary::importPrograms(const juce::var& entries) {
    const auto* array = entries.getArray();
    if (array == nullptr)
        return false;
    bool anyWritten = false;
    for (const auto& entry : *array) {
        if (!entry.getDynamicObject())
            continue;
        // The name is taken as a path as it stands: no "User/" is removed and no extension added,
        // unlike in exportProgram.
        const auto file = programsFolderChild(utf8(entry.getProperty("name", {}).toString()));
        const auto text = entry.getProperty("json", {}).toString();
        // The limit is the one readProgramFile applies, so a file too large to load is not
        // written. An entry that fails is skipped and the others go on; false means that none was
        // written, as for an empty array.
        if (file && static_cast<std::size_t>(text.getNumBytesAsUTF8()) <= maxProgramFileBytes
            && replaceFileContent(*file, text.toRawUTF8(), false))
            anyWritten = true;
    }
    return anyWritten ? getPrograms() : juce::var(false);
}

juce::var ProgramLibrary::deleteProgram(const juce::String& name) {
    if (!name.startsWith(userProgramPrefix.data()))
        return false;
    // 5 is the length of "User/", which the test above has shown to be there.
    const auto file = programsFolderChild(utf8(name.substring(5) + programFileExtension.data()));
    if (!file || !isRegularProgramFile(*file))
        return false;
    std::error_code ignored;
    // A failed removal is not reported as such; the list returned next is read from disk and still
    // shows the file.
    std::filesystem::remove(*file, ignored);
    return getPrograms();
}

juce::var ProgramLibrary::revealProgram(const juce::String& name) {
    if (name.startsWith(userProgramPrefix.data())) {
        const auto file = programsFolderChild(utf8(name.substring(5) + programFileExtension.data()));
        if (file && isRegularProgramFile(*file))
            launcher.launch(revealCommand(*file));
    }
    return true;
}

const juce::StringArray& ProgramLibrary::nativeFunctionNames() {
    // callNativeFunction compares against these same names, so a function added or renamed here
    // needs the same change there.
    static const juce::StringArray names{"loadPluginProgram",    "revealPluginProgram",    "deletePluginProgram",
                                         "exportPluginProgram",  "duplicatePluginProgram", "importPluginPrograms",
                                         "getPluginPrograms"};
    return names;
}

std::optional<juce::var> ProgramLibrary::callNativeFunction(const juce::String& name,
                                                            const juce::Array<juce::var>& arguments) {
    const auto text = [&arguments](int index) { return argument(arguments, index).toString(); };
    if (name == "loadPluginProgram") {
        const auto type = toInt(argument(arguments, 0));
        const auto index = toInt(argument(arguments, 1));
        // This false is a result for the page, held in the optional; the empty optional at the end
        // means that the name belongs to some other handler.
        if (!type || (*type == 0 && !index))
            return false;
        // A user program may come without an index: -1 stands in, and loadProgram does not use the
        // index for type 1.
        return loadProgram(*type, index.value_or(-1), text(2));
    }
    if (name == "revealPluginProgram")
        return revealProgram(text(0));
    if (name == "deletePluginProgram")
        return deleteProgram(text(0));
    if (name == "exportPluginProgram")
        return exportProgram(text(0));
    if (name == "duplicatePluginProgram")
        return duplicateProgram(text(0), text(1));
    if (name == "importPluginPrograms")
        return importPrograms(argument(arguments, 0));
    if (name == "getPluginPrograms")
        return getPrograms();
    return std::nullopt;
}

} // namespace Orvale

#pragma once
// The program library behind the page's program browser: one list of the factory programs and
// the user's program files, and the native functions that list, load, save, duplicate, import,
// delete and reveal programs. It keeps no state: the list is read from the disk on every call,
// and the current-program record lives with the processor, reached through ProgramHost.

#include "editor/services/PlatformLauncher.h"
#include "editor/services/ProgramFile.h"
#include "plugin/host/PatchkitAudioProcessor.h"
#include "runtime/PatcherState.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Orvale {

/** The program last loaded (the processor's record): type 0 factory, 1 user; index -1 for a
    user program. */
using CurrentProgram = PatchkitAudioProcessor::CurrentProgram;

/** What the library needs of the processor (ProcessorProgramHost gives it over the framework
    processor; tests give their own). */
class ProgramHost {
public:
    /** The number of factory programs (at least 1) and their names ("Factory/Room/…"). */
    virtual int getNumFactoryPrograms() = 0;
    virtual juce::String getFactoryProgramName(int index) = 0;
    /** Applies factory program index at once. */
    virtual void selectFactoryProgram(int index) = 0;

    virtual CurrentProgram getCurrentProgram() = 0;
    virtual void setCurrentProgram(const CurrentProgram& record) = 0;

    /** The patch's tree right after the default program was applied; null when there is none. */
    virtual std::shared_ptr<const Patchkit::PatcherState> getDefaultProgramTree() = 0;
    /** The engine's synchronous preset calls; the set reports whether the preset was applied. */
    virtual bool setPresetSync(std::unique_ptr<Patchkit::PatcherState> preset) = 0;
    virtual std::shared_ptr<Patchkit::PatcherState> getPresetSync() = 0;
    /** The program values object of a tree, with or without the "preserve" parameters. */
    virtual juce::var getProgramValues(const Patchkit::PatcherState& tree, bool includePreserved) = 0;
    /** Every published parameter in host order: its name without type suffix and current value. */
    virtual std::vector<std::pair<juce::String, double>> getPublishedParameterValues() = 0;
    /** The host layer's rules for parameter ids in programs. */
    virtual ParameterNaming getParameterNaming() = 0;
    /** Held while a program's preset and its record change together, so that a host saving on
        another thread reads both before or both after. Nothing is held where nothing else saves. */
    virtual std::unique_lock<std::recursive_mutex> holdSavedState() { return {}; }

protected:
    ~ProgramHost() = default;
};

class ProgramLibrary {
public:
    /** The launcher shows revealed files; both must outlive the library. */
    ProgramLibrary(ProgramHost& host, PlatformLauncher& launcher);

    /** {"categories": [{"items", "name": "factory"}, {"items", "name": "user"}], "current": record}. */
    juce::var getPrograms();

    /** The program values object of the new state, or false. */
    juce::var loadProgram(int type, int index, const juce::String& name);
    /** Saves the current values as a user program; the program list, or false. */
    juce::var exportProgram(const juce::String& name);
    juce::var duplicateProgram(const juce::String& sourceName, const juce::String& targetName);
    /** entries: an array of {"name": file name below the programs folder, "json": file text}. */
    juce::var importPrograms(const juce::var& entries);
    juce::var deleteProgram(const juce::String& name);
    /** Shows a user program's file in the file manager; always true. */
    juce::var revealProgram(const juce::String& name);

    /** The native function of that name with the page's arguments, or nothing when name is not
        one of the library's seven functions. */
    std::optional<juce::var> callNativeFunction(const juce::String& name, const juce::Array<juce::var>& arguments);

    /** The names of the library's native functions, in the editor's registration order. */
    static const juce::StringArray& nativeFunctionNames();

private:
    juce::var currentValues(bool includePreserved);

    ProgramHost& host;
    PlatformLauncher& launcher;
};

} // namespace Orvale

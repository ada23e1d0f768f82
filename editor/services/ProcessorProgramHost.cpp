/*
 * Passes the program library's calls on to the processor and its core object, keeping no state
 * beyond the processor reference. The current-program record lives in the processor's pluginData
 * and is read and written under the saved-state lock. Presets and published parameter values go
 * through the core.
 */
#include "editor/services/ProcessorProgramHost.h"

#include "plugin/host/FloatParameter.h"

#include <algorithm>

namespace Orvale {

ProcessorProgramHost::ProcessorProgramHost(PatchkitAudioProcessor& p) : processor(p) {}

// Reports at least one program, so index 0 counts as a program even when the processor has no
// presets.
int ProcessorProgramHost::getNumFactoryPrograms() { return std::max(processor.getNumPresets(), 1); }

juce::String ProcessorProgramHost::getFactoryProgramName(int index) { return processor.getProgramName(index); }

void ProcessorProgramHost::selectFactoryProgram(int index) { processor.setCurrentProgram(index); }

CurrentProgram ProcessorProgramHost::getCurrentProgram() {
    // The returned copy is made before hold is released, so another thread that takes this lock
    // cannot change the record halfway through.
    const auto hold = processor.holdSavedState();
    return processor.pluginData.program;
}

void ProcessorProgramHost::setCurrentProgram(const CurrentProgram& record) {
    const auto hold = processor.holdSavedState();
    processor.pluginData.program = record;
}

// The mutex is recursive, so a caller that keeps this lock can still use the two record methods
// above on the same thread and make a read and a write one step.
std::unique_lock<std::recursive_mutex> ProcessorProgramHost::holdSavedState() { return processor.holdSavedState(); }

std::shared_ptr<const Patchkit::PatcherState> ProcessorProgramHost::getDefaultProgramTree() {
    return processor.getDefaultProgramTree();
}

bool ProcessorProgramHost::setPresetSync(std::unique_ptr<Patchkit::PatcherState> preset) {
    // Older news first: drained after the program, it would replace the program's values that
    // the host parameters show while the program waits for the next block.
    processor.getCore().getParameterInterface().drainEvents();
    return processor.getCore().setPresetSync(std::move(preset));
}

std::shared_ptr<Patchkit::PatcherState> ProcessorProgramHost::getPresetSync() { return processor.getCore().getPresetSync(); }

juce::var ProcessorProgramHost::getProgramValues(const Patchkit::PatcherState& tree, bool includePreserved) {
    return processor.toJSON(tree, includePreserved);
}

// Names come from the host parameters, values from the core. A parameter whose name is not in the
// factory's map is skipped, so the result can be shorter than the parameter list, though in the
// same order.
std::vector<std::pair<juce::String, double>> ProcessorProgramHost::getPublishedParameterValues() {
    std::vector<std::pair<juce::String, double>> values;
    const auto& nameToIndex = processor.getParameterFactory().getNameToIndex();
    for (auto* parameter : processor.getParameters()) {
        const auto name = parameter->getName(1024);
        const auto found = nameToIndex.find(name.toStdString());
        if (found == nameToIndex.end())
            continue;
        values.emplace_back(name, processor.getCore().getParameterValue(found->second));
    }
    return values;
}

ParameterNaming ProcessorProgramHost::getParameterNaming() {
    // Neither function captures anything, so the result does not depend on this object's lifetime.
    // The length is passed along because a string_view need not end in a null character.
    return {[](std::string_view id) {
                return PatchkitParameterFactory::isParameterCompatible(juce::String::fromUTF8(id.data(), static_cast<int>(id.size())));
            },
            [](std::string_view id) {
                return PatchkitParameterFactory::getParameterName(juce::String::fromUTF8(id.data(), static_cast<int>(id.size())))
                    .toStdString();
            }};
}

} // namespace Orvale

#pragma once
// The program library's view of the framework processor: its factory programs, current-program
// record, default program, preset calls and parameter rules.

#include "editor/services/ProgramLibrary.h"
#include "plugin/host/PatchkitAudioProcessor.h"

namespace Orvale {

class ProcessorProgramHost final : public ProgramHost {
public:
    /** processor must outlive this object. */
    explicit ProcessorProgramHost(PatchkitAudioProcessor& processor);
    virtual ~ProcessorProgramHost() = default;

    int getNumFactoryPrograms() override;
    juce::String getFactoryProgramName(int index) override;
    void selectFactoryProgram(int index) override;
    CurrentProgram getCurrentProgram() override;
    void setCurrentProgram(const CurrentProgram& record) override;
    std::shared_ptr<const Patchkit::PatcherState> getDefaultProgramTree() override;
    bool setPresetSync(std::unique_ptr<Patchkit::PatcherState> preset) override;
    std::shared_ptr<Patchkit::PatcherState> getPresetSync() override;
    juce::var getProgramValues(const Patchkit::PatcherState& tree, bool includePreserved) override;
    std::vector<std::pair<juce::String, double>> getPublishedParameterValues() override;
    ParameterNaming getParameterNaming() override;
    std::unique_lock<std::recursive_mutex> holdSavedState() override;

private:
    PatchkitAudioProcessor& processor;
};

} // namespace Orvale

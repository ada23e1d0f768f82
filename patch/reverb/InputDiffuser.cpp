/*
 * Runs each channel's signal through a series of allpass sections and manages the delay memory
 * those sections use. Setup names the lines, makes their views, then sizes them to the longest
 * stage delay at the current sample rate before allocation. Preparing repeats the sizing, so a new
 * rate is taken into account before any audio runs. In a block, the stage table supplies delay and
 * gain, while the chain table picks the section for each channel and stage.
 */
#include "patch/reverb/InputDiffuser.h"

#include <algorithm>

namespace Patchkit {

namespace {

// Entry k names section k's line, so the order here must match the section order and that of the
// feedback names below.
constexpr std::array<const char*, InputDiffuser::sectionCount> feedForwardNames{
    "allpass_tilde_03_feedForward_bufferobj", "allpass_tilde_04_feedForward_bufferobj",
    "allpass_tilde_05_feedForward_bufferobj", "allpass_tilde_06_feedForward_bufferobj",
    "allpass_tilde_07_feedForward_bufferobj", "allpass_tilde_08_feedForward_bufferobj",
    "allpass_tilde_09_feedForward_bufferobj", "allpass_tilde_10_feedForward_bufferobj"};

constexpr std::array<const char*, InputDiffuser::sectionCount> feedBackNames{
    "allpass_tilde_03_feedBack_bufferobj", "allpass_tilde_04_feedBack_bufferobj",
    "allpass_tilde_05_feedBack_bufferobj", "allpass_tilde_06_feedBack_bufferobj",
    "allpass_tilde_07_feedBack_bufferobj", "allpass_tilde_08_feedBack_bufferobj",
    "allpass_tilde_09_feedBack_bufferobj", "allpass_tilde_10_feedBack_bufferobj"};

} // namespace

void InputDiffuser::nameDataRefs() {
    for (std::size_t k = 0; k < sectionCount; ++k) {
        // Indices advance by two per section, one for each of its two names: section 3 starts at
        // firstDataRefIndex + 6.
        sections[k].describe(feedForwardNames[k], feedBackNames[k], firstDataRefIndex + 2 * static_cast<std::int64_t>(k));
    }
}

void InputDiffuser::makeDataRefViews() {
    for (dsp::AllpassSection& section : sections) section.makeViews();
}

void InputDiffuser::initializeObjects() {
    limitLines();
    for (dsp::AllpassSection& section : sections) section.request();
}

void InputDiffuser::limitLines() noexcept {
    double longestMs = 0.0;
    // One limit serves all sections, whichever stage they sit in. With a longest delay of 10 ms at
    // 48000 Hz, it is 480 samples.
    for (const Stage& stage : stages) longestMs = std::max(longestMs, stage.delayMs);
    // Converted as the sections convert their delays, so no delay they compute exceeds it.
    for (dsp::AllpassSection& section : sections) section.limitReads(longestMs * sampleRate * 0.001);
}

void InputDiffuser::allocateOwnDataRefs() {
    for (dsp::AllpassSection& section : sections) section.allocate(getEngine());
}

DataRef* InputDiffuser::getDataRef(std::int64_t index) {
    for (dsp::AllpassSection& section : sections) {
        if (DataRef* ref = section.findDataRef(index)) return ref;
    }
    return nullptr;
}

void InputDiffuser::handleDataViewUpdate(std::int64_t dataRefIndex) {
    for (dsp::AllpassSection& section : sections) {
        if (section.updateDataView(dataRefIndex)) return;
    }
}

void InputDiffuser::prepareObjects(const PrepareChange& change) {
    // A section not yet set up is reset even when nothing else calls for it.
    const bool forced = change.sampleRateChanged || change.blockSizeChanged || change.forced;
    limitLines();
    for (dsp::AllpassSection& section : sections) section.prepare(getEngine(), forced);
}

void InputDiffuser::processBlock(const BoundBlock& block) {
    const auto frames = static_cast<std::size_t>(block.frames);
    if (frames == 0) return;
    // Each stage runs over the whole block before the next; the result equals sample-by-sample
    // chaining because no stage feeds an earlier one.
    for (std::size_t ch = 0; ch < chains.size(); ++ch) {
        double* between = scratch[ch].data();
        const double* stageInput = block.in[ch];
        for (std::size_t s = 0; s < stages.size(); ++s) {
            // One scratch buffer per channel is enough, because middle stages read and write it in
            // place. Three stages run input to scratch, scratch to scratch, scratch to output.
            double* stageOutput = s + 1 < stages.size() ? between : block.out[ch];
            sections[chains[ch][s]].process(stageInput, stageOutput, frames, stages[s].delayMs, stages[s].gain, sampleRate);
            stageInput = stageOutput;
        }
    }
}

} // namespace Patchkit

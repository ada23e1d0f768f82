/*
 * Runs a stereo signal through three biquads per channel, whose coefficients come from one filter
 * object per stage shared by both channels. A settings list updates the filter objects and copies
 * their coefficients into the biquads, while the start-up messages only store a Q that waits for
 * the next such update. A change of sample rate repeats the earlier designs. Audio runs either
 * through processBlock or through an outside loop that takes lanePairs and ends with finishBlock.
 */
#include "patch/output/UserEq.h"

#include "patch/MessageTag.h"
#include "patch/output/TagNames.h"
#include "patch/output/BoundedList.h"

#include <cmath>
#include <string_view>

namespace Patchkit {

using namespace tag_literals;

namespace {
// The start-up message box of each stage, by stage.
constexpr std::array<const char*, UserEq::stageCount> startupBoxes{
    "OUT/p_obj-71/loadmess_obj-22", "OUT/p_obj-71/loadmess_obj-9", "OUT/p_obj-71/loadmess_obj-21"};
constexpr const char* displayBox = "OUT/p_obj-71/message_obj-10";

constexpr std::array<const char*, 7> tagNames{startupBoxes[0], startupBoxes[1], startupBoxes[2], displayBox,
                                              "listin",        "listout",       "startupbang"};

// The start-up clocks carry the hash of their box as id; they fire high cut, low cut, mid.
constexpr std::array<UserEq::Stage, UserEq::stageCount> startupOrder{UserEq::HighCut, UserEq::LowCut, UserEq::Mid};
// Scheduling and handling both derive the id here, so a clock that fires is matched to its stage
// by comparing hashes.
ClockId clockOf(UserEq::Stage stage) { return static_cast<ClockId>(messageTag(startupBoxes[stage])); }
} // namespace

void UserEq::assignDefaults() {
    for (auto& f : filters) f.reset();
    for (auto& channel : biquads) {
        for (auto& b : channel) b = dsp::Biquad{};
    }
    // This only fills the boxes: the filters stay at the Q of 1 from reset() until applyStartupQ
    // runs for their stage.
    for (list& box : startupLists) box = {startupQValue};
    output::reserveKeptList(message_obj_10);
}

void UserEq::setDisplayList(const list& values) { output::assignKept(message_obj_10, values); }

// ---------------------------------------------------------------------------------------------
// Settings

void UserEq::receiveSettings(const list& settings, MillisecondTime eventTime) {
    alignEventTime(eventTime);
    setDisplayList(settings);
    // The checks run from the longest list down, so a short list updates just the stages it has
    // values for, and an empty one changes only the display list.
    const std::size_t n = settings.size();
    // The gain has to be stored before the Mid update below, which designs with it: 6 dB becomes
    // 10^0.3, about 1.995. A list of three elements designs Mid with the gain stored earlier.
    if (n >= 4) filters[Mid].setGain(std::pow(10.0, 0.05 * settings[3]));
    if (n >= 3) {
        filters[Mid].setFrequency(settings[2]);
        updateStage(Mid);
    }
    if (n >= 2) {
        filters[HighCut].setFrequency(settings[1]);
        updateStage(HighCut);
    }
    if (n >= 1) {
        filters[LowCut].setFrequency(settings[0]);
        updateStage(LowCut);
    }
}

// One evaluation serves both channels, which keeps left and right on identical coefficients.
void UserEq::updateStage(Stage stage) {
    const dsp::BiquadCoefficients& c = filters[stage].evaluate(sampleRate);
    for (auto& channel : biquads) channel[stage].setCoefficients(c);
}

// The new Q does not reach the biquads from here. Even a retune after a rate change uses the Q of
// the last design, so it takes a settings list that updates this stage.
void UserEq::applyStartupQ(Stage stage) {
    const list& box = startupLists[stage];
    filters[stage].setQ(box.empty() ? 0.0 : box[0]);
}

// ---------------------------------------------------------------------------------------------
// Events

void UserEq::scheduleStartupEvents() {
    for (const Stage stage : startupOrder) scheduleOwnClock(clockOf(stage));
}

void UserEq::handleClockEvent(ClockId id, bool, ParameterValue) {
    for (const Stage stage : startupOrder) {
        if (id == clockOf(stage)) applyStartupQ(stage);
    }
}

void UserEq::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag != "startupbang"_tag) return;
    for (const Stage stage : startupOrder) {
        if (objectId == messageTag(startupBoxes[stage])) applyStartupQ(stage);
    }
}

void UserEq::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    // A single number is kept as a list of one element; like a list sent to this box, it is for
    // display and leaves the filters alone.
    if (tag == "listin"_tag && objectId == messageTag(displayBox)) output::assignKept(message_obj_10, std::span(&payload, 1));
}

void UserEq::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    if (tag == "listin"_tag && objectId == messageTag(displayBox)) setDisplayList(payload);
}

const char* UserEq::ownTagName(MessageTag tag) const { return output::findTagName(tag, tagNames); }

// ---------------------------------------------------------------------------------------------
// Preparation and block

void UserEq::prepareObjects(const PrepareChange& change) {
    const bool clearAll = change.forced || change.sampleRateChanged || change.blockSizeChanged;
    for (auto& channel : biquads) {
        for (auto& b : channel) b.setUp(clearAll);
    }
    if (!change.sampleRateChanged) return;
    // Filters designed at another rate are designed again for this one.
    for (std::size_t stage = 0; stage < stageCount; ++stage) {
        // A stage that has had no design yet returns false, and its biquads keep the coefficients
        // they have.
        if (filters[stage].retune(sampleRate)) {
            for (auto& channel : biquads) channel[stage].setCoefficients(filters[stage].coefficients());
        }
    }
}

std::array<dsp::Biquad::LanePair, UserEq::stageCount> UserEq::lanePairs() const {
    const auto pair = [this](Stage s) { return dsp::Biquad::LanePair(biquads[0][s], biquads[1][s]); };
    // The order must match the Stage values, because finishBlock uses one index for both the pairs
    // and the biquads.
    return {pair(LowCut), pair(HighCut), pair(Mid)};
}

void UserEq::finishBlock(const dsp::Biquad::LanePair* pairs, SampleIndex frames) {
    // Copies the state the loop left in the pairs back into the member biquads, so the next block
    // carries on from it; pairs must hold stageCount entries.
    for (std::size_t s = 0; s < stageCount; ++s) pairs[s].keepIn(biquads[0][s], biquads[1][s]);
    keepTime(frames);
}

void UserEq::processBlock(const BoundBlock& block) {
    auto& left = biquads[0];
    auto& right = biquads[1];
    dsp::Biquad::processSeriesPair({&left[LowCut], &left[HighCut], &left[Mid]}, block.in[0], block.out[0],
                                   {&right[LowCut], &right[HighCut], &right[Mid]}, block.in[1], block.out[1],
                                   static_cast<std::size_t>(block.frames));
}

} // namespace Patchkit

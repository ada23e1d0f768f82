/*
 * Maps a Style value onto the range the list builder expects and passes it on; the builder calls
 * back into styleLevelsChanged before its setter returns, and from there the level list goes to
 * the designer. Event time follows the same route, from this object to the builder and back
 * through the callback to the designer. The start-up message, fired by its clock or by a bang,
 * enters the builder by its other setter.
 */
#include "patch/output/StyleFilterControl.h"

#include "patch/MessageTag.h"
#include "patch/output/TagNames.h"

namespace Patchkit {

using namespace tag_literals;

namespace {
constexpr const char* startupBox = "OUT/p_obj-74/loadmess_obj-17";
constexpr ClockId startupClock = static_cast<ClockId>(messageTag(startupBox));
} // namespace

StyleFilterControl::StyleFilterControl() : PatcherBase(PatcherShape{}) { builder.setListener(this); }

void StyleFilterControl::assignDefaults() { startupList = {startupValue}; }

void StyleFilterControl::receiveStyleFilterValue(double s) {
    double y = s;
    if (s >= rangeLow && s <= rangeHigh) {
        // For s = -40 this gives 60 * 0.01 * 75 - 75 = -30, and the offset makes it -5.6. A value
        // outside the range, say 20, is only offset, to 44.4.
        y = ((s - rangeLow) * (1.0 / (rangeHigh - rangeLow))) * (scaledHigh - scaledLow) + scaledLow;
    }
    // The builder stamps its hand-overs with its own time, so it has to be aligned before the
    // value is set.
    builder.alignEventTime(patcherTime);
    builder.p_28_in2_number_set(y + offset);
}

void StyleFilterControl::loadmess_06_message_bang() {
    builder.alignEventTime(patcherTime);
    builder.startupValueSet(startupList.empty() ? 0.0 : startupList[0]);
}

void StyleFilterControl::styleLevelsChanged(std::span<const double> levels, MillisecondTime time) {
    alignEventTime(time);
    designer.alignEventTime(time);
    designer.unjoin_01_input_set(levels);
}

void StyleFilterControl::processBlock(const BoundBlock& block) {
    designer.process(nullptr, 0, nullptr, 0, block.frames);
    builder.process(nullptr, 0, nullptr, 0, block.frames);
}

void StyleFilterControl::scheduleStartupEvents() { scheduleOwnClock(startupClock); }

void StyleFilterControl::handleClockEvent(ClockId id, bool, ParameterValue) {
    if (id == startupClock) loadmess_06_message_bang();
}

void StyleFilterControl::handleBangMessage(MessageTag tag, MessageTag objectId) {
    if (tag == "startupbang"_tag && objectId == messageTag(startupBox)) loadmess_06_message_bang();
}

const char* StyleFilterControl::ownTagName(MessageTag tag) const {
    static constexpr std::array<const char*, 2> names{"startupbang", startupBox};
    return output::findTagName(tag, names);
}

} // namespace Patchkit

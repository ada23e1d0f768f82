// Messages to the top level's own objects: the number boxes and their formats, the bypass toggle,
// the two message boxes, the inport "version" and the re-sends of the start-up objects. A
// message changes what the patch does below its parameters: no parameter value, report or
// preset touch follows from it.

#include "patch/reverbpatch.h"

#include <array>
#include <cmath>

namespace Patchkit {

namespace {

using namespace tag_literals;

constexpr MessageTag valin = "valin"_tag;
constexpr MessageTag format = "format"_tag;
constexpr MessageTag listin = "listin"_tag;
constexpr MessageTag version = "version"_tag;
constexpr MessageTag startupbang = "startupbang"_tag;

constexpr MessageTag bypassToggle = "toggle_obj-212"_tag;
constexpr MessageTag bypassTimeBoxId = "message_obj-211"_tag;
constexpr MessageTag spareBoxId = "message_obj-89"_tag;

// The start-up objects, in the order of their sends (that of reverbpatch::startupClockIds).
constexpr std::array<MessageTag, 13> startupObjects{
    "loadmess_obj-49"_tag,  "loadmess_obj-36"_tag,  "loadmess_obj-67"_tag,  "loadmess_obj-111"_tag,
    "loadmess_obj-154"_tag, "loadmess_obj-199"_tag, "loadmess_obj-131"_tag, "loadmess_obj-97"_tag,
    "loadmess_obj-157"_tag, "loadmess_obj-156"_tag, "loadmess_obj-1"_tag,   "loadmess_obj-15"_tag,
    "loadbang_obj-60"_tag};
static_assert(startupObjects.size() == reverbpatch::startupClockIds.size());

bool allFinite(const list& values) {
    for (const double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

} // namespace

void reverbpatch::toggle_01_value_set(double v) {
    if (!std::isfinite(v)) return;
    // The ramp time box before every target; an emptied box keeps the ramp's time.
    if (!message_obj_211.empty()) linetilde_07.rampTimeMs = message_obj_211[0];
    linetilde_07.setTarget(v != 0.0 ? 1.0 : 0.0, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::linetilde_07_segments_set(const list& segments) {
    linetilde_07.setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::linetilde_08_segments_set(const list& segments) {
    linetilde_08.setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::linetilde_09_segments_set(const list& segments) {
    linetilde_09.setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::linetilde_10_segments_set(const list& segments) {
    linetilde_10.setSegments(segments, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::handleNumMessage(MessageTag tag, MessageTag objectId, double payload) {
    switch (tag) {
    case valin:
        if (objectId == bypassToggle) {
            toggle_01_value_set(payload);
        } else if (const auto box = NumberBoxes::find(objectId)) {
            numberBoxValueSet(*box, payload);
        }
        break;
    case format:
        // 6 and above show decimals; below, the integer part of the format counts, at least 0.
        if (const auto box = NumberBoxes::find(objectId); box && !std::isnan(payload)) {
            boxes.setFormat(*box, payload > 6.0 ? 6 : static_cast<int>(std::trunc(payload < 0.0 ? 0.0 : payload)));
        }
        break;
    case listin:
        if (list* box = messageBox(objectId); box != nullptr && std::isfinite(payload)) {
            // Reuses the box's storage: it has held a list since initializeObjects.
            box->clear();
            box->push(payload);
        }
        break;
    case version:
        versionLeftOperand = payload;
        sendVersionSum();
        break;
    default: break;
    }
}

void reverbpatch::handleListMessage(MessageTag tag, MessageTag objectId, const list& payload) {
    switch (tag) {
    case listin:
        // A ramp time that is not a number would stall or skip the bypass crossfade.
        if (list* box = messageBox(objectId); box != nullptr && allFinite(payload)) *box = payload;
        break;
    case version:
        if (payload.length() >= 2) versionRightOperand = payload[1];
        versionLeftOperand = payload.empty() ? 0.0 : payload[0];
        sendVersionSum();
        break;
    default: break;
    }
}

void reverbpatch::handleBangMessage(MessageTag tag, MessageTag objectId) {
    switch (tag) {
    case version: sendVersionSum(); break;
    case listin:
        if (objectId == bypassTimeBoxId && !message_obj_211.empty()) linetilde_07.rampTimeMs = message_obj_211[0];
        break;
    case startupbang:
        // The same send as the object's start-up clock event.
        for (std::size_t k = 0; k < startupObjects.size(); ++k) {
            if (startupObjects[k] == objectId) handleClockEvent(startupClockIds[k], false, 0.0);
        }
        break;
    default: break;
    }
}

list* reverbpatch::messageBox(MessageTag objectId) {
    if (objectId == bypassTimeBoxId) return &message_obj_211;
    if (objectId == spareBoxId) return &message_obj_89;
    return nullptr;
}

void reverbpatch::sendVersionSum() { versionRelay.receive(versionLeftOperand + versionRightOperand, patcherTime); }

} // namespace Patchkit

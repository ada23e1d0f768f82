// The root's start-up: the thirteen start-up sends, fired by clock events in the first block.

#include "patch/reverbpatch.h"

namespace Patchkit {

namespace {
// Element 0 of a stored message, 0 for an empty one.
double first(const list& message) { return message.empty() ? 0.0 : message[0]; }
} // namespace

void reverbpatch::scheduleStartupEvents() {
    for (const ClockId id : startupClockIds) scheduleOwnClock(id, 0.0);
}

void reverbpatch::handleClockEvent(ClockId id, bool, ParameterValue) {
    switch (id) {
    case startupClockIds[0]: loadmess_07_message_bang(); break;
    case startupClockIds[1]: loadmess_08_message_bang(); break;
    case startupClockIds[2]: loadmess_09_message_bang(); break;
    case startupClockIds[3]: loadmess_10_message_bang(); break;
    case startupClockIds[4]: loadmess_11_message_bang(); break;
    case startupClockIds[5]: loadmess_12_message_bang(); break;
    case startupClockIds[6]: loadmess_13_message_bang(); break;
    case startupClockIds[7]: loadmess_14_message_bang(); break;
    case startupClockIds[8]: loadmess_15_message_bang(); break;
    case startupClockIds[9]: loadmess_16_message_bang(); break;
    case startupClockIds[10]: loadmess_17_message_bang(); break;
    case startupClockIds[11]: loadmess_18_message_bang(); break;
    case startupClockIds[12]: sampleRateStep(); break;
    default: break;
    }
}

// Low cut, high cut, mid frequency and mid gain boxes: element of the user EQ list, whole list to OUT.
void reverbpatch::loadmess_07_message_bang() { numberBoxValueSet(NumberBox::Lowcut, first(startupMessages[0])); }
void reverbpatch::loadmess_09_message_bang() { numberBoxValueSet(NumberBox::Highcut, first(startupMessages[2])); }
void reverbpatch::loadmess_10_message_bang() { numberBoxValueSet(NumberBox::MidFreq, first(startupMessages[3])); }
void reverbpatch::loadmess_13_message_bang() { numberBoxValueSet(NumberBox::MidGain, first(startupMessages[6])); }

void reverbpatch::loadmess_08_message_bang() {
    // The predelay in ms, as the Predelay box would pass it on, made frames.
    linetilde_08.setTarget(first(startupMessages[1]) * sampleRate * 0.001, sampleCount, sampleOffset, sampleRate);
}

void reverbpatch::loadmess_11_message_bang() {
    numberBoxValueSet(NumberBox::Elevation, first(startupMessages[4]));
}

void reverbpatch::loadmess_12_message_bang() {
    const list& message = startupMessages[5];
    p_84_target_store_list_set(message);
    for (SlotTable* table : {&tableS2, &tableS1, &tableS, &tableC}) table->handleStoreMessage(message, patcherTime);
}

void reverbpatch::loadmess_14_message_bang() { p_62_target_room1to2_debug_number_set(first(startupMessages[7])); }

void reverbpatch::loadmess_15_message_bang() {
    roomTwoDebugGainLeft = roomTwoDebugGainRight = first(startupMessages[8]);
}

void reverbpatch::loadmess_16_message_bang() { roomOneGainLeft = roomOneGainRight = first(startupMessages[9]); }

void reverbpatch::loadmess_17_message_bang() { send_37_input_number_set(first(startupMessages[10])); }

void reverbpatch::loadmess_18_message_bang() {
    numberBoxValueSet(NumberBox::StyleType, first(startupMessages[11]));
}

} // namespace Patchkit

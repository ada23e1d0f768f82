// The root's side of the six virtual sources: Azimuth, Elevation, Width and the voice layout
// list delivered to voices 1 to 6 in turn, and every direction a voice reports filed and handed
// to the binaural slot. A voice's whole reaction, hand-over included, completes before the next
// voice receives the value. Handler thread; nothing here allocates after initialize.

#include "patch/reverbpatch.h"

#include "patch/output/BoundedList.h"

namespace Patchkit {

void reverbpatch::initializeVoices() {
    for (std::size_t v = 0; v < voiceCount; ++v) {
        voices[v].setVoiceNumber(static_cast<int>(v) + 1);
        voices[v].setHost(&voiceHost);
    }
    voiceRouting.reset();
}

void reverbpatch::alignVoices() {
    for (VirtualSourceVoice& voice : voices) voice.alignEventTime(patcherTime);
}

void reverbpatch::p_85_target_azimuth_number_set(double degrees) {
    alignVoices();
    for (VirtualSourceVoice& voice : voices) voice.receiveAzimuth(degrees);
}

void reverbpatch::p_85_target_elevation_number_set(double degrees) {
    alignVoices();
    for (VirtualSourceVoice& voice : voices) voice.receiveElevation(degrees);
}

void reverbpatch::p_85_target_width_number_set(double percent) {
    alignVoices();
    for (VirtualSourceVoice& voice : voices) voice.receiveWidth(percent);
}

void reverbpatch::p_85_in1_list_set(const list& layout) {
    observe("p_obj-226", "layout", output::valuesOf(layout));  // only while a test observes
    alignVoices();
    for (VirtualSourceVoice& voice : voices) voice.listdelace_01_input_set(layout);
}

void reverbpatch::p_86_out1_list_set(const list& part) {
    if (const list* layout = voiceRouting.joinLayoutPart(0, part)) p_85_in1_list_set(*layout);
}

void reverbpatch::p_87_out1_list_set(const list& part) {
    if (const list* layout = voiceRouting.joinLayoutPart(1, part)) p_85_in1_list_set(*layout);
}

void reverbpatch::p_88_out1_list_set(const list& part) {
    if (const list* layout = voiceRouting.joinLayoutPart(2, part)) p_85_in1_list_set(*layout);
}

void reverbpatch::route_09_input_list_set(const list& report) {
    if (const list* sources = voiceRouting.route(report)) send_25_input_list_set(*sources);
}

void reverbpatch::send_25_input_list_set(const list& sources) {
    binauralSlot.alignEventTime(patcherTime);
    binauralSlot.setSourceList(sources);
}

void reverbpatch::VoiceHost::voiceDirectionChanged(const list& report) { root.route_09_input_list_set(report); }

void reverbpatch::VoiceHost::voiceMuteAnnounced(double targetVoice, double muted) {
    VirtualSourceVoice::applyMuteAnnouncement(root.voices, targetVoice, muted);
}

} // namespace Patchkit

// The root's transport handlers: each event is folded into the global transport and, when it
// changed something, handed unchanged to every member in member order (only "OUT" acts on it).
// Nothing is reported back to the engine.

#include "patch/reverbpatch.h"

namespace Patchkit {

TransportBlock reverbpatch::transportBlock() {
    return TransportBlock{engineTime(), sampleRate, blockSize, signals[TransportTempo], signals[TransportState]};
}

void reverbpatch::processTempoEvent(MillisecondTime time, double tempo) {
    alignEventTime(time);
    if (transport.tempoEvent(transportBlock(), time, tempo)) forwardTempoEvent(time, tempo);
}

void reverbpatch::processTransportEvent(MillisecondTime time, Patchkit::TransportState state) {
    alignEventTime(time);
    if (transport.transportEvent(transportBlock(), time, static_cast<double>(state))) forwardTransportEvent(time, state);
}

void reverbpatch::processBeatTimeEvent(MillisecondTime time, double beatTime) {
    alignEventTime(time);
    if (transport.beatTimeEvent(transportBlock(), time, beatTime)) forwardBeatTimeEvent(time, beatTime);
}

void reverbpatch::processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) {
    alignEventTime(time);
    if (transport.timeSignatureEvent(transportBlock(), time, numerator, denominator)) {
        forwardTimeSignatureEvent(time, numerator, denominator);
    }
}

void reverbpatch::processBBUEvent(MillisecondTime time, double bars, double beats, double units) {
    alignEventTime(time);
    if (transport.bbuEvent(transportBlock(), time, bars, beats, units)) forwardBBUEvent(time, bars, beats, units);
}

double reverbpatch::globaltransport_getBeatTime(MillisecondTime time) {
    return transport.beatTimeAt(transportBlock(), time);
}

std::array<double, 2> reverbpatch::globaltransport_getTimeSignature(MillisecondTime time) const {
    return transport.timeSignatureAt(time);
}

} // namespace Patchkit

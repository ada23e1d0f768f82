#pragma once
// A container of the output stage that uses the transport: every transport-style event aligns its
// time and is handed to its children in member order ("OUT" to its five children, "EXT" on to
// the random delay and the modulated diffuser). No transport event changes the sound.

#include "patch/PatcherBase.h"

namespace Patchkit {

class TransportRelay : public PatcherBase {
public:
    void processTempoEvent(MillisecondTime time, double tempo) override {
        alignEventTime(time);
        forwardTempoEvent(time, tempo);
    }
    void processTransportEvent(MillisecondTime time, TransportState state) override {
        alignEventTime(time);
        forwardTransportEvent(time, state);
    }
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override {
        alignEventTime(time);
        forwardBeatTimeEvent(time, beatTime);
    }
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override {
        alignEventTime(time);
        forwardTimeSignatureEvent(time, numerator, denominator);
    }
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override {
        alignEventTime(time);
        forwardBBUEvent(time, bars, beats, units);
    }

protected:
    explicit TransportRelay(const PatcherShape& shapeOfClass) : PatcherBase(shapeOfClass) {}
    ~TransportRelay() override = default;
};

} // namespace Patchkit

/*
 * Delivers one event to one handler call, on the calling thread, before sendEvent returns. The
 * variant's index picks the case, the case picks a target, and every handler gets its time through
 * correctTime, so no event arrives dated before the current block. An event's own target goes
 * ahead of the sender's default, and when both are null the event is dropped without an error.
 * Tempo, transport, beat time, time signature and BBU events go straight to the default patcher
 * target.
 */
#include "runtime/PatcherEventSender.h"

#include <memory>

#include "runtime/EventTarget.h"

namespace Patchkit {

namespace {

// Gives null only when both pointers are null, so callers test the result before using it. Both
// arguments must have the same pointer type, which keeps a clock or MIDI target from being mixed
// with a patcher target.
template <typename T>
T* orDefault(T* own, T* fallback) {
    return own != nullptr ? own : fallback;
}

} // namespace

void PatcherEventSender::sendEvent(const EventVariant& event) const {
    // A valueless variant has the index variant_npos, which would fall into the default case and
    // vanish; throwing here makes it visible.
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    // Each label must stay paired with the std::get of the same type below it, since std::get
    // throws for a type the variant does not hold.
    switch (event.index()) {
        case eventIndex<ClockEvent>: {
            const auto& e = std::get<ClockEvent>(event);
            if (auto* target = orDefault(e.target, eventTarget)) {
                // With a current time of 100, an event stamped 95 arrives at 100 and one stamped
                // 120 keeps 120.
                target->processClockEvent(correctTime(e.time), e.clockIndex, e.hasValue, e.value);
            }
            break;
        }
        case eventIndex<DataRefEvent>: {
            const auto& e = std::get<DataRefEvent>(event);
            auto* target = orDefault(e.target, patcherEventTarget);
            // Data events of another type are dropped here, even when a target exists.
            if (target != nullptr && e.type == DataRefEvent::DataViewUpdate) {
                target->processDataViewUpdate(e.dataRefIndex, correctTime(e.time));
            }
            break;
        }
        case eventIndex<MidiEvent>: {
            const auto& e = std::get<MidiEvent>(event);
            if (auto* target = orDefault(e.target, eventTarget)) {
                target->processMidiEvent(correctTime(e.time), e.port, e.data, e.length);
            }
            break;
        }
        case eventIndex<OutletEvent>: {
            const auto& e = std::get<OutletEvent>(event);
            if (auto* target = orDefault(e.target, patcherEventTarget)) {
                target->processOutletEvent(e.sender, e.outletIndex, e.value, correctTime(e.time));
            }
            break;
        }
        case eventIndex<ParameterEvent>: {
            const auto& e = std::get<ParameterEvent>(event);
            if (auto* target = orDefault(e.target, patcherEventTarget)) {
                // Argument order differs by handler: the time comes last here but first for tempo
                // and transport, so check the handler's signature when copying a case.
                target->processParameterEvent(e.index, e.value, correctTime(e.time));
            }
            break;
        }
        case eventIndex<MessageEvent>: {
            const auto& e = std::get<MessageEvent>(event);
            // The target is settled once for all three message types, so the inner cases can use
            // it without a test.
            auto* target = orDefault(e.target, patcherEventTarget);
            if (target == nullptr) {
                break;
            }
            switch (e.type) {
                case MessageEvent::Number:
                    target->processNumMessage(e.tag, e.objectId, correctTime(e.time), e.numValue);
                    break;
                case MessageEvent::List:
                    // A message without a list calls nothing, because the handler receives the
                    // list itself and there would be nothing to dereference.
                    if (e.listValue) {
                        // The handler may drop the last other owner; keep the list alive for the call.
                        const auto keepAlive = e.listValue;
                        target->processListMessage(e.tag, e.objectId, correctTime(e.time), *keepAlive);
                    }
                    break;
                case MessageEvent::Bang:
                    target->processBangMessage(e.tag, e.objectId, correctTime(e.time));
                    break;
            }
            break;
        }
        case eventIndex<TempoEvent>:
            if (patcherEventTarget != nullptr) {
                const auto& e = std::get<TempoEvent>(event);
                patcherEventTarget->processTempoEvent(correctTime(e.time), e.tempo);
            }
            break;
        case eventIndex<TransportEvent>:
            if (patcherEventTarget != nullptr) {
                const auto& e = std::get<TransportEvent>(event);
                patcherEventTarget->processTransportEvent(correctTime(e.time), e.state);
            }
            break;
        case eventIndex<BeatTimeEvent>:
            if (patcherEventTarget != nullptr) {
                const auto& e = std::get<BeatTimeEvent>(event);
                patcherEventTarget->processBeatTimeEvent(correctTime(e.time), e.beatTime);
            }
            break;
        case eventIndex<TimeSignatureEvent>:
            if (patcherEventTarget != nullptr) {
                const auto& e = std::get<TimeSignatureEvent>(event);
                patcherEventTarget->processTimeSignatureEvent(correctTime(e.time), e.numerator, e.denominator);
            }
            break;
        case eventIndex<ParameterBangEvent>: {
            const auto& e = std::get<ParameterBangEvent>(event);
            if (auto* target = orDefault(e.target, patcherEventTarget)) {
                target->processParameterBangEvent(e.index, correctTime(e.time));
            }
            break;
        }
        case eventIndex<BBUEvent>:
            if (patcherEventTarget != nullptr) {
                const auto& e = std::get<BBUEvent>(event);
                patcherEventTarget->processBBUEvent(correctTime(e.time), e.bars, e.beats, e.units);
            }
            break;
        // An event type newly added to the variant also ends up here, silently, until it gets a
        // case of its own.
        default:
            // Empty, universal, preset and start-up events reach no handler of the patch.
            break;
    }
}

} // namespace Patchkit

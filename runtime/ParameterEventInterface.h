#pragma once
// A client's parameter channel to the engine: parameter reads from shadow values, writes and
// events queued for the audio thread, and the client's drain of what the engine sent back.

#include <cstdint>
#include <functional>

#include "runtime/EventVariant.h"
#include "runtime/ParameterInterface.h"
#include "runtime/Types.h"

namespace Patchkit {

class ParameterEventInterface : public ParameterInterface {
public:
    enum Type : std::int32_t {
        AsyncSingleProducer = 0,
        AsyncMultiProducer = 1,
        Synchronous = 2,
        Trigger = 3,
    };

    virtual ~ParameterEventInterface() = default;
    /** Queues any event for the engine's next block. */
    virtual void scheduleEvent(EventVariant event) = 0;
    /** Accepted and ignored by channels. */
    virtual void setScheduleCallback(std::function<void(MillisecondTime)> /*callback*/) {}
    /** Delivers everything the engine sent to this channel to its handler, on the calling thread. */
    virtual void drainEvents() = 0;
};

} // namespace Patchkit

#pragma once
// What a client holds: a parameter channel made by the engine. Destroying it releases the
// channel; after that no call reaches the client's handler.

#include <memory>

#include "runtime/ParameterInterfaceAsyncImpl.h"

namespace Patchkit {

class ParameterInterfaceAsync final : public ParameterEventInterface {
public:
    explicit ParameterInterfaceAsync(std::shared_ptr<ParameterInterfaceAsyncImpl> channel) : impl(std::move(channel)) {}
    ~ParameterInterfaceAsync() override { impl->release(this); }

    ParameterInterfaceAsync(const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator=(const ParameterInterfaceAsync&) = delete;

    ParameterIndex getNumParameters() const override { return impl->getNumParameters(); }
    const char* getParameterName(ParameterIndex i) const override { return impl->getParameterName(i); }
    const char* getParameterId(ParameterIndex i) const override { return impl->getParameterId(i); }
    void getParameterInfo(ParameterIndex i, ParameterInfo* info) const override { impl->getParameterInfo(i, info); }
    ParameterValue getParameterValue(ParameterIndex i) override { return impl->getParameterValue(i); }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override {
        impl->setParameterValue(i, v, t);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override {
        return impl->convertToNormalizedParameterValue(i, v);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override {
        return impl->convertFromNormalizedParameterValue(i, v);
    }
    ParameterValue constrainParameterValue(ParameterIndex i, ParameterValue v) const override {
        return impl->constrainParameterValue(i, v);
    }
    void scheduleEvent(EventVariant event) override { impl->scheduleEvent(std::move(event)); }
    void drainEvents() override { impl->drainEvents(); }

    /** False (nothing changed) when the value is not finite or the queue refused it. */
    bool queueParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) {
        return impl->queueParameterValue(i, v, t);
    }
    bool queueEvent(EventVariant event) { return impl->queueEvent(std::move(event)); }
    /** The thread that runs blocks only; never allocates (see the implementation). */
    bool setParameterValueFromAudioThread(ParameterIndex i, ParameterValue v) {
        return impl->setParameterValueFromAudioThread(i, v);
    }

    /** The channel itself: the source its own changes carry. */
    ParameterInterfaceAsyncImpl* channel() const { return impl.get(); }

private:
    std::shared_ptr<ParameterInterfaceAsyncImpl> impl;
};

} // namespace Patchkit

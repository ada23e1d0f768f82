#pragma once
// The contract every generated patch class fulfils towards the engine. The engine owns the
// top-level patch through UniquePtr, which releases it with destroy().

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/EngineLink.h"
#include "runtime/EventTarget.h"
#include "runtime/ParameterInterface.h"
#include "runtime/ProbingInterface.h"
#include "runtime/Types.h"

namespace Patchkit {

class PatcherStateInterface;
class DataRef;

/** Description of one message port: its tag text and kind (0 inport; 2 the null record). */
struct MessageInfo {
    const char* tag = "";
    std::int32_t type = 2;
};

inline constexpr MessageInfo NullMessageInfo{"", 2};

class PatcherInterface : public ProcessInterface,
                         public PatcherEventTarget,
                         public EngineLink,
                         public ProbingInterface {
public:
    using BaseInterface::initialize;

    /** Deletes the patch; the engine's owning pointer calls this instead of delete. */
    virtual void destroy() = 0;
    virtual void dump() {}
    /** Writes what should carry over to a patch that replaces this one. */
    virtual void extractState(PatcherStateInterface& state) = 0;
    /** Initialises from carried-over state; by default ignores it and runs initialize(). */
    virtual void initialize(PatcherStateInterface& /*state*/) { initialize(); }
    virtual void getPreset(PatcherStateInterface& /*preset*/) {}
    virtual void setPreset(MillisecondTime /*time*/, PatcherStateInterface& /*preset*/) {}
    /** Writes the tree getPreset would write if parameter i held values[i], from the values and
        the tree's fixed shape alone: it reads nothing a block changes, so any thread may call it
        while blocks run. False, with nothing written, for a patch whose preset holds more than
        its parameter values (or for fewer values than parameters); the engine then reads
        getPreset between blocks. */
    virtual bool writePresetOfValues(PatcherStateInterface& /*preset*/, const ParameterValue* /*values*/,
                                     ParameterIndex /*count*/) const {
        return false;
    }
    /** Throws what setPreset would throw off the audio thread for this tree, applying nothing,
        and answers true when the tree would apply; the tree is only read. Any thread, also while
        blocks run. False for a patch that cannot tell ahead: the engine then applies its presets
        between blocks rather than handing them to the audio thread. */
    virtual bool checkPreset(PatcherStateInterface& /*preset*/) const { return false; }
    /** Turns values, the parameter values before a tree this patch has checked is applied, into
        those setPreset leaves, reading nothing a block changes: any thread, also while blocks
        run. A patch that answers true applies a tree entry by entry, so two trees merged with the
        newer one's entries winning apply as the two one after the other. False, with values
        untouched, for a patch that cannot tell (or for fewer values than parameters): the engine
        then applies its presets between blocks. */
    virtual bool valuesAfterPreset(PatcherStateInterface& /*preset*/, ParameterValue* /*values*/,
                                   ParameterIndex /*count*/) const {
        return false;
    }
    /** Applies values as setPreset applies a tree that names them (NaN: not named), in the same
        order, with nothing else of a tree to apply. The thread that runs blocks. False, with
        nothing applied, for a patch whose preset holds more than its parameter values: the
        engine then sets the values one by one in index order. */
    virtual bool setPresetValues(MillisecondTime /*time*/, const ParameterValue* /*values*/, ParameterIndex /*count*/) {
        return false;
    }
    virtual std::int64_t getNumDataRefs() const = 0;
    virtual DataRef* getDataRef(std::int64_t index) = 0;
    virtual ParameterIndex getNumSignalInParameters() const = 0;
    virtual ParameterIndex getNumSignalOutParameters() const = 0;
    /** Static text of a tag hash. */
    virtual const char* resolveTag(MessageTag tag) const = 0;
    virtual ParameterIndex getNumMessages() const { return 0; }
    virtual const MessageInfo& getMessageInfo(ParameterIndex /*index*/) const { return NullMessageInfo; }
    virtual SampleIndex getMaxBlockSize() const = 0;
    virtual double getSampleRate() const = 0;
    virtual bool hasFixedVectorSize() const = 0;
    virtual MillisecondTime getPatcherTime() const = 0;
    /** Reports that a parameter changed (the top-level patch tells the engine). */
    virtual void sendParameter(ParameterIndex /*index*/, bool /*ignoreValue*/) {}
};

/** Releases a patch through its destroy(). */
struct PatcherDestroyer {
    template <typename T>
    void operator()(T* patch) const noexcept {
        if (patch != nullptr) {
            patch->destroy();
        }
    }
};

template <typename T>
using UniquePtr = std::unique_ptr<T, PatcherDestroyer>;

} // namespace Patchkit

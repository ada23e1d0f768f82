#pragma once
// The parameter, set-up and processing faces shared by patches, the engine and the front object.
// Descriptive operations (counts, names, info, conversions, constraint) may be called from any
// thread and only read constant data; value changes on a patch happen on the thread that runs
// its blocks.

#include "runtime/Types.h"

#include <cmath>

namespace Patchkit {

struct ParameterInfo;

class ParameterInterface {
public:
    virtual ParameterIndex getNumParameters() const = 0;
    /** Static NUL-terminated text; never freed by the caller. */
    virtual const char* getParameterName(ParameterIndex index) const = 0;
    virtual const char* getParameterId(ParameterIndex index) const = 0;
    /** Fills the record; leaves it untouched for an index nobody describes. */
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) const = 0;
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;
    virtual void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;

    virtual ParameterValue getParameterNormalized(ParameterIndex index) {
        return convertToNormalizedParameterValue(index, getParameterValue(index));
    }

    /** Converts and sets; the normalised value is not clamped here, setParameterValue decides. A
        NaN or infinity changes nothing: the conversion would turn it into a range end. */
    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue normalized, MillisecondTime time) {
        if (!std::isfinite(normalized)) return;
        setParameterValue(index, convertFromNormalizedParameterValue(index, normalized), time);
    }

    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) const = 0;
    /** The value clamped, and rounded to its steps, as the parameter allows. */
    virtual ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const = 0;

protected:
    ~ParameterInterface() = default;
};

class BaseInterface : public ParameterInterface {
public:
    /** Builds objects and start values. */
    virtual void initialize() {}
    virtual SampleIndex getNumMidiInputPorts() const = 0;
    virtual SampleIndex getNumMidiOutputPorts() const = 0;
    virtual SampleIndex getNumInputChannels() const = 0;
    virtual SampleIndex getNumOutputChannels() const = 0;

protected:
    ~BaseInterface() = default;
};

class ProcessInterface : public BaseInterface {
public:
    /** Off the audio thread, never while a block runs. May allocate. */
    virtual void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) = 0;
    /** One block of non-interleaved double channels. Audio thread; allocates nothing. */
    virtual void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                         SampleIndex numOutputs, SampleIndex frames) = 0;
    virtual ~ProcessInterface() = default;
};

} // namespace Patchkit

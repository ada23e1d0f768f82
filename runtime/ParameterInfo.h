#pragma once
// One parameter's description. The defaults are what a caller hands to getParameterInfo and
// what a host sees for a parameter the patch leaves undescribed: a visible, continuous,
// linear 0..1 parameter starting at 0, with no texts and no signal.

#include "runtime/Types.h"

namespace Patchkit {

enum ParameterType : std::int32_t {
    ParameterTypeNumber = 0,
    ParameterTypeBang = 1,
    ParameterTypeList = 2,
    ParameterTypeSignal = 3,
};

enum IOType : std::int32_t {
    IOTypeInput = 0,
    IOTypeOutput = 1,
    IOTypeUndefined = 2,
};

struct ParameterInfo {
    ParameterType type = ParameterTypeNumber;
    IOType ioType = IOTypeUndefined;
    double minimum = 0.0;
    double maximum = 1.0;
    double initialValue = 0.0;
    /** Curve between normalised and plain value; 1 is linear. */
    double exponent = 1.0;
    /** 0 continuous, 1 on/off, 2 or more that many evenly spaced values. */
    std::int32_t steps = 0;
    bool debug = false;
    bool saveable = true;
    bool transmittable = true;
    bool initialized = true;
    bool visible = true;
    /** `steps` texts of an enumerated parameter, or null. Static storage, never freed. */
    const char** enumValues = nullptr;
    const char* displayName = "";
    const char* unit = "";
    ParameterIndex signalIndex = INVALID_INDEX;
};

} // namespace Patchkit

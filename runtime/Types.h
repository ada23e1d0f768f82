#pragma once
// Scalar types of every runtime and patch signature. Their widths are part of the contract
// between the engine and the generated patch classes.

#include <cstdint>
#include <limits>

namespace Patchkit {

/** Parameter index and parameter count. */
using ParameterIndex = std::uint64_t;
/** Parameter value, plain or normalised. */
using ParameterValue = double;
/** Engine and event time in milliseconds. */
using MillisecondTime = double;
/** Frame count, channel count and block size. */
using SampleIndex = std::uint64_t;
/** Message tag and object id: the sdbm hash of a name. */
using MessageTag = std::uint32_t;
/** Clock index of clock events; private to the object that schedules them. */
using ClockId = std::int64_t;

/** A parameter index with every bit set marks "no parameter". */
inline constexpr ParameterIndex INVALID_INDEX = std::numeric_limits<ParameterIndex>::max();

/** Transport state carried by transport events; the patch reads it as an unsigned number. */
enum class TransportState : std::uint32_t { Stopped = 0, Running = 1 };

} // namespace Patchkit

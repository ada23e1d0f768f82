#pragma once
// The analytics settings of the build (measurement id and API secret), passed to each new
// processor for its usage event. The values come from the build configuration, never the source.

#include <string>

namespace Orvale {

struct GASettings {
    std::string measurementId;
    std::string apiSecret;

    /** The values this build was configured with (empty when none were given). */
    static GASettings fromBuild();
};

} // namespace Orvale

#pragma once
// The hosts of the outside services the plug-in talks to, fixed when it is built (CMake cache
// variables PLUMORA_API_HOST, PLUMORA_STORE_HOST and PLUMORA_ANALYTICS_HOST). An empty host
// switches its service off. The analytics measurement id and API secret are the host layer's
// (GASettings).

#include <string>

namespace Orvale::ServiceSettings {

/** The vendor's API host (the version check). */
const std::string& apiHost();
/** The host of the product's store page. */
const std::string& storeHost();
/** The analytics collection service's host (Measurement Protocol). */
const std::string& analyticsHost();

} // namespace Orvale::ServiceSettings

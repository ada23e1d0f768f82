#pragma once
// The outside services the plug-in talks to, fixed when it is built (CMake cache variables
// PLUMORA_API_HOST, PLUMORA_STORE_HOST, PLUMORA_ANALYTICS_HOST, PLUMORA_ANALYTICS_MEASUREMENT_ID
// and PLUMORA_ANALYTICS_API_SECRET). An empty host or id switches its service off. The API
// secret is never logged.

#include <string>

namespace Orvale::ServiceSettings {

/** The vendor's API host (the version check). */
const std::string& apiHost();
/** The host of the product's store page. */
const std::string& storeHost();
/** The analytics collection service's host (Measurement Protocol). */
const std::string& analyticsHost();
/** The analytics property's measurement id and the Measurement Protocol API secret. */
const std::string& analyticsMeasurementId();
const std::string& analyticsApiSecret();

} // namespace Orvale::ServiceSettings

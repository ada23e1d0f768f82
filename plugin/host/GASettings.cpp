/*
 * Turns two build macros into a settings object; a definition from the build wins over the
 * fallback here.
 */
#include "plugin/host/GASettings.h"

#ifndef PLUMORA_GA_MEASUREMENT_ID
#define PLUMORA_GA_MEASUREMENT_ID ""
#endif
#ifndef PLUMORA_GA_API_SECRET
#define PLUMORA_GA_API_SECRET ""
#endif

namespace Orvale {

GASettings GASettings::fromBuild() { return {PLUMORA_GA_MEASUREMENT_ID, PLUMORA_GA_API_SECRET}; }

} // namespace Orvale

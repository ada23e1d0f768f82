#pragma once
// Serves the editor page and everything it refers to from the resources compiled into the
// plug-in: a request path selects a compiled-in resource by its last path component only, so no
// request reaches the disk or anything outside the compiled-in set.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace Orvale {

/** One answer to the web view: a copy of the bytes and their MIME type (empty when unknown). */
struct WebResource {
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** The MIME type of a file extension (any case), or the empty text for one the table lacks. */
juce::String getMimeForExtension(const juce::String& extension);

/** The resource name of a path: its last component with "." turned into "_" and "-" removed. */
juce::String getResourceNameForPath(const juce::String& relativePath);

/** The editor's answer for a ".json" path (the relative path is passed whole), or none. */
using ResourceJSONSource = std::function<std::optional<juce::var>(const juce::String& relativePath)>;

/**
    The answer for one request path (the part of the URL after the resource-provider origin,
    "/" for the root page). The root answers "<productCode>.html"; "favicon.ico" answers nothing;
    ".json" paths are answered by json in single-line JSON; any other path answers the compiled-in
    resource of its name, or nothing, and then an error row "Failed to load resource <path>" goes
    to the diagnostic log. An answer of more than largestSize bytes is not made (nothing is copied):
    no answer, and an error row "Resource too large for the page: <path>". Safe to call from
    several threads at once when json is.
*/
std::optional<WebResource> provideResource(const juce::String& requestPath, const juce::String& productCode,
                                           const ResourceJSONSource& json,
                                           std::size_t largestSize = std::numeric_limits<std::size_t>::max());

} // namespace Orvale

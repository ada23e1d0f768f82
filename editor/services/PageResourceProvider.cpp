/*
 * Answers the page's requests from two sources: a callback supplies the JSON documents, and the
 * compiled-in binary data supplies the rest. The path loses its leading slash, an empty one
 * becomes the product's page, and the ending then decides the source. Sizes are tested before
 * bytes are copied into the result, which the caller owns.
 */
#include "editor/services/PageResourceProvider.h"

#include "resources/BinaryData.h"
#include "runtime/Log.h"

#include <map>

namespace Orvale {

namespace {

std::vector<std::byte> copyBytes(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    return {bytes, bytes + size};
}

bool fits(const juce::String& relativePath, std::size_t size, std::size_t largestSize) {
    if (size <= largestSize)
        return true;
    Log(("Resource too large for the page: " + relativePath + " (" + juce::String(static_cast<juce::uint64>(size))
         + " bytes)")
            .toStdString(),
        Msg::Type::Error, "UI");
    return false;
}

} // namespace

juce::String getMimeForExtension(const juce::String& extension) {
    // Built once on first use and only read afterwards, so several threads can share it. Keys must
    // be lower case, because the lookup lowers the extension first.
    static const std::map<juce::String, juce::String> mimeMap{
        {"htm", "text/html"},        {"html", "text/html"},
        {"txt", "text/plain"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"}, {"png", "image/png"},
        {"css", "text/css"},         {"map", "application/json"},
        {"js", "text/javascript"},   {"woff2", "font/woff2"},
    };
    const auto found = mimeMap.find(extension.toLowerCase());
    return found != mimeMap.end() ? found->second : juce::String();
}

juce::String getResourceNameForPath(const juce::String& relativePath) {
    // "img/my-logo.min.js" becomes "my-logo.min.js", then "my-logo_min_js" and finally
    // "mylogo_min_js". Files of the same name in different folders therefore select the same
    // resource.
    return relativePath.fromLastOccurrenceOf("/", false, false).replaceCharacter('.', '_').removeCharacters("-");
}

std::optional<WebResource> provideResource(const juce::String& requestPath, const juce::String& productCode,
                                           const ResourceJSONSource& json, std::size_t largestSize) {
    // A path without any "/" also gives an empty text here and so is answered like the root page.
    auto relativePath = requestPath.fromFirstOccurrenceOf("/", false, false);
    if (relativePath.isEmpty())
        relativePath = productCode + ".html";

    // Tested before the lookup, so a browser's automatic icon request leaves no error row in the
    // log.
    if (relativePath.endsWith("favicon.ico"))
        return std::nullopt;

    // A ".json" path is settled within this branch: when the callback has no value, the
    // compiled-in resources are not tried and nothing is logged.
    if (relativePath.endsWith(".json")) {
        if (!json)
            return std::nullopt;
        const auto value = json(relativePath);
        if (!value)
            return std::nullopt;
        const auto text = juce::JSON::toString(*value, true);
        if (!fits(relativePath, text.getNumBytesAsUTF8(), largestSize))
            return std::nullopt;
        return WebResource{copyBytes(text.toRawUTF8(), text.getNumBytesAsUTF8()), "application/json"};
    }

    int size = 0;
    const char* data = BinaryData::getNamedResource(getResourceNameForPath(relativePath).toRawUTF8(), size);
    if (data == nullptr || size <= 0) {
        Log(("Failed to load resource " + relativePath).toStdString(), Msg::Type::Error, "UI");
        return std::nullopt;
    }
    if (!fits(relativePath, static_cast<std::size_t>(size), largestSize))
        return std::nullopt;
    return WebResource{copyBytes(data, static_cast<std::size_t>(size)),
                       getMimeForExtension(relativePath.fromLastOccurrenceOf(".", false, false))};
}

} // namespace Orvale

#pragma once
// What a host saved of the product's state, read back: its document and the patch's values.
#include "tests/bundles/BundleFixture.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace plumora::test {

/** The product's state document inside what a host saved: the JSON text up to its zero byte. */
inline std::string stateDocument(Format format, const std::string& saved) {
    juce::MemoryBlock chunk;
    if (format == Format::LV2) {
        // Key URI, type URI, then the value the plug-in stored: the chunk in the framework's
        // base-64 form.
        const auto second = saved.find('\n', saved.find('\n') + 1);
        std::string value = saved.substr(second + 1);
        if (!value.empty() && value.back() == '\0') value.pop_back();
        if (!chunk.fromBase64Encoding(value)) return {};
    } else {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.data(), static_cast<int>(saved.size()));
        if (xml == nullptr || xml->getChildByName("IComponent") == nullptr) return {};
        if (!chunk.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText())) return {};
    }
    const std::string bytes(static_cast<const char*>(chunk.getData()), chunk.getSize());
    const auto end = bytes.find('\0');
    return end == std::string::npos ? std::string{} : bytes.substr(0, end + 1);
}

/** The patch values in the product's state document a host saved (the LV2 test host's form). */
inline std::map<std::string, double> savedValues(const std::string& saved) {
    const std::string text = stateDocument(Format::LV2, saved);
    if (text.empty()) return {};
    const auto document = nlohmann::json::parse(text.substr(0, text.size() - 1));
    const auto preset = nlohmann::json::parse(document.at("patchkit").get<std::string>());
    std::map<std::string, double> values;
    for (const char* id : {"Sphere_Vode", "Decay", "Amount", "Azimuth", "Elevation", "Width", "Volume"})
        values[id] = preset.at(id).at("value").get<double>();
    return values;
}

} // namespace plumora::test

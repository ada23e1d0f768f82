#pragma once
// The product's identity, as the page's initialisation data, the update check, the usage event
// and the log header state it.

#include <string_view>

namespace Orvale::ProductInfo {

inline constexpr std::string_view name = "Plumora Reverb Vode";
inline constexpr std::string_view vendorName = "Tarnwick by Orvale";
/** The page's product code: the root page is "<code>.html". */
inline constexpr std::string_view code = "Plumora";
/** The product code the vendor's version service knows. */
inline constexpr std::string_view versionServiceCode = "PLUMORA";
inline constexpr std::string_view versionName = "Vode";
inline constexpr std::string_view version = "1.0.5";
inline constexpr std::string_view buildNumber = "1";
/** Version, "." and build number. */
inline constexpr std::string_view fullVersion = "1.0.5.1";
/** The build time in seconds since 1970, which the page compares with the service's reply. */
inline constexpr std::string_view buildTimestamp = "1791358049";

/** The architecture the binary was built for, as the usage event and the log header name it. */
constexpr std::string_view architecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "x64";
#endif
}

} // namespace Orvale::ProductInfo

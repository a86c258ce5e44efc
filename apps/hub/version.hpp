#pragma once

#include <string_view>

namespace tessary::hub {

// The application identifier: log and data folder names, single-instance name, keychain service.
inline constexpr std::string_view kAppId = "com.korvane.hub";
inline constexpr std::string_view kProductName = "Tessary";
// The hub's version: the "start" line, hub info, release selection, user agents, crash reports.
inline constexpr std::string_view kVersion = TESSARY_VERSION;
// What hub info reports as the platform.
inline constexpr std::string_view kPlatform = "linux";

}  // namespace tessary::hub

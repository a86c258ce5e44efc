#pragma once

// The hub's identity as the whole program uses it: application id, product name, version and
// platform name.

#include <string_view>

namespace tessary::hub {

// The application identifier: log and data folder names, single-instance name, keychain service.
inline constexpr std::string_view kAppId = "com.korvane.hub";
inline constexpr std::string_view kProductName = "Tessary";
// The hub's version: the "start" line, hub info, release selection, user agents, crash reports,
// the self-update's comparison. Defined in version.cpp, which each executable links once: the
// hub's own build carries the project's version, a test build of the hub another one.
extern const std::string_view kVersion;
// What hub info reports as the platform.
inline constexpr std::string_view kPlatform = "linux";

}  // namespace tessary::hub

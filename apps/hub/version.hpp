#pragma once

#include <string_view>

namespace tessary::hub {

// The application identifier: log and data folder names, single-instance name, keychain service.
inline constexpr std::string_view kAppId = "com.korvane.hub";
inline constexpr std::string_view kProductName = "Tessary";

}  // namespace tessary::hub

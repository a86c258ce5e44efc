#pragma once

// The hub info that the page reads at start (`hub_info`): version, channel, platform and the
// backend addresses of the configuration, with its members in a fixed order.

#include "hub/environment.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessary::hub::info {

// The answer of `hub_info`: {"version","channel","platform","accountUrl","convexSiteUrl",
// "convexUrl","authConfigured"} in that order; "sentryTestEvent" is never given a value.
nlohmann::ordered_json hub_info_of(std::string_view version, const HubConfig& config);

// The hub info of this build.
nlohmann::ordered_json hub_info(const HubConfig& config);

}  // namespace tessary::hub::info

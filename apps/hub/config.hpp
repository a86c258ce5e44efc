#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub {

// The configuration read from the environment once at start; never changes afterwards.
struct HubConfig {
  std::string channel;                         // update channel, never empty
  std::optional<std::string> account_url;      // HUB_ACCOUNT_URL
  std::optional<std::string> convex_site_url;  // HUB_CONVEX_SITE_URL
  std::optional<std::string> convex_url;       // HUB_CONVEX_URL
  std::optional<std::string> lumetto_exe;      // HUB_LUMETTO_EXE

  static HubConfig from_env();

  bool auth_configured() const { return account_url.has_value() && convex_site_url.has_value(); }
  friend bool operator==(const HubConfig&, const HubConfig&) = default;
};

// The build's default addresses (https, no trailing "/"), set when the hub is configured.
struct DefaultAddresses {
  static std::string_view account_url();
  static std::string_view convex_site_url();
  static std::string_view convex_url();
};

namespace config {

// The variable's value, trimmed of Unicode white space; the default when it is unset or not
// UTF-8; none when the result is empty.
std::optional<std::string> env_value(const char* name, std::string_view fallback);

// The text rule, then every trailing "/" removed; none when nothing is left.
std::optional<std::string> env_url(const char* name, std::string_view fallback);

}  // namespace config
}  // namespace tessary::hub

#include "hub/environment.hpp"

#include "base/utf8.hpp"

#include <cstdlib>

#ifndef TESSARY_DEFAULT_ACCOUNT_URL
#error "TESSARY_DEFAULT_ACCOUNT_URL is set by the build"
#endif

namespace tessary::hub {

std::string_view DefaultAddresses::account_url() { return TESSARY_DEFAULT_ACCOUNT_URL; }
std::string_view DefaultAddresses::convex_site_url() { return TESSARY_DEFAULT_CONVEX_SITE_URL; }
std::string_view DefaultAddresses::convex_url() { return TESSARY_DEFAULT_CONVEX_URL; }

namespace config {

std::optional<std::string> env_value(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  std::string_view text = fallback;
  if (raw != nullptr && base::is_utf8(raw)) text = raw;
  text = base::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> env_url(const char* name, std::string_view fallback) {
  auto value = env_value(name, fallback);
  if (!value) return value;
  while (!value->empty() && value->back() == '/') value->pop_back();
  if (value->empty()) return std::nullopt;
  return value;
}

}  // namespace config

std::optional<DevOverrides> DevOverrides::from_env(std::string_view channel) {
  if (channel != "dev") return std::nullopt;
  DevOverrides o;
  o.tools_base_url = config::env_url("HUB_TOOLS_BASE_URL", "");
  o.tools_catalog_key = config::env_value("HUB_TOOLS_CATALOG_KEY", "");
  o.tools_signing_key = config::env_value("HUB_TOOLS_SIGNING_KEY", "");
  o.tools_ca_file = config::env_value("HUB_TOOLS_CA_FILE", "");
  o.update_feed_url = config::env_url("HUB_UPDATE_FEED_URL", "");
  o.update_pubkey = config::env_value("HUB_UPDATE_PUBKEY", "");
  o.update_ca_file = config::env_value("HUB_UPDATE_CA_FILE", "");
  o.sentry_dsn = config::env_value("HUB_SENTRY_DSN", "");
  o.lumetto_exe = config::env_value("HUB_LUMETTO_EXE", "");
  o.sign_in_follow = config::env_value("HUB_SIGN_IN_FOLLOW", "") == "1";
  o.test_opened_file = config::env_value("HUB_TEST_OPENED_FILE", "");
  return o;
}

HubConfig HubConfig::from_env() {
  HubConfig c;
  c.account_url = config::env_url("HUB_ACCOUNT_URL", DefaultAddresses::account_url());
  c.convex_site_url = config::env_url("HUB_CONVEX_SITE_URL", DefaultAddresses::convex_site_url());
  c.convex_url = config::env_url("HUB_CONVEX_URL", DefaultAddresses::convex_url());
  c.channel = config::env_value("HUB_UPDATE_CHANNEL", "stable").value_or("dev");
  c.lumetto_exe = config::env_value("HUB_LUMETTO_EXE", "");
  c.dev = DevOverrides::from_env(c.channel);
  return c;
}

}  // namespace tessary::hub

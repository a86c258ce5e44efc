/*
 * Turns environment variables and build defaults into the hub's settings. Both readers share one
 * text rule: value picks the raw text or the default, and url builds on its result.
 * HubConfig::from_env settles the channel first and passes it to DevOverrides::from_env, which
 * reads no variable unless that channel is exactly "dev".
 */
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

namespace environment {

std::optional<std::string> value(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  std::string_view text = fallback;
  if (raw != nullptr && base::is_utf8(raw)) text = raw;
  // The default goes through the same trim, so a blank default also ends as no value.
  text = base::trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  // Copied, because text still points into the process environment or the caller's default.
  return std::string(text);
}

std::optional<std::string> url(const char* name, std::string_view fallback) {
  auto text = value(name, fallback);
  if (!text) return text;
  while (!text->empty() && text->back() == '/') text->pop_back();
  // value never returns an empty string, so only text made of slashes, such as "//", ends here.
  if (text->empty()) return std::nullopt;
  return text;
}

}  // namespace environment

std::optional<DevOverrides> DevOverrides::from_env(std::string_view channel) {
  if (channel != "dev") return std::nullopt;
  DevOverrides o;
  o.tools_base_url = environment::url("HUB_TOOLS_BASE_URL", "");
  o.tools_catalog_key = environment::value("HUB_TOOLS_CATALOG_KEY", "");
  o.tools_signing_key = environment::value("HUB_TOOLS_SIGNING_KEY", "");
  o.tools_ca_file = environment::value("HUB_TOOLS_CA_FILE", "");
  o.update_feed_url = environment::url("HUB_UPDATE_FEED_URL", "");
  o.update_pubkey = environment::value("HUB_UPDATE_PUBKEY", "");
  o.update_ca_file = environment::value("HUB_UPDATE_CA_FILE", "");
  o.sentry_dsn = environment::value("HUB_SENTRY_DSN", "");
  o.lumetto_exe = environment::value("HUB_LUMETTO_EXE", "");
  // An absent value compares unequal to "1", so unset, blank and "true" all give false.
  o.sign_in_follow = environment::value("HUB_SIGN_IN_FOLLOW", "") == "1";
  o.test_opened_file = environment::value("HUB_TEST_OPENED_FILE", "");
  return o;
}

HubConfig HubConfig::from_env() {
  HubConfig c;
  c.account_url = environment::url("HUB_ACCOUNT_URL", DefaultAddresses::account_url());
  c.convex_site_url = environment::url("HUB_CONVEX_SITE_URL", DefaultAddresses::convex_site_url());
  c.convex_url = environment::url("HUB_CONVEX_URL", DefaultAddresses::convex_url());
  // Unset takes "stable"; set but blank skips that default and falls to "dev".
  c.channel = environment::value("HUB_UPDATE_CHANNEL", "stable").value_or("dev");
  c.lumetto_exe = environment::value("HUB_LUMETTO_EXE", "");
  c.dev = DevOverrides::from_env(c.channel);
  return c;
}

}  // namespace tessary::hub

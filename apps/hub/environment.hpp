#pragma once

// The hub's configuration from the environment, read once at start before any other thread
// exists and never again: the update channel, the account and backend addresses, and, on the
// "dev" channel only, the development overrides. Nothing here fails: a variable that is unset
// (or not UTF-8) takes its default, one that is set but blank gives no value.

#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub {

// What the "dev" channel lets the environment replace, for tests and local runs: signing keys,
// trust anchors, service addresses and the way addresses are opened. This is the whole list;
// no other module reads a development variable. Each is read with the text rule of
// environment::value (the addresses also lose their trailing "/"), and a blank one counts as
// unset.
struct DevOverrides {
  // The tool catalog and its packages: the download host (HUB_TOOLS_BASE_URL); Base64 of the
  // minisign public-key files of the catalog (HUB_TOOLS_CATALOG_KEY) and of the packages
  // (HUB_TOOLS_SIGNING_KEY); a CA file in place of the system's trust store (HUB_TOOLS_CA_FILE).
  std::optional<std::string> tools_base_url;
  std::optional<std::string> tools_catalog_key;
  std::optional<std::string> tools_signing_key;
  std::optional<std::string> tools_ca_file;
  // The hub's own update: the feed address (HUB_UPDATE_FEED_URL), Base64 of the packages'
  // minisign public-key file (HUB_UPDATE_PUBKEY), a CA file (HUB_UPDATE_CA_FILE).
  std::optional<std::string> update_feed_url;
  std::optional<std::string> update_pubkey;
  std::optional<std::string> update_ca_file;
  // The crash-report service address (HUB_SENTRY_DSN).
  std::optional<std::string> sentry_dsn;
  // The program launched as the editor (HUB_LUMETTO_EXE).
  std::optional<std::string> lumetto_exe;
  // The browser: when HUB_SIGN_IN_FOLLOW is "1", the hub visits the sign-in address itself;
  // HUB_TEST_OPENED_FILE names a file that every address the hub would open is appended to
  // instead.
  bool sign_in_follow = false;
  std::optional<std::string> test_opened_file;

  // The overrides of `channel`: read from the environment on "dev" (exactly that text); none
  // on any other channel, where none of them is honoured.
  static std::optional<DevOverrides> from_env(std::string_view channel);

  friend bool operator==(const DevOverrides&, const DevOverrides&) = default;
};

// The configuration read from the environment once at start; never changes afterwards.
struct HubConfig {
  std::string channel;                         // update channel, never empty
  std::optional<std::string> account_url;      // HUB_ACCOUNT_URL
  std::optional<std::string> convex_site_url;  // HUB_CONVEX_SITE_URL
  std::optional<std::string> convex_url;       // HUB_CONVEX_URL
  // HUB_LUMETTO_EXE as set, on every channel, for the "start" line; the editor launches it
  // only as dev->lumetto_exe.
  std::optional<std::string> lumetto_exe;
  std::optional<DevOverrides> dev;  // on the "dev" channel only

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

namespace environment {

// The variable's value, trimmed of Unicode white space; the default when it is unset or not
// UTF-8; none when the result is empty.
std::optional<std::string> value(const char* name, std::string_view fallback);

// The text rule, then every trailing "/" removed; none when nothing is left.
std::optional<std::string> url(const char* name, std::string_view fallback);

}  // namespace environment
}  // namespace tessary::hub

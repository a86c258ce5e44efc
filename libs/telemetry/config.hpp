#pragma once

// What the hub configures in the crash-report client: release, environment, tags, the service
// address (DSN) and the address of its envelope endpoint.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::telemetry {

enum class Environment { production, dev };
std::string_view environment_name(Environment environment);  // "production" or "dev"

struct TelemetryConfig {
  std::string name;                                        // "tessary"
  std::string version;                                     // the hub's version
  std::vector<std::pair<std::string, std::string>> tags;   // ("channel", the update channel)
  std::optional<std::string> dsn;                          // trimmed; none when empty
  std::optional<std::string> build;                        // the update channel
  Environment environment = Environment::production;       // production for "stable" only
  float traces_sample_rate = 0.1f;
};

TelemetryConfig config_for(std::string_view version, std::string_view channel, std::optional<std::string_view> dsn);

// "{name}@{version}+{first 12 characters of the trimmed build}", or "{name}@{version}" when the
// build is absent or blank.
std::string release_name(std::string_view name, std::string_view version, std::optional<std::string_view> build);

// A service address: {scheme}://{public key}[:{secret}]@{host}[:{port}]/[{path}/]{project id}.
struct Dsn {
  std::string scheme;      // "https" (or "http")
  std::string public_key;
  std::string host;        // with ":port" when one was given
  std::string path;        // "" or "/prefix"
  std::string project_id;  // decimal digits
  std::string text;        // the address as given

  // None when the text is not such an address.
  static std::optional<Dsn> parse(std::string_view text);

  // {scheme}://{host}{path}/api/{project id}/envelope/
  std::string envelope_url() const;
  // The value of "X-Sentry-Auth" for a client named `client` ("name/version").
  std::string auth_header(std::string_view client) const;
};

}  // namespace tessary::telemetry

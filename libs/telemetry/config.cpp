/*
 * Builds the settings for the crash-report client and takes a service address apart. config_for()
 * keeps the address as trimmed text only; Dsn::parse() checks it and splits it into the parts from
 * which envelope_url() and auth_header() are put together, so these two do no checks and rely on a
 * Dsn that came from parse().
 */
#include "telemetry/config.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

namespace tessary::telemetry {

std::string_view environment_name(Environment environment) {
  return environment == Environment::production ? "production" : "dev";
}

TelemetryConfig config_for(std::string_view version, std::string_view channel, std::optional<std::string_view> dsn) {
  TelemetryConfig config;
  config.name = "tessary";
  config.version = std::string(version);
  config.tags = {{"channel", std::string(channel)}};
  if (dsn) {
    const auto trimmed = base::trim_unicode_space(*dsn);
    if (!trimmed.empty()) config.dsn = std::string(trimmed);
  }
  config.build = std::string(channel);
  // The match is exact: "Stable" or an empty channel gives dev.
  config.environment = channel == "stable" ? Environment::production : Environment::dev;
  return config;
}

std::string release_name(std::string_view name, std::string_view version, std::optional<std::string_view> build) {
  if (build) {
    const auto trimmed = base::trim_unicode_space(*build);
    if (!trimmed.empty()) {
      // The first 12 characters: count UTF-8 sequence starts.
      std::size_t end = 0, characters = 0;
      while (end < trimmed.size()) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut does not
        // split one: twelve two-byte letters end at byte 24. The loop stops at the start of the
        // thirteenth character.
        if ((static_cast<std::uint8_t>(trimmed[end]) & 0xC0) != 0x80) {
          if (characters == 12) break;
          ++characters;
        }
        ++end;
      }
      return fmt::format("{}@{}+{}", name, version, trimmed.substr(0, end));
    }
  }
  return fmt::format("{}@{}", name, version);
}

std::optional<Dsn> Dsn::parse(std::string_view text) {
  Dsn dsn;
  dsn.text = std::string(text);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  // The at sign must come before the first slash; one found only in the path does not count.
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  // Whatever follows a colon in the key part is left out of public_key.
  if (const auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
  if (key.empty()) return std::nullopt;
  for (const char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  dsn.public_key = std::string(key);
  dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
  if (dsn.host.empty()) return std::nullopt;
  for (const char c : dsn.host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
      return std::nullopt;
    }
  }
  std::string_view path = rest.substr(slash);  // "/.../id"
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // From "/pre/42/" the trailing slash is gone by now; the last slash is at 4, giving project 42
  // and path "/pre". For "/42" the path is empty, and a bare "/" gives an empty project, which is
  // refused below.
  const auto last = path.rfind('/');
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  if (dsn.project_id.empty()) return std::nullopt;
  for (const char c : dsn.project_id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return dsn;
}

std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

std::string Dsn::auth_header(std::string_view client) const {
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, public_key);
}

}  // namespace tessary::telemetry

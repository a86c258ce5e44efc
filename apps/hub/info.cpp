/*
 * Builds the page's start-up JSON from a version and the configuration; one function puts the
 * answer together, the other only supplies this build's version.
 */
#include "hub/info.hpp"

#include "hub/version.hpp"

namespace tessary::hub::info {

namespace {
// An unset value becomes null, so its key stays in the answer.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json hub_info_of(std::string_view version, const HubConfig& config) {
  // ordered_json keeps insertion order, so these assignments set the order of the members.
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["version"] = std::string(version);
  info["channel"] = config.channel;
  info["platform"] = std::string(kPlatform);
  info["accountUrl"] = optional_text(config.account_url);
  info["convexSiteUrl"] = optional_text(config.convex_site_url);
  info["convexUrl"] = optional_text(config.convex_url);
  info["authConfigured"] = config.auth_configured();
  return info;
}

nlohmann::ordered_json hub_info(const HubConfig& config) { return hub_info_of(kVersion, config); }

}  // namespace tessary::hub::info

#include "hub/updates.hpp"

#include "hub/log.hpp"
#include "hub/version.hpp"

namespace tessary::hub {

nlohmann::ordered_json HubUpdates::snapshot() const {
  nlohmann::ordered_json s;
  s["enabled"] = true;
  s["disabledReason"] = nullptr;
  s["channel"] = channel_;
  s["current"] = std::string(kVersion);
  s["checkedAt"] = nullptr;
  s["state"] = "idle";
  return s;
}

namespace updates {

void setup(framework::App& app, const HubConfig& config) {
  app.manage<HubUpdates>(std::make_shared<HubUpdates>(config.channel));
  log::hub("update-setup", {{"enabled", true},
                            {"disabledReason", nullptr},
                            {"channel", config.channel},
                            {"feedOverride", nullptr}});
}

asio::awaitable<nlohmann::ordered_json> check(HubUpdates& updates, std::string source) {
  const auto snapshot = updates.snapshot();
  log::hub("update-check-skipped", {{"source", source}, {"state", {{"state", snapshot["state"]}}}});
  co_return snapshot;
}

std::expected<nlohmann::ordered_json, std::string> hub_update_restart(framework::App&) {
  return std::unexpected(std::string("no Tessary update is ready"));
}

std::expected<void, std::string> install(framework::App&) {
  return std::unexpected(std::string("no Tessary update is ready"));
}

void install_cancelled(framework::App&) {}

}  // namespace updates
}  // namespace tessary::hub

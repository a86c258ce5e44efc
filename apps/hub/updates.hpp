#pragma once

#include "framework/app.hpp"
#include "hub/config.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tessary::hub {

// Managed state of the hub's own update. Checking the update feed is not part of this build
// yet: the state stays "idle".
class HubUpdates {
 public:
  explicit HubUpdates(std::string channel) : channel_(std::move(channel)) {}
  nlohmann::ordered_json snapshot() const;

 private:
  std::string channel_;
};

namespace updates {

// Registers HubUpdates and logs "update-setup".
void setup(framework::App& app, const HubConfig& config);

asio::awaitable<nlohmann::ordered_json> check(HubUpdates& updates, std::string source);
std::expected<nlohmann::ordered_json, std::string> hub_update_restart(framework::App& app);
// The install once the quit flow goes ahead; returns only when it failed.
std::expected<void, std::string> install(framework::App& app);
// The quit flow decided not to close: the update is ready again.
void install_cancelled(framework::App& app);

}  // namespace updates
}  // namespace tessary::hub

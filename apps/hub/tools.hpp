#pragma once

#include "framework/app.hpp"
#include "hub/config.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tessary::hub {

// Managed state of the tool catalog and installs. The catalog is not fetched in this build
// yet: no catalog is held and nothing is installed.
class HubTools {
 public:
  explicit HubTools(std::string channel) : channel_(std::move(channel)) {}
  // The tools snapshot sent to the page.
  nlohmann::ordered_json snapshot() const;

 private:
  std::string channel_;
};

namespace tools {

// Registers HubTools and logs "tools-setup".
std::expected<void, std::string> setup(framework::App& app, const HubConfig& config);
// Starts the background catalog refresh.
void start_schedule(framework::App& app);

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> install(
    framework::App& app, std::string tool_id);
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> update_now(
    framework::App& app, std::string tool_id);
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> refresh(framework::App& app);

}  // namespace tools
}  // namespace tessary::hub

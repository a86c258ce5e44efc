#include "hub/tools.hpp"

#include "hub/log.hpp"

#include <fmt/format.h>

namespace tessary::hub {

namespace {
constexpr std::string_view kEditor = "lumetto";
}

nlohmann::ordered_json HubTools::snapshot() const {
  nlohmann::ordered_json s;
  s["channel"] = channel_;
  s["catalogSequence"] = nullptr;
  s["catalogFresh"] = false;
  s["catalogError"] = nullptr;
  s["tools"] = nlohmann::ordered_json::array();
  return s;
}

namespace tools {

std::expected<void, std::string> setup(framework::App& app, const HubConfig& config) {
  app.manage<HubTools>(std::make_shared<HubTools>(config.channel));
  log::hub("tools-setup", {{"channel", config.channel}});
  return {};
}

void start_schedule(framework::App&) {}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> install(framework::App& app,
                                                                            std::string tool_id) {
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return std::unexpected(std::string("the tools installer is not ready"));
  if (tool_id != kEditor) co_return std::unexpected(fmt::format("{} is not a downloadable tool", tool_id));
  co_return std::unexpected(fmt::format("{} is not in the tools catalog", tool_id));
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> update_now(framework::App&,
                                                                               std::string tool_id) {
  if (tool_id != kEditor) co_return std::unexpected(fmt::format("{} has no update to restart into", tool_id));
  co_return std::unexpected(std::string("No update is ready."));
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> refresh(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return std::unexpected(std::string("the tools installer is not ready"));
  co_return tools->snapshot();
}

}  // namespace tools
}  // namespace tessary::hub

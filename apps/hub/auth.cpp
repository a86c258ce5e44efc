#include "hub/auth.hpp"

#include "hub/log.hpp"

namespace tessary::hub {

nlohmann::ordered_json HubAuth::state() const { return {{"status", "signed_out"}}; }

nlohmann::ordered_json HubAuth::cancel() { return state(); }

namespace auth {

std::expected<void, std::string> setup(framework::App& app, const HubConfig& config) {
  auto auth = std::make_shared<HubAuth>(config.auth_configured());
  log::hub("auth-restored", {{"configured", auth->configured()}, {"status", "signed_out"}});
  app.manage<HubAuth>(std::move(auth));
  return {};
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> sign_in(HubAuth&) {
  co_return std::unexpected(std::string("Sign-in is not configured in this build."));
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> sign_out(HubAuth& auth) {
  co_return auth.state();
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> access_token(HubAuth&) {
  co_return std::unexpected(std::string("Not signed in."));
}

}  // namespace auth
}  // namespace tessary::hub

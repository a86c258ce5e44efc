#pragma once

#include "framework/app.hpp"
#include "hub/config.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tessary::hub {

// Managed state of the account sign-in. Browser sign-in is not part of this build yet: the
// account is always signed out.
class HubAuth {
 public:
  explicit HubAuth(bool configured) : configured_(configured) {}
  bool configured() const { return configured_; }
  // The current account state, the payload of "auth://changed".
  nlohmann::ordered_json state() const;
  // The state after cancelling a pending browser sign-in.
  nlohmann::ordered_json cancel();

 private:
  bool configured_;
};

namespace auth {

// Registers HubAuth and logs "auth-restored".
std::expected<void, std::string> setup(framework::App& app, const HubConfig& config);

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> sign_in(HubAuth& auth);
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> sign_out(HubAuth& auth);
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> access_token(HubAuth& auth);

}  // namespace auth
}  // namespace tessary::hub

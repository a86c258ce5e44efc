#pragma once

// The application side of account sign-in: the managed HubAuth through which the sign-in
// commands reach the client, the observer that tells the rest of the hub about account changes,
// and the set-up that builds the client and restores the stored session.

#include "auth/client.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tessary::hub {

// Managed state of the account sign-in.
class HubAuth {
 public:
  explicit HubAuth(::tessary::auth::AuthClient client) : client_(std::move(client)) {}
  ::tessary::auth::AuthClient& client() { return client_; }

  // The current account state, the payload of "auth://changed".
  nlohmann::ordered_json state() const { return ::tessary::auth::serialize_auth_state(client_.state()); }
  // The state after cancelling a pending browser sign-in.
  nlohmann::ordered_json cancel() { return ::tessary::auth::serialize_auth_state(client_.cancel()); }

 private:
  ::tessary::auth::AuthClient client_;
};

namespace auth {

// Tells the hub of account changes: the log, the page ("auth://changed",
// "auth://handoff-opened") and the editor. Holds the application and nothing else; never calls
// back into the client.
class EventObserver final : public ::tessary::auth::AuthObserver {
 public:
  explicit EventObserver(framework::App& app) : app_(app) {}
  void state_changed(const ::tessary::auth::AuthState& state) override;
  void handoff_opened(const std::string& url) override;

 private:
  framework::App& app_;
};

// What set-up builds the client from; the defaults are the keychain entry (service
// "com.korvane.hub", account "session"), the desktop's browser (or the managed Opener, when
// one is stored; or, for a local run without a display, the opener that follows the address
// itself, see external::following_opener), the shared HTTP client on the
// application's runtime and the hub's log.
struct SetupParts {
  std::shared_ptr<::tessary::auth::TokenStore> store;
  std::shared_ptr<::tessary::auth::BrowserOpener> browser;
  ::tessary::auth::TransportFactory transport;
  std::shared_ptr<base::log::Sink> log;
};

// The keychain entry of the stored session: service "com.korvane.hub", account "session".
std::shared_ptr<::tessary::auth::TokenStore> keychain_store();

// The sign-in configuration of this build for the hub's configuration.
::tessary::auth::AuthConfig auth_config(const HubConfig& config);

// Builds the client, restores the stored session, logs "auth-restored" {"configured",
// "status"} and registers HubAuth (a second registration keeps the first). Fails with the
// client's error text.
base::Result<void> setup(framework::App& app, const HubConfig& config, SetupParts parts = {});

// The command bodies. Sign-in and sign-out always answer the account state.
asio::awaitable<base::Result<nlohmann::ordered_json>> sign_in(HubAuth& auth);
asio::awaitable<base::Result<nlohmann::ordered_json>> sign_out(HubAuth& auth);
// {"token","expiresAt"} or the error's text.
asio::awaitable<base::Result<nlohmann::ordered_json>> access_token(HubAuth& auth);

}  // namespace auth
}  // namespace tessary::hub

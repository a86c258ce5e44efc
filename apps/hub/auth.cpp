/*
 * Ties the account client to the rest of the hub. Set-up fills the parts its caller left empty,
 * builds the client around them, restores the stored session and registers the client as managed
 * state. The command bodies then reach it through that state and turn its answers into JSON, while
 * account changes come back through the observer, which passes them on to the log, the page,
 * telemetry and the editor.
 */
#include "hub/auth.hpp"

#include "auth/http_transport.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/external.hpp"
#include "hub/log.hpp"
#include "hub/lumetto.hpp"
#include "hub/telemetry.hpp"
#include "hub/version.hpp"

namespace tessary::hub::auth {

namespace sa = ::tessary::auth;

void EventObserver::state_changed(const sa::AuthState& state) {
  log::hub("auth-changed", {{"status", std::string(sa::status_text(state))}});
  const auto payload = sa::serialize_auth_state(state);
  app_.emit(config::events::kAuthChanged, payload);
  // Any state other than signed in, a pending or failed sign-in included, clears the telemetry
  // user.
  const auto* signed_in = std::get_if<sa::SignedIn>(&state);
  telemetry::set_user(signed_in ? std::optional<std::string_view>(signed_in->user.id) : std::nullopt);
  lumetto::account_changed(app_, payload);
}

void EventObserver::handoff_opened(const std::string& url) {
  log::hub("handoff-opened", {{"url", url}});
  app_.emit(config::events::kHandoffOpened, nlohmann::ordered_json{{"url", url}});
}

std::shared_ptr<sa::TokenStore> keychain_store() {
  return std::make_shared<sa::KeyringStore>(std::string(kAppId), "session");
}

sa::AuthConfig auth_config(const HubConfig& config) {
  sa::AuthConfig out;
  out.account_url = config.account_url;
  out.backend_site_url = config.convex_site_url;
  out.app_version = std::string(kVersion);
  return out;
}

base::Result<void> setup(framework::App& app, const HubConfig& config, SetupParts parts) {
  if (!parts.store) parts.store = keychain_store();
  // Each later choice is tried only while the pointer is still empty: a browser given by the
  // caller wins, then the following opener, then the managed one, then the system's.
  if (!parts.browser) parts.browser = external::following_opener(config, app.runtime());
  if (!parts.browser) {
    parts.browser = app.try_state<external::Opener>();
    if (!parts.browser) parts.browser = external::system_opener();
  }
  if (!parts.transport) {
    parts.transport = [&app](const std::string& user_agent) {
      base::http::Options options;
      options.user_agent = user_agent;
      options.allow_loopback_http = true;  // a backend on this machine (tests, local runs)
      return sa::make_http_transport(app.runtime(), std::move(options));
    };
  }
  // The pointer made here has an empty owner, so it refers to the writer without ever deleting it.
  if (!parts.log) {
    // The process's writer lives until the process ends.
    parts.log = std::shared_ptr<base::log::Sink>(std::shared_ptr<void>(), &log::process_writer());
  }
  auto client = sa::AuthClient::create(auth_config(config), std::move(parts.store), std::move(parts.browser),
                                       std::make_shared<EventObserver>(app), std::move(parts.log), parts.transport);
  // Returns before anything is registered, so a failed set-up adds no HubAuth to the application.
  if (!client) return std::unexpected(client.error().text());
  const auto restored = client->restore();
  const auto* signed_in = std::get_if<sa::SignedIn>(&restored);
  telemetry::set_user(signed_in ? std::optional<std::string_view>(signed_in->user.id) : std::nullopt);
  log::hub("auth-restored",
           {{"configured", config.auth_configured()}, {"status", std::string(sa::status_text(restored))}});
  // A client registered before stays; this one is dropped.
  if (!app.try_state<HubAuth>()) app.manage(std::make_shared<HubAuth>(std::move(*client)));
  return {};
}

// Answers the state the client reports at that moment, which is signing_in while the browser step
// is open; the outcome follows through the observer. A failed sign-in is a state as well, so the
// result itself never holds an error.
asio::awaitable<base::Result<nlohmann::ordered_json>> sign_in(HubAuth& auth) {
  auto signing_in = auth.client().sign_in();
  const auto state = co_await std::move(signing_in);
  co_return sa::serialize_auth_state(state);
}

asio::awaitable<base::Result<nlohmann::ordered_json>> sign_out(HubAuth& auth) {
  auto signing_out = auth.client().sign_out();
  const auto state = co_await std::move(signing_out);
  co_return sa::serialize_auth_state(state);
}

asio::awaitable<base::Result<nlohmann::ordered_json>> access_token(HubAuth& auth) {
  auto fetching = auth.client().access_token();
  auto token = co_await std::move(fetching);
  if (!token) co_return std::unexpected(token.error().text());
  co_return nlohmann::ordered_json{{"token", token->token}, {"expiresAt", token->expires_at}};
}

}  // namespace tessary::hub::auth

#pragma once

// The sign-in client: the one holder of the user's account state in the hub. It owns the
// configuration, the HTTP transport, the token store, the browser opener, the observer, the
// clock, the access-token cache and, behind one lock, the session, the browser flow in progress,
// its phase and the state last told to the observer.
//
// Lock rules: the state lock is held only for short checks and updates, never across a wait for
// the network or the keychain, with two exceptions the design wants: the observer is called
// under it (so it hears each change once, in order, and must never call back into the client),
// and the e-mail and name update after sign-in saves the session under it. The access-token
// cache has its own locks and is never taken while the state lock is held.

#include "auth/cancel.hpp"
#include "auth/error.hpp"
#include "auth/exchange.hpp"
#include "auth/state.hpp"
#include "auth/store.hpp"
#include "auth/token.hpp"
#include "auth/transport.hpp"
#include "base/log.hpp"
#include "base/opener.hpp"
#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::auth {

struct AuthConfig {
  std::string app_id = "tessary";
  std::string app_name = "Tessary";
  std::string client = "desktop";
  std::optional<std::string> account_url;
  std::optional<std::string> backend_site_url;
  std::optional<std::string> app_version;
  std::string backend_app = "tessary";
  std::chrono::milliseconds flow_timeout{300'000};
};

// "{app_name}/{app_version}", or the name alone without a version.
std::string user_agent(const AuthConfig& config);

// Told of every change of the account state; see the lock rules above.
class AuthObserver {
 public:
  virtual ~AuthObserver() = default;
  virtual void state_changed(const AuthState& state) = 0;
  virtual void handoff_opened(const std::string& url) = 0;
};

using BrowserOpener = base::Opener;

// Builds the HTTP transport for the user agent; the error is the HTTP library's description.
using TransportFactory =
    std::function<base::Result<std::shared_ptr<Transport>>(const std::string& user_agent)>;

// Milliseconds since 1970 (0 before that).
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

struct Idle {};
struct SigningInPhase {};
struct FailedPhase {
  std::string text;
};
using FlowPhase = std::variant<Idle, SigningInPhase, FailedPhase>;

// What ends a flow: a session, or the error that stopped it.
using FlowOutcome = std::variant<StoredSession, AuthError>;

// What the editor's account hand-off reads: the current state and fresh access tokens. Changes
// reach it through the hub's observer.
class AccountSource {
 public:
  virtual ~AccountSource() = default;
  virtual AuthState state() const = 0;
  virtual asio::awaitable<Result<AccessToken>> access_token() = 0;
};

class AuthClient {
 public:
  // Installs the system clock unless `clock` is given (tests). The client's own log lines
  // ("auth-restore-failed", "auth-store-save-failed", ...) go to `log`, also while the state
  // lock is held. Error: Http when the transport cannot be built.
  static Result<AuthClient> create(AuthConfig config, std::shared_ptr<TokenStore> store,
                                   std::shared_ptr<BrowserOpener> browser, std::shared_ptr<AuthObserver> observer,
                                   std::shared_ptr<base::log::Sink> log, const TransportFactory& make_transport,
                                   Clock clock = {});

  const AuthConfig& config() const;
  const std::string& user_agent() const;
  std::int64_t now_ms() const;

  // ---- state ----
  AuthState state() const;
  AuthState cancel();
  // Loads the stored session (outside the lock) and publishes; a load error is logged as
  // "auth-restore-failed" and the session kept.
  AuthState restore();
  std::uint64_t begin_flow(CancelToken cancel);
  // False, changing nothing, when `flow_id` is not the pending flow.
  bool finish_flow(std::uint64_t flow_id, FlowOutcome outcome);
  AuthState fail(AuthError error);

  // ---- browser sign-in ----
  // Starts a flow and answers at once with the state (normally "signing_in"); the flow's task
  // runs on a strand of the caller's executor. Failures show inside the state.
  asio::awaitable<AuthState> sign_in();
  Result<ExchangeRoute> exchange_route() const;

  // ---- access tokens and sign-out ----
  asio::awaitable<Result<AccessToken>> access_token();
  // The backend refused `session_token`: the cache is emptied and, when that token is still
  // the session's, the session ends.
  void refused(const std::string& session_token);
  // Always ends signed out locally; answers the published state.
  asio::awaitable<AuthState> sign_out();

  std::shared_ptr<AccountSource> account_source() const;

 private:
  struct Inner;
  struct FlowInputs;
  explicit AuthClient(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  AuthState publish(std::unique_lock<std::mutex>& lock) const;
  static asio::awaitable<void> run_flow(AuthClient client, std::shared_ptr<FlowInputs> inputs);
  asio::awaitable<Result<TokenAnswer>> await_code_and_exchange(FlowInputs& inputs);

  std::shared_ptr<Inner> inner_;
};

}  // namespace tessary::auth

/*
 * Runs the browser sign-in, holds the resulting session and trades it for access tokens. sign_in()
 * opens the browser and starts a detached run_flow(), which waits for the code on the loopback
 * listener, exchanges it, saves the session and then takes email and name from an access token.
 * The client state sits behind one mutex, which is not held across a co_await, and publish()
 * reports its changes to the observer. A flow carries an id; once it is cancelled or replaced,
 * that id is no longer pending and the flow can no longer set the session.
 */
#include "auth/client.hpp"

#include "auth/gate.hpp"
#include "auth/handoff.hpp"
#include "auth/loopback.hpp"
#include "auth/pkce.hpp"
#include "base/gcc_warnings.hpp"
#include "base/saturate.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <vector>

namespace tessary::auth {

namespace {

// Guarded by Inner::mutex. The phase and the session are independent, so a user who is signed in
// can start another sign-in without losing the session; published is the state last given to the
// observer.
struct ClientState {
  std::optional<StoredSession> session;
  std::optional<AuthState> published;
  struct PendingFlow {
    CancelToken cancel;
    std::uint64_t flow_id;
  };
  std::optional<PendingFlow> pending;
  FlowPhase phase = Idle{};
  std::uint64_t flows = 0;
};

// The phase wins over the session: after a failed second sign-in the result is Failed although a
// session is still held, until the phase returns to Idle.
AuthState current_state(const ClientState& s) {
  if (std::holds_alternative<SigningInPhase>(s.phase)) return SigningIn{};
  if (const auto* failed = std::get_if<FailedPhase>(&s.phase)) return Failed{failed->text};
  if (s.session) {
    return SignedIn{AuthUser{s.session->user_id, s.session->email, s.session->name}, s.session->expires_at};
  }
  return SignedOut{};
}

// Callers hold the client mutex, so the cancel hooks of the flow run under it and must not call
// back into the client.
void drop_pending(ClientState& s) {
  if (s.pending) s.pending->cancel.cancel();
  s.pending.reset();
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// sodium_memzero is used because a plain fill just before clear() could be optimised away. It must
// come first, as clear() sets the size to 0.
void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

struct AuthClient::Inner {
  AuthConfig config;
  std::string user_agent;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<TokenStore> store;
  std::shared_ptr<BrowserOpener> browser;
  std::shared_ptr<AuthObserver> observer;
  std::shared_ptr<base::log::Sink> log;
  Clock now_ms;
  AccessTokenCache tokens;
  mutable std::mutex mutex;
  ClientState state;
};

// Owns the listener for the length of one flow: destroying this object closes the port if it is
// still open.
struct AuthClient::FlowInputs {
  asio::ip::tcp::acceptor listener;
  std::string state;
  pkce::Pair pkce;
  CancelToken cancel;
  std::uint64_t flow_id;
};

std::string user_agent(const AuthConfig& config) {
  if (!config.app_version) return config.app_name;
  return fmt::format("{}/{}", config.app_name, *config.app_version);
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<AuthClient> AuthClient::create(AuthConfig config, std::shared_ptr<TokenStore> store,
                                      std::shared_ptr<BrowserOpener> browser, std::shared_ptr<AuthObserver> observer,
                                      std::shared_ptr<base::log::Sink> log, const TransportFactory& make_transport,
                                      Clock clock) {
  auto inner = std::make_shared<Inner>();
  // Built before config is moved from below, and needed first by the transport factory.
  inner->user_agent = auth::user_agent(config);
  auto transport = make_transport(inner->user_agent);
  if (!transport) return std::unexpected(AuthError::Http{transport.error()});
  inner->config = std::move(config);
  inner->transport = std::move(*transport);
  inner->store = std::move(store);
  inner->browser = std::move(browser);
  inner->observer = std::move(observer);
  // With a null sink replaced here, the other methods can log without checking; an empty clock is
  // replaced for the same reason.
  inner->log = log ? std::move(log) : std::make_shared<base::log::NullSink>();
  inner->now_ms = clock ? std::move(clock) : Clock(system_now_ms);
  return AuthClient(std::move(inner));
}

const AuthConfig& AuthClient::config() const { return inner_->config; }
const std::string& AuthClient::user_agent() const { return inner_->user_agent; }
std::int64_t AuthClient::now_ms() const { return inner_->now_ms(); }

// ---- state ------------------------------------------------------------------------------------

AuthState AuthClient::publish(std::unique_lock<std::mutex>& lock) const {
  auto& s = inner_->state;
  AuthState current = current_state(s);
  // The observer hears of a state only when it differs from the last one reported. It is called
  // with the mutex held, which keeps reports in the order of the changes, so it must not call a
  // client method that locks, such as state().
  if (!s.published || *s.published != current) {
    s.published = current;
    inner_->observer->state_changed(current);
  }
  // The caller's lock is released here; nothing after publish() may touch the state without
  // locking again.
  lock.unlock();
  return current;
}

AuthState AuthClient::state() const {
  std::lock_guard lock(inner_->mutex);
  return current_state(inner_->state);
}

// Keeps the session, so a signed-in user who abandons another sign-in goes back to SignedIn. The
// dropped flow later gets false from finish_flow().
AuthState AuthClient::cancel() {
  std::unique_lock lock(inner_->mutex);
  drop_pending(inner_->state);
  inner_->state.phase = Idle{};
  return publish(lock);
}

// The store is read before locking, so slow storage does not block state(). A failed load leaves
// the session as it was, while a successful load that holds no session clears it.
AuthState AuthClient::restore() {
  auto loaded = inner_->store->load();
  std::unique_lock lock(inner_->mutex);
  if (loaded) {
    inner_->state.session = std::move(*loaded);
  } else {
    inner_->log->native("auth-restore-failed", {{"error", loaded.error().text()}});
  }
  return publish(lock);
}

std::uint64_t AuthClient::begin_flow(CancelToken cancel) {
  std::unique_lock lock(inner_->mutex);
  auto& s = inner_->state;
  // At most one flow is pending, so an earlier one is cancelled before the new one takes its
  // place.
  drop_pending(s);
  const std::uint64_t id = ++s.flows;
  s.pending = ClientState::PendingFlow{std::move(cancel), id};
  s.phase = SigningInPhase{};
  publish(lock);
  return id;
}

bool AuthClient::finish_flow(std::uint64_t flow_id, FlowOutcome outcome) {
  std::unique_lock lock(inner_->mutex);
  auto& s = inner_->state;
  // Rejects a late result. If flow 1 is replaced by flow 2, finish_flow(1, ...) returns false and
  // leaves flow 2 pending.
  if (!s.pending || s.pending->flow_id != flow_id) return false;
  s.pending.reset();
  if (auto* session = std::get_if<StoredSession>(&outcome)) {
    s.session = std::move(*session);
    s.phase = Idle{};
  } else {
    const auto& error = std::get<AuthError>(outcome);
    // Cancelling is not shown as a failure; the state falls back to SignedIn or SignedOut,
    // depending on the session.
    if (error.is<AuthError::Cancelled>()) s.phase = Idle{};
    else s.phase = FailedPhase{error.text()};
  }
  publish(lock);
  return true;
}

// For errors that belong to no running flow. Any pending flow is dropped first, so that its later
// result cannot overwrite the failure.
AuthState AuthClient::fail(AuthError error) {
  std::unique_lock lock(inner_->mutex);
  drop_pending(inner_->state);
  inner_->state.phase = FailedPhase{error.text()};
  return publish(lock);
}

// ---- browser sign-in --------------------------------------------------------------------------

Result<ExchangeRoute> AuthClient::exchange_route() const {
  const auto& c = inner_->config;
  if (!c.backend_site_url) return std::unexpected(AuthError::BackendNotConfigured{});
  return ExchangeRoute{*c.backend_site_url, c.backend_app};
}

asio::awaitable<AuthState> AuthClient::sign_in() {
  const auto& c = inner_->config;
  // Checked before anything is created; an empty string counts as not configured.
  if (!present(c.account_url) || !present(c.backend_site_url)) co_return fail(AuthError::NotConfigured{});
  auto pair = pkce::make_pair();
  if (!pair) co_return fail(pair.error());
  auto flow_state = handoff::generate_state();
  if (!flow_state) co_return fail(flow_state.error());

  // The flow's task runs on its own strand: its races touch the listener and timers from one
  // handler at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto bound = loopback::bind(strand);
  if (!bound) co_return fail(bound.error());
  auto url = handoff::build_handoff_url({*c.account_url, *flow_state, pair->challenge, c.app_id, bound->port});
  if (!url) co_return fail(url.error());

  // The copies given to begin_flow() and FlowInputs share one token, so cancelling the pending
  // flow also reaches the running task.
  CancelToken cancel;
  const std::uint64_t id = begin_flow(cancel);
  auto inputs = std::make_shared<FlowInputs>(
      FlowInputs{std::move(bound->listener), std::move(*flow_state), std::move(*pair), cancel, id});

  if (auto opened = inner_->browser->open(*url); !opened) {
    // Uses finish_flow() with the id, not fail(), so that a flow started in the meantime is left
    // alone.
    finish_flow(id, AuthError::Browser{opened.error()});
    inputs.reset();  // closes the listener
    co_return state();
  }
  inner_->observer->handoff_opened(*url);
  // The task gets its own copy of the client, because it is detached and may outlive the object
  // sign_in() was called on.
  asio::co_spawn(strand, run_flow(*this, std::move(inputs)), asio::detached);
  co_return state();
}

TESSARY_ASIO_FRAME_BEGIN
asio::awaitable<void> AuthClient::run_flow(AuthClient client, std::shared_ptr<FlowInputs> inputs) {
  // Copied out because inputs is released before the flow is finished.
  const std::uint64_t id = inputs->flow_id;
  auto waiting = client.await_code_and_exchange(*inputs);
  auto answer = co_await std::move(waiting);
  wipe(inputs->pkce.verifier);
  inputs.reset();  // the listener goes now
  if (!answer) {
    client.finish_flow(id, answer.error());
    co_return;
  }
  auto& inner = *client.inner_;
  StoredSession session{1, answer->token, answer->user_id, answer->expires_at, std::nullopt, std::nullopt,
                        inner.now_ms()};
  wipe(answer->token);
  {
    // A flow already cancelled or replaced by now ends here, before its session reaches the store.
    std::lock_guard lock(inner.mutex);
    if (!inner.state.pending || inner.state.pending->flow_id != id) co_return;
  }
  // A failed save is logged and the sign-in goes on with the session in memory.
  if (auto saved = inner.store->save(session); !saved) {
    inner.log->native("auth-store-save-failed", {{"error", saved.error().text()}});
  }
  // Cached access tokens belong to the previous session, so they go before the new session becomes
  // visible.
  inner.tokens.clear();
  // Kept for the comparison after the next wait, as session itself is moved away in the following
  // step.
  const std::string session_token = session.token;
  if (!client.finish_flow(id, std::move(session))) co_return;

  // The user is signed in from here on; this step adds email and name, and a failure in it leaves
  // the session without them.
  auto fetching = client.access_token();
  auto access = co_await std::move(fetching);
  if (!access) co_return;
  const auto claims = token::read_token_claims(access->token);
  if (!claims.email && !claims.name) co_return;

  std::unique_lock lock(inner.mutex);
  auto& current = inner.state.session;
  // The session may have ended or been replaced during the fetch; claims of the old one must not
  // be written into another.
  if (!current || current->token != session_token) co_return;
  if (claims.email) current->email = claims.email;
  if (claims.name) current->name = claims.name;
  const StoredSession copy = *current;
  // Saved while the lock is still held, so the session cannot be changed or dropped in memory
  // between the check above and this write.
  if (auto saved = inner.store->save(copy); !saved) {
    inner.log->native("auth-store-save-failed", {{"error", saved.error().text()}});
  }
  client.publish(lock);
}
TESSARY_ASIO_FRAME_END

asio::awaitable<Result<TokenAnswer>> AuthClient::await_code_and_exchange(FlowInputs& in) {
  const auto& c = inner_->config;
  const auto started = std::chrono::steady_clock::now();
  // Counted in milliseconds, so that no time limit, however long, overflows the clock's units.
  const auto timed_out = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started) >=
           c.flow_timeout;
  };

  auto serving = loopback::serve(in.listener, in.state, c.app_name, in.cancel, c.flow_timeout);
  auto code = co_await std::move(serving);
  // Sources in their order: cancellation, the flow timer, the listener.
  if (in.cancel.cancelled()) co_return std::unexpected(AuthError::Cancelled{});
  if (timed_out()) co_return std::unexpected(AuthError::TimedOut{});
  // Looked at last, because stopping the listener can itself produce an error: a cancelled flow
  // must end as Cancelled, which gives Idle, and not as a failure with a text.
  if (!code) co_return std::unexpected(code.error());
  asio::error_code ignored;
  // The code has arrived, so the port is freed before the exchange, which waits on the network.
  in.listener.close(ignored);

  auto route = exchange_route();
  if (!route) co_return std::unexpected(route.error());
  const ExchangeRequest request{std::move(*code), in.pkce.verifier, c.client};
  auto exchanging = exchange::exchange_code(*inner_->transport, *route, request, in.cancel);
  auto result = co_await std::move(exchanging);
  // A cancel during the exchange discards even a successful answer.
  if (in.cancel.cancelled()) co_return std::unexpected(AuthError::Cancelled{});
  if (auto* failure = std::get_if<ExchangeFailure>(&result)) co_return std::unexpected(failure->error());
  co_return std::get<TokenAnswer>(std::move(result));
}

// ---- access tokens and sign-out ---------------------------------------------------------------

asio::awaitable<Result<AccessToken>> AuthClient::access_token() {
  // Copied so that the mutex can be released before the network wait; the copy also tells
  // refused() which session the answer was for.
  std::string session_token;
  {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->state.session) co_return std::unexpected(AuthError::NotSignedIn{});
    session_token = inner_->state.session->token;
  }
  const auto& site = inner_->config.backend_site_url;
  if (!present(site)) co_return std::unexpected(AuthError::BackendNotConfigured{});
  GateClient gate(*inner_->transport, *site);
  const std::int64_t now = inner_->now_ms();
  auto& cache = inner_->tokens;
  if (auto cached = cache.fresh(now)) co_return *cached;

  auto locking = cache.fetch_lock().lock();
  auto guard = co_await std::move(locking);
  // Another caller may have filled the cache while this one waited for the fetch lock, which saves
  // a second request.
  if (auto cached = cache.fresh(now)) co_return *cached;
  // Read before the request and handed back with the token, so the cache can compare it with its
  // generation at that time, for example after a sign-out during the fetch.
  const std::uint64_t generation = cache.generation();

  auto fetching = gate.access_token(session_token);
  auto answer = co_await std::move(fetching);
  if (!answer) co_return std::unexpected(AuthError::Unreachable{});
  // Of the failed answers, 401 alone ends the session; other statuses and a lost connection leave
  // it for a later try. The fetch lock is released before refused() notifies the observer.
  if (answer->status == 401) {
    guard.release();
    refused(session_token);
    co_return std::unexpected(AuthError::SessionEnded{});
  }
  if (answer->status != 200) co_return std::unexpected(AuthError::HttpStatus{answer->status});
  if (!answer->body) co_return std::unexpected(AuthError::Unreachable{});
  const auto record = exchange::json_record(*answer->body);
  // A 200 answer without a usable token is reported as HttpStatus 200, here and below.
  if (!record) co_return std::unexpected(AuthError::HttpStatus{200});
  const auto token = record->find("token");
  if (token == record->end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    co_return std::unexpected(AuthError::HttpStatus{200});
  }
  AccessToken access{token->get<std::string>(), now};
  const auto claims = token::read_token_claims(access.token);
  // A token without an exp claim is returned but not cached, so the next call fetches again.
  if (claims.exp) {
    // exp is in seconds and the clock in milliseconds: 1700000000 becomes 1700000000000.
    // Saturating keeps a huge claim from overflowing.
    access.expires_at = base::mul_sat(*claims.exp, 1000);
    cache.put_if_current(access, generation);
  }
  co_return access;
}

void AuthClient::refused(const std::string& session_token) {
  inner_->tokens.clear();
  std::unique_lock lock(inner_->mutex);
  auto& s = inner_->state;
  // Compared by token, so a late 401 for an old session does not end a newer one.
  if (s.session && s.session->token == session_token) {
    s.session.reset();
    // Otherwise the old failure would hide that the user is now signed out; a sign-in in progress
    // keeps its phase.
    if (std::holds_alternative<FailedPhase>(s.phase)) s.phase = Idle{};
    inner_->log->native("auth-session-refused", nlohmann::json::object());
  }
  publish(lock);
}

asio::awaitable<AuthState> AuthClient::sign_out() {
  std::optional<StoredSession> taken;
  {
    std::lock_guard lock(inner_->mutex);
    auto& s = inner_->state;
    drop_pending(s);
    s.phase = Idle{};
    // Taken before any network wait, so access_token() answers NotSignedIn while the sign-out is
    // still running.
    taken = std::move(s.session);
    s.session.reset();
  }
  auto stored = inner_->store->load();
  std::vector<std::string> tokens;
  if (taken) tokens.push_back(taken->token);
  // The store can hold a session that memory does not, for example when restore() has not run.
  // Both are signed out, but equal tokens are sent once.
  if (stored && *stored && (tokens.empty() || (*stored)->token != tokens.front())) {
    tokens.push_back((*stored)->token);
  }
  const auto& site = inner_->config.backend_site_url;
  if (present(site) && !tokens.empty()) {
    GateClient gate(*inner_->transport, *site);
    for (const auto& token : tokens) {
      auto sending = gate.sign_out(token);
      const bool ok = co_await std::move(sending);
      // A refusal by the gate is just logged; the local sign-out goes on regardless.
      inner_->log->native("auth-gate-sign-out", {{"ok", ok}});
    }
  }
  for (auto& token : tokens) wipe(token);
  if (auto cleared = inner_->store->clear(); !cleared) {
    inner_->log->native("auth-store-clear-failed", {{"error", cleared.error().text()}});
  }
  inner_->tokens.clear();
  std::unique_lock lock(inner_->mutex);
  // Reset again, because a session may have been set while the gate was being called.
  inner_->state.session.reset();
  co_return publish(lock);
}

// ---- the editor's view ------------------------------------------------------------------------

namespace {

// Offers a client through the narrower AccountSource interface. It holds a copy of the client, so
// it stays usable after the object it was made from is gone.
class ClientAccountSource final : public AccountSource {
 public:
  explicit ClientAccountSource(AuthClient client) : client_(std::move(client)) {}
  AuthState state() const override { return client_.state(); }
  asio::awaitable<Result<AccessToken>> access_token() override {
    auto fetching = client_.access_token();
    co_return co_await std::move(fetching);
  }

 private:
  AuthClient client_;
};

}  // namespace

std::shared_ptr<AccountSource> AuthClient::account_source() const {
  return std::make_shared<ClientAccountSource>(*this);
}

}  // namespace tessary::auth

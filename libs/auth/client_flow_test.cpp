// The sign-in client against the loopback fakes of the account site and backend, over the real
// HTTP client: the browser flow with its loopback callback, the code exchange, access tokens
// and sign-out. The browser is a thread that follows the hand-off address as a browser would.

#include "auth/client.hpp"

#include "auth/http_transport.hpp"
#include "auth/pkce.hpp"
#include "auth/test_support.hpp"
#include "base/runtime.hpp"
#include "fakes/fakes_process.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingObserver;

// The states are compared as serialized text, so key order and spacing count as much as the
// values.
constexpr const char* kSignedOut = R"({"status":"signed_out"})";
constexpr const char* kSigningIn = R"({"status":"signing_in"})";

// Opens the hand-off address in "a browser": a thread that follows it, redirects included,
// and keeps the page it ends on. With `follow` false it only writes the address down.
class FollowingBrowser final : public BrowserOpener {
 public:
  FollowingBrowser(base::http::Options options, bool follow) : options_(std::move(options)), follow_(follow) {}
  ~FollowingBrowser() override {
    // The threads use the mutex and the vectors of this object, so they are joined before any
    // member goes away. A std::thread destroyed while still joinable would also end the program.
    for (auto& t : threads_) t.join();
  }

  base::Result<void> open(const std::string& address) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
    if (!follow_) return {};
    // The fetch ends on the page that the sign-in's own callback listener serves, so it gets its
    // own thread: open() has to return before the flow can go on to take that callback.
    threads_.emplace_back([this, address] {
      auto client = base::http::Client::create(options_);
      auto page = client->fetch(base::http::Request::get(address));
      // Taken only once the fetch is over, so opened() and page() are not held up by a slow page.
      std::lock_guard lock(mutex_);
      // A failed fetch is kept as text too, so page() returns at once with the reason instead of
      // waiting out its 30 seconds.
      pages_.push_back(page ? page->body : "failed: " + page.error().message);
      changed_.notify_all();
    });
    return {};
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The page the browser ended on, waiting for it.
  std::string page(std::size_t index = 0) {
    std::unique_lock lock(mutex_);
    // Pages are stored in the order the fetches finish, which need not be the order of opening.
    // After 30 seconds the caller gets "no page" and its own text check fails, rather than the
    // test hanging.
    changed_.wait_for(lock, 30s, [&] { return pages_.size() > index; });
    return pages_.size() > index ? pages_[index] : "no page";
  }

 private:
  base::http::Options options_;
  bool follow_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::vector<std::string> pages_;
  std::vector<std::thread> threads_;
};

// The real transport, telling the test when a request leaves and when its answer is back.
class WatchedTransport final : public Transport {
 public:
  explicit WatchedTransport(std::shared_ptr<Transport> real) : real_(std::move(real)) {}
  asio::awaitable<std::optional<HttpAnswer>> send(HttpRequest request, CancelToken cancel) override {
    // Copied first because the request is moved into the real transport, and the address is needed
    // again for the second note.
    const std::string url = request.url;
    // Noted just before the transfer is started, so a test that sees it knows the client has
    // reached this request, not that the bytes have left.
    note(url + " sent");
    auto sending = real_->send(std::move(request), std::move(cancel));
    auto answer = co_await std::move(sending);
    // No answer covers a cancelled transfer as well as a failed one; an HTTP error status still
    // counts as "answered".
    note(url + (answer ? " answered" : " unanswered"));
    co_return answer;
  }
  bool wait_for(const std::string& what) {
    // Searches everything noted so far, so an event that came before the call is found as well.
    // The text must match whole: the full address, a space and "sent", "answered" or "unanswered".
    return seen_.wait_for([&](const std::vector<std::string>& seen) {
      return std::find(seen.begin(), seen.end(), what) != seen.end();
    });
  }

 private:
  void note(std::string what) { seen_.add(std::move(what)); }
  std::shared_ptr<Transport> real_;
  ::tessary::test_support::Recorder<std::string> seen_;
};

// A loopback port with nobody listening.
std::uint16_t closed_port() {
  // The zeroed address asks for port 0, which makes the system pick a free port at bind;
  // getsockname then reads the choice back. The socket never listens and is closed, so connecting
  // to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order, while callers put it into an address as a plain
  // number.
  return ntohs(address.sin_port);
}

// Builds a client wired to the fakes and keeps the other ends of it (store, observer, browser,
// transport and clock) as members, so a test can drive the client and then look at each side.
class Flow : public ::testing::Test {
 protected:
  // The fakes are started once per suite, not per test. release() hands the ownership to the raw
  // static pointer, so TearDownTestSuite has to delete it; the derived suite gets a start and an
  // end of its own.
  static void SetUpTestSuite() { fakes = tessary::test_support::Fakes::start({"account"}).release(); }
  static void TearDownTestSuite() {
    delete fakes;
    fakes = nullptr;
  }
  // The fakes are shared by the whole suite, so the records, request counts and settings of the
  // previous test have to go before the next one counts anything.
  void SetUp() override { fakes->reset(); }

  base::http::Options options() const {
    auto o = fakes->client_options();
    // Above the 10 seconds for which the slow-exchange test has the backend hold its answer back.
    o.low_speed_time = 60s;
    return o;
  }

  AuthClient make(bool follow = true, AuthConfig config = {}) {
    // Only addresses the test left unset are filled in, so a test can point one of them at a
    // closed port and keep the other on the fakes.
    config.account_url = config.account_url.value_or(fakes->url("/account"));
    config.backend_site_url = config.backend_site_url.value_or(fakes->base());
    config.app_version = "0.1.7";
    // Each call replaces the `browser` and `transport` members, so after a second make() they
    // belong to the newer client. The store and the observer stay the same, which lets a second
    // client restore what the first one saved.
    browser = std::make_shared<FollowingBrowser>(options(), follow);
    // The observer is passed twice, as observer and as log sink, so states, hand-offs and log
    // lines land in one list in the order they came. The two lambdas hold `this`, so a client must
    // not outlive the fixture.
    auto made = AuthClient::create(
        config, store, browser, observer, observer,
        [this](const std::string& agent) -> base::Result<std::shared_ptr<Transport>> {
          auto o = options();
          o.user_agent = agent;
          auto real = make_http_transport(runtime, o);
          if (!real) return std::unexpected(real.error());
          // Kept in the fixture as well as given to the client, so that a test can wait for a
          // request to leave.
          transport = std::make_shared<WatchedTransport>(*real);
          return transport;
        },
        [this] { return now.load(); });
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // The task runs on the runtime's threads while the test thread blocks on the future, so this
    // must not be called from a task on that runtime.
    auto done = asio::co_spawn(runtime.io(), std::move(task), asio::use_future);
    EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
    return done.get();
  }

  std::string state_json(const AuthClient& client) { return serialize_auth_state(client.state()).dump(); }

  // Every text the observer was told, for checks that secrets stay out of them.
  std::string everything_told() {
    std::string all;
    for (const auto& line : observer->lines()) all += line.name + " " + line.data.dump() + "\n";
    return all;
  }

  static inline tessary::test_support::Fakes* fakes = nullptr;
  base::Runtime runtime{3, 3};
  // Atomic because tests move the clock while the client reads it from the runtime's threads.
  std::atomic<std::int64_t> now{system_now_ms()};
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<FollowingBrowser> browser;
  std::shared_ptr<WatchedTransport> transport;
};

TEST_F(Flow, SignsInStoresTheSessionAndLearnsTheNameFromTheAccessToken) {
  auto client = make();
  // sign_in() answers while the flow is still running, so everything after this line has to wait
  // for the observer first.
  EXPECT_EQ(run(client.sign_in()), AuthState(SigningIn{}));
  // The state with the name is the last of the flow. Waiting for "signed_in" alone could stop one
  // state too early, before the details are there.
  ASSERT_TRUE(observer->wait([](const auto& lines) {
    return lines.back().kind == "state" && lines.back().name.find("Ann Example") != std::string::npos;
  })) << everything_told();
  const auto stored = store->load().value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(observer->states().back(),
            R"({"status":"signed_in","user":{"id":"user-1","email":"ann@example.com","name":"Ann Example"},"expiresAt":)" +
                std::to_string(stored->expires_at.value()) + "}");
  EXPECT_EQ(browser->page().find("<h1>You're signed in</h1><p>You can close this tab and return to Tessary.</p>") !=
                std::string::npos,
            true);

  // Published in order: waiting, signed in without details, then with them.
  const auto states = observer->states();
  // The exact count also shows that no state was told twice.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], kSigningIn);
  // The brace right after the id shows that neither e-mail nor name was known yet at this point.
  EXPECT_TRUE(states[1].starts_with(R"({"status":"signed_in","user":{"id":"user-1"},"expiresAt":)")) << states[1];

  // The hand-off address and what the backend was sent.
  const auto handoffs = observer->handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  const auto query = handoffs[0].substr(handoffs[0].find('?') + 1);
  // This is what the account site received, so the comparison below ties the address told to the
  // observer to the one the browser really opened.
  const auto sent = fakes->records("handoff")[0];
  EXPECT_EQ(query, "state=" + sent["state"].get<std::string>() + "&port=" + sent["port"].get<std::string>() +
                       "&protocol=2&challenge=" + sent["challenge"].get<std::string>() + "&app=tessary");
  EXPECT_TRUE(handoffs[0].starts_with(fakes->url("/account/desktop-auth?")));
  const auto exchanged = fakes->records("exchange");
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0]["app"], "tessary");
  EXPECT_EQ(exchanged[0]["client"], "desktop");
  // The four are app, client, code and verifier.
  EXPECT_EQ(exchanged[0].size(), 4u) << "no protocol or version in the body";
  // The browser's address carries only the challenge; the verifier first appears in the exchange
  // and has to hash to that challenge, which ties the code to the client that started the flow.
  EXPECT_EQ(pkce::challenge_for(exchanged[0]["verifier"].get<std::string>()), sent["challenge"]);

  // The stored record holds the details too; a new client restores it.
  EXPECT_EQ(stored->email, "ann@example.com");
  EXPECT_EQ(stored->name, "Ann Example");
  // The test never moves the clock, so the time of the exchange equals the current value.
  EXPECT_EQ(stored->obtained_at, now.load());
  auto restarted = make();
  EXPECT_EQ(restarted.restore(), client.state());

  // No secret of the flow reached a log line, an event or a state.
  const auto access = run(client.access_token());
  ASSERT_TRUE(access.has_value());
  const std::string told = everything_told();
  for (const std::string& secret : {stored->token, access->token, exchanged[0]["code"].get<std::string>(),
                                    exchanged[0]["verifier"].get<std::string>()}) {
    EXPECT_EQ(told.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Flow, CallbacksThatEndTheFlowWithAnError) {
  // Each row holds what the account fake is told to do, the text the browser page must show and
  // the error the app must show. The page text is left out for the failed exchange, because the
  // browser has its page before the exchange is made.
  struct Case {
    nlohmann::json control;
    std::string page_text;
    std::string error;
  } cases[] = {
      {{{"callback_state", "0000"}},
       "This sign-in was not started by this app (state mismatch).",
       "Sign-in was cancelled or tampered with (state mismatch)."},
      {{{"handoff", "error"}, {"error_description", "Account locked"}},
       "Sign-in was refused: Account locked",
       "Sign-in was refused: Account locked"},
      {{{"exchange_error", "code_expired"}}, "", "This sign-in code has expired."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.dump());
    fakes->reset();
    // A fresh observer for each row, so a state told in an earlier round cannot satisfy this
    // round's wait.
    observer = std::make_shared<RecordingObserver>();
    fakes->state("account", c.control);
    auto client = make();
    run(client.sign_in());
    // An ordered_json keeps "status" before "error" as the client writes them; a plain json object
    // would sort the keys and the text would not match.
    ASSERT_TRUE(observer->wait_state(nlohmann::ordered_json({{"status", "error"}, {"error", c.error}}).dump()))
        << everything_told();
    if (!c.page_text.empty()) {
      EXPECT_NE(browser->page().find("<p>" + c.page_text + "</p>"), std::string::npos);
    }
    EXPECT_EQ(store->text(), std::nullopt);
  }
}

TEST_F(Flow, ExchangeWithTheBackendUnreachable) {
  AuthConfig config;
  // Only the backend is out of reach. The account site still works, so the flow gets its callback
  // and fails at the exchange.
  config.backend_site_url = "http://127.0.0.1:" + std::to_string(closed_port());
  auto client = make(true, config);
  run(client.sign_in());
  ASSERT_TRUE(observer->wait_state(
      R"({"status":"error","error":"Could not reach the account service. Check your connection and try again."})"));
  EXPECT_NE(browser->page().find("You're signed in"), std::string::npos) << "the browser had its page already";
}

TEST_F(Flow, NoCallbackWithinTheFlowTime) {
  AuthConfig config;
  config.flow_timeout = 200ms;
  // The browser only writes the address down, so no callback can come and the 200 ms run out.
  auto client = make(false, config);
  run(client.sign_in());
  ASSERT_TRUE(observer->wait_state(R"({"status":"error","error":"Sign-in timed out. Try again."})"));
}

TEST_F(Flow, CancelDuringASlowExchangeStoresNothing) {
  fakes->knobs("/desktop/auth/exchange", {{"delay_ms", 10'000}});
  auto client = make();
  run(client.sign_in());
  // The exchange request is on its way; the backend holds its answer back.
  const std::string exchange = fakes->url("/desktop/auth/exchange");
  // Without this wait the cancel could arrive while the flow still waits for its callback, and the
  // exchange would not be tested.
  ASSERT_TRUE(transport->wait_for(exchange + " sent"));
  EXPECT_EQ(client.cancel(), AuthState(SignedOut{}));
  // The transfer is abandoned, not waited for.
  EXPECT_TRUE(transport->wait_for(exchange + " unanswered"));
  // Checked after the transfer has ended, so the full list shows that neither an error nor a
  // session followed the cancel.
  EXPECT_EQ(observer->states(), (std::vector<std::string>{kSigningIn, kSignedOut}));
  EXPECT_EQ(store->text(), std::nullopt);
  EXPECT_EQ(state_json(client), kSignedOut);
}

TEST_F(Flow, ASecondSignInReplacesTheFirstQuietly) {
  auto client = make(false);
  run(client.sign_in());
  run(client.sign_in());
  const auto opened = browser->opened();
  ASSERT_EQ(opened.size(), 2u);
  const auto query_of = [](const std::string& url) { return url.substr(url.find('?')); };
  EXPECT_NE(query_of(opened[0]), query_of(opened[1])) << "its own state and port";
  // The second start publishes "signing_in" again, but it equals the state last told and is not
  // repeated.
  EXPECT_EQ(observer->states(), std::vector<std::string>{kSigningIn}) << "the first ends without an error";

  // The second flow goes on to the end when its browser comes back.
  auto follower = base::http::Client::create(options());
  auto page = follower->fetch(base::http::Request::get(opened[1]));
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("You're signed in"), std::string::npos);
  ASSERT_TRUE(observer->wait([](const auto& lines) {
    return lines.back().kind == "state" && lines.back().name.find("Ann Example") != std::string::npos;
  }));
  // The first flow's address leads nowhere any more.
  auto stale = follower->fetch(base::http::Request::get(opened[0]));
  EXPECT_FALSE(stale.has_value());
}

class Tokens : public Flow {
 protected:
  // A client signed in with a session the backend knows.
  AuthClient signed_in() {
    // The same token goes to the backend and into the store. The store gives the client its
    // session, and the backend must know the token to hand out access tokens for it.
    fakes->state("account", {{"add_session", {{"token", "session-a"}, {"userId", "user-1"}}}});
    store->save(StoredSession{1, "session-a", "user-1", std::nullopt, std::nullopt, std::nullopt, 0}).value();
    auto client = make();
    // The client does not read the store when it is made; without this call the session would not
    // be in memory.
    client.restore();
    return client;
  }
};

TEST_F(Tokens, ConcurrentCallersShareOneRequest) {
  auto client = signed_in();
  std::vector<std::future<Result<AccessToken>>> callers;
  // All eight are started before any is waited for. Whether a caller joins the request under way
  // or comes later and finds the cached token, the backend must see one request.
  for (int i = 0; i < 8; ++i) callers.push_back(asio::co_spawn(runtime.io(), client.access_token(), asio::use_future));
  std::optional<AccessToken> first;
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready);
    auto token = caller.get();
    ASSERT_TRUE(token.has_value()) << token.error().text();
    if (!first) first = *token;
    EXPECT_EQ(*token, *first);
  }
  EXPECT_EQ(fakes->request_count("/client/auth/convex/token"), 1);
}

TEST_F(Tokens, FreshnessEdgeAndTokensWithoutExpiry) {
  auto client = signed_in();
  const auto token = run(client.access_token()).value();
  // The claim is in seconds and the client counts in milliseconds: an "exp" of 1,700,000,000
  // becomes 1,700,000,000,000.
  const auto exp_ms = token::read_token_claims(token.token).exp.value() * 1000;
  EXPECT_EQ(token.expires_at, exp_ms);

  // The two clock values sit on either side of the limit: a cached token is served only while more
  // than 60,000 ms are left, so exactly 60,000 already means a new request.
  now = exp_ms - 60'001;
  EXPECT_EQ(run(client.access_token()).value(), token);
  EXPECT_EQ(fakes->request_count("/client/auth/convex/token"), 1) << "60,001 ms left: served from the cache";
  now = exp_ms - 60'000;
  EXPECT_NE(run(client.access_token()).value().token, token.token);
  EXPECT_EQ(fakes->request_count("/client/auth/convex/token"), 2) << "60,000 ms left: fetched anew";

  // A token without "exp" expires now and is never cached.
  fakes->state("account", {{"access_ttl_s", nullptr}});
  // With the clock at 0 the expected expiry is simply 0. The token cached above would now look
  // fresh for a long time, so the cache has to be emptied before the next call.
  now = 0;
  client.refused("not-the-session");  // empties the cache, keeps the session
  const auto bare = run(client.access_token()).value();
  EXPECT_EQ(bare.expires_at, 0);
  run(client.access_token()).value();
  // Two requests from before plus one for each of the last two calls, so the second call did not
  // reuse the first one's token.
  EXPECT_EQ(fakes->request_count("/client/auth/convex/token"), 4);
  EXPECT_TRUE(std::holds_alternative<SignedIn>(client.state()));
}

TEST_F(Tokens, RefusedSessionEndsAndOtherStatusesKeepIt) {
  auto client = signed_in();
  // Applies to one request only, so the next call meets the backend's normal behaviour again.
  fakes->knobs("/client/auth/convex/token", {{"status", 503}, {"times", 1}});
  EXPECT_EQ(run(client.access_token()).error().text(), "The account service answered HTTP 503.");
  EXPECT_TRUE(std::holds_alternative<SignedIn>(client.state()));

  fakes->state("account", {{"end_sessions", true}});
  // The call that meets the refusal reports the ended session. The one after it finds no session
  // at all and gets the other text.
  EXPECT_EQ(run(client.access_token()).error().text(), "Your session has ended. Sign in again.");
  EXPECT_EQ(state_json(client), kSignedOut);
  EXPECT_EQ(observer->logs().back(), "auth-session-refused");
  EXPECT_EQ(run(client.access_token()).error().text(), "Not signed in.");
}

TEST_F(Tokens, SignOutTellsTheBackendAndAlwaysEndsSignedOut) {
  // The stored session differs from the one in memory: both are signed out, in that order.
  auto client = signed_in();
  // Written straight to the store, so the client still holds "session-a" in memory and has to find
  // this one by reading the store.
  store->save(StoredSession{1, "session-b", "user-1", std::nullopt, std::nullopt, std::nullopt, 0}).value();
  EXPECT_EQ(run(client.sign_out()), AuthState(SignedOut{}));
  EXPECT_EQ(fakes->records("sign-out"), nlohmann::json({"session-a", "session-b"}));
  EXPECT_EQ(store->text(), std::nullopt);

  // Nothing to sign out: no request, no line.
  fakes->reset();
  const auto lines_before = observer->logs().size();
  EXPECT_EQ(run(client.sign_out()), AuthState(SignedOut{}));
  EXPECT_EQ(fakes->request_count("/client/auth/sign-out"), 0);
  EXPECT_EQ(observer->logs().size(), lines_before);
}

TEST_F(Tokens, SignOutWithTheBackendUnreachableStillClearsEverything) {
  store->save(StoredSession{1, "session-a", "user-1", std::nullopt, std::nullopt, std::nullopt, 0}).value();
  AuthConfig config;
  // Set up by hand instead of with signed_in(), because the client needs a backend address that
  // refuses connections.
  config.backend_site_url = "http://127.0.0.1:" + std::to_string(closed_port());
  auto client = make(true, config);
  client.restore();
  CancelToken pending;
  // The client gets a copy of the token, and copies share their cancelled state, so the test can
  // watch its own copy.
  client.begin_flow(pending);
  EXPECT_EQ(run(client.sign_out()), AuthState(SignedOut{}));
  EXPECT_TRUE(pending.cancelled()) << "a sign-in in progress is cancelled";
  EXPECT_EQ(store->text(), std::nullopt);
  const auto lines = observer->lines();
  // The loop alone would pass if the line were never logged; the flag makes its absence a failure.
  bool logged = false;
  for (const auto& line : lines) {
    if (line.name == "auth-gate-sign-out") {
      EXPECT_EQ(line.data.dump(), R"({"ok":false})");
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  // The store was checked above; this shows that the session in memory is gone as well.
  EXPECT_EQ(run(client.access_token()).error().text(), "Not signed in.");
}

}  // namespace
}  // namespace tessary::auth

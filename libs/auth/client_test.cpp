// The sign-in client's state machine: phases, publishing, restoring. The browser flow, the
// exchange, access tokens and sign-out against the fakes are in client_flow_test.cpp.

#include "auth/client.hpp"

#include "auth/test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace tessary::auth {
namespace {

using test_support::RecordingObserver;

// Compared as exact text, so a change in key order or spacing of the serialized state fails these
// tests too.
constexpr const char* kSignedOut = R"({"status":"signed_out"})";
constexpr const char* kSigningIn = R"({"status":"signing_in"})";

// The fixed expiry of 1,700,000,000,000 is the "expiresAt" in the expected texts. The name stays
// unset, so it never shows up in them.
StoredSession session(std::string token, std::optional<std::string> email = std::nullopt) {
  return StoredSession{1, std::move(token), "user-1", 1'700'000'000'000, std::move(email), std::nullopt, 5};
}

// Drives the client without a network and with a clock that stands still. Most flows are played by
// hand with begin_flow() and finish_flow(), so each step happens on the test's thread and can be
// checked right after the call.
class Client : public ::testing::Test {
 protected:
  AuthClient make(AuthConfig config = {}) {
    // Used only where the test set no address of its own.
    config.account_url = config.account_url.value_or("https://account.example/account");
    config.backend_site_url = config.backend_site_url.value_or("https://backend.example");
    // The observer doubles as the log sink, so log lines and states share one list and their order
    // can be checked.
    auto made = AuthClient::create(config, store, std::make_shared<NeverOpens>(), observer, observer,
                                   test_support::no_network(),
                                   [] { return std::int64_t{1'000'000}; });
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  class NeverOpens final : public BrowserOpener {
   public:
    // The text comes back inside the state of a sign-in that got as far as the browser.
    base::Result<void> open(const std::string&) override { return std::unexpected("no browser"); }
  };

  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(Client, RestoreAlwaysPublishesOnceAndPublishingIsDeduplicated) {
  auto client = make();
  // The first publication is told even though the client was signed out from the start, so the
  // observer hears one state after a restore with an empty store.
  EXPECT_EQ(client.restore(), AuthState(SignedOut{}));
  EXPECT_EQ(observer->states(), std::vector<std::string>{kSignedOut});
  client.cancel();
  client.cancel();
  EXPECT_EQ(observer->states().size(), 1u) << "no change, nobody told";

  // A change of the e-mail alone, or of the expiry alone, is a change.
  const auto id = client.begin_flow(CancelToken());
  EXPECT_TRUE(client.finish_flow(id, session("t1")));
  EXPECT_TRUE(client.finish_flow(client.begin_flow(CancelToken()), session("t2", "a@example.com")));
  auto later = session("t3", "a@example.com");
  later.expires_at = 1'800'000'000'000;
  EXPECT_TRUE(client.finish_flow(client.begin_flow(CancelToken()), later));
  // Seven states: the restored one, then a pair of waiting and signed in for each of the three
  // flows. The session tokens differ but appear in none of them.
  EXPECT_EQ(observer->states(),
            (std::vector<std::string>{
                kSignedOut, kSigningIn, R"({"status":"signed_in","user":{"id":"user-1"},"expiresAt":1700000000000})",
                kSigningIn,
                R"({"status":"signed_in","user":{"id":"user-1","email":"a@example.com"},"expiresAt":1700000000000})",
                kSigningIn,
                R"({"status":"signed_in","user":{"id":"user-1","email":"a@example.com"},"expiresAt":1800000000000})"}));
}

TEST_F(Client, ANewFlowReplacesThePendingOne) {
  auto client = make();
  CancelToken first, second;
  // Ids count up from 1 and are not reused, which is how a late result of an old flow is told from
  // the current one.
  EXPECT_EQ(client.begin_flow(first), 1u);
  EXPECT_EQ(client.begin_flow(second), 2u);
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
  // Flow 1 lost its place when flow 2 began, so its time-out must not end the sign-in the user is
  // waiting for.
  EXPECT_FALSE(client.finish_flow(1, AuthError::TimedOut{})) << "a stale flow changes nothing";
  EXPECT_EQ(client.state(), AuthState(SigningIn{}));
  EXPECT_TRUE(client.finish_flow(2, AuthError::TimedOut{}));
  EXPECT_EQ(serialize_auth_state(client.state()).dump(), R"({"status":"error","error":"Sign-in timed out. Try again."})");
  EXPECT_FALSE(client.finish_flow(2, AuthError::TimedOut{})) << "a finished flow is no longer pending";
}

TEST_F(Client, PhaseWinsOverTheSession) {
  auto client = make();
  // A session has to exist first, to see whether the phases below hide it or lose it.
  ASSERT_TRUE(client.finish_flow(client.begin_flow(CancelToken()), session("t1")));
  const AuthState signed_in = client.state();
  ASSERT_TRUE(std::holds_alternative<SignedIn>(signed_in));

  CancelToken flow;
  const auto id = client.begin_flow(flow);
  EXPECT_EQ(client.state(), AuthState(SigningIn{}));
  // Cancelling drops only the flow and its phase. The session was kept underneath and shows again.
  EXPECT_EQ(client.cancel(), signed_in) << "cancelling returns to the old session";
  EXPECT_TRUE(flow.cancelled());
  // The cancel already took the flow away, so its id is no longer pending when the task reports
  // back.
  EXPECT_FALSE(client.finish_flow(id, AuthError::Cancelled{}));

  // True because the flow was still pending: the outcome is accepted, but this one error leads
  // back to the idle phase instead of the failed one.
  EXPECT_TRUE(client.finish_flow(client.begin_flow(CancelToken()), AuthError::Cancelled{}));
  EXPECT_EQ(client.state(), signed_in) << "a cancelled flow shows no error";
  EXPECT_TRUE(client.finish_flow(client.begin_flow(CancelToken()), AuthError::StateMismatch{}));
  EXPECT_EQ(client.state(), AuthState(Failed{"Sign-in was cancelled or tampered with (state mismatch)."}));
  // With no flow pending, cancel() still clears a failure that is being shown.
  EXPECT_EQ(client.cancel(), signed_in);
}

TEST_F(Client, FailCancelsWhateverIsPending) {
  auto client = make();
  // No flow is needed: fail() shows the error from the idle phase too.
  EXPECT_EQ(client.fail(AuthError::NotConfigured{}), AuthState(Failed{"Sign-in is not configured in this build."}));
  CancelToken flow;
  const auto id = client.begin_flow(flow);
  client.fail(AuthError::Random{"OS Error: 5"});
  EXPECT_TRUE(flow.cancelled());
  // A session that arrives after the failure is turned away, so the error stays in view and the
  // late token is not taken.
  EXPECT_FALSE(client.finish_flow(id, session("t")));
  EXPECT_EQ(client.state(), AuthState(Failed{"Secure random generator failed: OS Error: 5"}));
}

TEST_F(Client, RestoreTakesWhatIsStoredOrLogsWhyNot) {
  auto expired = session("old");
  expired.expires_at = 1;  // long past: shown all the same until the backend refuses it
  ASSERT_TRUE(store->save(expired).has_value());
  EXPECT_EQ(serialize_auth_state(make().restore()).dump(),
            R"({"status":"signed_in","user":{"id":"user-1"},"expiresAt":1})");

  // Written as raw text, because save() takes a session and these tests save theirs with version
  // 1; the 2 here is what makes the record unreadable to the client.
  store->put_text(R"({"v":2,"token":"t","userId":"u","obtainedAt":0})");
  // A fresh client has no session in memory to keep, so the failed load leaves it signed out.
  auto client = make();
  EXPECT_EQ(client.restore(), AuthState(SignedOut{}));
  const auto lines = observer->lines();
  ASSERT_GE(lines.size(), 2u);
  // The log line comes before the published state: the last entry is "signed_out" and the one
  // before it is the reason.
  EXPECT_EQ(lines[lines.size() - 2].name, "auth-restore-failed");
  EXPECT_EQ(lines[lines.size() - 2].data.dump(),
            R"({"error":"Token storage failed: stored session has an unknown shape"})");
  EXPECT_EQ(store->text(), R"({"v":2,"token":"t","userId":"u","obtainedAt":0})") << "left as it was";
}

TEST_F(Client, SignInWithoutAddressesFailsAtOnce) {
  for (auto [account, backend] : {std::pair<std::string, std::string>{"", "https://b"}, {"https://a", ""}}) {
    AuthConfig config;
    config.account_url = account;
    config.backend_site_url = backend;
    auto client = make(config);
    // Nothing else feeds this context, so run() works on the test's thread and returns when the
    // sign-in has no work left. A listener or timer left waiting would keep it from returning.
    asio::io_context io;
    // Stays empty if the sign-in never completes, and then the comparison below fails.
    std::optional<AuthState> answered;
    asio::co_spawn(io, client.sign_in(), [&](std::exception_ptr, AuthState s) { answered = s; });
    io.run();
    EXPECT_EQ(answered, AuthState(Failed{"Sign-in is not configured in this build."}));
  }
}

TEST_F(Client, BrowserThatCannotOpenEndsTheFlowWithItsText) {
  auto client = make();
  asio::io_context io;
  std::optional<AuthState> answered;
  asio::co_spawn(io, client.sign_in(), [&](std::exception_ptr, AuthState s) { answered = s; });
  io.run();  // returns: no listener or task is left behind
  // The opener fails before sign_in() answers, so the caller gets the failure itself and not the
  // usual "signing_in".
  EXPECT_EQ(answered, AuthState(Failed{"Failed to open browser: no browser"}));
  // The hand-off is announced only for an address that could be opened.
  EXPECT_TRUE(observer->handoffs().empty());
  // The waiting state was already published when the opener was tried, so the observer hears both.
  EXPECT_EQ(observer->states(), (std::vector<std::string>{kSigningIn,
                                                          R"({"status":"error","error":"Failed to open browser: no browser"})"}));
}

TEST(ClientSetUp, UserAgentAndTransportFailure) {
  AuthConfig config;
  EXPECT_EQ(user_agent(config), "Tessary");
  config.app_version = "0.1.7";
  EXPECT_EQ(user_agent(config), "Tessary/0.1.7");
  std::string seen;
  auto recorder = std::make_shared<RecordingObserver>();
  auto failed =
      AuthClient::create(config, std::make_shared<MemoryStore>(), nullptr, recorder, recorder,
                         [&](const std::string& agent) -> base::Result<std::shared_ptr<Transport>> {
                           seen = agent;
                           return std::unexpected("no TLS library");
                         });
  // The factory was given the finished user agent, so name and version are joined before the
  // transport is built.
  EXPECT_EQ(seen, "Tessary/0.1.7");
  ASSERT_FALSE(failed.has_value());
  // The factory's plain text comes back wrapped in the Http error, which puts its own words in
  // front.
  EXPECT_EQ(failed.error().text(), "HTTP client failed: no TLS library");
}

TEST(ErrorTexts, EveryVariant) {
  // The rows follow the order of the alternatives in AuthError, so a new one needs its row at the
  // same place. Rows with a detail show where it goes; the exchange error shows only its message,
  // not its code or status.
  const std::pair<AuthError, std::string> cases[] = {
      {AuthError::NotConfigured{}, "Sign-in is not configured in this build."},
      {AuthError::BackendNotConfigured{}, "The backend is not configured in this build."},
      {AuthError::InvalidAccountUrl{"x"}, "The account URL of this build is not valid: x"},
      {AuthError::NotSignedIn{}, "Not signed in."},
      {AuthError::SessionEnded{}, "Your session has ended. Sign in again."},
      {AuthError::Cancelled{}, "Sign-in cancelled."},
      {AuthError::TimedOut{}, "Sign-in timed out. Try again."},
      {AuthError::StateMismatch{}, "Sign-in was cancelled or tampered with (state mismatch)."},
      {AuthError::Callback{"Sign-in was refused: no"}, "Sign-in was refused: no"},
      {AuthError::Browser{"gone"}, "Failed to open browser: gone"},
      {AuthError::Exchange{"code_expired", "This sign-in code has expired.", 401}, "This sign-in code has expired."},
      {AuthError::Unreachable{}, "Could not reach the account service. Check your connection and try again."},
      {AuthError::HttpStatus{503}, "The account service answered HTTP 503."},
      {AuthError::Storage{"locked"}, "Token storage failed: locked"},
      {AuthError::Loopback{"accept failed: x"}, "Loopback listener failed: accept failed: x"},
      {AuthError::Random{"OS Error: 5"}, "Secure random generator failed: OS Error: 5"},
      {AuthError::Http{"no TLS"}, "HTTP client failed: no TLS"},
  };
  std::size_t index = 0;
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text);
    // Ties each row to its position, counted from 0: TimedOut is the seventh row and must have
    // index 6. A missing or swapped row fails here even if its text is right.
    EXPECT_EQ(error.index(), index++);
    EXPECT_EQ(error.text(), text);
  }
}

}  // namespace
}  // namespace tessary::auth

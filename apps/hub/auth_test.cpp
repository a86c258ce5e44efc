/*
 * Runs set-up and the command bodies on a fake application and compares the events it records and
 * the JSON that comes back. Some tests need no server: a memory store supplies the session, or
 * none, and the browser refuses to open. Two others start the fake account service and reach it
 * over HTTP, one to fetch a token and one to take a browser sign-in through to its error.
 */
#include "hub/auth.hpp"

#include "auth/http_transport.hpp"
#include "auth/test_support.hpp"
#include "fakes/fakes_process.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace tessary::hub {
namespace {

namespace sa = ::tessary::auth;
using test_support::FakeApp;

// The second value is the account address; with it set, the client counts as configured for
// sign-in.
HubConfig configured() {
  return HubConfig{"stable", "https://a.example/account", "https://s.example", "https://d.example", std::nullopt};
}

class NoBrowser final : public sa::BrowserOpener {
 public:
  base::Result<void> open(const std::string&) override { return std::unexpected("none"); }
};

// Copies under the lock, because the application's other threads may still add events while a test
// compares.
std::vector<std::pair<std::string, std::string>> events(FakeApp& app) {
  std::lock_guard lock(app.mutex);
  return app.emitted;
}

// The stored session alone decides the restored state: user-7 and 42 go into the store and come
// out again in the event and in state(). Comparing the whole list shows that restoring publishes
// exactly one event.
TEST(HubAuthSetUp, RestoresPublishesOnceAndKeepsTheFirstClient) {
  FakeApp app;
  auto store = std::make_shared<sa::MemoryStore>();
  ASSERT_TRUE(store->save(sa::StoredSession{1, "t", "user-7", 42, "e@example.com", std::nullopt, 1}).has_value());
  ASSERT_TRUE(auth::setup(app, configured(), {store, std::make_shared<NoBrowser>(), sa::test_support::no_network()})
                  .has_value());
  const std::string signed_in = R"({"status":"signed_in","user":{"id":"user-7","email":"e@example.com"},"expiresAt":42})";
  EXPECT_EQ(events(app), (std::vector<std::pair<std::string, std::string>>{{"auth://changed", signed_in}}));
  auto first = app.state<HubAuth>();
  EXPECT_EQ(first->state().dump(), signed_in);

  // The second set-up gets an empty store and still succeeds, but its client is dropped. The
  // pointers are compared, so an equal-looking replacement of the first HubAuth would fail the
  // test.
  ASSERT_TRUE(auth::setup(app, configured(), {std::make_shared<sa::MemoryStore>(), std::make_shared<NoBrowser>(),
                                             sa::test_support::no_network()})
                  .has_value());
  EXPECT_EQ(app.state<HubAuth>(), first);
}

TEST(HubAuthSetUp, AClientThatCannotBeBuiltFailsSetUp) {
  FakeApp app;
  auto failed =
      auth::setup(app, configured(),
                  {std::make_shared<sa::MemoryStore>(), std::make_shared<NoBrowser>(),
                   [](const std::string&) -> base::Result<std::shared_ptr<sa::Transport>> {
                     // The transport factory's error has to come back out of set-up with the
                     // client's prefix in front of it, and no HubAuth may be registered.
                     return std::unexpected("no TLS");
                   }});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "HTTP client failed: no TLS");
  EXPECT_EQ(app.try_state<HubAuth>(), nullptr);
}

TEST(HubAuthCommands, AnswersOfTheCommandBodies) {
  FakeApp app;
  // Without an account address sign-in cannot start. The command still succeeds and carries the
  // failure inside the state, whereas access_token turns its failure into an error, which the
  // helper below marks with "error: ".
  HubConfig unconfigured{"stable", std::nullopt, "https://s.example", std::nullopt, std::nullopt};
  ASSERT_TRUE(auth::setup(app, unconfigured,
                          {std::make_shared<sa::MemoryStore>(), std::make_shared<NoBrowser>(),
                           sa::test_support::no_network()})
                  .has_value());
  auto hub_auth = app.state<HubAuth>();
  auto run = [&](asio::awaitable<base::Result<nlohmann::ordered_json>> task) {
    auto done = asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future);
    // Blocks the test's thread until the coroutine has finished, so the runtime has to run its io
    // context on another thread.
    auto result = done.get();
    return result ? result->dump() : "error: " + result.error();
  };
  EXPECT_EQ(run(auth::sign_in(*hub_auth)), R"({"status":"error","error":"Sign-in is not configured in this build."})");
  EXPECT_EQ(run(auth::access_token(*hub_auth)), "error: Not signed in.");
  EXPECT_EQ(run(auth::sign_out(*hub_auth)), R"({"status":"signed_out"})");
  EXPECT_EQ(hub_auth->cancel().dump(), R"({"status":"signed_out"})");
  const auto emitted = events(app);
  ASSERT_FALSE(emitted.empty());
  // Looks at the last event only; how many came before it is left open.
  EXPECT_EQ(emitted.back(), (std::pair<std::string, std::string>{"auth://changed", R"({"status":"signed_out"})"}));
}

TEST(HubAuthCommands, AccessTokenAnswerAgainstTheBackend) {
  auto fakes = tessary::test_support::Fakes::start({"account"});
  // The fake service has to know the same token and user that the store holds below, or the
  // request for an access token would be turned down.
  fakes->state("account", {{"add_session", {{"token", "session-a"}, {"userId", "user-1"}}}});
  FakeApp app;
  auto store = std::make_shared<sa::MemoryStore>();
  ASSERT_TRUE(store->save(sa::StoredSession{1, "session-a", "user-1", std::nullopt, std::nullopt, std::nullopt, 0}));
  HubConfig config{"stable", fakes->url("/account"), fakes->base(), std::nullopt, std::nullopt};
  ASSERT_TRUE(auth::setup(app, config,
                          {store, std::make_shared<NoBrowser>(),
                           [&](const std::string& agent) {
                             // Starts from the fakes' own client options and adds only the user
                             // agent, so that the client can reach the fake service.
                             auto options = fakes->client_options();
                             options.user_agent = agent;
                             return sa::make_http_transport(app.runtime(), options);
                           }})
                  .has_value());
  auto done = asio::co_spawn(app.runtime().io(), auth::access_token(*app.state<HubAuth>()), asio::use_future);
  const auto answer = done.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The order of the keys can be checked in the text because ordered_json keeps them as they were
  // inserted.
  EXPECT_TRUE(answer->dump().starts_with(R"({"token":")")) << "token first, then expiresAt";
  EXPECT_EQ(answer->size(), 2u);
  EXPECT_TRUE(answer->at("expiresAt").is_number_integer());
}

// A browser that follows the hand-off address on a thread of its own, as a browser would.
class FollowingBrowser final : public sa::BrowserOpener {
 public:
  explicit FollowingBrowser(base::http::Options options) : options_(std::move(options)) {}
  // The threads read options_ through this object, so they must end before it does; destroying a
  // thread that was not joined would also end the process.
  ~FollowingBrowser() override {
    for (auto& t : threads_) t.join();
  }
  base::Result<void> open(const std::string& address) override {
    // Returns to the client at once and drops the result of the fetch, since the outcome reaches
    // the client by way of the callback and not through the browser.
    threads_.emplace_back([this, address] { (void)base::http::Client::create(options_)->fetch(base::http::Request::get(address)); });
    return {};
  }

 private:
  base::http::Options options_;
  std::vector<std::thread> threads_;
};

TEST(HubAuthCommands, SignInThroughTheCommandsEndsInTheStateMismatchError) {
  auto fakes = tessary::test_support::Fakes::start({"account"});
  // Makes the service send back a state other than the one the client put into the address, which
  // the client must refuse.
  fakes->state("account", {{"callback_state", "someone-else"}});
  FakeApp app;
  HubConfig config{"stable", fakes->url("/account"), fakes->base(), std::nullopt, std::nullopt};
  ASSERT_TRUE(auth::setup(app, config,
                          {std::make_shared<sa::MemoryStore>(), std::make_shared<FollowingBrowser>(fakes->client_options()),
                           [&](const std::string& agent) {
                             auto options = fakes->client_options();
                             options.user_agent = agent;
                             return sa::make_http_transport(app.runtime(), options);
                           }})
                  .has_value());
  auto done = asio::co_spawn(app.runtime().io(), auth::sign_in(*app.state<HubAuth>()), asio::use_future);
  // The command answers before the browser has come back, so the error can only be seen in a later
  // event.
  EXPECT_EQ(done.get().value().dump(), R"({"status":"signing_in"})");
  const std::string failed =
      R"({"status":"error","error":"Sign-in was cancelled or tampered with (state mismatch)."})";
  ASSERT_TRUE(app.wait([&] { return !app.emitted.empty() && app.emitted.back().second == failed; }));
  const auto emitted = events(app);
  // The four events are signed_out from restoring the empty store, signing_in, the hand-off
  // address and the error waited for above.
  ASSERT_EQ(emitted.size(), 4u);
  EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"auth://changed", R"({"status":"signed_out"})"}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{"auth://changed", R"({"status":"signing_in"})"}));
  EXPECT_EQ(emitted[2].first, "auth://handoff-opened");
  // Compares only as far as "state=", because the client picks the value that follows.
  EXPECT_TRUE(emitted[2].second.starts_with(R"({"url":")" + fakes->url("/account/desktop-auth?state=")));
}

TEST(HubAuthObserver, HandOffNotice) {
  FakeApp app;
  auth::EventObserver observer(app);
  observer.handoff_opened("https://a.example/account/desktop-auth?state=s");
  EXPECT_EQ(events(app), (std::vector<std::pair<std::string, std::string>>{
                             {"auth://handoff-opened", R"({"url":"https://a.example/account/desktop-auth?state=s"})"}}));
}

}  // namespace
}  // namespace tessary::hub

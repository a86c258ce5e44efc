// The account hand-off: times as RFC 3339, when tokens are renewed, and the hand-off task
// against the real stand-in with a fake source of tokens.

#include "editor-host/account.hpp"

#include "editor-host/editor.hpp"
#include "editor-host/test_support.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <limits>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;
using test::EditorRig;
using test::events_named;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(AccountTimes, Rfc3339) {
  struct Case {
    std::int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {951'782'400'000, "2000-02-29T00:00:00Z"},
      {951'868'799'999, "2000-02-29T23:59:59Z"},
      {4'107'542'400'000, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {253'402'300'799'999, "9999-12-31T23:59:59Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00Z"},
      {-62'135'596'800'000, "0001-01-01T00:00:00Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00Z"},
      {-62'167'219'200'001, "-0001-12-31T23:59:59Z"},
      {kMax, "292278994-08-17T07:12:55Z"},
      {kMin, "-292275055-05-16T16:47:04Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(account::rfc3339_utc(c.ms), c.want);
  }
}

TEST(AccountTimes, RenewAfter) {
  const account::Timing timing;  // 60 s before expiry, at least 30 s
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::int64_t expires, now;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {"ten minutes left", now + 600'000, now, 540'000ms},
      {"eighty seconds left", now + 80'000, now, 30'000ms},
      {"ninety seconds left", now + 90'000, now, 30'000ms},
      {"ninety-one seconds left", now + 91'000, now, 31'000ms},
      {"expired", now - 5'000, now, 30'000ms},
      {"expired at the start of time", kMin, now, 30'000ms},
      {"a clock before 1970 counts as 1970", 600'000, -5'000'000, 540'000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::renew_after(c.expires, c.now, timing), c.want);
  }
  // The far future saturates, and stays within what a timer can count in nanoseconds.
  const auto far = account::renew_after(kMax, 0, timing);
  EXPECT_GT(far, std::chrono::hours(24 * 365 * 100));
  EXPECT_LT(far, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()));
  EXPECT_EQ(account::renew_after(kMax, kMin, timing), far);
}

// Tokens handed out in order; a token with `hold` waits until the test opens the gate.
class FakeTokens final : public account::TokenSource {
 public:
  struct Answer {
    base::Result<account::AccessToken> token;
    bool hold = false;
  };
  explicit FakeTokens(asio::any_io_executor executor) : gate_(executor, std::chrono::steady_clock::time_point::max()) {}

  void add(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void open_gate() {
    asio::post(gate_.get_executor(), [this] { gate_.cancel(); });
  }
  asio::awaitable<base::Result<account::AccessToken>> access_token() override {
    Answer answer{std::unexpected(std::string("no token left"))};
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    asked.add(1);
    if (answer.hold) {
      asio::error_code ec;
      co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return answer.token;
  }
  test::Recorder<int> asked;

 private:
  std::mutex mutex_;
  std::deque<Answer> answers_;
  asio::steady_timer gate_;
};

class RecordingSink final : public base::log::Sink {
 public:
  void write(std::string_view, std::string_view event, nlohmann::json data) override {
    lines.add({std::string(event), std::move(data)});
  }
  test::Recorder<test::LogLine> lines;
};

// The account lines the stand-in of launch 1 received, in order.
std::vector<nlohmann::json> accounts_received(EditorRig& rig) {
  std::vector<nlohmann::json> out;
  std::istringstream in(rig.output(1));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("recv ")) continue;
    auto j = nlohmann::json::parse(line.substr(5), nullptr, false);
    if (j.is_object() && j.value("type", "") == "account") out.push_back(j);
  }
  return out;
}

// Lets every handler that is queued on the one thread of `io` now, and what each queues in
// turn a few hops deep, run before it returns.
void drain(test::IoThreads& io) {
  std::promise<void> done;
  std::function<void(int)> hop = [&](int left) {
    if (left == 0) return done.set_value();
    asio::post(io.executor(), [&hop, left] { hop(left - 1); });
  };
  hop(4);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

struct HandOffRig {
  explicit HandOffRig(std::int64_t now_ms = 1'700'000'000'000)
      : io(1), tokens(std::make_shared<FakeTokens>(io.executor())) {
    hand_off = std::make_shared<account::HandOff>(
        rig.editor, tokens, io.executor(), sink,
        account::HandOff::Options{{.lead = 100ms, .least = 50ms, .retry = 50ms}, [now_ms] { return now_ms; }});
  }
  void start() {
    rig.editor->attach(rig.host);
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  }
  std::size_t sent() { return events_named(rig.logs(), "lumetto-account-sent").size(); }

  test::IoThreads io;
  EditorRig rig;
  RecordingSink sink;
  std::shared_ptr<FakeTokens> tokens;
  std::shared_ptr<account::HandOff> hand_off;
};

TEST(AccountHandOff, SignInSendsTheTokenThenSignOutAtOnce) {
  const std::int64_t now = 1'700'000'000'000;
  HandOffRig h(now);
  h.start();
  // The same signed-out account as the one the welcome carried: nothing goes.
  h.hand_off->changed(std::nullopt);
  EXPECT_EQ(h.sent(), 0u);

  h.tokens->add({account::AccessToken{"tok-1", now + 600'000}});
  h.hand_off->changed(account::User{"u1", "a@example.com"});
  ASSERT_TRUE(h.rig.services->logs.wait_for(test::count_of("lumetto-account-sent", 1)));
  h.hand_off->changed(std::nullopt);
  ASSERT_TRUE(h.rig.services->logs.wait_for(test::count_of("lumetto-account-sent", 2)));
  const auto sent = events_named(h.rig.logs(), "lumetto-account-sent");
  EXPECT_EQ(sent[0].data, (nlohmann::json{{"signedIn", true}}));
  EXPECT_EQ(sent[1].data, (nlohmann::json{{"signedIn", false}}));
  EXPECT_EQ(h.hand_off->generation(), 3u);

  // Once the editor has answered a request it has read every earlier line.
  ASSERT_TRUE(h.rig.editor->discard_all());
  const auto accounts = accounts_received(h.rig);
  ASSERT_EQ(accounts.size(), 3u);  // the welcome's, signed in, signed out
  EXPECT_EQ(accounts[1].dump(),
            R"({"email":"a@example.com","expires_at":"2023-11-14T22:23:20Z","signed_in":true,"token":"tok-1","type":"account","user_id":"u1","v":1})");
  EXPECT_EQ(accounts[2].dump(), R"({"signed_in":false,"type":"account","v":1})");
}

TEST(AccountHandOff, OnlyTheLatestSignInSends) {
  const std::int64_t now = 1'700'000'000'000;
  HandOffRig h(now);
  h.start();
  h.tokens->add({account::AccessToken{"tok-old", now + 600'000}, /*hold=*/true});
  h.tokens->add({account::AccessToken{"tok-new", now + 600'000}});
  h.hand_off->changed(account::User{"first", std::nullopt});
  // The first task waits for its token while the second sign-in overtakes it.
  ASSERT_TRUE(h.tokens->asked.wait_for([](const auto& a) { return a.size() == 1; }));
  h.hand_off->changed(account::User{"second", std::nullopt});
  ASSERT_TRUE(h.rig.services->logs.wait_for(test::count_of("lumetto-account-sent", 1)));
  // The overtaken task gets its token and ends without sending.
  h.tokens->open_gate();
  drain(h.io);
  ASSERT_TRUE(h.rig.editor->discard_all());
  const auto accounts = accounts_received(h.rig);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1]["user_id"], "second");
  EXPECT_EQ(h.sent(), 1u);
}

TEST(AccountHandOff, ATokenFailureSendsTheAccountWithoutTokenAndTriesAgain) {
  const std::int64_t now = 1'700'000'000'000;
  HandOffRig h(now);
  h.start();
  h.tokens->add({std::unexpected(std::string("Not signed in."))});
  h.tokens->add({account::AccessToken{"tok-2", now + 120}});  // 20 ms after the lead: the least pause
  h.tokens->add({account::AccessToken{"tok-3", now + 600'000}});
  h.hand_off->changed(account::User{"u1", std::nullopt});
  ASSERT_TRUE(h.rig.services->logs.wait_for(test::count_of("lumetto-account-sent", 3)));
  ASSERT_TRUE(h.sink.lines.wait_for(test::has_event("lumetto-account-token-failed")));
  EXPECT_EQ(h.sink.lines.items()[0].data, (nlohmann::json{{"error", "Not signed in."}}));
  ASSERT_TRUE(h.rig.editor->discard_all());
  const auto accounts = accounts_received(h.rig);
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_EQ(accounts[1].dump(), R"({"signed_in":true,"type":"account","user_id":"u1","v":1})");
  EXPECT_EQ(accounts[2]["token"], "tok-2");
  EXPECT_EQ(accounts[3]["token"], "tok-3");
}

// The sign-in client tells of a change under its own lock, on a thread of the executor the
// hand-off runs on. A task that started inside that call would ask the client for a token
// under the same lock; the task must start only after the caller has returned.
TEST(AccountHandOff, TheSignedInTaskNeverStartsInsideTheCaller) {
  const std::int64_t now = 1'700'000'000'000;
  HandOffRig h(now);
  h.start();
  h.tokens->add({account::AccessToken{"tok-1", now + 600'000}});
  std::promise<std::size_t> asked_inside;
  asio::post(h.io.executor(), [&] {
    h.hand_off->changed(account::User{"u1", std::nullopt});
    asked_inside.set_value(h.tokens->asked.items().size());
  });
  auto asked = asked_inside.get_future();
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked.get(), 0u);
  ASSERT_TRUE(h.rig.services->logs.wait_for(test::count_of("lumetto-account-sent", 1)));
}

TEST(AccountHandOff, TheStoredAccountGoesWithTheWelcome) {
  test::IoThreads io;
  EditorRig rig;
  // Stored before the editor runs, sent once with the welcome, not again when unchanged.
  protocol::Account account{true, "tok", "u1", std::nullopt, "2000-02-29T00:00:00Z"};
  rig.editor->set_account(account);
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  rig.editor->set_account(account);
  ASSERT_TRUE(rig.editor->discard_all());
  const auto accounts = accounts_received(rig);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["token"], "tok");
  EXPECT_TRUE(events_named(rig.logs(), "lumetto-account-sent").empty());
  EXPECT_EQ(events_named(rig.logs(), "lumetto-welcome")[0].data["signedIn"], true);
}

}  // namespace
}  // namespace tessary::editor_host

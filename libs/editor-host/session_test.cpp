/*
 * Exercises Session without an editor process: each test builds fresh sessions over a line queue
 * that no writer drains and plays the editor's part by calling resolve, mark_closed or disconnect
 * itself. A request blocks its caller, so where a reply or a close must come during the wait, one
 * side runs on a second thread. The `make` callback records each id it is given, and that record
 * tells the other side that a request is under way.
 */
#include "editor-host/session.hpp"

#include "editor-host/test_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;

// The session holds the only reference to the queue. Lines stay in it unread, so a request here
// ends by a reply, its limit, a silent editor or a close.
std::shared_ptr<Session> new_session() { return std::make_shared<Session>(1, std::make_shared<transport::LineQueue>()); }

// The result repeats the id as "n", which lets a test check that a request got the reply meant for
// it.
protocol::Reply ok(std::uint64_t id) { return {id, true, nlohmann::json{{"n", id}}, std::nullopt}; }

TEST(Session, RequestIdsAndPingNumbersStartAtOnePerSession) {
  // The second round would see ids and ping numbers go on from 3 if the counters were shared
  // between sessions.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto session = new_session();
    // A request is registered before its line is made: the line's id tells the replier.
    test::Recorder<std::uint64_t> made;
    auto make = [&](std::uint64_t id) {
      made.add(id);
      return protocol::HubMsg(protocol::QueryUnsaved{id});
    };
    for (std::uint64_t want = 1; want <= 2; ++want) {
      auto replier = std::async(std::launch::async, [&, want] {
        // The replier may run before the request has an id. Each pass adds one, so a size of
        // `want` means this pass's id is the last in the list.
        EXPECT_TRUE(made.wait_for([&](const auto& ids) { return ids.size() == want; }));
        EXPECT_TRUE(session->resolve(ok(made.items().back())));
        EXPECT_FALSE(session->resolve(ok(made.items().back())));  // a second reply to the same id
      });
      auto reply = session->request(make, 10s);
      // Both resolve calls must be over before the next pass adds an id, because the replier reads
      // the last one each time.
      replier.get();
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->result_or_empty()["n"], want);
    }
    EXPECT_EQ(made.items(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(session->next_ping_seq(), 1u);
    EXPECT_EQ(session->next_ping_seq(), 2u);
  }
}

TEST(Session, RepliesNobodyWaitsForAreDropped) {
  auto session = new_session();
  EXPECT_FALSE(session->resolve(ok(1)));  // no request
  // Nobody answers, so the 1 ms limit ends the wait. This request has id 1, the session's first,
  // so the late reply below is aimed at it.
  auto timed_out = session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::SaveAll{id}); }, 1ms);
  EXPECT_EQ(timed_out, std::unexpected(RequestError::TimedOut));
  EXPECT_FALSE(session->resolve(ok(1)));  // after its requester stopped waiting
}

TEST(Session, MarkClosedWakesEveryWaitingRequest) {
  auto session = new_session();
  test::Recorder<std::uint64_t> made;
  std::vector<std::future<base::Result<protocol::Reply, RequestError>>> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      // The 60 s limit lies well beyond the 10 s allowed for waking up, so a request that missed
      // the close fails the test instead of passing by its own timeout.
      return session->request(
          [&](std::uint64_t id) {
            made.add(id);
            return protocol::HubMsg(protocol::Quit{id});
          },
          60s);
    }));
  // An id is handed out only after its request is registered, so three ids mean the close finds
  // all three, even if a thread has not begun to block yet.
  ASSERT_TRUE(made.wait_for([](const auto& ids) { return ids.size() == 3; }));
  session->mark_closed();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), std::unexpected(RequestError::Disconnected));
  }
  EXPECT_TRUE(session->closed());
}

TEST(Session, HowRequestsEndWithoutAReply) {
  // Shared by all the blocks below: its size counts the ids made across their sessions, while each
  // session numbers its own from 1.
  test::Recorder<std::uint64_t> made;
  auto make = [&](std::uint64_t id) {
    made.add(id);
    return protocol::HubMsg(protocol::SaveAll{id});
  };
  auto once_made = [&](std::size_t n) {
    return made.wait_for([n](const auto& ids) { return ids.size() == n; });
  };
  {
    // A limit too large for the clock waits without one; the reply still arrives.
    auto session = new_session();
    auto replier = std::async(std::launch::async, [&] {
      EXPECT_TRUE(once_made(1));
      EXPECT_TRUE(session->resolve(ok(1)));
    });
    EXPECT_TRUE(session->request(make, std::chrono::nanoseconds::max()));
    replier.get();
  }
  {
    // Once the link is closed a request is not even queued.
    auto session = new_session();
    session->mark_closed();
    EXPECT_EQ(session->request(make, 60s), std::unexpected(RequestError::Disconnected));
    EXPECT_EQ(session->request_sliced(make, 10ms, 60s), std::unexpected(RequestError::Disconnected));
  }
  {
    // A sliced wait gives up once the last pong is older than the limit ...
    auto session = new_session();
    // The pong's age is looked at only after a 5 ms slice, so the wait ends at the first slice end
    // more than 20 ms after the last pong.
    EXPECT_EQ(session->request_sliced(make, 5ms, 20ms), std::unexpected(RequestError::NotResponding));
    EXPECT_FALSE(session->resolve(ok(1)));  // its registration is gone
  }
  {
    // ... and as soon as the link closes.
    auto session = new_session();
    auto closer = std::async(std::launch::async, [&] {
      // The third id overall: one came from the first block, none from the closed session, whose
      // requests end before `make` is called, and one from the sliced wait above.
      EXPECT_TRUE(once_made(3));
      session->mark_closed();
    });
    EXPECT_EQ(session->request_sliced(make, 5ms, 60s), std::unexpected(RequestError::Disconnected));
    closer.get();
  }
}

TEST(Session, DisconnectAbortsTheLinksTasksAndEveryOneAddedLater) {
  auto session = new_session();
  // Needs no lock: the abort callbacks run on this thread, inside disconnect or add_task.
  std::vector<std::string> aborted;
  session->add_task([&] { aborted.push_back("writer"); });
  EXPECT_TRUE(aborted.empty());
  session->disconnect();
  EXPECT_EQ(aborted, std::vector<std::string>{"writer"});
  EXPECT_TRUE(session->closed());
  session->add_task([&] { aborted.push_back("reader"); });  // too late: it ends as it is added
  EXPECT_EQ(aborted, (std::vector<std::string>{"writer", "reader"}));
  session->disconnect();  // nothing is aborted twice
  EXPECT_EQ(aborted.size(), 2u);
}

TEST(Session, TheFirstCauseStaysUntilCleared) {
  auto session = new_session();
  session->set_cause(CloseCause::Quit);
  session->set_cause(CloseCause::HelloTimeout);
  EXPECT_EQ(session->cause(), CloseCause::Quit);
  // With the cause back at None the next one counts as the first again: Restart is kept and
  // Refused is dropped.
  session->clear_cause();
  session->set_cause(CloseCause::Restart);
  session->set_cause(CloseCause::Refused);
  EXPECT_EQ(session->cause(), CloseCause::Restart);
}

TEST(Session, KillerExitAndHello) {
  auto session = new_session();
  int kills = 0;
  session->kill();  // no killer yet: nothing
  session->set_killer([&] { ++kills; });
  session->kill();
  EXPECT_EQ(kills, 1);

  EXPECT_EQ(session->wait_exit(1ms), std::nullopt);
  session->set_exit({3});
  // A stored exit is found even with a zero limit, so it is looked for before the time is.
  EXPECT_EQ(session->wait_exit(0ms), (ExitInfo{3}));

  EXPECT_FALSE(session->has_feature("unsaved"));
  protocol::Hello hello;
  hello.features = {"unsaved"};
  EXPECT_FALSE(session->set_welcomed(hello, 1));
  EXPECT_TRUE(session->has_feature("unsaved"));
  hello.features = {"image_export"};
  EXPECT_TRUE(session->set_welcomed(hello, 1));  // already welcomed; the hello is replaced
  EXPECT_FALSE(session->has_feature("unsaved"));
  EXPECT_TRUE(session->has_feature("image_export"));
}

}  // namespace
}  // namespace tessary::editor_host

/*
 * Drives the closure queue with the test's own thread as the main thread, since each test
 * constructs its `MainThread` there. Closures posted from that thread run inside the call; those
 * from helper threads, or through `post_later`, stay queued until the test iterates GLib's default
 * context itself. Helper threads are joined before the context is iterated or the queue closed, so
 * what is queued by then is settled.
 */
#include "framework/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessary::framework {
namespace {

// Runs the default main context until `done` holds, for 30 seconds at most (a timer on the
// same context ends the wait); whether it came to hold.
template <class Done>
bool run_until(Done done) {
  bool expired = false;
  const guint limit = g_timeout_add_seconds(
      30,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself, and removing its id again would be an error.
  // One still pending must go, because it holds the address of the local `expired`.
  if (!expired) g_source_remove(limit);
  return done();
}

TEST(MainThread, RunsAtOnceOnTheMainThread) {
  MainThread main;
  bool ran = false;
  EXPECT_TRUE(main.post([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MainThread, QueuesFromOtherThreadsInOrder) {
  MainThread main;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(main.post([&, t, i] {
          EXPECT_TRUE(main.is_main());
          // Needs no lock: these closures run one after another on the test's thread, inside
          // `run_until`.
          seen[t].push_back(i);
          ++total;
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(run_until([&] { return total == kThreads * kEach; }));
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(list[i], i);
  }
}

TEST(MainThread, PostLaterWaitsForTheLoop) {
  MainThread main;
  int ran = 0;
  EXPECT_TRUE(main.post_later([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(run_until([&] { return ran == 1; }));
}

TEST(MainThread, FailsOnceClosedAndDropsWhatWasQueued) {
  auto flag = std::make_shared<int>(0);
  {
    MainThread main;
    std::thread([&] { EXPECT_TRUE(main.post([flag] { ++*flag; })); }).join();
    EXPECT_EQ(flag.use_count(), 2);
    main.close();
    EXPECT_EQ(flag.use_count(), 1);  // the queued closure was destroyed without running
    EXPECT_FALSE(main.post([] {}));
    // Starts as true so that the false checked below can only come from `post`.
    bool posted = true;
    std::thread([&] { posted = main.post([] {}); }).join();
    EXPECT_FALSE(posted);
  }
  // Nothing runs later either.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(*flag, 0);
}

}  // namespace
}  // namespace tessary::framework

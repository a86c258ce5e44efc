#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace tessary::base {
namespace {

// Coroutines take what they use as parameters: a lambda's captures would die with the lambda.
asio::awaitable<void> blocking_round_trip(Runtime& rt, std::promise<std::pair<bool, int>>& done) {
  const auto task_thread = std::this_thread::get_id();
  std::thread::id worker;
  const int value = co_await rt.run_blocking([&worker] {
    worker = std::this_thread::get_id();
    return 42;
  });
  const bool back_home = rt.io().get_executor().running_in_this_thread();
  done.set_value({worker != task_thread && back_home, value});
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadAndResumesOnIt) {
  Runtime rt(2, 2);
  std::promise<std::pair<bool, int>> done;
  rt.spawn(blocking_round_trip(rt, done));
  auto [ok, value] = done.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 42);
}

// Counts the threads that have ended: a thread that ran `note_exit` counts once its
// thread-local objects are destroyed, which is the last thing it does before it is gone.
struct ExitNote {
  std::atomic<int>* ended = nullptr;
  ~ExitNote() {
    if (ended != nullptr) ended->fetch_add(1);
  }
};
thread_local ExitNote exit_note;

void note_exit(std::atomic<int>& ended) {
  exit_note.ended = &ended;
}

// Holds its task thread until every task thread holds one such task: each runs on a thread of
// its own.
asio::awaitable<void> hold_a_task_thread(std::latch& all, std::atomic<int>& ended) {
  note_exit(ended);
  all.arrive_and_wait();
  co_return;
}

asio::awaitable<void> use_the_blocking_worker(Runtime& rt, std::atomic<int>& ended,
                                              std::promise<void>& ran) {
  co_await rt.run_blocking([&ended] {
    note_exit(ended);
    return 0;
  });
  ran.set_value();
}

TEST(Runtime, StopIsIdempotentAndJoinsEveryThread) {
  Runtime rt(3, 1);
  std::atomic<int> ended{0};
  std::latch all(3);
  for (int i = 0; i < 3; ++i) rt.spawn(hold_a_task_thread(all, ended));
  std::promise<void> ran;
  rt.spawn(use_the_blocking_worker(rt, ended, ran));
  ran.get_future().get();
  rt.stop();
  EXPECT_EQ(ended.load(), 4)
      << "stop returned before every task thread and blocking worker had ended";
  rt.stop();
  EXPECT_EQ(ended.load(), 4);
}

}  // namespace
}  // namespace tessary::base

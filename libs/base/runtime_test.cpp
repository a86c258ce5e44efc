#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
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

asio::awaitable<void> signal(std::promise<void>& ran) {
  ran.set_value();
  co_return;
}

TEST(Runtime, StopIsIdempotentAndJoinsEveryThread) {
  Runtime rt(3, 1);
  std::promise<void> ran;
  rt.spawn(signal(ran));
  ran.get_future().get();
  rt.stop();
  rt.stop();
}

}  // namespace
}  // namespace tessary::base

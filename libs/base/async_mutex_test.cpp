#include "base/async_mutex.hpp"

#include "base/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tessary::base {
namespace {

struct Order {
  std::mutex mutex;
  std::vector<int> entered;
  int inside = 0;
  int most_inside = 0;
};

// Takes the lock, stays a moment (other tasks run meanwhile), records its turn.
asio::awaitable<void> take(Runtime& rt, AsyncMutex& m, Order& order, int id, std::promise<void>& done) {
  auto op = m.lock();
  auto guard = co_await std::move(op);
  {
    std::lock_guard held(order.mutex);
    order.entered.push_back(id);
    order.most_inside = std::max(order.most_inside, ++order.inside);
  }
  asio::steady_timer timer(rt.executor(), std::chrono::milliseconds(5));
  auto wait = timer.async_wait(asio::use_awaitable);
  co_await std::move(wait);
  {
    std::lock_guard held(order.mutex);
    --order.inside;
  }
  guard.release();
  done.set_value();
}

TEST(AsyncMutex, OneHolderAtATimeServedInArrivalOrderAndTryNeverWaits) {
  Runtime rt(4, 1);
  AsyncMutex m;
  Order order;
  // Held by the test first, so that the tasks queue up in the order they are started.
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock());
  std::vector<std::promise<void>> done(8);
  for (int i = 0; i < 8; ++i) {
    rt.spawn(take(rt, m, order, i, done[i]));
    // Each task is queued before the next starts: wait until it has asked.
    std::this_thread::yield();
    ASSERT_TRUE([&] {
      for (int tries = 0; tries < 100000; ++tries) {
        if (m.waiting() == static_cast<std::size_t>(i + 1)) return true;
        std::this_thread::yield();
      }
      return false;
    }());
  }
  held.release();
  for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(order.entered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(order.most_inside, 1);
  EXPECT_TRUE(m.try_lock());
}

}  // namespace
}  // namespace tessary::base

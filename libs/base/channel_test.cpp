#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::base {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Channel, OneValueFromAnyThreadAndEarlyEnds) {
  {
    auto [sender, receiver] = Channel<int>::make();
    std::thread other([sender = sender] { EXPECT_TRUE(sender->send(7)); });
    EXPECT_EQ(receiver.receive(), 7);
    other.join();
  }
  {
    // Every sender gone: the wait ends at once, empty, however long the deadline.
    auto [sender, receiver] = Channel<int>::make();
    std::thread other([sender = std::move(sender)]() mutable { sender.reset(); });
    other.join();
    EXPECT_EQ(receiver.receive_until(Clock::now() + std::chrono::hours(1)), std::nullopt);
  }
  {
    // The deadline passed with a sender still there.
    auto [sender, receiver] = Channel<int>::make();
    EXPECT_EQ(receiver.receive_until(Clock::now()), std::nullopt);
    EXPECT_TRUE(sender->send(1));
  }
  {
    // The receiver gone: a send fails.
    auto [sender, receiver] = Channel<int>::make();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender->send(3));
  }
}

}  // namespace
}  // namespace tessary::base

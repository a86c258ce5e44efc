/*
 * Checks the pool against small limits (64 KiB smallest, 1 MiB in total, 10 s idle), passing times
 * in by hand where age matters, so that no test waits. A data pointer noted before `give` tells
 * reused storage from new, and `kept` shows what each step added or removed.
 */
#include "framework/buffer_pool.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace tessary::framework {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKiB = 1024;

BufferPool::Limits limits() {
  BufferPool::Limits limits;
  limits.smallest = 64 * kKiB;
  limits.total = 1024 * kKiB;
  limits.idle = 10s;
  return limits;
}

// The pool counts capacity, not size; shrinking is meant to make the two agree, and the exact sums
// below rest on that.
Bytes sized(std::size_t size) {
  Bytes bytes(size, 0xAB);
  bytes.shrink_to_fit();
  return bytes;
}

TEST(BufferPool, TakesTheSmallestKeptBufferThatFitsWithinTwiceTheSize) {
  // At 201 KiB the 400 KiB buffer just qualifies, as half of it is 200. At 49 KiB even the 100 KiB
  // buffer is too large, as half of it is 50.
  struct Case {
    const char* what;
    std::size_t want;
    std::optional<std::size_t> from;  // the capacity of the kept buffer it gets, if any
  } cases[] = {
      {"exactly a kept size", 100 * kKiB, 100 * kKiB},
      {"the smallest that is large enough", 90 * kKiB, 100 * kKiB},
      {"the next size up", 150 * kKiB, 200 * kKiB},
      {"up to twice the size", 201 * kKiB, 400 * kKiB},
      {"nothing more than twice the size", 49 * kKiB, std::nullopt},
      {"nothing when all are too small", 500 * kKiB, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BufferPool pool(limits());
    // 100 KiB, 200 KiB and 400 KiB kept, the largest first so that the order does not pick it.
    std::map<std::size_t, const std::uint8_t*> storage;
    for (std::size_t size : {400 * kKiB, 100 * kKiB, 200 * kKiB}) {
      Bytes bytes = sized(size);
      storage[size] = bytes.data();
      pool.give(std::move(bytes));
    }
    const std::size_t before = pool.kept();
    Bytes taken = pool.take(c.want);
    EXPECT_EQ(taken.size(), c.want);
    if (c.from) {
      EXPECT_EQ(taken.data(), storage[*c.from]) << "the kept storage is reused";
      EXPECT_EQ(pool.kept(), before - *c.from);
    } else {
      EXPECT_EQ(pool.kept(), before);
      // The kept buffers are still alive here, so a new allocation cannot share an address with
      // one of them.
      for (const auto& [size, data] : storage) EXPECT_NE(taken.data(), data);
    }
  }
}

TEST(BufferPool, KeepsOnlyWhatIsLargeEnoughAndFitsUnderTheTotal) {
  BufferPool pool(limits());
  // False means either refused or kept but not the first, so the checks of `kept` are what tell
  // the two apart.
  EXPECT_FALSE(pool.give(Bytes{}));
  EXPECT_FALSE(pool.give(sized(64 * kKiB - 1))) << "smaller than the smallest";
  EXPECT_FALSE(pool.give(sized(1024 * kKiB + 1))) << "larger than the total";
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_TRUE(pool.give(sized(600 * kKiB))) << "the first one kept says so";
  EXPECT_FALSE(pool.give(sized(64 * kKiB))) << "kept, but not the first";
  EXPECT_EQ(pool.kept(), 664 * kKiB);
  // 664 KiB and 400 KiB would make 1064, above the 1024 allowed.
  EXPECT_FALSE(pool.give(sized(400 * kKiB))) << "no room left under the total";
  EXPECT_EQ(pool.kept(), 664 * kKiB);
  (void)pool.take(600 * kKiB);
  (void)pool.take(64 * kKiB);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_TRUE(pool.give(sized(400 * kKiB))) << "empty again: the next one kept is a first";
}

TEST(BufferPool, TrimFreesWhatStayedUnusedForTheIdleTime) {
  BufferPool pool(limits());
  const auto t0 = BufferPool::Clock::now();
  pool.give(sized(100 * kKiB), t0);
  pool.give(sized(200 * kKiB), t0 + 5s);
  // After 9 s neither buffer is old enough. At exactly 10 s the first one expires, as the limit
  // itself counts as idle, and at 15 s the second, given at 5 s, does too.
  EXPECT_TRUE(pool.trim(t0 + 9s));
  EXPECT_EQ(pool.kept(), 300 * kKiB);
  EXPECT_TRUE(pool.trim(t0 + 10s)) << "the later one stays";
  EXPECT_EQ(pool.kept(), 200 * kKiB);
  EXPECT_FALSE(pool.trim(t0 + 15s)) << "empty: the timer may stop";
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(pool.take(100 * kKiB).size(), 100 * kKiB);
}

}  // namespace
}  // namespace tessary::framework

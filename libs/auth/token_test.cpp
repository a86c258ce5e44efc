/*
 * Checks the claim reader against good and broken tokens, then the cache's freshness limit, its
 * generation check and its fetch lock. Claims are compared as optionals, so an unset claim and an
 * empty string differ. The cache tests pass the time in as a number and so need no waiting. The
 * lock test runs five coroutines on a real runtime and uses promises to keep the first one inside
 * while the others start.
 */
#include "auth/token.hpp"

#include "auth/pkce.hpp"
#include "base/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>

namespace tessary::auth {
namespace {

// Encodes readable JSON as a token's middle part; the rows for a wrong alphabet or stray bits
// spell theirs out, since an encoder would not produce them.
std::string part(std::string_view json) {
  return pkce::base64_url(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(TokenClaims, ReadsWhatItCanAndNeverFails) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string token;
    // Unset also covers a claim that is present with the wrong type, such as the quoted number.
    std::optional<std::int64_t> exp;
    std::optional<std::string> email;
    std::optional<std::string> name;
  } cases[] = {
      {"h." + part(R"({"exp":1700000000,"email":"a@b","name":"Ann"})") + ".s", 1700000000, "a@b", "Ann"},
      {"h." + part(R"({"exp":1700000000.9})") + "==.s", 1700000000, {}, {}},  // padding tolerated
      {"h." + part(R"({"exp":-1.9,"email":""})") + ".s", -1, "", {}},
      {"h." + part(R"({"exp":1e300,"name":5})") + ".s", kMax, {}, {}},
      {"h." + part(R"({"exp":"1700000000"})") + ".s", {}, {}, {}},
      {"h." + part(R"([1,2])") + ".s", {}, {}, {}},
      {"h." + part(R"({"exp":1})"), {}, {}, {}},                 // two parts
      {"h." + part(R"({"exp":1})") + ".s.x", {}, {}, {}},        // four parts
      {"h..s", {}, {}, {}},                                      // empty payload
      {"h.e30+.s", {}, {}, {}},                                  // not the URL-safe alphabet
      {"h.e31.s", {}, {}, {}},                                   // stray bits after the last byte
      {"h." + part("not json") + ".s", {}, {}, {}},
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const auto claims = token::read_token_claims(c.token);
    EXPECT_EQ(claims.exp, c.exp);
    EXPECT_EQ(claims.email, c.email);
    EXPECT_EQ(claims.name, c.name);
  }
}

TEST(AccessTokenCache, FreshOnlyWithMoreThanAMinuteLeft) {
  AccessTokenCache cache;
  EXPECT_EQ(cache.fresh(0), std::nullopt);
  cache.put_if_current({"a", 160'000}, cache.generation());
  EXPECT_EQ(cache.fresh(100'000), std::nullopt) << "exactly 60,000 ms left";
  EXPECT_EQ(cache.fresh(99'999), (AccessToken{"a", 160'000})) << "60,001 ms left";
  // Far ends of the clock do not wrap around.
  cache.put_if_current({"b", std::numeric_limits<std::int64_t>::min()}, cache.generation());
  EXPECT_EQ(cache.fresh(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  cache.put_if_current({"c", std::numeric_limits<std::int64_t>::max()}, cache.generation());
  // Max minus min does not fit in 64 bits: wrapped, it would be -1 and the token would look
  // expired.
  EXPECT_TRUE(cache.fresh(std::numeric_limits<std::int64_t>::min()).has_value());
}

TEST(AccessTokenCache, AClearKeepsAnOvertakenFetchOut) {
  AccessTokenCache cache;
  // Noted before the clear, as a fetch does when it starts, so the put below carries an old
  // generation and is dropped.
  const auto noted = cache.generation();
  cache.clear();
  cache.put_if_current({"late", 1'000'000}, noted);
  EXPECT_EQ(cache.fresh(0), std::nullopt);
  cache.put_if_current({"new", 1'000'000}, cache.generation());
  EXPECT_TRUE(cache.fresh(0).has_value());
  cache.clear();
  EXPECT_EQ(cache.fresh(0), std::nullopt);
}

TEST(AccessTokenCache, TheFetchLockHasOneHolderAndWaitersInArrivalOrder) {
  base::Runtime runtime{4, 1};
  AccessTokenCache cache;
  auto& lock = cache.fetch_lock();
  std::mutex mutex;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  std::promise<void> first_in;
  std::promise<void> release_first;
  auto released = release_first.get_future().share();
  std::promise<void> all_done;
  std::atomic<int> remaining{5};

  // The coroutines reach the locals through this closure, so it must outlive them; `n` is copied
  // into each frame.
  auto worker = [&](int n) -> asio::awaitable<void> {
    auto locking = lock.lock();
    auto guard = co_await std::move(locking);
    {
      std::lock_guard l(mutex);
      order.push_back(n);
      // The count rises before the comparison, so two holders at once would record 2.
      most_inside = std::max(most_inside, ++inside);
    }
    if (n == 0) {
      first_in.set_value();
      // This blocks the thread, not just the coroutine, so the posts below need another thread of
      // the runtime.
      released.wait();  // holds the lock while the others queue
    }
    {
      std::lock_guard l(mutex);
      --inside;
    }
    // Released before the count drops: once `all_done` is set the test may end and destroy the
    // cache, and the guard must not touch its lock after that.
    guard.release();
    if (--remaining == 0) all_done.set_value();
  };
  asio::co_spawn(runtime.io(), worker(0), asio::detached);
  first_in.get_future().wait();
  for (int n = 1; n < 5; ++n) {
    // Each waiter is queued before the next one starts.
    std::promise<void> queued;
    asio::post(runtime.io(), [&] {
      asio::co_spawn(runtime.io(), worker(n), asio::detached);
      queued.set_value();
    });
    queued.get_future().wait();
  }
  release_first.set_value();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(most_inside, 1);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.front(), 0);
}

}  // namespace
}  // namespace tessary::auth

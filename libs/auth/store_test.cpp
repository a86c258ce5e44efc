/*
 * Tests the session record and the stores built on it, from pure text up to a real keychain. The
 * record tests fix the exact JSON and error texts. The prefetching tests wrap either a plain
 * memory store or one whose first read can be held open, which lets them place a drop or a write
 * in the middle of the early read. Their time limits turn a deadlock into a failed expectation.
 * The keyring tests split on one environment variable: with it they need a live service, without
 * it they check that errors are reported.
 */
#include "auth/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;

// Every optional field is set and the two times differ, so a lost or swapped field shows up in a
// comparison.
StoredSession full_session() {
  return StoredSession{1, "tok-1", "user-1", 1'700'000'000'000, "a@example.com", "Ann", 1'690'000'000'000};
}

TEST(StoredSession, RecordTextRoundTrips) {
  const auto full = full_session();
  EXPECT_EQ(store::encode_session(full),
            R"({"v":1,"token":"tok-1","userId":"user-1","expiresAt":1700000000000,"email":"a@example.com","name":"Ann","obtainedAt":1690000000000})");
  // Leaves out all three optional fields and uses a negative time, which the signed reader must
  // accept.
  StoredSession bare{1, "t", "u", std::nullopt, std::nullopt, std::nullopt, -5};
  EXPECT_EQ(store::encode_session(bare), R"({"v":1,"token":"t","userId":"u","obtainedAt":-5})");
  // Equality after decoding covers what the text comparison cannot: that unset fields come back
  // unset, not as empty strings.
  for (const auto& s : {full, bare}) {
    auto back = store::decode_session(store::encode_session(s));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, s);
  }
}

// Each row gives a record and the start of its expected error. The columns in the duplicate rows
// point at the closing quote of the second key: in the `token` row that key begins at column 20
// and is seven characters long with its quotes, so it ends at 26.
TEST(StoredSession, StrictReading) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"( {"v":1,"token":"t","userId":"u","obtainedAt":0} )", ""},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":0,"expiresAt":null,"email":null,"name":null})", ""},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":0,"extra":[1,{"a":2}]})", ""},
      {R"([1,"t","u",5,"e","n",0])", ""},
      {R"({"v":1,"token":"t","userId":"u","expiresAt":-1,"obtainedAt":0})", ""},
      {R"({"v":2,"token":"t","userId":"u","obtainedAt":0})", "stored session has an unknown shape"},
      {R"({"v":1,"token":"","userId":"u","obtainedAt":0})", "stored session has an unknown shape"},
      {R"({"v":1,"token":"t","userId":"","obtainedAt":0})", "stored session has an unknown shape"},
      {R"({"v":1,"token":"t","userId":"u"})", "stored session unreadable: missing field `obtainedAt`"},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":0,"expiresAt":1.5})",
       "stored session unreadable: invalid type: floating point `1.5`, expected i64"},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":1e3})",
       "stored session unreadable: invalid type: floating point `1000.0`, expected i64"},
      {R"({"v":-1,"token":"t","userId":"u","obtainedAt":0})",
       "stored session unreadable: invalid value: integer `-1`, expected u32"},
      {R"({"v":1,"token":5,"userId":"u","obtainedAt":0})",
       "stored session unreadable: invalid type: integer `5`, expected a string"},
      {R"({"v":1,"token":"t","token":"t2","userId":"u","obtainedAt":0})",
       "stored session unreadable: duplicate field `token` at line 1 column 26"},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":0,"x":1,"x":2})",
       "stored session unreadable: duplicate field `x` at line 1 column 56"},
      {R"({"v":1,"token":"t","userId":"u","obtainedAt":0} x)", "stored session unreadable: "},
      {R"("session")", "stored session unreadable: invalid type: string \"session\", expected struct StoredSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = store::decode_session(c.text);
    if (c.error.empty()) {
      // The error text is streamed only when the expectation fails, so `error()` is not called on
      // a good result.
      EXPECT_TRUE(read.has_value()) << read.error().text();
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().is<AuthError::Storage>());
    // Only the beginning is compared, because the row with trailing text leaves the parser's own
    // message open. The fixed prefix comes from the Storage error itself, not from the decoder.
    EXPECT_TRUE(read.error().text().starts_with("Token storage failed: " + c.error)) << read.error().text();
  }
}

TEST(MemoryStore, HoldsTheRecordTextAndFailsOnRequest) {
  MemoryStore store;
  EXPECT_EQ(store.load().value(), std::nullopt);
  ASSERT_TRUE(store.save(full_session()).has_value());
  EXPECT_EQ(store.text(), store::encode_session(full_session()));
  EXPECT_EQ(store.load().value(), full_session());
  // Goes around the encoder, which is how a record that `save` did not write gets into the store.
  store.put_text(R"({"v":2,"token":"t","userId":"u","obtainedAt":0})");
  EXPECT_EQ(store.load().error().text(), "Token storage failed: stored session has an unknown shape");
  store.fail_with("locked");
  // The failed save leaves the record untouched; the clear after the failure is lifted is what
  // removes it.
  EXPECT_EQ(store.save(full_session()).error().text(), "Token storage failed: locked");
  store.fail_with(std::nullopt);
  ASSERT_TRUE(store.clear().has_value());
  // The second clear meets an empty store and must still succeed.
  ASSERT_TRUE(store.clear().has_value());
  EXPECT_EQ(store.text(), std::nullopt);
}

TEST(PrefetchedStore, TheFirstLoadAnswersTheEarlyReadAndLaterOnesTheStore) {
  {
    auto inner = std::make_shared<MemoryStore>();
    ASSERT_TRUE(inner->save(full_session()).has_value());
    PrefetchedStore store(inner);
    EXPECT_EQ(store.load().value(), full_session());
    // Cleared through `inner`, behind the wrapper's back, so nothing is voided. The next load can
    // then answer none only by really reading `inner`.
    ASSERT_TRUE(inner->clear().has_value());
    EXPECT_EQ(store.load().value(), std::nullopt);
  }
  {
    auto inner = std::make_shared<MemoryStore>();
    // Set before the wrapper exists, so the early read is sure to meet it. An early failure is
    // kept and handed over like any other answer.
    inner->fail_with("locked");
    PrefetchedStore store(inner);
    // This load waits for the early read, so lifting the failure on the next line cannot race with
    // it.
    EXPECT_EQ(store.load().error().text(), "Token storage failed: locked");
    inner->fail_with(std::nullopt);
    EXPECT_EQ(store.load().value(), std::nullopt);
  }
}

// The early thread may answer before or after the write, and the test does not control which: the
// expected result is the same in both orders. The second block starts from the record that the
// first one left in `inner`.
TEST(PrefetchedStore, AWriteBeforeTheFirstLoadMakesTheEarlyReadStale) {
  auto replaced = full_session();
  replaced.token = "tok-2";
  auto inner = std::make_shared<MemoryStore>();
  ASSERT_TRUE(inner->save(full_session()).has_value());
  {
    PrefetchedStore store(inner);
    ASSERT_TRUE(store.save(replaced).has_value());
    EXPECT_EQ(store.load().value(), replaced);
  }
  {
    PrefetchedStore store(inner);
    ASSERT_TRUE(store.clear().has_value());
    EXPECT_EQ(store.load().value(), std::nullopt);
  }
}

// A keychain whose first read is slow: the answer is taken when the read begins and handed over
// only once `open` is called (or 10 s have passed), as a Secret Service that is slow to reply
// would. Every later call goes straight to `memory`. Its end is announced on `gone`.
class SlowFirstRead final : public TokenStore {
 public:
  explicit SlowFirstRead(std::promise<void> gone = {}) : gone_(std::move(gone)) {}
  // Runs when the last owner lets go, so a test holding the future can tell when the early thread
  // has released its copy.
  ~SlowFirstRead() override { gone_.set_value(); }

  Result<std::optional<StoredSession>> load() override {
    // Read before waiting, so the answer stays the old record even if a write lands while the call
    // is held. That makes it stale in just the way the wrapper must notice.
    auto answer = memory.load();
    std::unique_lock lock(mutex_);
    // The first call finds false and goes on to wait; later calls find true and return at once,
    // whether or not the first has ended.
    if (std::exchange(began_, true)) return answer;
    changed_.notify_all();
    // Waiting releases `mutex_`, which lets `wait_until_reading` and `open` in. After 10 s the
    // answer is given anyway, so a failed test ends instead of hanging.
    changed_.wait_for(lock, 10s, [&] { return open_; });
    return answer;
  }
  Result<void> save(const StoredSession& session) override { return memory.save(session); }
  Result<void> clear() override { return memory.clear(); }

  // Returns false if no read has begun within 10 s. Once it returns true, the old answer has
  // already been taken, so a later write cannot slip into it.
  bool wait_until_reading() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return began_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Has a lock of its own, so writes to it are not held up by the waiting first read.
  MemoryStore memory;

 private:
  std::promise<void> gone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool began_ = false;
  bool open_ = false;
};

TEST(PrefetchedStore, DroppingTheStoreNeverWaitsForTheEarlyRead) {
  std::promise<void> gone;
  // Taken before the promise is moved into the store below.
  auto store_gone = gone.get_future();
  auto inner = std::make_shared<SlowFirstRead>(std::move(gone));
  ASSERT_TRUE(inner->memory.save(full_session()).has_value());
  auto store = std::make_unique<PrefetchedStore>(inner);
  ASSERT_TRUE(inner->wait_until_reading());
  // A weak pointer, so that the test does not keep the keychain alive. After the reset below, only
  // the wrapper and its thread own it.
  auto slow = std::weak_ptr<SlowFirstRead>(inner);
  inner.reset();

  // A set-up that failed before the session's turn drops the store with the read under way.
  auto dropped = std::async(std::launch::async, [&] { store.reset(); });
  // Shorter than the 10 s for which the read holds out by itself, so a drop that waits for the
  // read shows as a timeout here.
  const bool at_once = dropped.wait_for(5s) == std::future_status::ready;
  if (auto still = slow.lock()) still->open();  // lets a store that waits go
  dropped.get();
  EXPECT_TRUE(at_once) << "dropping the store waited for the early read";
  // The read ends on its own afterwards; its thread is the last to let the keychain go.
  EXPECT_EQ(store_gone.wait_for(10s), std::future_status::ready);
}

// Runs the same steps for both kinds of write: hold the early read, start a load, write, then see
// what the load returns.
TEST(PrefetchedStore, AWriteVoidsTheEarlyReadAlsoForALoadThatAlreadyWaits) {
  auto replaced = full_session();
  replaced.token = "tok-2";
  struct Case {
    const char* name;
    std::function<Result<void>(PrefetchedStore&)> write;
    // What a load must give after the write: the new record for a save, none for a clear.
    std::optional<StoredSession> loaded;
  };
  const Case cases[] = {
      {"save", [&](PrefetchedStore& store) { return store.save(replaced); }, replaced},
      {"clear", [](PrefetchedStore& store) { return store.clear(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<SlowFirstRead>();
    ASSERT_TRUE(inner->memory.save(full_session()).has_value());
    PrefetchedStore store(inner);
    ASSERT_TRUE(inner->wait_until_reading());
    auto loading = std::async(std::launch::async, [&] { return store.load(); });
    // Still pending after 100 ms, so the load is taken to be blocked on the early read when the
    // write comes.
    ASSERT_EQ(loading.wait_for(100ms), std::future_status::timeout) << "the load waits for the early read";

    // Returns while the load is still waiting, which works only because that load does not hold
    // the lock that writes need.
    ASSERT_TRUE(c.write(store).has_value());
    // The waiting load reads the store after the write, without waiting for the early read.
    const bool at_once = loading.wait_for(5s) == std::future_status::ready;
    // Opened only after the verdict is taken; earlier, the load could have finished thanks to the
    // early read and proved nothing.
    inner->open();
    EXPECT_TRUE(at_once) << "the load waited for the early read";
    auto loaded = loading.get();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, c.loaded);
    // The early read's answer, when it comes, is dropped.
    EXPECT_EQ(store.load().value(), c.loaded);
  }
}

// Runs under testing/keyring/with-keyring (the ctest case auth.keyring): a real Secret Service.
class KeyringStore : public ::testing::Test {
 protected:
  // Skipping in the set-up keeps the test body from running, so no keychain is touched without the
  // variable.
  void SetUp() override {
    if (!std::getenv("TESSARY_KEYRING")) GTEST_SKIP() << "needs a Secret Service: run through with-keyring";
  }
};

TEST_F(KeyringStore, RoundTripReplaceAndClear) {
  // Qualified because the fixture bears the same name as the store and would be found first. The
  // two stores differ only in the account attribute.
  auth::KeyringStore store("com.korvane.hub", "session");
  auth::KeyringStore other("com.korvane.hub", "other");
  // Also removes an item left by an earlier run, which the empty load below depends on.
  ASSERT_TRUE(store.clear().has_value()) << "clear with nothing stored";
  EXPECT_EQ(store.load().value(), std::nullopt);

  ASSERT_TRUE(store.save(full_session()).has_value());
  ASSERT_TRUE(other.save(StoredSession{1, "x", "y", std::nullopt, std::nullopt, std::nullopt, 1}).has_value());
  EXPECT_EQ(store.load().value(), full_session());

  auto replaced = full_session();
  replaced.token = "tok-2";
  // Dropping a field shows that a save replaces the whole record and does not merge it with the
  // old one.
  replaced.email.reset();
  ASSERT_TRUE(store.save(replaced).has_value());
  EXPECT_EQ(store.load().value(), replaced);

  ASSERT_TRUE(store.clear().has_value());
  EXPECT_EQ(store.load().value(), std::nullopt);
  EXPECT_EQ(other.load().value()->token, "x") << "only the session's own entry goes";
}

// Without a Secret Service every operation reports the fault; nothing is written elsewhere.
TEST(KeyringWithoutService, ReportsStorageErrors) {
  if (std::getenv("TESSARY_KEYRING")) GTEST_SKIP();
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "GLib's D-Bus threads are not built for ThreadSanitizer";
#endif
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-bus", 1);
  // Constructing the store only keeps the two names; the service is first reached by the load
  // below, after the bus address has been replaced.
  auth::KeyringStore store("com.korvane.hub", "session");
  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().is<AuthError::Storage>());
  EXPECT_TRUE(loaded.error().text().starts_with("Token storage failed: ")) << loaded.error().text();
  EXPECT_FALSE(store.save(full_session()).has_value());
  EXPECT_FALSE(store.clear().has_value());
}

}  // namespace
}  // namespace tessary::auth

#include "auth/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::auth {
namespace {

StoredSession full_session() {
  return StoredSession{1, "tok-1", "user-1", 1'700'000'000'000, "a@example.com", "Ann", 1'690'000'000'000};
}

TEST(StoredSession, RecordTextRoundTrips) {
  const auto full = full_session();
  EXPECT_EQ(store::encode_session(full),
            R"({"v":1,"token":"tok-1","userId":"user-1","expiresAt":1700000000000,"email":"a@example.com","name":"Ann","obtainedAt":1690000000000})");
  StoredSession bare{1, "t", "u", std::nullopt, std::nullopt, std::nullopt, -5};
  EXPECT_EQ(store::encode_session(bare), R"({"v":1,"token":"t","userId":"u","obtainedAt":-5})");
  for (const auto& s : {full, bare}) {
    auto back = store::decode_session(store::encode_session(s));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, s);
  }
}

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
      EXPECT_TRUE(read.has_value()) << read.error().text();
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().is<AuthError::Storage>());
    EXPECT_TRUE(read.error().text().starts_with("Token storage failed: " + c.error)) << read.error().text();
  }
}

TEST(MemoryStore, HoldsTheRecordTextAndFailsOnRequest) {
  MemoryStore store;
  EXPECT_EQ(store.load().value(), std::nullopt);
  ASSERT_TRUE(store.save(full_session()).has_value());
  EXPECT_EQ(store.text(), store::encode_session(full_session()));
  EXPECT_EQ(store.load().value(), full_session());
  store.put_text(R"({"v":2,"token":"t","userId":"u","obtainedAt":0})");
  EXPECT_EQ(store.load().error().text(), "Token storage failed: stored session has an unknown shape");
  store.fail_with("locked");
  EXPECT_EQ(store.save(full_session()).error().text(), "Token storage failed: locked");
  store.fail_with(std::nullopt);
  ASSERT_TRUE(store.clear().has_value());
  ASSERT_TRUE(store.clear().has_value());
  EXPECT_EQ(store.text(), std::nullopt);
}

TEST(PrefetchedStore, TheFirstLoadAnswersTheEarlyReadAndLaterOnesTheStore) {
  {
    auto inner = std::make_shared<MemoryStore>();
    ASSERT_TRUE(inner->save(full_session()).has_value());
    PrefetchedStore store(inner);
    EXPECT_EQ(store.load().value(), full_session());
    ASSERT_TRUE(inner->clear().has_value());
    EXPECT_EQ(store.load().value(), std::nullopt);
  }
  {
    auto inner = std::make_shared<MemoryStore>();
    inner->fail_with("locked");
    PrefetchedStore store(inner);
    EXPECT_EQ(store.load().error().text(), "Token storage failed: locked");
    inner->fail_with(std::nullopt);
    EXPECT_EQ(store.load().value(), std::nullopt);
  }
}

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

// Runs under testing/keyring/with-keyring (the ctest case auth.keyring): a real Secret Service.
class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TESSARY_KEYRING")) GTEST_SKIP() << "needs a Secret Service: run through with-keyring";
  }
};

TEST_F(KeyringStore, RoundTripReplaceAndClear) {
  auth::KeyringStore store("com.korvane.hub", "session");
  auth::KeyringStore other("com.korvane.hub", "other");
  ASSERT_TRUE(store.clear().has_value()) << "clear with nothing stored";
  EXPECT_EQ(store.load().value(), std::nullopt);

  ASSERT_TRUE(store.save(full_session()).has_value());
  ASSERT_TRUE(other.save(StoredSession{1, "x", "y", std::nullopt, std::nullopt, std::nullopt, 1}).has_value());
  EXPECT_EQ(store.load().value(), full_session());

  auto replaced = full_session();
  replaced.token = "tok-2";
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

#pragma once

// The signed-in session that outlives the process: its record, the store interface the
// sign-in client holds, an in-memory store and the keychain store over the Secret Service.

#include "auth/error.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::auth {

struct StoredSession {
  std::uint32_t v = 1;
  std::string token;                       // the session token: a secret, never logged
  std::string user_id;
  std::optional<std::int64_t> expires_at;  // milliseconds since 1970
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::int64_t obtained_at = 0;            // milliseconds since 1970

  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

namespace store {

// Compact JSON {"v","token","userId","expiresAt"?,"email"?,"name"?,"obtainedAt"} in that order;
// unset fields are left out.
std::string encode_session(const StoredSession& session);

// The strict reader of the record: one object (or the seven values as an array in record
// order), unknown keys skipped, any key given twice refused, "v", "token", "userId" and
// "obtainedAt" required, whole numbers only, null for an unset optional field. Errors (Storage):
// "stored session unreadable: {the reader's fault}", and "stored session has an unknown shape"
// for a "v" other than 1 or an empty token or user id.
Result<StoredSession> decode_session(std::string_view text);

}  // namespace store

// Where the session is kept. Each operation is one synchronous call; every error is Storage.
// Implementations never call back into the sign-in client.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored session, or none when nothing is stored.
  virtual Result<std::optional<StoredSession>> load() = 0;
  virtual Result<void> save(const StoredSession& session) = 0;
  // Nothing stored counts as success.
  virtual Result<void> clear() = 0;
};

// A store in memory, holding the record text as the keychain would. For tests and for runs
// that must not touch the keychain.
class MemoryStore final : public TokenStore {
 public:
  Result<std::optional<StoredSession>> load() override;
  Result<void> save(const StoredSession& session) override;
  Result<void> clear() override;

  // The record text stored, if any.
  std::optional<std::string> text() const;
  // Puts any text in place of the record, as a damaged keychain entry would hold.
  void put_text(std::string text);
  // Makes every later operation fail with Storage carrying `text` (none: work again).
  void fail_with(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> record_;
  std::optional<std::string> failure_;
};

// The session as the secret of one generic Secret Service item with the attributes
// "service" and "account". There is no fall-back: without a Secret Service every operation
// fails with its description and nothing is written anywhere else.
class KeyringStore final : public TokenStore {
 public:
  KeyringStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  Result<std::optional<StoredSession>> load() override;
  Result<void> save(const StoredSession& session) override;
  Result<void> clear() override;

 private:
  std::string service_;
  std::string account_;
};

// A store that begins its first load at once, on a thread of its own, so that the keychain's
// round trips overlap the caller's other work. The first `load` answers that early result
// (waiting for it if need be). A `save` or `clear` voids the early result, which is stale from
// then on, also for a `load` that already waits for it: that load reads `inner` once the write
// is done. Everything else goes to `inner`. Dropping the store never waits for the early load,
// whose thread finishes on its own. Without a thread to start, it loads when asked, as `inner`
// does.
class PrefetchedStore final : public TokenStore {
 public:
  explicit PrefetchedStore(std::shared_ptr<TokenStore> inner);

  Result<std::optional<StoredSession>> load() override;
  Result<void> save(const StoredSession& session) override;
  Result<void> clear() override;

 private:
  // What the store shares with the thread of the early load, which may outlive the store.
  struct Early {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<std::optional<StoredSession>>> result;  // once the early load answered
    bool spent = false;  // taken by a load, or voided by a write
  };

  // The early load's result, the first time only, and only when no write voided it.
  std::optional<Result<std::optional<StoredSession>>> take_early();
  void void_early();

  std::shared_ptr<TokenStore> inner_;
  std::shared_ptr<Early> early_;  // none without the thread
  // Held by each call that reaches `inner`, so that a load voided by a write reads after it.
  std::mutex calls_;
};

}  // namespace tessary::auth

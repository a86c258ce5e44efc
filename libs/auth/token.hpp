#pragma once

// Short-lived access tokens: the claims the hub reads from one, and the cache that lets a burst
// of callers share one request to the backend.

#include "base/async_mutex.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::auth {

struct AccessToken {
  std::string token;        // a secret: never logged
  std::int64_t expires_at;  // milliseconds since 1970
  friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

namespace token {

struct TokenClaims {
  std::optional<std::int64_t> exp;  // seconds since 1970
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// The claims of a three-part token whose middle part is unpadded URL-safe Base64 of a JSON
// object (trailing "=" tolerated). Never fails: what cannot be read stays unset. "exp" is any
// JSON number, truncated toward zero (and held within the 64-bit range); "email" and "name"
// are strings. Nothing is verified: the claims only tell the expiry and the display details.
TokenClaims read_token_claims(std::string_view token);

}  // namespace token

// The last token fetched, the lock that lets one fetch run at a time, and the generation that
// every clear raises so that a fetch overtaken by a clear stays out of the cache.
class AccessTokenCache {
 public:
  // A copy of the cached token when more than 60,000 ms of its life remain at `now`.
  std::optional<AccessToken> fresh(std::int64_t now_ms) const;
  // Raises the generation, then empties the slot.
  void clear();
  // Stores `token` unless a clear came after `generation` was read.
  void put_if_current(AccessToken token, std::uint64_t generation);
  std::uint64_t generation() const { return generation_.load(); }

  base::AsyncMutex& fetch_lock() { return fetch_lock_; }

 private:
  mutable std::mutex slot_mutex_;
  std::optional<AccessToken> slot_;
  base::AsyncMutex fetch_lock_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tessary::auth

#pragma once

// Keeping the editor told of the signed-in account: the signed-out account at once, or, while
// signed in, the account with a fresh access token, renewed about a minute before each token
// runs out. Each change of the account starts a new generation; a task of an older generation
// ends at its next check without sending anything.

#include "base/log.hpp"
#include "base/result.hpp"
#include "editor-host/protocol.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessary::editor_host {

class Editor;

namespace account {

// "YYYY-MM-DDThh:mm:ssZ" in UTC for milliseconds since 1970 (proleptic Gregorian calendar,
// milliseconds dropped, rounding toward the past): 0 gives "1970-01-01T00:00:00Z", -1
// "1969-12-31T23:59:59Z". The year has at least four digits, with a "-" before them for a year
// before 0. Defined for every 64-bit value.
std::string rfc3339_utc(std::int64_t ms);

struct Timing {
  // A token is renewed this long before it expires ...
  std::chrono::milliseconds lead{60'000};
  // ... but never sooner than this after it was sent.
  std::chrono::milliseconds least{30'000};
  // After a failed token request the next try comes this much later.
  std::chrono::milliseconds retry{60'000};
};

// How long to wait before renewing a token that expires at `expires_at_ms` when the clock
// reads `now_ms` (both milliseconds since 1970; a clock before 1970 counts as 0): the time left
// minus the lead, never under the least pause. Saturates instead of overflowing, and stays
// within what a timer can wait.
std::chrono::milliseconds renew_after(std::int64_t expires_at_ms, std::int64_t now_ms, const Timing& timing);

// A short-lived access token and its expiry in milliseconds since 1970.
struct AccessToken {
  std::string token;
  std::int64_t expires_at = 0;
};

// Where access tokens come from: the sign-in client.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A fresh token, or the text of why there is none.
  virtual asio::awaitable<base::Result<AccessToken>> access_token() = 0;
};

// The signed-in user as the editor is told.
struct User {
  std::string id;
  std::optional<std::string> email;
};

// The editor's account hand-off. `changed` never blocks and never runs the signed-in task
// inside the call (the caller may hold locks that the token source takes): the task is posted
// to `executor`.
class HandOff : public std::enable_shared_from_this<HandOff> {
 public:
  struct Options {
    Timing timing;
    // Milliseconds since 1970.
    std::function<std::int64_t()> now_ms;
  };

  HandOff(std::shared_ptr<Editor> editor, std::shared_ptr<TokenSource> tokens, asio::any_io_executor executor,
          base::log::Sink& log, Options options);

  // A new account state: signed out (none) is stored at once; signed in starts a hand-off task.
  void changed(const std::optional<User>& user);
  // How many changes there were.
  std::uint64_t generation() const { return generation_.load(); }

 private:
  static asio::awaitable<void> run(std::weak_ptr<HandOff> weak, std::uint64_t generation, User user);

  std::shared_ptr<Editor> editor_;
  std::shared_ptr<TokenSource> tokens_;
  asio::any_io_executor executor_;
  base::log::Sink& log_;
  Options options_;
  std::atomic<std::uint64_t> generation_{0};
};

// Milliseconds since 1970 by the system clock.
std::int64_t system_now_ms();

}  // namespace account
}  // namespace tessary::editor_host

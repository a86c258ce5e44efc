#pragma once

// The one error type of account sign-in. Its display text is what the user reads, in the
// error state of the account and in the answers of the sign-in commands. No variant carries a
// token, a code, a verifier or a session secret, so no text ever shows one.

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tessary::auth {

class AuthError {
 public:
  struct NotConfigured {};
  struct BackendNotConfigured {};
  struct InvalidAccountUrl { std::string text; };
  struct NotSignedIn {};
  struct SessionEnded {};
  struct Cancelled {};
  struct TimedOut {};
  struct StateMismatch {};
  struct Callback { std::string text; };
  struct Browser { std::string text; };
  struct Exchange {
    std::string code;     // machine-readable reason
    std::string message;  // the user's text
    std::uint16_t status; // HTTP status of the answer, 0 without one
  };
  struct Unreachable {};
  struct HttpStatus { std::uint16_t status; };
  struct Storage { std::string text; };
  struct Loopback { std::string text; };
  struct Random { std::string text; };
  struct Http { std::string text; };

  // In declared order: the index is the variant's number, 0 to 16.
  using Variant = std::variant<NotConfigured, BackendNotConfigured, InvalidAccountUrl, NotSignedIn,
                               SessionEnded, Cancelled, TimedOut, StateMismatch, Callback, Browser,
                               Exchange, Unreachable, HttpStatus, Storage, Loopback, Random, Http>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  AuthError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <class V>
  const V* get_if() const { return std::get_if<V>(&v_); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v_); }

  // The user's text, filled in from the payload.
  std::string text() const;

 private:
  Variant v_;
};

template <class T>
using Result = base::Result<T, AuthError>;

}  // namespace tessary::auth

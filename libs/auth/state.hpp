#pragma once

// The account state as the page and the editor host see it, and its JSON.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::auth {

struct AuthUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct SigningIn {
  friend bool operator==(const SigningIn&, const SigningIn&) = default;
};
struct SignedIn {
  AuthUser user;
  std::optional<std::int64_t> expires_at;  // milliseconds since 1970
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};

// Two states are equal when they are the same variant with equal fields.
using AuthState = std::variant<SignedOut, SigningIn, SignedIn, Failed>;

// "signed_out", "signing_in", "signed_in" or "error".
std::string_view status_text(const AuthState& state);

// {"status":"signed_out"} | {"status":"signing_in"} |
// {"status":"signed_in","user":{"id","email"?,"name"?},"expiresAt"?} | {"status":"error","error"}
// in that key order; unset fields are left out, never null.
nlohmann::ordered_json serialize_auth_state(const AuthState& state);

}  // namespace tessary::auth

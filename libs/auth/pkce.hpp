#pragma once

// The PKCE pair of a browser sign-in (S256) and the random bytes behind it and the flow state.

#include "auth/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::auth::pkce {

// Unpadded URL-safe Base64 (A-Z, a-z, 0-9, "-", "_").
std::string base64_url(std::span<const std::uint8_t> bytes);

// base64_url of the SHA-256 digest of the verifier's bytes: 43 characters.
std::string challenge_for(std::string_view verifier);

// A verifier (32 random bytes, 43 characters) and its challenge.
struct Pair {
  std::string verifier;
  std::string challenge;
};
Result<Pair> make_pair();

}  // namespace tessary::auth::pkce

namespace tessary::auth {

// Fills the whole buffer from the system's secure generator. Error: Random with the
// generator's description of the failure.
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace tessary::auth

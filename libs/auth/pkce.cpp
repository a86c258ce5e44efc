/*
 * Makes the secret verifier of a browser sign-in and the challenge derived from it, both as
 * URL-safe text. A failure of the random generator stops the work before any pair is built.
 */
#include "auth/pkce.hpp"

#include "base/digest.hpp"
#include "base/secure_random.hpp"

#include <sodium.h>

#include <array>

namespace tessary::auth {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  if (auto filled = base::try_secure_random(out); !filled) return std::unexpected(AuthError::Random{filled.error()});
  return {};
}

namespace pkce {

std::string base64_url(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length includes a terminating zero, 44 for 32 bytes, which the resize below cuts off to
  // leave 43 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  // A null buffer is refused by libsodium even for no bytes.
  static const unsigned char empty = 0;
  sodium_bin2base64(out.data(), out.size(), bytes.empty() ? &empty : bytes.data(), bytes.size(), variant);
  out.resize(out.find('\0'));
  return out;
}

std::string challenge_for(std::string_view verifier) {
  base::Sha256 sha;
  sha.update(verifier);
  const auto digest = sha.finish();
  return base64_url(digest);
}

Result<Pair> make_pair() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  Pair pair;
  pair.verifier = base64_url(bytes);
  // The digest covers the verifier's text, not the raw bytes behind it.
  pair.challenge = challenge_for(pair.verifier);
  // Unlike a plain memset, this wipe is not optimised away.
  sodium_memzero(bytes.data(), bytes.size());
  return pair;
}

}  // namespace pkce
}  // namespace tessary::auth

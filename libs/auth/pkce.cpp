#include "auth/pkce.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tessary::auth {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t want = std::min<std::size_t>(256, out.size() - filled);
    const ssize_t got = ::getrandom(out.data() + filled, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AuthError::Random{fmt::format("OS Error: {}", errno)});
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

namespace pkce {

std::string base64_url(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  // A null buffer is refused by libsodium even for no bytes.
  static const unsigned char empty = 0;
  sodium_bin2base64(out.data(), out.size(), bytes.empty() ? &empty : bytes.data(), bytes.size(), variant);
  out.resize(out.find('\0'));
  return out;
}

std::string challenge_for(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64_url(std::span(digest.data(), length));
}

Result<Pair> make_pair() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  Pair pair;
  pair.verifier = base64_url(bytes);
  pair.challenge = challenge_for(pair.verifier);
  sodium_memzero(bytes.data(), bytes.size());
  return pair;
}

}  // namespace pkce
}  // namespace tessary::auth

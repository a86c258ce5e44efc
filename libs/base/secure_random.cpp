/*
 * Fills buffers from OpenSSL's generator; the integer and hexadecimal forms go through
 * secure_random, so they abort on failure instead of returning weak bytes.
 */
#include "base/secure_random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tessary::base {

Result<void> try_secure_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its length as an int, so a buffer above INT_MAX bytes is filled in several
    // rounds. An empty one succeeds without a call.
    const auto n = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    if (RAND_bytes(out.data(), n) != 1) {
      const unsigned long code = ERR_get_error();
      // Drops the remaining queued errors, which a later OpenSSL call on this thread could
      // otherwise report as its own.
      ERR_clear_error();
      if (code == 0) return std::unexpected(std::string("RAND_bytes failed"));
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      return std::unexpected(std::string(text));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void secure_random(std::span<std::uint8_t> out) {
  if (!try_secure_random(out)) {
    std::fputs("fatal: the secure random generator failed\n", stderr);
    std::abort();
  }
}

std::uint64_t secure_random_u64() {
  std::uint8_t b[8];
  secure_random(b);
  std::uint64_t v = 0;
  // The first byte ends up highest: 01 then 02 gives 0x0102.
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

std::string secure_random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  secure_random(raw);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (auto b : raw) {
    // High half first: 0xAF becomes "af".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tessary::base

#pragma once

// SHA-256 (OpenSSL) fed piece by piece, and digests written as text.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

  // The lower-case hexadecimal digest of `bytes` at once.
  static std::string hex(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Two lower-case hexadecimal digits per byte, the high four bits first.
std::string hex_lower(std::string_view bytes);

}  // namespace tessary::base

/*
 * Computes SHA-256 through an OpenSSL context kept behind a pointer, and writes bytes as
 * hexadecimal text. A context is set up on construction, fed by updates and closed by one finish.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tessary::base {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Also runs when the constructor throws, as `impl_` is complete by then; freeing a null context
  // does nothing.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}
Sha256::~Sha256() = default;
// The source is left without a context and must not be fed or finished until it is assigned a new
// one.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &n);
  return out;
}

std::string Sha256::hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  const auto d = h.finish();
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast, a byte such as 0xFF could be negative and index before the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace tessary::base

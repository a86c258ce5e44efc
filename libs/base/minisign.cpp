/*
 * Turns key and signature text into fixed-size byte arrays, then checks a message, or a digest
 * built up in pieces, against them with libsodium. Decoding a signature looks only at its form, so
 * a decoded one has proved nothing yet. Both verifying functions run check_header first and
 * check_signatures second; the second relies on what the first established. Failures travel back
 * as values carrying a message.
 */
#include "base/minisign.hpp"

#include "base/base64_strict.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace tessary::base::minisign {

namespace {

constexpr std::uint8_t legacy_algorithm[2] = {'E', 'd'};
constexpr std::uint8_t prehashed_algorithm[2] = {'E', 'D'};
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The function-local static runs sodium_init once, even when threads arrive together. check_header
// and the Prehash constructor both call this, since either may be the first to reach libsodium.
void init_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

// Splits like reading text lines: at "\n", a "\r" before it dropped; a final line feed ends the
// last line rather than starting an empty one.
class Lines {
 public:
  // Lines are views into the caller's text, so that text must outlive them.
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t nl = rest_.find('\n');
    std::string_view line = rest_.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0 and a last line lacking a line feed would be
    // returned forever. "a\n\nb" gives "a", an empty line, then "b".
    rest_ = nl == std::string_view::npos ? std::string_view{} : rest_.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exactly(std::string_view text) {
  auto bytes = decode_base64_strict(text);
  // Longer data is refused as well as shorter, so the fixed offsets the callers copy from are in
  // range.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

Result<PublicKey> PublicKey::from_base64(std::string_view key_line) {
  // 42 bytes: algorithm at 0-1, key id at 2-9, key at 10-41.
  const auto bin = decode_exactly<42>(key_line);
  if (!bin) return fail(invalid_encoding);
  // Either spelling is accepted and then dropped; whether a message is prehashed is decided by the
  // signature's own algorithm bytes.
  if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D')) return fail(unsupported_algorithm);
  PublicKey key;
  std::copy_n(bin->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bin->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> PublicKey::decode(std::string_view key_file) {
  Lines lines(key_file);
  const auto comment = lines.next();
  const auto key_line = lines.next();
  // The comment line must exist, but its text is not examined. Lines after the second are ignored.
  if (!comment || !key_line) return fail(invalid_encoding);
  return from_base64(*key_line);
}

Result<PublicKey> PublicKey::decode_base64_file(std::string_view text) {
  auto file = decode_base64_text(text);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode(*file);
}

Result<Signature> Signature::decode_base64_file(std::string_view text) {
  auto file = decode_base64_text(text);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode(*file);
}

Result<Signature> Signature::decode(std::string_view signature_file) {
  Lines lines(signature_file);
  const auto untrusted = lines.next();
  const auto signature_line = lines.next();
  const auto trusted = lines.next();
  const auto global_line = lines.next();
  if (!untrusted || !signature_line || !trusted || !global_line) return fail(invalid_encoding);
  // 74 bytes: algorithm at 0-1, key id at 2-9, signature at 10-73. The algorithm is stored
  // unchecked; check_header judges it.
  const auto bin = decode_exactly<74>(*signature_line);
  const auto global = decode_exactly<64>(*global_line);
  if (!bin || !global) return fail(invalid_encoding);
  Signature s;
  std::copy_n(bin->begin(), 2, s.algorithm.begin());
  std::copy_n(bin->begin() + 2, 8, s.key_id.begin());
  std::copy_n(bin->begin() + 10, 64, s.signature.begin());
  // Copied because the view points into the caller's text. The prefix stays on and is tested in
  // check_header.
  s.trusted_comment_line = std::string(*trusted);
  s.global_signature = *global;
  return s;
}

namespace {

// The checks that come before the message: the key id, the trusted comment's form and the
// algorithm. Answers whether the signature is prehashed.
Result<bool> check_header(const PublicKey& key, const Signature& signature, bool allow_legacy) {
  init_sodium();
  // The id is only a label: a match proves nothing, but a mismatch gives a clearer error than a
  // failed signature.
  if (key.key_id != signature.key_id) return fail(different_key);
  // Must pass before check_signatures, whose substr would throw on a line shorter than the prefix.
  if (!signature.trusted_comment_line.starts_with(trusted_prefix)) return fail(invalid_encoding);
  const bool prehashed = std::memcmp(signature.algorithm.data(), prehashed_algorithm, 2) == 0;
  if (!prehashed && std::memcmp(signature.algorithm.data(), legacy_algorithm, 2) != 0)
    return fail(unsupported_algorithm);
  if (!prehashed && !allow_legacy) return fail(unexpected_algorithm);
  return prehashed;
}

// The signature over `signed_bytes` (the message, or its digest), then the global signature.
Result<void> check_signatures(const PublicKey& key, std::span<const unsigned char> signed_bytes,
                              const Signature& signature) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return fail(verification_failed);
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: "trusted comment: channel stable" gives 64 + 14 = 78 bytes.
  const std::string_view comment = std::string_view(signature.trusted_comment_line).substr(trusted_prefix.size());
  std::string global(signature.signature.begin(), signature.signature.end());
  global.append(comment);
  if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail(verification_failed);
  return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, std::string_view message, const Signature& signature,
                    bool allow_legacy) {
  const auto prehashed = check_header(key, signature, allow_legacy);
  if (!prehashed) return std::unexpected(prehashed.error());
  if (!*prehashed) {
    return check_signatures(key, {reinterpret_cast<const unsigned char*>(message.data()), message.size()}, signature);
  }
  Prehash hash;
  hash.update(message);
  const auto digest = hash.finish();
  return check_signatures(key, digest, signature);
}

// Ties the digest size written in the header to the length passed to libsodium below.
static_assert(sizeof(Prehash::Digest) == crypto_generichash_BYTES_MAX);

struct Prehash::State {
  crypto_generichash_state state;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  init_sodium();
  crypto_generichash_init(&state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Prehash::~Prehash() = default;

void Prehash::update(std::string_view piece) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Call once, after the last update: the final step closes the hash state, so another message needs
// a new Prehash.
Prehash::Digest Prehash::finish() {
  Digest digest{};
  crypto_generichash_final(&state_->state, digest.data(), digest.size());
  return digest;
}

Result<void> verify_prehashed(const PublicKey& key, const Prehash::Digest& digest,
                              const Signature& signature) {
  // With legacy refused, success already means prehashed, so the contained bool needs no look.
  const auto prehashed = check_header(key, signature, false);
  if (!prehashed) return std::unexpected(prehashed.error());
  return check_signatures(key, digest, signature);
}

}  // namespace tessary::base::minisign

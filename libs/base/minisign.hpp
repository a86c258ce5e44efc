#pragma once

// Minisign signature verification (Ed25519; BLAKE2b-512 prehashing): public-key and signature
// files as the minisign program writes them.

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::base::minisign {

// The verifier's messages.
inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view verification_failed = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // A public-key file: an untrusted-comment line, then the key line.
  static Result<PublicKey> decode(std::string_view key_file);
  // The key line alone: Base64 of the algorithm "Ed", the key id and the key.
  static Result<PublicKey> from_base64(std::string_view key_line);
  // A whole public-key file carried as Base64 (a setting, a compiled-in key): the reason is
  // `decode_base64_text`'s or `decode`'s.
  static Result<PublicKey> decode_base64_file(std::string_view text);
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED": prehashed, "Ed": legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment_line;          // "trusted comment: ..."
  std::array<std::uint8_t, 64> global_signature{};

  // A signature file: untrusted comment, signature line, trusted comment, global signature.
  static Result<Signature> decode(std::string_view signature_file);
  // A whole signature file carried as Base64 (in a feed or a catalog document).
  static Result<Signature> decode_base64_file(std::string_view text);
};

// Checks, in this order: the key id, the form of the trusted comment, the algorithm (legacy
// signatures only when `allow_legacy`), the signature over the message (or over its BLAKE2b-512
// digest when prehashed), then the global signature over the signature and the trusted comment.
Result<void> verify(const PublicKey& key, std::string_view message, const Signature& signature,
                    bool allow_legacy = false);

// The BLAKE2b-512 digest of a message taken in pieces: what a prehashed signature signs, for a
// message that is never held whole.
class Prehash {
 public:
  using Digest = std::array<std::uint8_t, 64>;
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;
  void update(std::string_view piece);
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `verify` of the message whose `Prehash` digest is given; a legacy signature, which signs the
// message itself, is refused with `unexpected_algorithm`.
Result<void> verify_prehashed(const PublicKey& key, const Prehash::Digest& digest,
                              const Signature& signature);

}  // namespace tessary::base::minisign

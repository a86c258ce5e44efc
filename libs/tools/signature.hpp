#pragma once

// The catalog key: the public half of the maker's catalog signing key, and the verification
// of a catalog's detached minisign signature.

#include "base/base64_strict.hpp"
#include "base/minisign.hpp"
#include "tools/error.hpp"

#include <string>
#include <string_view>

namespace tessary::tools {

class CatalogKey {
 public:
  // The compiled-in key. A compiled-in text that does not decode stops the process.
  static CatalogKey embedded();
  // Base64 of a two-line minisign public-key file. InvalidPublicKey with the reason.
  static Result<CatalogKey> from_key_file_base64(std::string_view text);

  // Base64 of a minisign signature file over `bytes`; prehashed signatures only.
  // BadSignature with the reason.
  Result<void> verify(std::string_view bytes, std::string_view signature_text) const;

 private:
  explicit CatalogKey(base::minisign::PublicKey key) : key_(key) {}
  base::minisign::PublicKey key_;
};

namespace signature {

// White space trimmed, strict standard Base64 decoded, and UTF-8 text; else the reason:
// "not base64: {}" or "not UTF-8 text".
using base::decode_base64_text;

// The compiled-in key text.
std::string_view embedded_key_text();

}  // namespace signature

}  // namespace tessary::tools

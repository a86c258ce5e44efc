#include "tools/signature.hpp"

#include <cstdio>
#include <cstdlib>

#ifndef TESSARY_CATALOG_PUBKEY
#error "TESSARY_CATALOG_PUBKEY must name the catalog public key (a CMake setting)"
#endif

namespace tessary::tools {

namespace signature {

std::string_view embedded_key_text() { return TESSARY_CATALOG_PUBKEY; }

}  // namespace signature

CatalogKey CatalogKey::embedded() {
  auto key = from_key_file_base64(signature::embedded_key_text());
  if (!key) {
    std::fputs("embedded tools public key is valid\n", stderr);
    std::abort();
  }
  return *key;
}

Result<CatalogKey> CatalogKey::from_key_file_base64(std::string_view text) {
  auto key = base::minisign::PublicKey::decode_base64_file(text);
  if (!key) return std::unexpected(ToolsError::InvalidPublicKey{std::move(key.error())});
  return CatalogKey(*key);
}

Result<void> CatalogKey::verify(std::string_view bytes, std::string_view signature_text) const {
  auto sig = base::minisign::Signature::decode_base64_file(signature_text);
  if (!sig) return std::unexpected(ToolsError::BadSignature{std::move(sig.error())});
  if (auto ok = base::minisign::verify(key_, bytes, *sig, false); !ok)
    return std::unexpected(ToolsError::BadSignature{std::move(ok.error())});
  return {};
}

}  // namespace tessary::tools

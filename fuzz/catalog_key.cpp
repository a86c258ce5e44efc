// The catalog key and a detached signature, both Base64 of minisign files.
#include "tools/signature.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  const auto split = text.find('\n');
  (void)tools::CatalogKey::from_key_file_base64(text.substr(0, split));
  if (split == std::string_view::npos) return 0;
  static const auto key = tools::CatalogKey::embedded();
  (void)key.verify("catalog bytes", text.substr(split + 1));
  (void)tools::signature::decode_base64_text(text.substr(split + 1));
  return 0;
}

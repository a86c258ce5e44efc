// Strict Base64: what decodes encodes back to the same text.
#include "base/base64_strict.hpp"
#include "fuzz/fuzz.hpp"

#include <sodium.h>

#include <string>

using namespace tessary;

// A text that is refused ends the run without fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  auto bytes = base::decode_base64_strict(text);
  if (!bytes) return 0;
  std::string encoded(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), bytes->data(), bytes->size(), sodium_base64_VARIANT_ORIGINAL);
  // The length macro counts the closing NUL: three bytes give 5 for a text of 4. Without this cut
  // the comparison would fail for every input.
  encoded.resize(encoded.size() - 1);
  fuzz::check(encoded == text, "decoding is exact");
  return 0;
}

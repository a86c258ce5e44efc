// The UTF-8 helpers agree with each other.
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

// Runs the helpers over the same bytes and checks their results against is_utf8, with the slicing
// helpers tried on valid text alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::text(data, size);
  const bool valid = base::is_utf8(bytes);
  const std::string lossy = base::utf8_lossy(bytes);
  fuzz::check(base::is_utf8(lossy), "the lossy form is UTF-8");
  fuzz::check(!valid || lossy == bytes, "valid text is kept");
  fuzz::check(base::is_utf8(base::quoted(bytes)), "the quoted form is UTF-8");
  // next_code_point moves i forward; on invalid bytes the loop may stop early, which is accepted.
  std::size_t i = 0;
  while (i < bytes.size() && base::next_code_point(bytes, i)) continue;
  fuzz::check(!valid || i == bytes.size(), "valid text decodes to its end");
  if (valid) {
    const auto trimmed = base::trim_unicode_space(bytes);
    fuzz::check(trimmed.data() >= bytes.data() && trimmed.data() + trimmed.size() <= bytes.data() + bytes.size(),
                "trimming gives a part of the text");
    // A prefix of whole characters: the first byte picks its size, so every size is tried.
    const std::size_t max = size == 0 ? 0 : data[0] % (size + 1);
    const auto prefix = base::utf8_prefix(bytes, max);
    fuzz::check(prefix.data() == bytes.data() && prefix.size() <= max && base::is_utf8(prefix),
                "a prefix is whole characters within the size");
    // A UTF-8 character has at most four bytes, so a cut prefix ends at most three short of max.
    // For "a" plus a four-byte character and max 4, the prefix is 1 byte and 1 + 4 > 4 holds.
    fuzz::check(prefix.size() == bytes.size() || prefix.size() + 4 > max, "a prefix leaves out less than a character");
  }
  return 0;
}

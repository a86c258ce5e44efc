/*
 * Decodes Base64 in two steps: its own checks run first and settle the wording and place of a
 * fault, then libsodium converts the text. The order of the checks decides which fault is reported
 * when a text has several.
 */
#include "base/base64_strict.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace tessary::base {

namespace {

// Maps a symbol to its six bits, 0 to 63; "=" gives -1 like any other foreign character.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(std::string_view text, std::size_t at) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at);
}

}  // namespace

Result<Bytes> decode_base64_strict(std::string_view text) {
  std::size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  const std::size_t padding = text.size() - data;
  // Runs before the length check, so "YQ\n" is reported as symbol 10 at offset 2, not as a bad
  // length.
  for (std::size_t i = 0; i < data; ++i)
    if (symbol_value(text[i]) < 0) return std::unexpected(invalid_symbol(text, i));
  if (text.size() % 4 != 0) return std::unexpected("Invalid input length.");
  if (padding > 2) return std::unexpected("Invalid padding");
  if (padding > 0) {
    // Cannot underflow: a length divisible by 4 with at most two "=" leaves at least two symbols.
    const std::size_t last = data - 1;
    // Three symbols carry 18 bits for 2 bytes, two carry 12 for 1. In "YR==", R is 17, and 17 &
    // 0x0F leaves 1: refused.
    const int unused_bits = padding == 1 ? 0x03 : 0x0F;
    if ((symbol_value(text[last]) & unused_bits) != 0)
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  if (text.empty()) return Bytes{};
  Bytes out(text.size() / 4 * 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected("Invalid padding");
  out.resize(length);
  return out;
}

Result<std::string> decode_base64_text(std::string_view text) {
  auto bytes = decode_base64_strict(trim_unicode_space(text));
  if (!bytes) return std::unexpected("not base64: " + bytes.error());
  std::string decoded(as_text(*bytes));
  if (!is_utf8(decoded)) return std::unexpected(std::string("not UTF-8 text"));
  return decoded;
}

}  // namespace tessary::base

/*
 * Decodes UTF-8 strictly, one code point at a time, and uses that decoder to trim and split text
 * at white space. A failed decode leaves the index where it was, so the callers decide whether to
 * stop or to step over the byte. Trimmed, cut and split results are views into the caller's text
 * and copy nothing, so that text must outlive them.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <optional>

namespace tessary::base {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // `min` is the smallest code point that needs this length; a lower result is an overlong form.
    // C0 80 decodes to 0, below 0x80, and is refused below.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

namespace {

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decode on a copy, so that `begin` stays in front of the first code point that is not white
    // space.
    std::size_t next = begin;
    auto cp = next_code_point(text, next);
    if (!cp || !is_space(*cp)) break;
    begin = next;
  }
  return trim_unicode_space_end(text.substr(begin));
}

std::string_view trim_unicode_space_end(std::string_view text) {
  const std::size_t begin = 0;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    auto cp = next_code_point(text, next);
    // The sequence must end exactly at `end`. For "A" followed by a stray 0x80, `start` steps back
    // to the "A", which decodes to one byte and leaves `next` short of `end`.
    if (!cp || next != end || !is_space(*cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] exists: step back over the continuation bytes of the character it lies in.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto cp = next_code_point(text, i);
    if (!cp) {  // not UTF-8: the byte belongs to a piece
      i = at + 1;
      if (!in_piece) start = at, in_piece = true;
      continue;
    }
    if (is_space(*cp)) {
      // `at` is where the white space starts, so the piece stops just before it.
      if (in_piece) pieces.push_back(text.substr(start, at - start));
      in_piece = false;
    } else if (!in_piece) {
      start = at, in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace tessary::base

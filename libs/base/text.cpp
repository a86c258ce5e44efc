#include "base/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tessary::base {

namespace {

// One step of UTF-8 decoding at `at`: the code point and its length, or, for an ill-formed
// sequence, `ok` false and the length of its maximal subpart (at least 1).
struct Step {
  bool ok;
  char32_t cp;
  std::size_t length;
};

Step decode(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {true, lead, 1};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {false, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return {false, 0, k};
    const std::uint8_t b = byte(at + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {false, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, cp, need + 1};
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = decode(bytes, i);
    if (!step.ok) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = decode(bytes, i);
    if (step.ok) out.append(bytes.substr(i, step.length));
    else out.append("\xEF\xBF\xBD");
    i += step.length;
  }
  return out;
}

std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = decode(bytes, i);
    if (!step.ok) {
      for (std::size_t k = 0; k < step.length; ++k)
        out += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(bytes[i + k]));
    } else {
      switch (step.cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (is_control(step.cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(step.cp));
          else out.append(bytes.substr(i, step.length));
      }
    }
    i += step.length;
  }
  out += '"';
  return out;
}

}  // namespace tessary::base

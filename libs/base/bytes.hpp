#pragma once

// The byte buffer that travels between the page, the commands and native tools, with its two
// conversions to and from text; neither checks the encoding.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessary {

// Raw bytes as they travel between the page, the hub and native tools.
using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tessary

#pragma once

// Shared by the fuzz targets: a check that stops the run with a message, the way a sanitizer
// report would.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessary::fuzz {

inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first N - 1 `separator`s into N fields (the last one keeps any further
// separators); the fields for which the input has no separator left are empty.
template <std::size_t N>
std::array<std::string_view, N> fields(std::string_view text, char separator = '\n') {
  std::array<std::string_view, N> out{};
  std::size_t i = 0;
  for (; i + 1 < N; ++i) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    out[i] = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  out[i] = text;
  return out;
}

}  // namespace tessary::fuzz

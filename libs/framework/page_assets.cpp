#include "framework/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tessary::framework {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed, entry->size);
}

std::span<const std::string_view> EmbeddedAssets::policy_hashes(std::string_view) const {
  return script_hashes_;
}

std::optional<Bytes> brotli_decompress(std::string_view compressed, std::size_t size) {
  Bytes out(size);
  std::size_t decoded = size;
  // An empty output buffer must still be a valid pointer for the decoder.
  std::uint8_t empty = 0;
  auto result = BrotliDecoderDecompress(compressed.size(),
                                        reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                        &decoded, size ? out.data() : &empty);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// Keeps valid UTF-8 and writes U+FFFD for every byte that does not start a valid sequence.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t n = utf8_sequence(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string request_path(std::string_view uri) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  // Strip "scheme://authority" when present.
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    auto path_start = uri.find('/', scheme + 3);
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  std::string path = utf8_lossy(percent_decode(uri));
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::optional<FoundAsset> find_asset(const EmbeddedAssets& assets, std::string_view path) {
  const std::string base = "/" + std::string(path);
  const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& key : candidates) {
    if (auto bytes = assets.get(key)) return FoundAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view name) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr Entry types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = name.rfind('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : types)
    if (t.extension == ext) return t.type;
  return "application/octet-stream";
}

}  // namespace tessary::framework

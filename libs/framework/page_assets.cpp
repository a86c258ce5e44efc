/*
 * Turns a request address into the bytes and media type of an embedded file. request_path reduces
 * the address to a relative path, find_asset tries that path under several keys, and
 * EmbeddedAssets finds a key by binary search and unpacks its brotli stream. No result is cached,
 * so a repeated lookup decompresses again. A missing key and a stream that does not unpack both
 * give nullopt, which sends find_asset on to its next candidate.
 */
#include "framework/page_assets.hpp"

#include "base/text.hpp"
#include "base/url.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tessary::framework {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a greater key,
  // so equality is checked too.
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
  // Passed in as the room in `out`, handed back as the bytes written. A longer stream does not fit
  // and fails; a shorter one succeeds with a smaller count, which the size check rejects.
  std::size_t decoded = size;
  // An empty output buffer must still be a valid pointer for the decoder.
  std::uint8_t empty = 0;
  auto result = BrotliDecoderDecompress(compressed.size(),
                                        reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                        &decoded, size ? out.data() : &empty);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

std::string request_path(std::string_view uri) {
  // Cut before the scheme search, so a "://" inside a query is not taken for the origin, and
  // before decoding, so an escaped "%3F" stays part of the path.
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  // Strip "scheme://authority" when present.
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    auto path_start = uri.find('/', scheme + 3);
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  std::string path = base::utf8_lossy(base::percent_decode(uri));
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::optional<FoundAsset> find_asset(const EmbeddedAssets& assets, std::string_view path) {
  const std::string base = std::string("/").append(path);
  const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& key : candidates) {
    // The matched key is returned, not the requested path, so a caller can derive the media type
    // from the file really found.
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
  // Only the last path component counts: "/assets.d/file" has no extension.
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

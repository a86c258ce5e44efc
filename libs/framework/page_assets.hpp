#pragma once

// The embedded page: its files compiled into the executable as brotli streams, with the hashes
// of its scripts, looked up by request path and decompressed when served. Constant data; any
// thread.

#include "base/bytes.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::framework {

// One file of the embedded page: its key ("/index.html", "/assets/<name>"), its bytes
// compressed as one brotli stream, and the size of the decompressed file.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view compressed;
  std::size_t size = 0;
};

// The page's files as compiled into the executable, with the content-security hashes of its
// scripts. Entries are sorted by key in byte order, so a lookup is a binary search over
// constant data; the table never changes at run time.
class EmbeddedAssets {
 public:
  constexpr EmbeddedAssets() = default;
  constexpr EmbeddedAssets(std::span<const EmbeddedAsset> entries,
                           std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  // The entry stored under exactly this key, or none.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes of a key; none when the key is missing or does not decompress.
  std::optional<Bytes> get(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // The policy hashes of a page: one 'sha256-…' source per script file, in ascending byte
  // order (the page itself has no inline script, so nothing page-specific follows).
  std::span<const std::string_view> policy_hashes(std::string_view page_key) const;

 private:
  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> script_hashes_;
};

// Decompresses one brotli stream whose decompressed size is known; none when the bytes are
// not such a stream.
std::optional<Bytes> brotli_decompress(std::string_view compressed, std::size_t size);

// The path of a request address on our origin: query and fragment dropped, the origin
// stripped, percent-escapes decoded (a broken escape becomes U+FFFD), one trailing "/" and
// the leading "/" dropped; "index.html" when nothing is left.
std::string request_path(std::string_view uri);

// A file found for a request: its key and its decompressed bytes.
struct FoundAsset {
  std::string key;
  Bytes bytes;
};

// Looks a request path up: as it is, with ".html", with "/index.html", then "index.html"
// itself; the first entry that exists and decompresses wins.
std::optional<FoundAsset> find_asset(const EmbeddedAssets& assets, std::string_view path);

// The media type that a file name implies ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view name);

}  // namespace tessary::framework

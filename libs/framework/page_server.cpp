/*
 * Builds the complete answer for a page request: it finds the file, fills in the nonce if it is an
 * HTML page, then adds the headers. Body and policy must carry the same nonce, so both are made in
 * one call of serve.
 */
#include "framework/page_server.hpp"

#include "base/secure_random.hpp"

#include <fmt/format.h>

namespace tessary::framework {

// Only a reference to `assets` is kept, so the table must outlive the server.
PageServer::PageServer(const EmbeddedAssets& assets, ContentPolicy policy, NonceSource nonces)
    : assets_(assets), policy_(std::move(policy)), nonces_(std::move(nonces)) {
  if (!nonces_) nonces_ = [] { return base::secure_random_u64(); };
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Replaces every occurrence of `from` in `bytes` by `to`.
std::size_t replace_all(Bytes& bytes, std::string_view from, std::string_view to) {
  std::string text(as_text(bytes));
  std::size_t count = 0;
  // The search resumes after the inserted text, so a replacement that contained `from` would not
  // be replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  if (count) bytes = to_bytes(text);
  return count;
}

}  // namespace

std::optional<ServedFile> PageServer::serve(std::string_view uri) const {
  auto found = find_asset(assets_, request_path(uri));
  if (!found) return std::nullopt;

  ServedFile file;
  file.key = std::move(found->key);
  file.body = std::move(found->bytes);
  file.headers.emplace_back("Content-Type", std::string(content_type_for(file.key)));

  if (ends_with(file.key, ".html")) {
    std::optional<std::uint64_t> nonce;
    const std::uint64_t candidate = nonces_();
    // The policy gets the nonce only if the body held the placeholder; otherwise the drawn number
    // is discarded.
    if (replace_all(file.body, kStyleNoncePlaceholder, fmt::format("{}", candidate))) nonce = candidate;
    file.headers.emplace_back("Content-Security-Policy",
                              policy_.render(assets_.policy_hashes(file.key), nonce));
    file.headers.emplace_back("Cache-Control", "no-cache");
  } else if (file.key.starts_with("/assets/")) {
    // Built asset names carry a content hash: they never change under the same name.
    file.headers.emplace_back("Cache-Control", "max-age=31536000, immutable");
  }
  file.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  file.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Measured last, because the nonce may have changed the body's length.
  file.headers.emplace_back("Content-Length", fmt::format("{}", file.body.size()));
  return file;
}

}  // namespace tessary::framework

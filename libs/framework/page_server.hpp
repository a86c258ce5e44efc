#pragma once

// Serving the embedded page on our own origin, "tessary://localhost": every answer carries its
// type and length as headers (pages and hashed assets their caching rule too), and every page
// its content-security policy with a fresh style nonce.

#include "base/bytes.hpp"
#include "framework/content_policy.hpp"
#include "framework/page_assets.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::framework {

// The origin that the embedded page is served from.
inline constexpr std::string_view kPageOrigin = "tessary://localhost";
inline constexpr std::string_view kPageScheme = "tessary";
// The page's inline style element carries this text in its nonce attribute; every served
// copy of a page replaces it with that response's nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TESSARY_STYLE_NONCE__";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One answer of the page server: headers (Content-Type and Content-Length included, since
// the web view takes both from the headers once any are set) and the body.
struct ServedFile {
  std::string key;
  HeaderList headers;
  Bytes body;
};

// Answers requests of the window for our own origin from the embedded assets.
class PageServer {
 public:
  using NonceSource = std::function<std::uint64_t()>;

  // `nonces` gives a fresh number per served page (the secure generator unless a test
  // supplies its own).
  PageServer(const EmbeddedAssets& assets, ContentPolicy policy, NonceSource nonces = {});

  // The file for a request address; none when no key matches after the fall-backs.
  std::optional<ServedFile> serve(std::string_view uri) const;

  const ContentPolicy& policy() const { return policy_; }

 private:
  const EmbeddedAssets& assets_;
  ContentPolicy policy_;
  NonceSource nonces_;
};

}  // namespace tessary::framework

/*
 * Joins the configured directives into one header value; a page's script hashes and style nonce
 * are added only to a "script-src" or "style-src" that is configured, and neither directive is
 * created when missing.
 */
#include "framework/content_policy.hpp"

#include <fmt/format.h>

namespace tessary::framework {

ContentPolicy::ContentPolicy(std::vector<PolicyDirective> directives)
    : directives_(std::move(directives)) {}

std::string ContentPolicy::render(std::span<const std::string_view> script_hashes,
                                  std::optional<std::uint64_t> style_nonce) const {
  std::string out;
  for (const auto& directive : directives_) {
    // Written before each directive except the first, so no separator trails the last one.
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
    if (directive.name == "script-src") {
      for (auto hash : script_hashes) {
        out += ' ';
        out += hash;
      }
    }
    if (directive.name == "style-src" && style_nonce) out += fmt::format(" 'nonce-{}'", *style_nonce);
  }
  return out;
}

}  // namespace tessary::framework

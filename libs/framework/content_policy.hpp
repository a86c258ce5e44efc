#pragma once

// The content-security policy that every served page carries as a response header: the
// configured directives, completed for each page with its scripts' hashes and a fresh style
// nonce.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::framework {

// One directive of a content-security policy: its name and its sources, in order.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The content-security policy of the served page, as configured. Each served page gets the
// configured policy completed with its script hashes and its style nonce.
class ContentPolicy {
 public:
  ContentPolicy() = default;
  explicit ContentPolicy(std::vector<PolicyDirective> directives);

  const std::vector<PolicyDirective>& directives() const { return directives_; }

  // The configured policy: "name source source; name source" (no trailing separator).
  std::string text() const { return render({}, std::nullopt); }

  // The policy of one page: the configured sources of every directive, then the script
  // hashes appended to "script-src", then "'nonce-<n>'" appended to "style-src" when the
  // page carries a style nonce.
  std::string render(std::span<const std::string_view> script_hashes,
                     std::optional<std::uint64_t> style_nonce) const;

 private:
  std::vector<PolicyDirective> directives_;
};

}  // namespace tessary::framework

#pragma once

// Semantic versions (Semantic Versioning 2.0.0 syntax) with the hub's order, in which build
// identifiers count after everything else.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::base {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build identifiers

  // major.minor.patch, each a decimal without leading zeros that fits in 64 bits, then
  // optionally "-" and dot-separated pre-release identifiers (ASCII letters, digits, "-";
  // numeric ones without leading zeros), then optionally "+" and dot-separated build
  // identifiers. No leading "v", no blanks. Anything else gives none.
  static std::optional<Version> parse(std::string_view text);

  std::string text() const;

  // Order, deciding at the first difference: major, minor, patch numerically; a version
  // without pre-release after the same version with one, pre-release lists identifier by
  // identifier (all-digit ones numerically and before others, others in ASCII order, a prefix
  // first); then a version without build identifiers before the same one with them, build
  // lists identifier by identifier (all-digit ones before others, by numeric value and then
  // fewer leading zeros first; others in ASCII order; a prefix first).
  // So 1.0.0-rc.1 < 1.0.0 < 1.0.0+1 < 1.0.0+01.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

}  // namespace tessary::base

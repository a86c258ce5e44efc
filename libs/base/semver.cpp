/*
 * Parses version text into numbers and identifier lists, writes it back, and orders versions.
 * Parsing cuts from the right: the build part at the first "+", then the pre-release part at the
 * first "-", and what remains must be exactly three numbers. Identifiers stay text, so digits of
 * any length and leading zeros in build identifiers survive a round trip. The comparison therefore
 * works on the texts, and tells numeric identifiers from others anew each time.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tessary::base {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses "01" but takes "0". The digits are checked first, so from_chars can then fail only on
// values beyond 64 bits, such as 18446744073709551616.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    // An empty part fails here, which covers empty input, "a..b" and a trailing dot: after "a."
    // the rest is empty and is examined once more.
    if (!identifier_chars(part)) return std::nullopt;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Two all-digit texts by numeric value, whatever their length.
std::strong_ordering numeric(std::string_view a, std::string_view b) {
  // Without leading zeros the longer text is the larger number, and texts of equal length compare
  // byte by byte: "007" against "10" becomes "7" against "10", so 1 digit loses to 2. All zeros
  // become empty, so "0" equals "00".
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

// Relies on parse having refused leading zeros: numerically equal identifiers then have the same
// text, so this order agrees with the defaulted operator==.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool da = all_digits(a[i]), db = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (da && db) c = numeric(a[i], b[i]);
    else if (da != db) c = da ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool da = all_digits(a[i]), db = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (da && db) {
      c = numeric(a[i], b[i]);
      // operator== compares texts and finds "1" and "01" different, so the order must separate
      // them too. The stripped digits are equal here, so the size difference is the number of
      // extra zeros.
      if (c == 0) c = a[i].size() <=> b[i].size();  // fewer leading zeros first
    } else if (da != db) {
      c = da ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  // The build part goes first because its identifiers may hold "-": in "1.0.0+a-b" a search for
  // the dash first would cut inside the build. A second "+" stays in the build text and fails the
  // character check.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-alpha-1" has
  // the single identifier "alpha-1".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int k = 0; k < 3; ++k) {
    const std::size_t dot = text.find('.');
    if ((k < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[k] = *n;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += fmt::format("-{}", fmt::join(pre, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needed because compare_pre puts the shorter list first, which would place 1.0.0 before
  // 1.0.0-rc.1. Build lists need no such step, as an empty one does come first.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  if (auto c = compare_build(a.build, b.build); c != 0) return c;
  return std::strong_ordering::equal;
}

}  // namespace tessary::base

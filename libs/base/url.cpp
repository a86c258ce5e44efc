#include "base/url.hpp"

#include "base/utf8.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tessary::base {

namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

std::string percent_encode(std::string_view text, Set set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (in_set(c, set)) out += fmt::format("%{:02X}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv4 number parts: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (is_digit(c)) digit = c - '0';
    else if (radix == 16 && is_hex(c)) digit = lower(c) - 'a' + 10;
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFFFull) return value;  // far out of range already; stop growing
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

Result<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Fail("IPv4 address part out of range");
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail("IPv4 address out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF,
                     ipv4 & 0xFF);
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  const Fail bad("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + (is_digit(at(p)) ? at(p) - '0' : lower(at(p)) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (p < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return bad;
        }
        if (!is_digit(at(p))) return bad;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return bad;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= input.size()) return bad;
    } else if (p < input.size()) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// One label through UTS #46 processing (non-transitional, no STD3 rules). The label goes to
// libidn2 as code points with their count, never as a C string.
Result<std::string> label_to_ascii(std::string_view label) {
  std::vector<std::uint32_t> code_points;
  code_points.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    const auto cp = next_code_point(label, i);
    if (!cp) return Fail("host is not UTF-8");
    code_points.push_back(*cp);
  }
  char* out = nullptr;
  const int rc = idn2_to_ascii_4i2(code_points.data(), code_points.size(), &out,
                                   IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return Fail(fmt::format("invalid domain: {}", idn2_strerror(rc)));
  std::string ascii = out != nullptr ? out : "";
  idn2_free(out);
  return ascii;
}

// Domain to ASCII. An ASCII label that is not an A-label only has its case lowered; every
// other label (non-ASCII, or beginning with "xn--", whose Punycode must decode to a valid
// label) goes through IDNA.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  bool first = true;
  for (auto label : split_dots(domain)) {
    if (!std::exchange(first, false)) ascii.push_back('.');
    const bool plain = std::all_of(label.begin(), label.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain && !starts_with_ace_prefix(label)) {
      std::transform(label.begin(), label.end(), std::back_inserter(ascii), lower);
      continue;
    }
    auto converted = label_to_ascii(label);
    if (!converted) return converted;
    std::transform(converted->begin(), converted->end(), std::back_inserter(ascii), lower);
  }
  return ascii;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return Fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host(c)) return Fail("forbidden host code point");
    }
    return percent_encode(input, Set::c0);
  }
  const std::string decoded = percent_decode(input);
  if (!is_utf8(decoded)) return Fail("host is not UTF-8");
  // Mapping leaves ASCII as it is (but for case), so a forbidden code point in the input is
  // one in the result: refuse it before IDNA sees the text.
  for (unsigned char c : decoded) {
    if (forbidden_domain(c)) return Fail("forbidden domain code point");
  }
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  if (ascii->empty()) return Fail("empty host");
  for (unsigned char c : *ascii) {
    if (forbidden_domain(c)) return Fail("forbidden domain code point");
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a special address: segments split at "/" and "\", dot segments resolved.
std::string special_path(std::string_view text) {
  std::vector<std::string> segments;
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != '/' && text[i] != '\\') continue;
    const auto segment = text.substr(start, i - start);
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (end) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (end) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, Set::path));
    }
    start = i + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!default_port(scheme) || !host) return "null";
  return scheme + "://" + *host + (port ? fmt::format(":{}", *port) : "");
}

Result<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  Url url;
  if (rest.empty() || !is_alpha(rest.front())) return Fail("no scheme");
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) ||
                                 rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon >= rest.size() || rest[colon] != ':') return Fail("no scheme");
  url.scheme.assign(rest.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
  rest.remove_prefix(colon + 1);

  // Fragment and query come off the end first.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), Set::fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1),
                               url.special() ? Set::special_query : Set::query);
    rest = rest.substr(0, question);
  }

  const bool special = url.special();
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  const bool file = url.scheme == "file";
  bool has_authority;
  if (special && !file) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else {
    has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    if (has_authority) rest.remove_prefix(2);
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos && !file) {
      const auto userinfo = authority.substr(0, at);
      const auto sep = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, sep), Set::userinfo);
      if (sep != std::string_view::npos) {
        url.password = percent_encode(userinfo.substr(sep + 1), Set::userinfo);
      }
      authority.remove_prefix(at + 1);
      if (authority.empty()) return Fail("credentials without a host");
    }
    // The port follows the last ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    if (file) {
      if (port_text) return Fail("file address with a port");
      if (host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text, true);
        if (!host) return Fail(host.error());
        url.host = (*host == "localhost") ? "" : *host;
      }
    } else {
      if (host_text.empty()) {
        if (special || port_text || !url.username.empty()) return Fail("missing host");
        url.host = "";
      } else {
        auto host = parse_host(host_text, special);
        if (!host) return Fail(host.error());
        url.host = *host;
      }
      if (port_text && !port_text->empty()) {
        if (!std::all_of(port_text->begin(), port_text->end(), is_digit)) return Fail("invalid port");
        const auto digits = port_text->find_first_not_of('0');
        const auto significant = digits == std::string_view::npos ? std::string_view("0")
                                                                  : port_text->substr(digits);
        if (significant.size() > 5) return Fail("port out of range");
        const unsigned long value = std::stoul(std::string(significant));
        if (value > 65535) return Fail("port out of range");
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
      }
    }
  } else if (file) {
    url.host = "";
  }

  if (special) {
    url.path = special_path(rest);
  } else if (url.host) {
    url.path = percent_encode(rest, Set::path);
  } else {
    url.path = percent_encode(rest, Set::c0);  // opaque path
  }
  return url;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string form_urldecode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return utf8_lossy(percent_decode(spaced));
}

}  // namespace tessary::base

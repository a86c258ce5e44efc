#pragma once

// Addresses from outside (the page, catalogs, feeds, configuration), parsed as the URL Standard
// parses an absolute address, so that every check of scheme, host or origin sees what a
// browser would; with the form and percent codings. Pure functions (domain names go through
// libidn2); any thread.

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::base {

// An absolute address parsed the way the URL Standard parses one without a base: enough of it
// for the hub's checks (scheme, host, origin) and for the normalised text handed on.
struct Url {
  std::string scheme;                // lower case, without ":"
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::optional<std::string> host;   // serialised: lower-case ASCII domain, dotted IPv4, [IPv6]
  std::optional<std::uint16_t> port; // none when absent or the scheme's default
  std::string path;                  // serialised path ("/" at least for special schemes)
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The serialisation of the whole address.
  std::string href() const;
  // The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and
  // ftp; "null" for every other scheme.
  std::string origin() const;
};

// Parses `input` as an absolute address. The error names what was wrong (for logs only).
Result<Url> parse_url(std::string_view input);

// application/x-www-form-urlencoded, one name or value at a time.
// Encoding: ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte is
// "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);
// Decoding: "+" becomes a space, "%" with two hexadecimal digits that byte (any other "%"
// stays), and bytes that are not UTF-8 then become U+FFFD.
std::string form_urldecode(std::string_view text);

// `text` with every "%" and two hex digits replaced by that byte; a "%" that does not start
// such an escape stays as it is. The result may be any bytes (not necessarily UTF-8).
std::string percent_decode(std::string_view text);

}  // namespace tessary::base

/*
 * Builds the address that opens the account site in a browser and reads the request the browser
 * brings back. The state ties the two ends together: it is made by generate_state, travels out in
 * the query, and must be given again to parse_callback as the expected value. The caller has to
 * keep it in between, as nothing is stored here. A callback ends as nothing, a code or a failure,
 * and a failure can word its own page.
 */
#include "auth/handoff.hpp"

#include "auth/pkce.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

#include <fmt/format.h>

#include <array>
#include <map>

namespace tessary::auth::handoff {

// If the generator fails, its error is returned and no state is made from the zeroed buffer.
Result<std::string> generate_state() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> build_handoff_url(const HandoffRequest& request) {
  std::string_view base = request.account_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Parsing comes after the page is appended, so the parser judges the full address. It is also
  // what refuses text that is no address at all.
  auto url = base::parse_url(fmt::format("{}/desktop-auth", base));
  if (!url) return std::unexpected(AuthError::InvalidAccountUrl{url.error()});
  if (url->scheme != "https" && url->scheme != "http") {
    return std::unexpected(AuthError::InvalidAccountUrl{fmt::format("unsupported scheme {}", url->scheme)});
  }
  std::string pairs;
  // Name and value are both encoded, so a "&" inside a value cannot start a new pair: the app "t
  // a&b" is sent as app=t+a%26b.
  auto add = [&pairs](std::string_view name, std::string_view value) {
    if (!pairs.empty()) pairs += '&';
    pairs += base::form_urlencode(name);
    pairs += '=';
    pairs += base::form_urlencode(value);
  };
  add("state", request.state);
  if (request.port) add("port", std::to_string(*request.port));
  add("protocol", "2");
  add("challenge", request.challenge);
  if (request.app) add("app", *request.app);
  if (url->query && !url->query->empty()) url->query = *url->query + "&" + pairs;
  else url->query = pairs;
  return url->href();
}

std::optional<std::string> parse_request_line(std::string_view head) {
  // The whole head is tested, not just its first line, so a bad byte in a later header also gives
  // none.
  if (!base::is_utf8(head)) return std::nullopt;
  const auto end = head.find("\r\n");
  const std::string_view line = end == std::string_view::npos ? head : head.substr(0, end);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::string CallbackFailure::page_text() const {
  switch (kind) {
    case Kind::StateMismatch: return "This sign-in was not started by this app (state mismatch).";
    case Kind::Missing: return "Missing code or state in callback.";
    case Kind::Refused: break;
  }
  // Refused leaves the switch to end here, the one kind whose text depends on the callback.
  return fmt::format("Sign-in was refused: {}", refused);
}

CallbackOutcome parse_callback(std::string_view target, std::string_view expected_state) {
  const auto mark = target.find('?');
  // A browser asking for /favicon.ico lands here and is no failure, whereas "/?" has a query,
  // though an empty one, and ends as Missing.
  if (mark == std::string_view::npos) return std::monostate{};
  std::string_view query = target.substr(mark + 1);

  std::map<std::string, std::string, std::less<>> kept;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Names are decoded before they are compared, so "c%6Fde" counts as "code". A piece without
    // "=" is all name and gets an empty value.
    std::string name = base::form_urldecode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : base::form_urldecode(piece.substr(eq + 1));
    if (name == "code" || name == "state" || name == "error" || name == "error_description") {
      // Assignment lets the last repetition win: code=a&code=b leaves b.
      kept[std::move(name)] = std::move(value);
    }
  }
  // Gives a pointer into the map, or null when the name was absent; the map must not change while
  // these pointers are in use.
  auto find = [&kept](std::string_view name) -> const std::string* {
    auto it = kept.find(name);
    return it == kept.end() ? nullptr : &it->second;
  };
  const std::string* code = find("code");
  const std::string* state = find("state");
  const std::string* error = find("error");

  // An error is looked at before the code, so a callback carrying both never yields the code.
  // Being present is enough, even with an empty value.
  if (error) {
    // Only the flow's own callback may end it with the site's text.
    if (state && *state != expected_state) return CallbackFailure{CallbackFailure::Kind::StateMismatch, {}};
    const std::string* description = find("error_description");
    return CallbackFailure{CallbackFailure::Kind::Refused,
                           description && !description->empty() ? *description : *error};
  }
  // Empty values are sorted out before the comparison, so an empty state ends as Missing here, and
  // never matches even an empty expected state.
  if (code && state && !code->empty() && !state->empty()) {
    if (*state == expected_state) return Code{*code};
    return CallbackFailure{CallbackFailure::Kind::StateMismatch, {}};
  }
  return CallbackFailure{CallbackFailure::Kind::Missing, {}};
}

}  // namespace tessary::auth::handoff

#pragma once

// The two ends of the browser hand-off: the address that sends the browser to the account
// site, and reading what the site sends back to the loopback listener.

#include "auth/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::auth::handoff {

// 16 random bytes as 32 lower-case hexadecimal digits.
Result<std::string> generate_state();

struct HandoffRequest {
  std::string account_url;
  std::string state;
  std::string challenge;
  std::optional<std::string> app;
  std::optional<std::uint16_t> port;
};

// The account site's page "/desktop-auth" (after every trailing "/" of the address is removed)
// with the query pairs state, port?, protocol=2, challenge, app? appended in that order,
// form-urlencoded. Errors: InvalidAccountUrl with the parser's text, or "unsupported scheme {}"
// for anything but http and https.
Result<std::string> build_handoff_url(const HandoffRequest& request);

// The text before the first CR LF of a request head (all of it without one); none when the
// bytes are not UTF-8 or the line is empty.
std::optional<std::string> parse_request_line(std::string_view head);

struct CallbackFailure {
  enum class Kind { StateMismatch, Missing, Refused };
  Kind kind;
  std::string refused;  // the account site's text, for Refused

  // The text the failure page shows.
  std::string page_text() const;
};

struct Code {
  std::string value;
};

// What one callback request carried: nothing (no query), a code, or a failure.
using CallbackOutcome = std::variant<std::monostate, Code, CallbackFailure>;

// Reads the query of a request target: "code", "state", "error" and "error_description",
// form-urldecoded, a later repetition replacing an earlier one. An error with a state that is
// not the flow's is a state mismatch like a code with one; an error without a state, or with
// the flow's, is Refused with the description (when non-empty) or the error. A code and a
// state, both non-empty, give the code when the state is the flow's byte for byte.
CallbackOutcome parse_callback(std::string_view target, std::string_view expected_state);

}  // namespace tessary::auth::handoff

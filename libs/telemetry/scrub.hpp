#pragma once

// Removing personal data from crash and error reports before they leave the machine.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessary::telemetry {

// The home folder as the scrubbers use it: the raw value when it is UTF-8 and at least 2
// bytes long, else none.
std::optional<std::string> usable_home(const char* raw);

// Three-part tokens beginning "eyJ" at a word start become "[jwt]"; the credential after
// "bearer " or "basic " (any letter case) at a word start becomes "[redacted]".
std::string scrub_tokens(std::string_view text);
// Credentials in a text become "[redacted]": the value after "=" of a query parameter (after
// "?", "&", "#" or ";") whose name is credential-like; the value of a quoted credential-like key
// ("password": "...", 'token': 1, \"secret\":\"...\" in a JSON text inside another), quoted or
// bare; the user information of an address ("https://[redacted]@host/"); and the rest of the
// line after a "Cookie:", "Set-Cookie:", "Authorization:" or "Proxy-Authorization:" header at a
// word start, whatever its scheme. A name is credential-like when it is one of token, code, key,
// secret, password, signature, session, authorization, cookie... or when its last part, after
// "_", "-" or "." or its last camel-case word, is one of token, key, secret, password,
// signature, credential, verifier or authorization ("access_token", "refreshToken",
// "X-Amz-Signature"), in any ASCII letter case.
std::string scrub_secrets(std::string_view text);
// E-mail addresses become "[email]".
std::string scrub_emails(std::string_view text);
// Tokens, then secrets, then e-mail addresses, then every occurrence of the home folder (also
// with its "\" doubled or turned into "/") becomes "~".
void scrub_text(std::string& text, const std::optional<std::string>& home);

// An event in the report format: the server name and the device's name go, the user keeps
// only its id, and every text at every depth (messages, exception values, frames' files,
// breadcrumbs, tag values, and extra, request and thread data alike) passes `scrub_text`,
// but the client's own fields (event_id, timestamp, platform, level, release, environment,
// sdk). Object keys are left as they are; every text under a credential-like key (as
// `scrub_secrets` reads names: "Authorization", "Cookie", "password", "refreshToken"...), at
// any depth, or second in a [name, value] pair of such a name, becomes "[redacted]", and a text
// under "query_string" is scrubbed as the query of an address.
void scrub_event(nlohmann::json& event, const std::optional<std::string>& home);

}  // namespace tessary::telemetry

/*
 * Trades a sign-in code for a session token with one POST and reduces whatever comes back to a
 * TokenAnswer or an ExchangeFailure. exchange_code builds the body, awaits the transport, parses
 * the answer's body if there is one, and hands status and record to read_backend_answer. There the
 * status decides first, and the record matters for 200 and 401 alone. No state is kept between
 * calls, so the reading half also works on plain values without a transport.
 */
#include "auth/exchange.hpp"

#include "base/strict_json.hpp"

#include <cmath>
#include <limits>

namespace tessary::auth {

std::string ExchangeRoute::url() const {
  std::string_view base = site_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/desktop/auth/exchange";
}

namespace exchange {

namespace {

constexpr std::string_view kUnreachable =
    "Could not reach the account service. Check your connection and try again.";

struct Refusal {
  std::string_view error;
  std::string_view code;
  std::string_view message;
};
// Looked up by the first field; the other two go into the failure. app_mismatch is folded into
// invalid_code, so the caller sees the same code and text for both.
constexpr Refusal kRefusals[] = {
    {"legacy_code", "legacy_code", "This sign-in code belongs to an older app version."},
    {"app_mismatch", "invalid_code", "This sign-in code is not valid."},
    {"invalid_code", "invalid_code", "This sign-in code is not valid."},
    {"code_expired", "code_expired", "This sign-in code has expired."},
    {"client_mismatch", "client_mismatch", "This sign-in code belongs to another app."},
    {"unauthenticated", "unauthenticated", "This account is not available."},
    {"invalid_verifier", "invalid_verifier", "This sign-in was not started by this app."},
    {"code_already_used", "code_already_used", "This sign-in code was already used."},
};

std::int64_t round_millis(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // The limits are plus and minus 2^63, because 2^63 - 1 has no exact double: 9223372036854775807
  // arrives here as 2^63 and gives the maximum. Casting a double outside the range would be
  // undefined behaviour, so both tests come before the cast.
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::string request_body(const ExchangeRoute& route, const ExchangeRequest& request) {
  nlohmann::json body;  // keys in byte order
  body["code"] = request.code;
  body["app"] = route.app;
  body["verifier"] = request.verifier;
  body["client"] = request.client;
  // Bytes that are not UTF-8 become U+FFFD; with the default handler dump would throw on them.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The coroutine keeps references to its first three arguments and starts running only when
// awaited, so they must live until the await is over, not just for the call.
asio::awaitable<ExchangeResult> exchange_code(Transport& transport, const ExchangeRoute& route,
                                              const ExchangeRequest& request, CancelToken cancel) {
  HttpRequest call{"POST", route.url(), {{"Content-Type", "application/json"}}, request_body(route, request), kLimit};
  auto sending = transport.send(std::move(call), std::move(cancel));
  auto answer = co_await std::move(sending);
  // Status 0 sets this failure apart from the "unavailable" ones that did get an HTTP answer.
  if (!answer) co_return exchange_error("unavailable", kUnreachable, 0);
  std::optional<nlohmann::json> record;
  // An absent or unreadable body leaves the record empty, and the status still counts: 429 without
  // a body is "rate_limited".
  if (answer->body) record = json_record(*answer->body);
  co_return read_backend_answer(answer->status, record);
}

std::optional<nlohmann::json> json_record(std::string_view body) {
  auto doc = base::strict_json::parse(body);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  return std::move(doc->value);
}

std::optional<TokenAnswer> read_token_answer(const nlohmann::json& record) {
  auto token = record.find("token");
  auto expires = record.find("expiresAt");
  auto user = record.find("userId");
  // get_ref throws on a value of another type, so is_string has to be tested before it.
  if (token == record.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) return std::nullopt;
  if (user == record.end() || !user->is_string() || user->get_ref<const std::string&>().empty()) return std::nullopt;
  if (expires == record.end() || !expires->is_number()) return std::nullopt;
  const double value = expires->get<double>();
  // A NaN would fail both range tests in round_millis and reach the cast.
  if (!std::isfinite(value)) return std::nullopt;
  return TokenAnswer{token->get<std::string>(), round_millis(value), user->get<std::string>()};
}

ExchangeResult read_backend_answer(std::uint16_t status, const std::optional<nlohmann::json>& record) {
  switch (status) {
    case 200:
      if (record) {
        if (auto answer = read_token_answer(*record)) return *answer;
      }
      return exchange_error("unavailable", "Sign-in failed (HTTP 200)", 200);
    case 400:
      return exchange_error("invalid_request", "Invalid request.", 400);
    case 401:
      if (record) {
        if (auto error = record->find("error"); error != record->end() && error->is_string()) {
          for (const auto& refusal : kRefusals) {
            // The match is exact and case-sensitive: "Code_Expired" finds no entry and ends in the
            // general 401 failure.
            if (error->get_ref<const std::string&>() == refusal.error) {
              return exchange_error(refusal.code, refusal.message, 401);
            }
          }
        }
      }
      return exchange_error("unavailable", "Sign-in failed (HTTP 401)", 401);
    case 429:
      return exchange_error("rate_limited", "Too many attempts. Try again later.", 429);
    default:
      // The real status is passed on, so 302 and 503 share code and text but can still be told
      // apart.
      return exchange_error("unavailable", "Authentication temporarily unavailable", status);
  }
}

ExchangeFailure exchange_error(std::string_view code, std::string_view message, std::uint16_t status) {
  return ExchangeFailure{std::string(code), std::string(message), status};
}

}  // namespace exchange
}  // namespace tessary::auth

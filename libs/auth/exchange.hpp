#pragma once

// The code exchange: trading the one-time code of the browser hand-off and the flow's PKCE
// verifier for a session token at the backend. One request, never repeated.

#include "auth/error.hpp"
#include "auth/transport.hpp"

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::auth {

struct ExchangeRoute {
  std::string site_url;  // the backend site
  std::string app;       // named in the body

  // site_url without trailing "/", then "/desktop/auth/exchange".
  std::string url() const;
};

struct ExchangeRequest {
  std::string code;
  std::string verifier;
  std::string client;
};

struct TokenAnswer {
  std::string token;
  std::int64_t expires_at;  // milliseconds since 1970
  std::string user_id;
  friend bool operator==(const TokenAnswer&, const TokenAnswer&) = default;
};

struct ExchangeFailure {
  std::string code;
  std::string message;
  std::uint16_t status;
  friend bool operator==(const ExchangeFailure&, const ExchangeFailure&) = default;

  // The AuthError Exchange with the same fields.
  AuthError error() const { return AuthError::Exchange{code, message, status}; }
};

using ExchangeResult = std::variant<TokenAnswer, ExchangeFailure>;

namespace exchange {

inline constexpr std::chrono::seconds kLimit{20};

// {"app","client","code","verifier"}: compact, keys in byte order.
std::string request_body(const ExchangeRoute& route, const ExchangeRequest& request);

// POSTs the body as JSON within 20 s and reads the answer. Cancelling `cancel` aborts the
// request (the result is then "unavailable"; the caller tests the token first).
asio::awaitable<ExchangeResult> exchange_code(Transport& transport, const ExchangeRoute& route,
                                              const ExchangeRequest& request, CancelToken cancel = {});

// The body when it is one JSON object (white space around it allowed); else none.
std::optional<nlohmann::json> json_record(std::string_view body);

// "token" and "userId" non-empty strings and "expiresAt" a finite number, rounded half away
// from zero and held within the 64-bit range; else none.
std::optional<TokenAnswer> read_token_answer(const nlohmann::json& record);

// The answer by status: 200 a token answer, 400, 401 by its "error", 429, anything else.
ExchangeResult read_backend_answer(std::uint16_t status, const std::optional<nlohmann::json>& record);

ExchangeFailure exchange_error(std::string_view code, std::string_view message, std::uint16_t status);

}  // namespace exchange
}  // namespace tessary::auth

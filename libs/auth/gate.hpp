#pragma once

// The backend's account endpoints that take the session token as a bearer credential: the
// access-token request and sign-out. Each request has 8 s for the whole exchange.

#include "auth/transport.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::auth {

class GateClient {
 public:
  static constexpr std::chrono::seconds kLimit{8};

  // `base`: the backend site; every trailing "/" is removed.
  GateClient(Transport& transport, std::string_view base);

  const std::string& base() const { return base_; }

  // GET /client/auth/convex/token; none when no answer came.
  asio::awaitable<std::optional<HttpAnswer>> access_token(std::string_view session_token);
  // POST /client/auth/sign-out; true for any 2xx answer.
  asio::awaitable<bool> sign_out(std::string_view session_token);

 private:
  HttpRequest request(std::string method, std::string_view path, std::string_view session_token) const;

  Transport& transport_;
  std::string base_;
};

}  // namespace tessary::auth

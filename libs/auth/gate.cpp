/*
 * Sends the session token to the account endpoints in an Authorization header. Both calls build
 * their request with the same helper and await the transport; access_token hands back the answer
 * whatever its status, while sign_out reduces it to success or failure.
 */
#include "auth/gate.hpp"

namespace tessary::auth {

// The transport is held by reference and has to outlive the client.
GateClient::GateClient(Transport& transport, std::string_view base) : transport_(transport) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  base_ = std::string(base);
}

HttpRequest GateClient::request(std::string method, std::string_view path, std::string_view session_token) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = base_ + std::string(path);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(session_token));
  r.limit = kLimit;
  return r;
}

asio::awaitable<std::optional<HttpAnswer>> GateClient::access_token(std::string_view session_token) {
  auto sending = transport_.send(request("GET", "/client/auth/convex/token", session_token), CancelToken());
  co_return co_await std::move(sending);
}

asio::awaitable<bool> GateClient::sign_out(std::string_view session_token) {
  auto sending = transport_.send(request("POST", "/client/auth/sign-out", session_token), CancelToken());
  auto answer = co_await std::move(sending);
  // No answer gives false, and so does a redirect such as 302.
  co_return answer && answer->status >= 200 && answer->status < 300;
}

}  // namespace tessary::auth

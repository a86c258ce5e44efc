#pragma once

// The one way sign-in talks HTTP: a request with a time limit for the whole exchange, answered
// by a status and the body, or by nothing when no answer came. Every request of the subsystem
// goes through the client's one transport, which adds the user agent.

#include "auth/cancel.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::auth {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds limit{0};  // for the whole exchange
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> body;  // none when reading the body failed
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The answer, or none when the request could not be built or sent, no answer came within the
  // limit, or `cancel` was cancelled (which aborts the transfer at once).
  virtual asio::awaitable<std::optional<HttpAnswer>> send(HttpRequest request, CancelToken cancel) = 0;
};

}  // namespace tessary::auth

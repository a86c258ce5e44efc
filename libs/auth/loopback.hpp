#pragma once

// The loopback callback listener of one browser sign-in: a small HTTP endpoint on 127.0.0.1
// that the account site sends the browser back to, with a code or a failure in the query.
// Connections are served side by side, each within its own head time, so that idle ones (a
// browser's spare connections, or any local program's) never delay the callback; the
// listener stops at the first request that carries a code or a failure, and the connections
// still open then are closed unanswered.

#include "auth/cancel.hpp"
#include "auth/error.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::auth::loopback {

// What one connection may send before its head is cut off, and how long it may take.
inline constexpr std::size_t kHeadLimit = 8192;
inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::chrono::seconds kHeadTime{5};
// How many connections are served at once: far more than a browser opens to one host. A
// further connection waits in the system's listen queue until one of them has ended (each has
// kHeadTime for its request head).
inline constexpr std::size_t kConnectionLimit = 32;

struct Bound {
  asio::ip::tcp::acceptor listener;
  std::uint16_t port;
};

// A listener on 127.0.0.1 with a port the system chooses. Errors (Loopback): "bind failed: {}",
// "no local port: {}".
Result<Bound> bind(const asio::any_io_executor& executor);

// Serves callbacks until one carries a code (the result) or a failure (StateMismatch, or
// Callback with the page's text), the flow time runs out (TimedOut), the token is cancelled
// (Cancelled) or accepting fails (Loopback "accept failed: {}"). Requests without a query get
// 204 and unreadable ones 400; both leave the listener waiting. At most kConnectionLimit
// connections are served at once; those still open when it returns are closed unanswered.
// Must run on a strand: the connections' tasks run on it too.
asio::awaitable<Result<std::string>> serve(asio::ip::tcp::acceptor& listener, std::string state,
                                           std::string app_name, CancelToken cancel,
                                           std::chrono::milliseconds flow_timeout);

// One request head: reads of up to 1,024 bytes until the end of the stream, 8,192 bytes or
// more, or a blank line (CR LF CR LF). None on a read error or after `limit`.
asio::awaitable<std::optional<std::string>> read_request(asio::ip::tcp::socket& connection,
                                                         std::chrono::milliseconds limit = kHeadTime);

// The whole answer: status line, Content-Type (HTML, UTF-8), Content-Length, Cache-Control
// no-store, Connection close, a blank line and the body.
std::string answer(std::uint16_t status, std::string_view body);

// Writes the answer and shuts the writing side down. A connection that is already gone
// counts as answered.
asio::awaitable<asio::error_code> respond(asio::ip::tcp::socket& connection, std::uint16_t status,
                                          std::string_view body);

// "&", "<", ">" and the double quote as character references; nothing else changes.
std::string escape_html(std::string_view text);

std::string success_page(std::string_view app_name);
std::string failure_page(std::string_view text);

}  // namespace tessary::auth::loopback

/*
 * Waits on a local port for the browser's return from sign-in and hands back the code or the
 * reason for failure. The accept loop spawns one task per connection; each reads a request head,
 * parses its target and answers with a page. The first task with a result stores it in the shared
 * Serving state and expires a timer that wakes the loop and the other tasks. That state has no
 * lock, so everything that touches it has to run on one strand.
 */
#include "auth/loopback.hpp"

#include "auth/handoff.hpp"
#include "base/utf8.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <memory>
#include <variant>

namespace tessary::auth::loopback {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values instead of exceptions. The races written with || depend on this: they
// end at the first operation that does not throw, so a timer wait that ends with an error still
// counts as finished.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view kStyle =
    "body{font-family:system-ui,sans-serif;background:#121212;color:#fff;display:flex;"
    "align-items:center;justify-content:center;min-height:100vh;margin:0}div{text-align:center;"
    "padding:2rem;max-width:24rem}h1{font-size:1.25rem;margin:0 0 .5rem}p{margin:0;font-size:.875rem}";

// A timer's end `limit` from now, without running past the clock's range.
asio::steady_timer::time_point deadline_after(std::chrono::milliseconds limit) {
  const auto now = asio::steady_timer::clock_type::now();
  // The limit is compared with the time left on the clock before anything is added, because the
  // sum could overflow. With a nanosecond clock about 9.2e12 ms fit, so milliseconds::max() (about
  // 9.2e18) gives time_point::max(), which in practice is no limit.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(asio::steady_timer::time_point::max() - now);
  return limit >= room ? asio::steady_timer::time_point::max() : now + limit;
}

// Both calls take an error code, so a peer that has already gone cannot make closing throw.
void close(tcp::socket& connection) {
  asio::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

// The end of the stream is not a failure: what has arrived so far is returned, possibly an empty
// string, and the caller answers it. The limit is tested after each append, so a head can exceed
// it by almost one chunk: 8,191 bytes plus a read of 1,024 gives 9,215.
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& connection) {
  std::string head;
  head.reserve(kReadChunk);
  char buffer[kReadChunk];
  for (;;) {
    auto [ec, n] = co_await connection.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec == asio::error::eof) co_return head;
    if (ec) co_return std::nullopt;
    head.append(buffer, n);
    if (n == 0 || head.size() >= kHeadLimit) co_return head;
    // The whole head is searched, not just the new chunk, so a blank line split across two reads
    // is still found.
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) co_return head;
  }
}

// One connection to its end: nothing when the listener goes on, else the flow's result.
asio::awaitable<std::optional<Result<std::string>>> serve_connection(tcp::socket& connection,
                                                                     const std::string& state,
                                                                     const std::string& app_name) {
  auto head = co_await read_request(connection);
  if (!head) {
    close(connection);
    co_return std::nullopt;
  }
  const auto line = handoff::parse_request_line(*head);
  // A missing line becomes an empty list, so it takes the same 400 path as a line with too few
  // parts, such as "GET" alone.
  const auto parts = line ? base::split_unicode_space(*line) : std::vector<std::string_view>{};
  if (parts.size() < 2) {
    co_await respond(connection, 400, "Bad request");
    close(connection);
    co_return std::nullopt;
  }
  auto outcome = handoff::parse_callback(parts[1], state);
  if (std::holds_alternative<std::monostate>(outcome)) {
    co_await respond(connection, 204, "");
    close(connection);
    co_return std::nullopt;
  }
  if (const auto* failure = std::get_if<handoff::CallbackFailure>(&outcome)) {
    const std::string text = failure->page_text();
    // The result of writing the page is not looked at: the flow ends with this failure even if the
    // browser has gone before reading it.
    co_await respond(connection, 200, failure_page(text));
    close(connection);
    if (failure->kind == handoff::CallbackFailure::Kind::StateMismatch) {
      co_return Result<std::string>(std::unexpected(AuthError::StateMismatch{}));
    }
    co_return Result<std::string>(std::unexpected(AuthError::Callback{text}));
  }
  co_await respond(connection, 200, success_page(app_name));
  close(connection);
  co_return Result<std::string>(std::move(std::get<handoff::Code>(outcome).value));
}

// What the accept loop and the connections' tasks share, on the strand that `serve` runs on.
struct Serving {
  // Both timers start at the far end of the clock and serve as signals: tasks wait on them and are
  // woken by a changed expiry or a cancel, not by time passing.
  Serving(const asio::any_io_executor& executor, std::string state, std::string app_name)
      : state(std::move(state)),
        app_name(std::move(app_name)),
        ended(executor, asio::steady_timer::time_point::max()),
        room(executor, asio::steady_timer::time_point::max()) {}

  // No connection is served any more: those still open close unanswered. Every wait on `ended`,
  // pending or begun later, completes at once.
  void end() {
    over = true;
    // Changing the expiry cancels the pending waits, and the past time makes later waits complete
    // at once; a plain cancel would miss a task that starts waiting afterwards.
    ended.expires_at(asio::steady_timer::time_point::min());
    room.cancel();
  }

  const std::string state;
  const std::string app_name;
  std::size_t active = 0;                       // connections being served
  std::optional<Result<std::string>> outcome;  // from the connection that ended the flow
  bool over = false;
  asio::steady_timer ended;  // expires when the flow has its outcome or `serve` returns
  asio::steady_timer room;   // never expires: cancelled when a connection has ended
};

// Takes the socket by value, so the coroutine owns it for as long as it runs. The accept loop has
// already counted this connection, and every normal path reaches the decrement at the end.
asio::awaitable<void> connection_task(tcp::socket connection, std::shared_ptr<Serving> serving) {
  // The flow may have ended between the spawn and the first run of this task; then the connection
  // is closed without being read.
  if (!serving->over) {
    auto raced = co_await (serve_connection(connection, serving->state, serving->app_name) ||
                           serving->ended.async_wait(use_tuple));
    // An empty result means the listener goes on. The last test keeps the first outcome when two
    // connections finish close together.
    if (raced.index() == 0 && std::get<0>(raced) && !serving->over) {
      serving->outcome = std::move(*std::get<0>(raced));
      serving->end();
    }
  }
  close(connection);
  --serving->active;
  // Wakes an accept loop that is waiting for a free slot; without a waiter this does nothing, and
  // the loop sees the lower count on its next pass.
  serving->room.cancel();
}

// Accepts while fewer than kConnectionLimit connections are being served, each on a task of
// its own, until one of them ends the flow; only a failure to accept ends it otherwise.
asio::awaitable<Result<std::string>> accept_loop(tcp::acceptor& listener, std::shared_ptr<Serving> serving) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Tested first on each pass, because a wake-up from either timer leads back here.
    if (serving->outcome) co_return std::move(*serving->outcome);
    if (serving->active >= kConnectionLimit) {
      // The strand runs no other task between the count test and the start of this wait, so a slot
      // freed in the meantime cannot go unnoticed.
      co_await serving->room.async_wait(use_tuple);
      continue;
    }
    // Raced only with the flow's end: an accepted connection is then not needed any more.
    auto raced = co_await (listener.async_accept(use_tuple) || serving->ended.async_wait(use_tuple));
    if (raced.index() == 1) continue;
    auto [ec, connection] = std::move(std::get<0>(raced));
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) co_return std::unexpected(AuthError::Loopback{fmt::format("accept failed: {}", ec.message())});
    // Counted here and not in the task, which may start later; otherwise the loop could accept
    // beyond the limit before the new tasks had counted themselves.
    ++serving->active;
    asio::co_spawn(executor, connection_task(std::move(connection), serving), asio::detached);
  }
}

// Ends the connections still open when `serve` returns, however it returns.
class EndOnExit {
 public:
  explicit EndOnExit(std::shared_ptr<Serving> serving) : serving_(std::move(serving)) {}
  EndOnExit(const EndOnExit&) = delete;
  EndOnExit& operator=(const EndOnExit&) = delete;
  // The flow may already have ended through a connection's task; calling end() a second time does
  // no harm.
  ~EndOnExit() { serving_->end(); }

 private:
  std::shared_ptr<Serving> serving_;
};

}  // namespace

Result<Bound> bind(const asio::any_io_executor& executor) {
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4("127.0.0.1", ec);
  if (ec) return std::unexpected(AuthError::Loopback{"bind failed: could not resolve to any address"});
  tcp::acceptor listener(executor);
  const tcp::endpoint endpoint(address, 0);
  // Each step runs only if the one before left the error code clear, so the message below
  // describes the first failure. Port 0 asks the system for a free port, which is read back
  // afterwards.
  if (listener.open(endpoint.protocol(), ec); !ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(AuthError::Loopback{fmt::format("bind failed: {}", ec.message())});
  const auto local = listener.local_endpoint(ec);
  if (ec) return std::unexpected(AuthError::Loopback{fmt::format("no local port: {}", ec.message())});
  return Bound{std::move(listener), local.port()};
}

asio::awaitable<Result<std::string>> serve(tcp::acceptor& listener, std::string state, std::string app_name,
                                           CancelToken cancel, std::chrono::milliseconds flow_timeout) {
  if (cancel.cancelled()) co_return std::unexpected(AuthError::Cancelled{});
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline_after(flow_timeout));
  auto serving = std::make_shared<Serving>(executor, std::move(state), std::move(app_name));
  // Runs on every return below and also when the coroutine is destroyed while suspended.
  // Connection tasks can outlive this frame, which is why they hold the shared state by shared
  // pointer.
  const EndOnExit end_connections(serving);
  auto raced = co_await (cancel.wait() || timer.async_wait(use_tuple) || accept_loop(listener, serving));
  // Whatever woke the task, cancellation counts first and the time limit second.
  if (cancel.cancelled()) co_return std::unexpected(AuthError::Cancelled{});
  // The clock is consulted as well as the winner of the race, so a code that arrives after the
  // deadline still gives TimedOut.
  if (raced.index() == 1 || asio::steady_timer::clock_type::now() >= timer.expiry()) {
    co_return std::unexpected(AuthError::TimedOut{});
  }
  if (raced.index() == 2) co_return std::move(std::get<2>(raced));
  co_return std::unexpected(AuthError::Cancelled{});
}

asio::awaitable<std::optional<std::string>> read_request(tcp::socket& connection,
                                                         std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline_after(limit));
  // Whichever side finishes first cancels the other, so a slow sender loses its pending read when
  // the time is up.
  auto raced = co_await (read_head(connection) || timer.async_wait(use_tuple));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::nullopt;
}

std::string answer(std::uint16_t status, std::string_view body) {
  // Statuses other than 400 and 204 get the reason "OK", so a new status needs its own case here.
  const std::string_view reason = status == 400 ? "Bad Request" : status == 204 ? "No Content" : "OK";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

asio::awaitable<asio::error_code> respond(tcp::socket& connection, std::uint16_t status, std::string_view body) {
  // The write buffer only refers to these bytes; as a local of the coroutine they stay alive until
  // the write has completed.
  const std::string bytes = answer(status, body);
  auto [ec, n] = co_await asio::async_write(connection, asio::buffer(bytes), use_tuple);
  if (ec) co_return ec;
  connection.shutdown(tcp::socket::shutdown_send, ec);
  if (ec == asio::error::not_connected) ec = {};
  co_return ec;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is fine for UTF-8, since the bytes of its multi-byte characters never
  // equal one of these four. The single quote stays as it is, so the result suits text and
  // double-quoted attributes but not single-quoted ones.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string success_page(std::string_view app_name) {
  // Doubled braces are literal braces to fmt. The shared style goes in as an argument, so its own
  // single braces are not read as placeholders.
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in complete</title><style>{}"
      "p{{color:#a1a1aa}}</style></head><body><div><h1>You're signed in</h1><p>You can close this tab and "
      "return to {}.</p></div></body></html>",
      kStyle, escape_html(app_name));
}

// Takes plain text and escapes it here, because the text can carry a description taken from the
// callback's query; escaping it beforehand would show the references themselves.
std::string failure_page(std::string_view text) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed</title><style>{}"
      "p{{color:#fca5a5}}</style></head><body><div><h1>Sign-in failed</h1><p>{}</p></div></body></html>",
      kStyle, escape_html(text));
}

}  // namespace tessary::auth::loopback

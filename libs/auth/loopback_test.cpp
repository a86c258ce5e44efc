/*
 * Tests the callback listener over real TCP connections, comparing whole answers byte for byte.
 * The fixture runs the server on a strand of its own runtime while the test thread uses blocking
 * sockets, and the flow's result crosses over through a promise and a future. A test calls start()
 * before it opens a client, because start() sets the port. A further start() in the same test
 * needs a new promise, and a new token if the old one was cancelled.
 */
#include "auth/loopback.hpp"

#include "base/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace tessary::auth::loopback {
namespace {

using namespace std::chrono_literals;

// The state that start() gives the server; a callback has to repeat it exactly for its code to be
// accepted.
constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";

// A copy of the style in the implementation, which is private to that file. A change there must be
// repeated here or the page comparisons fail.
const std::string kStyle =
    "body{font-family:system-ui,sans-serif;background:#121212;color:#fff;display:flex;align-items:center;"
    "justify-content:center;min-height:100vh;margin:0}div{text-align:center;padding:2rem;max-width:24rem}"
    "h1{font-size:1.25rem;margin:0 0 .5rem}p{margin:0;font-size:.875rem}";

// Builds the expected answer without calling answer(), so a mistake in the server's headers or
// length cannot hide in both sides of a comparison.
std::string http(std::string_view status_line, std::string_view body) {
  return std::string(status_line) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The text must already be escaped by the caller, so each expectation spells out the references
// the page should contain.
std::string failure(std::string_view escaped) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed</title><style>" + kStyle +
         "p{color:#fca5a5}</style></head><body><div><h1>Sign-in failed</h1><p>" + std::string(escaped) +
         "</p></div></body></html>";
}

const std::string kNoContent = http("HTTP/1.1 204 No Content", "");
const std::string kBadRequest = http("HTTP/1.1 400 Bad Request", "Bad request");

// A raw TCP client on the loopback interface.
class Client {
 public:
  // The connection succeeds as soon as the system has queued it, even if the server has not
  // accepted it yet; the test of the connection limit relies on this. The 30 s receive limit keeps
  // a server that never closes from hanging the test.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a signal that would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Closes only the sending direction: the server sees the end of the stream, while its answer can
  // still be read.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Whether the server sends anything or closes within `limit`.
  bool heard_within(std::chrono::milliseconds limit) {
    // Readable covers both data and the end of the stream, so a silent close counts as heard too.
    // Nothing is consumed, and receive() can still tell the two apart.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // Everything until the server closes.
  std::string receive() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is the server's close and a negative value an error or the receive limit; both return
      // what has arrived, so a test that must tell a close from a timeout has to check the time as
      // well.
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

class Listener : public ::testing::Test {
 protected:
  void start(std::string app_name = "Tessary", std::chrono::milliseconds timeout = 300s) {
    auto strand = asio::make_strand(runtime.io());
    auto bound = loopback::bind(strand);
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    port = bound->port;
    // The server coroutine takes the acceptor by reference, so the coroutine and the completion
    // handler share ownership and keep it alive until both are done.
    auto listener = std::make_shared<asio::ip::tcp::acceptor>(std::move(bound->listener));
    asio::co_spawn(
        strand,
        [listener, app_name, timeout, cancel = cancel]() -> asio::awaitable<Result<std::string>> {
          co_return co_await serve(*listener, std::string(kState), app_name, cancel, timeout);
        },
        [this, listener](std::exception_ptr e, Result<std::string> result) {
          // An exception becomes an ordinary error, so the promise is fulfilled either way and the
          // waiting test sees a failure rather than a timeout.
          if (e) result = std::unexpected(AuthError::Loopback{"exception"});
          listener->close();
          outcome.set_value(std::move(result));
        });
    // Taking the future after the spawn is fine even if the flow has already ended, because the
    // promise holds the value until then.
    finished = outcome.get_future();
  }

  // One whole request and its whole answer.
  std::string round_trip(std::string_view request) {
    Client client(port);
    client.send(request);
    client.finish_sending();
    return client.receive();
  }

  // A wait of zero only asks whether the result is there; it does not block.
  bool still_serving() { return finished.wait_for(0s) == std::future_status::timeout; }
  // Taking the value empties the future, so this can be called once for each start().
  Result<std::string> result() {
    EXPECT_EQ(finished.wait_for(30s), std::future_status::ready);
    return finished.get();
  }

  base::Runtime runtime{2, 1};
  CancelToken cancel;
  std::uint16_t port = 0;
  std::promise<Result<std::string>> outcome;
  std::future<Result<std::string>> finished;
};

TEST_F(Listener, RequestsThatDoNotEndTheFlow) {
  start();
  // The cases split on whether the first line yields a target: a target without a query gets 204,
  // and anything without a usable target gets 400. The long head has no blank line, so it is the
  // size limit that ends the reading; its first line is still complete and is answered normally.
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  } cases[] = {
      {"no query", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kNoContent},
      {"no data at all", "", kBadRequest},
      {"empty first line", "\r\n\r\n", kBadRequest},
      {"no target", "GET\r\n\r\n", kBadRequest},
      {"only white space", " \t \r\n\r\n", kBadRequest},
      {"not UTF-8", "GET /?code=\xff&state=x HTTP/1.1\r\n\r\n", kBadRequest},
      {"head too long", "GET /favicon.ico HTTP/1.1\r\nX-Pad: " + std::string(20'000, 'a'), kNoContent},
      {"no blank line", "GET /x HTTP/1.1\r\nHost: a\r\n", kNoContent},
  };
  // All cases run against the same listener, so each one also shows that the requests before it
  // did no damage.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_trip(c.request), c.answer);
    EXPECT_TRUE(still_serving());
  }
  cancel.cancel();
  EXPECT_TRUE(result().error().is<AuthError::Cancelled>());
}

TEST_F(Listener, CodeWithTheFlowStateGetsTheSuccessPage) {
  // The name holds characters that need escaping, so the page check covers that step too.
  start("Tess & Co <Tools>");
  // Any method and any path: only the query counts; a later code replaces an earlier one.
  const std::string answer = round_trip("POST /some/path?code=a&code=abc&state=" + std::string(kState) +
                                        " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(answer, http("HTTP/1.1 200 OK",
                         "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in complete</title><style>" +
                             kStyle +
                             "p{color:#a1a1aa}</style></head><body><div><h1>You're signed in</h1><p>You can close "
                             "this tab and return to Tess &amp; Co &lt;Tools&gt;.</p></div></body></html>"));
  auto code = result();
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(*code, "abc");
}

TEST_F(Listener, FailuresShowTheirPageAndEndTheFlow) {
  // The page and the returned error are listed apart because they differ: a state mismatch has its
  // own wording for each, and the page is escaped while the error is not. The first state differs
  // from the real one only in the case of its last letter, so the comparison must be exact. A
  // refusal without any state is accepted, but one with a wrong state is reported as a mismatch.
  struct Case {
    std::string query;
    std::string page_text;  // escaped
    std::string error;
  } cases[] = {
      {"code=abc&state=0123456789abcdef0123456789abcdeF",
       "This sign-in was not started by this app (state mismatch).",
       "Sign-in was cancelled or tampered with (state mismatch)."},
      {"code=&state=0123456789abcdef0123456789abcdef", "Missing code or state in callback.",
       "Missing code or state in callback."},
      {"error=access_denied", "Sign-in was refused: access_denied", "Sign-in was refused: access_denied"},
      {"error=access_denied&error_description=%3Cb%3ELocked%3C%2Fb%3E+%22now%22",
       "Sign-in was refused: &lt;b&gt;Locked&lt;/b&gt; &quot;now&quot;", "Sign-in was refused: <b>Locked</b> \"now\""},
      {"error=access_denied&error_description=Gone&state=0123456789abcdef0123456789abcdef",
       "Sign-in was refused: Gone", "Sign-in was refused: Gone"},
      // Someone else's callback cannot end the flow with a text of its choosing.
      {"error=access_denied&error_description=Call+us&state=ffff",
       "This sign-in was not started by this app (state mismatch).",
       "Sign-in was cancelled or tampered with (state mismatch)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A promise can be fulfilled only once, so each case gets a new one before the next listener
    // starts.
    outcome = {};
    cancel = {};
    start();
    EXPECT_EQ(round_trip("GET /?" + c.query + " HTTP/1.1\r\n\r\n"), http("HTTP/1.1 200 OK", failure(c.page_text)));
    auto ended = result();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().text(), c.error);
  }
}

TEST_F(Listener, ASilentConnectionIsClosedUnansweredAfterItsOwnFiveSeconds) {
  start();
  Client silent(port);
  const auto opened = std::chrono::steady_clock::now();
  // Served beside it: the silent connection holds up nobody.
  EXPECT_EQ(round_trip("GET /favicon.ico HTTP/1.1\r\n\r\n"), kNoContent);
  // Half the head time is 2.5 s: had the server handled connections one after another, this answer
  // would have waited the full 5 s behind the silent one.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, kHeadTime / 2);
  // Closed when its own time is up, not later: the client's own 30 s do not end it.
  ASSERT_TRUE(silent.heard_within(kHeadTime + 3s)) << "the silent connection is still open";
  // Nothing at all is sent on a timeout, unlike a client that finishes sending without data, which
  // gets a 400.
  EXPECT_EQ(silent.receive(), "");
  const auto closed = std::chrono::steady_clock::now() - opened;
  EXPECT_GE(closed, kHeadTime);
  EXPECT_LT(closed, kHeadTime + 3s);
  EXPECT_TRUE(still_serving());
  cancel.cancel();
  EXPECT_TRUE(result().error().is<AuthError::Cancelled>());
}

const std::string kCallback = "GET /?code=abc&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n";

TEST_F(Listener, IdleConnectionsNeverDelayTheCallback) {
  start();
  // Every slot but one is taken by a connection that sends nothing, or half a request.
  std::vector<std::unique_ptr<Client>> idle;
  // Opens 31 connections for a limit of 32, which leaves exactly one slot for the callback.
  for (std::size_t i = 0; i + 1 < kConnectionLimit; ++i) idle.push_back(std::make_unique<Client>(port));
  // The line already contains a code but the head is unfinished, so the server must keep waiting
  // and not act on it.
  idle.front()->send("GET /?code=x");
  const auto sent = std::chrono::steady_clock::now();
  Client callback(port);
  callback.send(kCallback);
  EXPECT_TRUE(callback.receive().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kHeadTime / 2);
  EXPECT_EQ(result().value(), "abc");
  // The flow has ended: the idle connections are closed unanswered, before their time is up.
  for (const auto& client : idle) EXPECT_EQ(client->receive(), "");
  // The idle connections would otherwise stay open for 5 s, so finishing within 2.5 s shows that
  // the end of the flow closed them.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kHeadTime / 2);
}

TEST_F(Listener, BeyondTheLimitAConnectionWaitsUntilOneEnds) {
  start();
  std::vector<std::unique_ptr<Client>> idle;
  // All 32 slots are filled here, one more than in the test above, so the callback has none left.
  for (std::size_t i = 0; i < kConnectionLimit; ++i) idle.push_back(std::make_unique<Client>(port));
  Client callback(port);
  callback.send(kCallback);
  // Every slot is taken: the callback waits in the listen queue, unanswered.
  EXPECT_FALSE(callback.heard_within(300ms));
  EXPECT_TRUE(still_serving());
  // One idle connection ends (its peer closes it); the callback takes its place at once.
  idle.back().reset();
  // Measured from the moment the slot is freed. The other idle connections were opened at almost
  // the same time and keep their slots, so a quick answer must come from the freed one.
  const auto freed = std::chrono::steady_clock::now();
  EXPECT_TRUE(callback.receive().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - freed, kHeadTime / 2);
  EXPECT_EQ(result().value(), "abc");
}

TEST_F(Listener, FlowTimeLimitAndCancellation) {
  // No client connects, so only the flow's own timer can end it.
  start("Tessary", 50ms);
  auto timed_out = result();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().text(), "Sign-in timed out. Try again.");

  // A limit far beyond the clock's range does not wrap around into the past.
  outcome = {};
  start("Tessary", std::chrono::milliseconds::max());
  // An answer at all shows that the deadline was not taken as already past, in which case the flow
  // would have ended with TimedOut.
  EXPECT_EQ(round_trip("GET / HTTP/1.1\r\n\r\n"), kNoContent);
  EXPECT_TRUE(still_serving());
  cancel.cancel();
  EXPECT_TRUE(result().error().is<AuthError::Cancelled>());

  // A token cancelled before the wait begins wins at once.
  outcome = {};
  cancel = {};
  // Cancelled before start(), so the server returns at its first check without accepting anything.
  cancel.cancel();
  start();
  EXPECT_TRUE(result().error().is<AuthError::Cancelled>());
}

TEST(ListenerBind, LoopbackOnlyWithAPortOfItsOwn) {
  // The context is never run: binding is synchronous and needs only an executor. Both listeners
  // stay open together, so the system cannot give them the same port.
  asio::io_context io;
  auto a = loopback::bind(io.get_executor());
  auto b = loopback::bind(io.get_executor());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->port, 0);
  EXPECT_NE(a->port, b->port);
  EXPECT_EQ(a->listener.local_endpoint().address().to_string(), "127.0.0.1");
}

TEST(ListenerPages, EscapingTouchesOnlyFourCharacters) {
  // The apostrophe at the end is there to show that it passes through unchanged.
  EXPECT_EQ(escape_html("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(answer(204, ""), kNoContent);
  EXPECT_EQ(answer(400, "Bad request"), kBadRequest);
}

}  // namespace
}  // namespace tessary::auth::loopback

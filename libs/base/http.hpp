#pragma once

// The HTTP client shared by the catalog and package downloads, sign-in, crash reports and the
// self-updater: libcurl over OpenSSL, HTTP/2 where the server offers it, certificates checked
// against the system trust store (or, for tests, against one CA file).
//
// Rules every request follows:
// - Only https addresses; plain http only to "localhost", "127.0.0.1" or "[::1]", and only
//   when the client's options allow it. Every redirect target passes the same check before it
//   is followed, so a redirect never leaves these protocols or reaches plain http elsewhere.
// - Connecting may take `connect_timeout`; a transfer slower than `low_speed_bytes` per second
//   for `low_speed_time` fails (a server that stops sending cannot hold a caller forever); a
//   request's own `timeout`, when set, limits the whole exchange, redirects included.
// - At most `max_redirects` redirects are followed; one more fails the exchange. The body of a
//   redirect is never read.
// - A request's `max_body`, when set, bounds the body of the answer: an announced length above
//   it fails before any body byte is taken, and a body that grows past it fails at that byte.
//
// Threads: `Client` is immutable after `create` and may be shared by any number of threads.
// `stream` and `fetch` block the calling thread for the whole exchange and run the sink's
// callbacks on that same thread, one at a time, in order. The `*_async` forms run the same
// exchange on a blocking worker of the runtime (callbacks then run on that worker) while the
// awaiting task is suspended. `Cancel::cancel` may be called from any thread at any time: the
// exchange that carries the token ends at once with ErrorKind::Cancelled.

#include "base/result.hpp"
#include "base/runtime.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::base::http {

struct Options {
  std::string user_agent;  // "Product/1.2.3"
  std::chrono::milliseconds connect_timeout{20'000};
  // A transfer that moves fewer than `low_speed_bytes` per second for `low_speed_time` fails
  // with ErrorKind::TimedOut. A time of zero turns the check off.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // Plain http to a loopback host ("localhost", "127.0.0.1", "[::1]"): for tests and local runs.
  bool allow_loopback_http = false;
  // Certificates are checked against this PEM file instead of the system trust store (tests
  // against a certificate made at test time). Never a way to turn the check off.
  std::optional<std::filesystem::path> ca_file;
  int max_redirects = 10;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;             // sent as given, after the client's own
  std::string body;            // POST only
  // The whole exchange, redirects included; none leaves only the connect and low-speed limits.
  std::optional<std::chrono::milliseconds> timeout;
  // The most body bytes the answer may have (ErrorKind::TooLarge beyond); none: no limit.
  std::optional<std::uint64_t> max_body;

  static Request get(std::string url) { return {"GET", std::move(url), {}, {}, std::nullopt, std::nullopt}; }
  static Request post(std::string url, std::string content_type, std::string body) {
    return {"POST", std::move(url), {{"Content-Type", std::move(content_type)}}, std::move(body), std::nullopt,
            std::nullopt};
  }
  // A POST of a JSON text ("Content-Type: application/json").
  static Request post_json(std::string url, std::string json) {
    return post(std::move(url), "application/json", std::move(json));
  }
};

// The head of the final response (after redirects).
struct Head {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // as announced, none when absent
  std::string url;                              // the address that answered
  Headers headers;                              // names in lower case, in arrival order

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Head head;
  std::string body;
};

enum class ErrorKind {
  Refused,    // the address (or a redirect target) is not allowed, or does not parse
  Transport,  // name resolution, connection, TLS, protocol, a body cut short, too many redirects
  TimedOut,   // connect time-out, request time-out, or the low-speed limit
  Cancelled,  // Cancel::cancel
  Aborted,    // a sink callback answered false
  TooLarge,   // the body passed the request's `max_body`
};

struct Error {
  ErrorKind kind;
  std::string message;  // libcurl's or our own description, for logs and user texts
};

template <class T>
using Result = base::Result<T, Error>;

// A cancellation token: copies share one state. Cancelling is permanent.
class Cancel {
 public:
  Cancel();
  void cancel() const;
  bool cancelled() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// What a streamed GET or POST does with its answer. Both callbacks are optional; false from
// either ends the exchange with ErrorKind::Aborted. They run inside libcurl and must not throw.
struct Sink {
  // Once, when the final response's head is complete and before any of its body arrives.
  std::function<bool(const Head&)> on_head;
  // Each piece of the body in order, with the number of body bytes received so far (this
  // piece included): the caller's progress.
  std::function<bool(std::string_view chunk, std::uint64_t received)> on_data;
};

// https, or http to a loopback host when allowed; otherwise the reason: the parser's text for
// an address that does not parse, or "{scheme}:// is not allowed for {address}".
base::Result<void> check_url(std::string_view url, bool allow_loopback_http);

// libcurl is opened when the first client is made rather than when the process starts: with
// the libraries it brings, opening it takes about ten milliseconds. `preload` opens it now on a
// thread of its own ("http-preload"), so that the first client finds it open. The process's
// exit handlers (exit(), a return from main) wait for that thread before the handlers and the
// libraries that were there before it are ended; an exit that runs no handlers does not wait.
void preload();

class Client {
 public:
  // Fails with libcurl's text when it cannot be set up, or with the loader's when it cannot be
  // opened ("libcurl could not be loaded: ..."). Every option that the rules above rest on (the
  // protocols, the certificate checks, the redirects left to us, the time and speed limits, the
  // callbacks that bound the body) is tried on a handle first: when libcurl refuses one (an
  // option it lacks, a value it does not take), the client is not made, and the error names it
  // ("libcurl refused CURLOPT_SSL_VERIFYPEER: ..."). A request whose options libcurl refuses
  // fails the same way (ErrorKind::Transport) before anything is sent.
  static base::Result<Client> create(Options options);
  // For tests of that refusal: a client whose libcurl refuses the option of this name
  // ("CURLOPT_TIMEOUT_MS") on every handle, as a libcurl without it would.
  static base::Result<Client> create_refusing(Options options, std::string option);

  const Options& options() const { return settings_->options; }

  // Runs one exchange, calling the sink as the answer arrives. Any status is a success here:
  // the caller judges it in on_head (and can refuse it before a body byte is taken).
  Result<Head> stream(const Request& request, const Sink& sink, const Cancel& cancel = Cancel()) const;
  // Runs one exchange and keeps the whole body (bounded by the request's `max_body`).
  Result<Response> fetch(const Request& request, const Cancel& cancel = Cancel()) const;

  // The same on a blocking worker of `runtime`.
  asio::awaitable<Result<Head>> stream_async(Runtime& runtime, Request request, Sink sink,
                                             Cancel cancel = Cancel()) const;
  asio::awaitable<Result<Response>> fetch_async(Runtime& runtime, Request request, Cancel cancel = Cancel()) const;

 private:
  struct Settings {
    Options options;
    std::string refused;  // an option refused on purpose (tests), or empty
  };
  explicit Client(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const Settings> settings_;
};

}  // namespace tessary::base::http

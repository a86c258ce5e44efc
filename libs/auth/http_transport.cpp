/*
 * Sends one sign-in request through the shared HTTP client and turns the streamed outcome into an
 * answer or nothing. The client's callbacks fill a small record while the coroutine waits. Once
 * the transfer has ended, the coroutine decides from the token, then the result, then that record
 * what the caller gets.
 */
#include "auth/http_transport.hpp"

namespace tessary::auth {

namespace {

namespace http = base::http;

class HttpTransport final : public Transport {
 public:
  HttpTransport(base::Runtime& runtime, http::Client client) : runtime_(runtime), client_(std::move(client)) {}

  asio::awaitable<std::optional<HttpAnswer>> send(HttpRequest request, CancelToken cancel) override {
    http::Request call{request.method, std::move(request.url), std::move(request.headers), std::move(request.body),
                       request.limit};
    // What arrived before a failure: the head alone still counts as an answer whose body
    // could not be read.
    struct Received {
      std::optional<std::uint16_t> status;
      std::string body;
      bool too_long = false;
    };
    // Held by shared pointer because both callbacks and this coroutine use it, and the sink that
    // owns the callbacks is moved into the client.
    auto received = std::make_shared<Received>();
    http::Sink sink;
    sink.on_head = [received](const http::Head& head) {
      received->status = head.status;
      return true;
    };
    sink.on_data = [received](std::string_view chunk, std::uint64_t total) {
      if (total > kMaxAnswerBytes) {
        received->too_long = true;
        return false;
      }
      received->body.append(chunk);
      return true;
    };
    http::Cancel stop;
    auto bridge = cancel.on_cancel([stop] { stop.cancel(); });
    auto streaming = client_.stream_async(runtime_, std::move(call), std::move(sink), stop);
    auto result = co_await std::move(streaming);
    // Tested before the result, so a transfer that completes just as the token is cancelled still
    // yields nothing.
    if (cancel.cancelled()) co_return std::nullopt;
    if (result) co_return HttpAnswer{result->status, std::move(received->body)};
    const auto kind = result.error().kind;
    // A 200 whose body breaks off becomes status 200 without a body; other kinds of error yield
    // nothing even after a head.
    if (received->status && (kind == http::ErrorKind::Transport || kind == http::ErrorKind::Aborted)) {
      co_return HttpAnswer{*received->status, std::nullopt};
    }
    co_return std::nullopt;
  }

 private:
  base::Runtime& runtime_;
  http::Client client_;
};

}  // namespace

base::Result<std::shared_ptr<Transport>> make_http_transport(base::Runtime& runtime,
                                                             base::http::Options options) {
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(client.error());
  return std::make_shared<HttpTransport>(runtime, std::move(*client));
}

}  // namespace tessary::auth

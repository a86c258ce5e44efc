#include "telemetry/client.hpp"

#include "base/http.hpp"

#include <optional>

namespace tessary::telemetry {

namespace {

namespace http = base::http;

constexpr auto kRequestLimit = std::chrono::seconds(30);
// The service answers with a short JSON object that nothing reads; a longer answer is no success.
constexpr std::uint64_t kAnswerLimit = 64 * 1024;

// The HTTP client is made at the first send, on the sender thread: making it opens libcurl,
// which a start with reporting configured (or a second start that only hands its arguments
// over) should not spend its time on before the first window.
class HttpTransport final : public Transport {
 public:
  HttpTransport(std::string ca_file, std::string user_agent, std::shared_ptr<base::log::Sink> log)
      : ca_file_(std::move(ca_file)), user_agent_(std::move(user_agent)), log_(std::move(log)) {}

  bool send(const Dsn& dsn, const std::string& envelope) override {
    if (cancel_.cancelled() || !made_client()) return false;
    auto request = http::Request::post(dsn.envelope_url(), "application/x-sentry-envelope", envelope);
    request.headers.emplace_back("X-Sentry-Auth", dsn.auth_header(user_agent_));
    request.timeout = kRequestLimit;
    request.max_body = kAnswerLimit;
    auto answer = client_->fetch(request, cancel_);
    return answer && answer->head.status >= 200 && answer->head.status < 300;
  }

  void abort() override { cancel_.cancel(); }

 private:
  // Makes the client when there is none yet; a failure (libcurl missing, an unusable CA file)
  // fails this send and is logged once, and the next send tries again.
  bool made_client() {
    if (client_) return true;
    http::Options options;
    options.user_agent = user_agent_;
    options.allow_loopback_http = true;
    options.max_redirects = 0;  // a redirect is a failure
    if (!ca_file_.empty()) options.ca_file = ca_file_;
    auto client = http::Client::create(std::move(options));
    if (!client) {
      if (!failure_logged_ && log_) log_->native("telemetry-send-failed", {{"error", client.error()}});
      failure_logged_ = true;
      return false;
    }
    client_.emplace(std::move(*client));
    return true;
  }

  // Read and written on the sender thread only (abort() touches only the token).
  std::string ca_file_;
  std::string user_agent_;
  std::shared_ptr<base::log::Sink> log_;
  std::optional<http::Client> client_;
  bool failure_logged_ = false;
  http::Cancel cancel_;
};

}  // namespace

std::unique_ptr<Transport> http_transport(std::string ca_file, std::string user_agent,
                                          std::shared_ptr<base::log::Sink> log) {
  return std::make_unique<HttpTransport>(std::move(ca_file), std::move(user_agent), std::move(log));
}

}  // namespace tessary::telemetry

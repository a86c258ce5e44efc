#include "telemetry/client.hpp"

#include "base/http.hpp"

#include <optional>

namespace tessary::telemetry {

namespace {

namespace http = base::http;

constexpr auto kRequestLimit = std::chrono::seconds(30);
// The service answers with a short JSON object that nothing reads; a longer answer is no success.
constexpr std::uint64_t kAnswerLimit = 64 * 1024;

class HttpTransport final : public Transport {
 public:
  HttpTransport(std::string ca_file, std::string user_agent) : user_agent_(std::move(user_agent)) {
    http::Options options;
    options.user_agent = user_agent_;
    options.allow_loopback_http = true;
    options.max_redirects = 0;  // a redirect is a failure
    if (!ca_file.empty()) options.ca_file = std::move(ca_file);
    if (auto client = http::Client::create(std::move(options))) client_.emplace(std::move(*client));
  }

  bool send(const Dsn& dsn, const std::string& envelope) override {
    if (!client_ || cancel_.cancelled()) return false;
    auto request = http::Request::post(dsn.envelope_url(), "application/x-sentry-envelope", envelope);
    request.headers.emplace_back("X-Sentry-Auth", dsn.auth_header(user_agent_));
    request.timeout = kRequestLimit;
    request.max_body = kAnswerLimit;
    auto answer = client_->fetch(request, cancel_);
    return answer && answer->head.status >= 200 && answer->head.status < 300;
  }

  void abort() override { cancel_.cancel(); }

 private:
  std::string user_agent_;
  std::optional<http::Client> client_;  // none when the CA file is unusable: nothing is sent
  http::Cancel cancel_;
};

}  // namespace

std::unique_ptr<Transport> http_transport(std::string ca_file, std::string user_agent) {
  return std::make_unique<HttpTransport>(std::move(ca_file), std::move(user_agent));
}

}  // namespace tessary::telemetry

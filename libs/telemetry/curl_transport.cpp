/*
 * Posts telemetry envelopes over HTTP with libcurl, using a fresh easy handle for each send. The
 * factory at the end hands out the transport, whose constructor prepares libcurl before a send can
 * run. A send blocks until the transfer ends, and its only state shared with abort() is an atomic
 * flag, so another thread can stop it midway.
 */
#include "telemetry/client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace tessary::telemetry {

namespace {

bool loopback_host(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') return name.starts_with("[::1]");
  if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  return name == "localhost" || name.starts_with("127.");
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(std::string ca_file, std::string user_agent)
      : ca_file_(std::move(ca_file)), user_agent_(std::move(user_agent)) {
    static std::once_flag once;
    // Global setup must come before the first easy handle, and once per process however many
    // transports are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  bool send(const Dsn& dsn, const std::string& envelope) override {
    if (aborted_.load()) return false;
    if (dsn.scheme != "https" && !loopback_host(dsn.host)) return false;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    const std::string url = dsn.envelope_url();
    const std::string auth = "X-Sentry-Auth: " + dsn.auth_header(user_agent_);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying, so `envelope` must outlive the perform call; the
    // explicit size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect is not followed, so a 302 reaches the status check below and counts as failure.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    // Discards the answer; without a callback libcurl would write it to stdout, and returning less
    // than the full size would fail the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    // The abort callback runs only while progress reporting is on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted_);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                       return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
                     });
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return code == CURLE_OK && status >= 200 && status < 300;
  }

  // The flag is never reset: a running transfer ends at its next progress call, and later sends
  // return false at once.
  void abort() override { aborted_.store(true); }

 private:
  std::string ca_file_;
  std::string user_agent_;
  std::atomic<bool> aborted_{false};
};

}  // namespace

std::unique_ptr<Transport> curl_transport(std::string ca_file, std::string user_agent) {
  return std::make_unique<CurlTransport>(std::move(ca_file), std::move(user_agent));
}

}  // namespace tessary::telemetry

/*
 * Opens addresses outside the hub. The free function open parses and checks the text, logs the
 * host and passes the parsed address to an Opener, which launches the desktop's handler, appends
 * to a file or fetches the page itself. The factories for the last two return null when the
 * configuration does not ask for them, so callers have to test the result; opener_of falls back to
 * the desktop instead.
 */
#include "hub/external.hpp"

#include "base/http.hpp"
#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "hub/log.hpp"
#include "hub/version.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>

namespace tessary::hub::external {

namespace {

// Hands the address to the desktop's default handler; success means the handler was launched, not
// that the page loaded.
class GioOpener final : public Opener {
 public:
  base::Result<void> open(const std::string& address) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    // Copied before g_error_free, which releases the message along with the error.
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
};

// Appends every address to a file instead of opening it (tests on the "dev" channel).
class RecordingOpener final : public Opener {
 public:
  explicit RecordingOpener(std::string file) : file_(std::move(file)) {}
  base::Result<void> open(const std::string& address) override {
    // The file is opened afresh for each address and created on first use with access for its
    // owner only; O_APPEND keeps the earlier lines.
    base::posix::Fd out(base::posix::retry_eintr(
        [&] { return ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); }));
    if (!out) return std::unexpected(base::posix::system_error().message());
    if (auto written = base::posix::write_all(out.get(), address + "\n"); !written)
      return std::unexpected(written.error().message());
    return {};
  }

 private:
  std::string file_;
};

// Visits each address as a browser would, in the background (a local run without a display).
class FollowingOpener final : public Opener {
 public:
  FollowingOpener(base::http::Client client, base::Runtime& runtime)
      : client_(std::move(client)), runtime_(runtime) {}

  base::Result<void> open(const std::string& address) override {
    // Success is reported without waiting for the answer, so a failed visit shows up only in the
    // log.
    runtime_.spawn(visit(client_, runtime_, address));
    return {};
  }

 private:
  // Static, with client and address by value: the coroutine keeps its own copies and may outlive
  // the opener. runtime is a reference and must outlive both.
  static asio::awaitable<void> visit(base::http::Client client, base::Runtime& runtime, std::string address) {
    auto request = base::http::Request::get(std::move(address));
    request.timeout = std::chrono::seconds(60);
    request.max_body = kPageLimit;
    auto fetching = client.fetch_async(runtime, std::move(request));
    const auto answer = co_await std::move(fetching);
    if (answer) {
      log::hub("browser-followed", {{"status", answer->head.status}});
    } else {
      log::hub("browser-followed", {{"error", std::string(failure_kind(answer.error().kind))}});
    }
  }

  // The switch has no default case, so a compiler can warn when an ErrorKind is added; the last
  // return covers values outside the enum.
  static std::string_view failure_kind(base::http::ErrorKind kind) {
    using enum base::http::ErrorKind;
    switch (kind) {
      case Refused: return "refused";
      case Transport: return "transport";
      case TimedOut: return "timed out";
      case Cancelled: return "cancelled";
      case Aborted: return "aborted";
      case TooLarge: return "too large";
    }
    return "unknown";
  }

  // 1 << 20 is 1,048,576, the most bytes of body a visit accepts.
  static constexpr std::uint64_t kPageLimit = 1 << 20;
  base::http::Client client_;
  base::Runtime& runtime_;
};

}  // namespace

std::shared_ptr<Opener> following_opener(const HubConfig& config, base::Runtime& runtime) {
  if (!config.dev || !config.dev->sign_in_follow) return nullptr;
  base::http::Options options;
  options.user_agent = fmt::format("tessary/{}", kVersion);
  options.allow_loopback_http = true;
  auto client = base::http::Client::create(std::move(options));
  // A client that cannot be created gives null as well, but leaves a log line.
  if (!client) {
    log::hub("browser-follow-failed", {{"error", client.error()}});
    return nullptr;
  }
  return std::make_shared<FollowingOpener>(std::move(*client), runtime);
}

std::shared_ptr<Opener> system_opener() { return std::make_shared<GioOpener>(); }

std::shared_ptr<Opener> opener_of(framework::App& app) {
  if (auto managed = app.try_state<Opener>()) return managed;
  return system_opener();
}

std::shared_ptr<Opener> recording_opener(const HubConfig& config) {
  if (!config.dev || !config.dev->test_opened_file) return nullptr;
  return std::make_shared<RecordingOpener>(*config.dev->test_opened_file);
}

base::Result<base::Url> check_url(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url) return std::unexpected(fmt::format("not an address: {}", text));
  if (url->scheme != "https" || !url->host || url->host->empty()) {
    return std::unexpected(std::string("only https addresses open outside the hub"));
  }
  return url;
}

base::Result<void> open(std::string_view text, std::string_view source, Opener& opener) {
  auto url = check_url(text);
  if (!url) return std::unexpected(url.error());
  // Logged before the attempt, so the line appears even when opening fails; it holds the host but
  // not the path or query.
  log::hub("open-external", {{"from", std::string(source)}, {"host", *url->host}});
  if (auto opened = opener.open(url->href()); !opened) {
    return std::unexpected(fmt::format("could not open the browser: {}", opened.error()));
  }
  return {};
}

}  // namespace tessary::hub::external

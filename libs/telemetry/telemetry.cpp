#include "telemetry/telemetry.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "telemetry/crash.hpp"
#include "telemetry/scrub.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tessary::telemetry {

namespace {

// One byte read by the hooks and the crash handler without a lock.
std::atomic<bool> g_reporting{true};

std::mutex g_client_mutex;
std::shared_ptr<Client> g_client;

constexpr std::string_view kRuntime = "c++23/gtk3";

void prepare_crash(const Client& client) { crash::prepare(client.crash_template()); }

}  // namespace

bool reporting() { return g_reporting.load(); }
bool set_reporting(bool on) { return g_reporting.exchange(on); }

ClientOptions client_options(const TelemetryConfig& config, Dsn dsn, std::optional<std::string> home) {
  ClientOptions options;
  options.dsn = std::move(dsn);
  options.release = release_name(config.name, config.version, config.build);
  options.environment = std::string(environment_name(config.environment));
  options.sample_rate = 1.0;
  options.traces_sample_rate = std::clamp(static_cast<double>(config.traces_sample_rate), 0.0, 1.0);
  options.max_breadcrumbs = 100;
  options.before_send = [home](Event event) -> std::optional<Event> {
    if (!g_reporting.load()) return std::nullopt;
    scrub_event(event, home);
    return event;
  };
  options.before_breadcrumb = [home](Breadcrumb breadcrumb) {
    if (auto message = breadcrumb.find("message"); message != breadcrumb.end() && message->is_string()) {
      scrub_text(message->get_ref<std::string&>(), home);
    }
    return breadcrumb;
  };
  return options;
}

Telemetry& Telemetry::operator=(Telemetry&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
    crash_folder_ = std::move(other.crash_folder_);
  }
  return *this;
}

Telemetry::~Telemetry() { release(); }

void Telemetry::release() {
  if (!client_) return;
  {
    std::lock_guard lock(g_client_mutex);
    if (g_client == client_) g_client.reset();
  }
  crash::disarm();
  client_->close(std::chrono::seconds(2));
  client_.reset();
}

bool Telemetry::flush(std::chrono::milliseconds limit) const {
  if (!client_) return true;
  auto client = process_client();
  if (!client) return false;
  return client->flush(limit);
}

void Telemetry::send_earlier_crashes() const {
  if (!client_ || crash_folder_.empty()) return;
  // The job runs on the client's sender thread, which ends before the client does.
  Client* client = client_.get();
  client->defer([client, folder = crash_folder_] {
    for (auto& event : crash::take_pending(folder, kCrashReportsPerStart)) client->capture_event(std::move(event));
  });
}

std::shared_ptr<Client> process_client() {
  std::lock_guard lock(g_client_mutex);
  return g_client;
}

Telemetry init(const TelemetryConfig& config, StartOptions start) {
  if (!config.dsn) return {};
  const auto trimmed = base::trim_unicode_space(*config.dsn);
  if (trimmed.empty()) return {};
  auto dsn = Dsn::parse(trimmed);
  if (!dsn) return {};
  std::unique_ptr<Transport> transport =
      start.transport ? start.transport() : http_transport(start.ca_file, start.client_name, start.log);
  auto options = client_options(config, std::move(*dsn), start.home);
  options.on_scope_change = prepare_crash;
  auto client = std::make_shared<Client>(std::move(options), std::move(transport));
  if (!client->enabled()) return {};
  {
    std::lock_guard lock(g_client_mutex);
    g_client = client;
  }
  client->set_tag("runtime", std::string(kRuntime));
  for (const auto& [key, value] : config.tags) client->set_tag(key, value);
  if (!start.crash_folder.empty()) {
    std::weak_ptr<Client> weak = client;
    crash::install(start.crash_folder,
                   {&g_reporting, [weak](nlohmann::json event) {
                      if (auto c = weak.lock()) {
                        c->capture_event(std::move(event));
                        c->flush(std::chrono::seconds(2));
                      }
                    }});
  }
  return Telemetry(std::move(client), std::move(start.crash_folder));
}

void set_user(std::optional<std::string_view> id) {
  auto client = process_client();
  if (!client) return;
  std::optional<std::string> user;
  if (id) {
    const auto trimmed = base::trim_unicode_space(*id);
    if (!trimmed.empty()) user = std::string(trimmed);
  }
  client->set_user(std::move(user));
}

}  // namespace tessary::telemetry

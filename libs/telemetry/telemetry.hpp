#pragma once

// The process's crash-report client: started once, reached process-wide, with the reporting
// switch, the user on the scope and a flush at exit.

#include "telemetry/client.hpp"
#include "telemetry/config.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessary::telemetry {

// The reporting switch: on at process start. With it off, events are dropped before they are
// sent and no crash file is written.
bool reporting();
// Sets the switch; answers the value it had.
bool set_reporting(bool on);

// What the client's start reads from its surroundings.
struct StartOptions {
  std::optional<std::string> home;        // for the home-folder scrubbing (see usable_home)
  std::filesystem::path crash_folder;     // pending crash files; empty: crashes are not caught
  std::string client_name;                // "tessary.native/<version>": user agent and auth
  std::function<std::unique_ptr<Transport>()> transport;  // default: http_transport
  std::string ca_file;                    // the default transport's CA file ("" = system)
  std::shared_ptr<base::log::Sink> log;   // the default transport's failures; none: not logged
};

// The client's options for a configuration: release, environment, sample rates, at most 100
// breadcrumbs, and the hooks: before-send drops every event while reporting is off and scrubs
// it otherwise; before-breadcrumb scrubs the message.
ClientOptions client_options(const TelemetryConfig& config, Dsn dsn, std::optional<std::string> home);

// How many crashes of earlier runs a start sends at most (the newest); the others are removed
// unsent, so that a run of crashes neither floods the service nor slows every start.
inline constexpr std::size_t kCrashReportsPerStart = 10;

// The guard of the running client; empty when reporting is not configured. Ending it sends
// what is pending (at most 2 seconds) and ends the client.
class Telemetry {
 public:
  Telemetry() = default;
  explicit Telemetry(std::shared_ptr<Client> client, std::filesystem::path crash_folder = {})
      : client_(std::move(client)), crash_folder_(std::move(crash_folder)) {}
  Telemetry(Telemetry&&) noexcept = default;
  Telemetry& operator=(Telemetry&&) noexcept;
  ~Telemetry();

  bool empty() const { return client_ == nullptr; }
  // True when everything queued left within `limit`; true at once when empty.
  bool flush(std::chrono::milliseconds limit) const;

  // Sends the crashes that earlier runs left in the crash folder, the newest
  // kCrashReportsPerStart of them, and removes every other. The files are read on the client's
  // sender thread: this returns at once, and `flush` waits for it. Nothing when the guard is
  // empty or has no crash folder.
  void send_earlier_crashes() const;

 private:
  void release();
  std::shared_ptr<Client> client_;
  std::filesystem::path crash_folder_;
};

// Starts the client: none without a parseable address; otherwise the process-wide client with
// the tags "runtime" and the configuration's, and the crash hook. The crash folder is not read
// here: `Telemetry::send_earlier_crashes` does that.
Telemetry init(const TelemetryConfig& config, StartOptions start);

// The process-wide client, or none.
std::shared_ptr<Client> process_client();

// The user on the scope: the trimmed id, or none (cleared) when absent or blank.
void set_user(std::optional<std::string_view> id);

}  // namespace tessary::telemetry

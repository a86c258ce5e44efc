#pragma once

// The least crash-report client the hub needs: a scope (tags, user, breadcrumbs), the two
// hooks, events made into envelopes and sent to the project's envelope endpoint by one sender
// thread, and a flush bounded in time.
//
// Threads: any thread may capture, add breadcrumbs, change the scope or flush. Hooks run on
// the capturing thread. The transport runs on the sender thread only.

#include "base/log.hpp"
#include "telemetry/config.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessary::telemetry {

using Event = nlohmann::json;       // an event in the report format
using Breadcrumb = nlohmann::json;  // {"message", "category", "level", "timestamp", "data"}

// Sends one envelope; blocking, on the sender thread. True when the service took it.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool send(const Dsn& dsn, const std::string& envelope) = 0;
  // Called from another thread to end a send that is under way (once the client closes).
  virtual void abort() {}
};

// The shared HTTP client (base/http): https (http only for loopback addresses), the system's
// trust store or `ca_file`, no redirect followed. Gives up a request after 30 s. The client (and
// with it libcurl) is made at the first send, on the sender thread; when it cannot be made, the
// send fails and "telemetry-send-failed" with the error goes to `log` (once; none: not logged).
std::unique_ptr<Transport> http_transport(std::string ca_file, std::string user_agent,
                                          std::shared_ptr<base::log::Sink> log);

struct ClientOptions {
  std::optional<Dsn> dsn;
  std::string release;
  std::string environment;
  double sample_rate = 1.0;
  double traces_sample_rate = 0.0;
  std::size_t max_breadcrumbs = 100;
  std::function<std::optional<Event>(Event)> before_send;
  std::function<Breadcrumb(Breadcrumb)> before_breadcrumb;
  std::size_t queue_limit = 64;  // envelopes waiting; later ones are dropped
  // Called after each change of the scope (tags, user, breadcrumbs), on the changing thread.
  std::function<void(const class Client&)> on_scope_change;
};

// A random 32-digit hexadecimal event id.
std::string new_event_id();

// The envelope of one event: the header line {"event_id","sent_at","dsn"}, the item header
// {"type":"event","length":N} and the event, each line ending with "\n".
std::string envelope_of(const Event& event, const Dsn& dsn, std::string_view sent_at);

// Now as an RFC 3339 text in UTC with milliseconds.
std::string rfc3339_now();

class Client {
 public:
  Client(ClientOptions options, std::unique_ptr<Transport> transport);
  ~Client();  // closes with 2 seconds
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Enabled when it has a service address.
  bool enabled() const { return options_.dsn.has_value(); }
  const ClientOptions& options() const { return options_; }

  void set_tag(const std::string& key, const std::string& value);
  // A user with only this id, or none.
  void set_user(std::optional<std::string> id);
  void add_breadcrumb(Breadcrumb breadcrumb);

  // Fills what the event lacks from the client and the scope (id, time, release, environment,
  // platform, tags, user, breadcrumbs, contexts), runs the before-send hook and queues the
  // envelope. The event id, or none when the event was dropped.
  std::optional<std::string> capture_event(Event event);

  // The scope as a crash written by a signal handler carries it: release, environment,
  // tags, user, contexts and breadcrumbs.
  Event crash_template() const;

  // Runs `job` on the sender thread before it sends what is queued (the job may capture
  // events: they are sent after it). Nothing runs once the client closes. For work that must
  // not hold up the caller, such as reading the crashes of earlier runs.
  void defer(std::function<void()> job);

  // Waits until every deferred job ran and everything queued was sent, at most `limit`; true
  // when it was.
  bool flush(std::chrono::milliseconds limit);
  // Flushes for at most `limit`, then stops the sender (a send still under way is aborted).
  void close(std::chrono::milliseconds limit);

 private:
  void run_sender();
  void scope_changed() const;

  ClientOptions options_;
  std::unique_ptr<Transport> transport_;
  Event contexts_;
  std::string server_name_;

  mutable std::mutex scope_mutex_;
  nlohmann::json tags_ = nlohmann::json::object();
  std::optional<std::string> user_id_;
  std::deque<Breadcrumb> breadcrumbs_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  std::deque<std::function<void()>> jobs_;
  bool sending_ = false;  // a send or a job is under way
  bool closing_ = false;
  std::thread sender_;
};

}  // namespace tessary::telemetry

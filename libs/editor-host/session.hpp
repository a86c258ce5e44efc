#pragma once

// One link to one editor process: the queue of lines to the editor, the link version, the
// requests waiting for replies, the accepted hello, the heartbeat's clock and marks, why the
// hub ended the link, how to kill the process and how it ended.
//
// Shared by reference counting among the editor host and the tasks of one launch. Each locked
// field has its own lock and no operation holds two of them; the flags and counters are
// atomics. The kill callback only posts a notification, so `kill` may be called anywhere.

#include "base/result.hpp"
#include "editor-host/process.hpp"
#include "editor-host/protocol.hpp"
#include "editor-host/transport.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::editor_host {

// Why the hub ended (or is ending) a session. Only the first cause set stays.
enum class CloseCause { None, Quit, Restart, HelloTimeout, Refused, BadToken };
std::string_view to_text(CloseCause cause);  // "None", "Quit", ...

using transport::AbortHandle;

// Why a request got no reply: its wait ran out, the link could not take it or closed while it
// waited, or the editor stopped answering pings during a sliced wait.
enum class RequestError { TimedOut, Disconnected, NotResponding };

// Something that happens once: the first `fire` calls every callback that waits for it, on the
// firing thread, outside the lock; a callback added after that is called at once. Thread-safe.
class OnceEvent {
 public:
  void fire();
  void when(std::function<void()> done);

 private:
  std::mutex mutex_;
  bool fired_ = false;
  std::vector<std::function<void()>> waiting_;
};

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  Session(std::uint64_t launch, std::shared_ptr<transport::LineQueue> lines);
  ~Session();  // closes the line queue: the writer sends what is left and ends
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::uint64_t launch() const { return launch_; }

  // Encodes `msg` with the session's version and queues it; false when the writer is gone.
  bool send(const protocol::HubMsg& msg);

  // Sends the request that `make` builds with the next id (1, 2, ... per session) and waits up to
  // `limit` on the calling thread (never a task of the editor host's runtime) for its reply. A
  // limit whose deadline would overflow the clock waits without one. Disconnected when the
  // line cannot be queued or the link closes meanwhile.
  base::Result<protocol::Reply, RequestError> request(
      const std::function<protocol::HubMsg(std::uint64_t)>& make, std::chrono::nanoseconds limit);
  // The same without an overall limit: it waits in slices of `slice` and, after each slice
  // without a reply, gives up with Disconnected once the session is closed, or with
  // NotResponding once the last pong is more than `pong_timeout` ago.
  base::Result<protocol::Reply, RequestError> request_sliced(
      const std::function<protocol::HubMsg(std::uint64_t)>& make, std::chrono::nanoseconds slice,
      std::chrono::nanoseconds pong_timeout);
  // Hands a received reply to the request waiting under its id; false when none waits.
  bool resolve(protocol::Reply reply);

  void pong();
  std::chrono::nanoseconds since_pong() const;
  // The next ping number (1, 2, ...).
  std::uint64_t next_ping_seq() { return ping_seq_.fetch_add(1) + 1; }

  void kill();
  void set_killer(std::function<void()> killer);

  // Aborts the link's reader and writer, then marks the session closed. A task added afterwards
  // is aborted as it is added.
  void disconnect();
  // Sets closed, calls what waits for that (`when_closed`) and wakes every waiting request with
  // the link disconnected.
  void mark_closed();
  bool closed() const { return closed_.load(); }

  // Stores the hello and the version, restarts the pong clock, sets welcomed; answers whether
  // the session was welcomed already.
  bool set_welcomed(protocol::Hello hello, std::uint32_t v);
  bool welcomed() const { return welcomed_.load(); }
  std::optional<protocol::Hello> hello() const;
  bool has_feature(std::string_view name) const;

  // The cause is set only while it is None; `clear_cause` puts None back.
  void set_cause(CloseCause cause);
  void clear_cause();
  CloseCause cause() const;

  // Keeps the abort handle of one of the link's tasks for `disconnect`; once the session has
  // disconnected, aborts the task at once instead.
  void add_task(AbortHandle abort);
  // The launch task's word, given once, on whether the editor connected: it gives it as soon as
  // it has accepted the connection (the link's reader is about to run and will see the link's
  // end), or once it no longer waits for one. Only the first word counts.
  void settle_link(bool linked);
  bool linked() const { return link_.load() == Link::Linked; }
  // Calls `done` once the launch task has said whether the editor connected.
  void when_link_settled(std::function<void()> done) { link_settled_.when(std::move(done)); }
  // The editor process has ended (its exit is known): a launch task still waiting for the
  // connection stops waiting and takes the one the editor left, if any.
  void mark_ended() { ended_.fire(); }
  void when_ended(std::function<void()> done) { ended_.when(std::move(done)); }
  // Calls `done` once the session is marked closed: at once when it is already, else on the
  // thread that marks it.
  void when_closed(std::function<void()> done) { closed_event_.when(std::move(done)); }

  void set_exit(ExitInfo exit);
  std::optional<ExitInfo> exit() const;
  // Blocks the calling thread until an exit is stored or `limit` has passed.
  std::optional<ExitInfo> wait_exit(std::chrono::nanoseconds limit) const;

  void set_pid(std::uint32_t pid) { pid_.store(pid); }
  std::uint32_t pid() const { return pid_.load(); }
  std::uint32_t version() const { return v_.load(); }

  // Set by the "bye" handler; true when the flag was set already.
  bool mark_bye() { return bye_.exchange(true); }
  bool bye() const { return bye_.load(); }
  // Exchanges the not-responding flag, answering its old value.
  bool exchange_not_responding(bool value) { return not_responding_.exchange(value); }

 private:
  struct Waiter;
  // Registers a waiter under a new id and queues the request; none when it cannot be queued.
  std::optional<std::pair<std::uint64_t, std::shared_ptr<Waiter>>> start_request(
      const std::function<protocol::HubMsg(std::uint64_t)>& make);
  // Marks the waiter abandoned and removes its registration; its reply or why there is none.
  base::Result<protocol::Reply, RequestError> finish_request(std::uint64_t id,
                                                             const std::shared_ptr<Waiter>& waiter,
                                                             RequestError otherwise);

  const std::uint64_t launch_;
  std::shared_ptr<transport::LineQueue> lines_;

  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending_;
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<std::uint64_t> ping_seq_{0};

  mutable std::mutex hello_mutex_;
  std::optional<protocol::Hello> hello_;

  mutable std::mutex pong_mutex_;
  Clock::time_point last_pong_;

  std::mutex killer_mutex_;
  std::function<void()> killer_;

  mutable std::mutex cause_mutex_;
  CloseCause cause_ = CloseCause::None;

  mutable std::mutex exit_mutex_;
  mutable std::condition_variable exit_cv_;
  std::optional<ExitInfo> exit_;

  std::mutex tasks_mutex_;
  std::vector<AbortHandle> tasks_;
  bool disconnected_ = false;  // under tasks_mutex_

  OnceEvent closed_event_;
  OnceEvent link_settled_;
  OnceEvent ended_;

  std::atomic<std::uint32_t> pid_{0};
  std::atomic<std::uint32_t> v_{protocol::link_version};
  enum class Link { Unknown, Linked, None };
  std::atomic<Link> link_{Link::Unknown};
  std::atomic<bool> welcomed_{false};
  std::atomic<bool> bye_{false};
  std::atomic<bool> not_responding_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace tessary::editor_host

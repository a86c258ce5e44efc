/*
 * Starts the editor process, links it to the hub over a local socket and keeps its window,
 * keyboard and status in step with the hub. A launch makes a Session and starts the process; a
 * watcher and a hello timer then run beside it while the link's reader hands messages to the
 * Editor. A good hello welcomes the session, which opens the way for window state, heartbeat and
 * queued work. The watcher's last step judges the exit and may launch again. Threads share state_
 * under state_mutex_; sends, logs and status changes are made after it is released.
 */
#include "editor-host/editor.hpp"

#include "base/gcc_warnings.hpp"
#include "base/overload.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include <cmath>
#include <pthread.h>
#include <unistd.h>

namespace tessary::editor_host {

using nlohmann::json;
using native_surface::SurfaceStatus;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completions come back as a tuple with the error code in it instead of an exception, so a
// cancelled timer or a closed channel does not end the waiting task by throwing.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// Wakes one task once something has happened (the link settled or closed, the editor ended).
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// What wakes `signal`, for a session to call when the time comes. It holds the signal weakly:
// the waiting task owns it, and a wake after that task has ended does nothing.
std::function<void()> waking(const std::shared_ptr<Signal>& signal) {
  // try_send does not wait. The signals here have room for one value: a wake that comes before the
  // task starts to receive is kept, and a second one is dropped, which loses nothing because one
  // is enough.
  return [weak = std::weak_ptr<Signal>(signal)] {
    if (auto s = weak.lock()) (void)s->try_send(asio::error_code{}, true);
  };
}

// Cuts toward zero: 1.9 ms gives 1.
std::int64_t whole_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A start that is not in the past gives 0, so no report carries a negative time.
std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  return now > start ? whole_ms(now - start) : 0;
}

// JSON has no number for NaN or an infinity, so such a scale is written as null.
json scale_json(double scale) { return std::isfinite(scale) ? json(scale) : json(nullptr); }

json place_json(const protocol::Place& p) {
  return json{{"height", p.height}, {"scale", scale_json(p.scale)}, {"width", p.width}, {"x", p.x}, {"y", p.y}};
}

json parts_json(const std::vector<native_surface::PhysicalRect>& parts) {
  json out = json::array();
  for (const auto& p : parts) out.push_back(p);
  return out;
}

// Compares two tokens without an early exit on the first differing byte.
bool same_token(const std::string& a, const std::string& b) {
  // The lengths must be equal before the bytes are compared, because sodium_memcmp reads a.size()
  // bytes from both strings. A different length therefore answers at once; the constant time holds
  // for the contents.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The reader's view of the editor host for one launch: it knows the launch's token and when
// the process was started.
class EditorLink final : public transport::LinkSink {
 public:
  EditorLink(std::shared_ptr<Editor> editor, std::string token, std::chrono::steady_clock::time_point spawned)
      : editor_(std::move(editor)), token_(std::move(token)), spawned_(spawned) {}
  // The answer is false after a bad token alone; messages that were ignored or refused for their
  // version answer true.
  bool on_message(const std::shared_ptr<Session>& session, const protocol::EditorMsg& msg, std::uint32_t) override {
    return editor_->on_message(session, msg, token_, spawned_);
  }
  void log(std::string_view event, json data) override { editor_->log(event, std::move(data)); }

 private:
  // Shared ownership: the editor host stays alive as long as this sink does.
  std::shared_ptr<Editor> editor_;
  std::string token_;
  std::chrono::steady_clock::time_point spawned_;
};

}  // namespace

// ---- Construction and runtime ------------------------------------------------------------------

Editor::Editor(EditorConfig config)
    : config_(std::move(config)),
      io_(std::make_unique<asio::io_context>(2)),
      state_{.restart_policy = RestartPolicy(config_.crash_window)} {}

// The work guard comes before the threads: io_context::run returns as soon as there is no work, so
// without it the threads could end before the first task is spawned. A thread that cannot be
// started throws std::system_error, which becomes the returned error text.
base::Result<std::shared_ptr<Editor>> Editor::create(EditorConfig config) {
  std::shared_ptr<Editor> editor(new Editor(std::move(config)));
  editor->guard_.emplace(asio::make_work_guard(*editor->io_));
  try {
    editor->blocking_ = std::make_unique<asio::thread_pool>(4);  // before any import can be offered
    for (int i = 0; i < 2; ++i)
      editor->threads_.emplace_back([io = editor->io_.get()] {
        ::pthread_setname_np(::pthread_self(), "lumetto-link");
        io->run();
      });
  } catch (const std::system_error& e) {
    // Joins the threads that did start. The destructor calls shutdown again later and returns at
    // its first line.
    editor->shutdown(Duration::zero());
    return std::unexpected(std::string(e.what()));
  }
  return editor;
}

Editor::~Editor() { shutdown(Duration::zero()); }

// The first call does the work; a later or simultaneous one returns at once, without waiting for
// the first to finish. The order matters: stopping is set first so that an exit seen from now on
// does not restart the editor, then the process is killed and waited for, at most `limit`, while
// the runtime threads still run and can handle that exit, and the runtime and the pool are taken
// down after that.
void Editor::shutdown(Duration limit) {
  if (shut_down_.exchange(true)) return;
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    state_.stopping = true;
    session = state_.session;
  }
  if (session && !session->exit()) {
    // The cause is set before the kill, because on_exit may read it on another thread as soon as
    // the process is gone.
    session->set_cause(CloseCause::Quit);
    session->kill();
    (void)session->wait_exit(limit);
  }
  // Requests still waiting (imports, a save from another thread) end now.
  if (session) session->mark_closed();
  guard_.reset();
  // Handlers that are running finish; queued ones stay unrun and are destroyed with the io_context
  // below.
  io_->stop();
  bool on_runtime = false;
  for (auto& t : threads_)
    if (t.joinable()) {
      // A thread cannot join itself, so when shutdown runs on a runtime thread that thread is
      // detached, and the io_context it still stands in must outlive this call.
      if (t.get_id() == std::this_thread::get_id()) {
        on_runtime = true;
        t.detach();
      } else {
        t.join();
      }
    }
  {
    std::lock_guard lock(state_mutex_);
    session = std::move(state_.session);
  }
  session.reset();
  // Destroying the runtime destroys its waiting tasks, which let go of the editor host. A
  // runtime cannot be destroyed from one of its own threads (the last holder let go there):
  // it is left to the end of the process then. The same holds for the blocking pool.
  if (on_runtime) (void)io_.release();
  else io_.reset();
  std::unique_ptr<asio::thread_pool> blocking;
  {
    // The pool is swapped out under its lock but joined after the lock is released, so a thread
    // that wants blocking_mutex_ does not wait for running work to end.
    std::lock_guard lock(blocking_mutex_);
    blocking.swap(blocking_);
  }
  if (blocking) {
    blocking->stop();
    if (blocking->get_executor().running_in_this_thread()) {
      (void)blocking.release();
    } else {
      blocking->join();
    }
  }
}

// Each task gets a strand of its own: its steps do not overlap although two threads run the
// runtime, but two tasks, even of one session, can run at the same time, hence the mutexes. After
// shutdown has begun the task is destroyed without having started.
void Editor::spawn(asio::awaitable<void> task) {
  if (shut_down_.load()) return;
  asio::co_spawn(asio::make_strand(io_->get_executor()), std::move(task), asio::detached);
}

// ---- Reports ------------------------------------------------------------------------------------

std::optional<Editor::Host> Editor::host() const {
  // Returns a copy, so callers use the host without holding host_mutex_. It is empty until prepare
  // or attach has stored one.
  std::lock_guard lock(host_mutex_);
  return host_;
}

// Events logged before there is a host are dropped.
void Editor::log(std::string_view event, json data) {
  if (auto h = host()) h->services->log(event, data);
}

// A status equal to the one the host shows is not set again, so callers may report the same state
// repeatedly.
void Editor::set_status(Status status) {
  auto h = host();
  if (!h) return;
  if (auto current = h->status(); current && *current == status) return;
  h->set_status(std::move(status));
}

std::shared_ptr<Session> Editor::current_session() const {
  std::lock_guard lock(state_mutex_);
  return state_.session;
}

// Null before the welcome and after the link has closed. The session can still close right after
// this returns, so the answer is a snapshot and no promise that a send will arrive.
std::shared_ptr<Session> Editor::live_session() const {
  auto s = current_session();
  if (s && s->welcomed() && !s->closed()) return s;
  return nullptr;
}

// Compares identity, not launch numbers. Tasks of an older session ask this before they touch the
// status, so that a late timer or exit does not overwrite what the newer editor reports.
bool Editor::is_current(const std::shared_ptr<Session>& session) const {
  std::lock_guard lock(state_mutex_);
  return state_.session == session;
}

// ---- Lifecycle ------------------------------------------------------------------------------------

base::Result<void> Editor::prepare(native_surface::HubWindowHandle window, Host host) {
  {
    std::lock_guard lock(host_mutex_);
    host_ = std::move(host);
  }
  // A failure here does not stop the launch: it is logged, which needs the host stored above, and
  // the welcome then goes out without an owner window. The owner is stored before launch() because
  // on_hello copies it into the welcome.
  if (auto owner = window::install(window)) {
    std::lock_guard lock(owner_mutex_);
    owner_ = *owner;
  } else {
    log("lumetto-window-glue-failed", {{"error", owner.error()}});
  }
  launch();
  return {};
}

// The first host stays: with one already stored, by prepare or by an earlier attach, the call
// neither replaces it nor launches. No window is installed here, so the welcome names no owner.
void Editor::attach(Host host) {
  {
    std::lock_guard lock(host_mutex_);
    if (host_) return;
    host_ = std::move(host);
  }
  launch();
}

// Refuses while the hub is closing, while a launch is under way and while the current process has
// not exited, so a request from the user does not put a second editor beside a running one.
bool Editor::start() {
  {
    std::lock_guard lock(state_mutex_);
    if (state_.stopping || state_.launching) return false;
    if (state_.session && !state_.session->exit()) return false;
  }
  if (!host()) return false;
  log("lumetto-start-asked", json::object());
  launch();
  return true;
}

// Takes back the stopping flag that detach set, then starts as usual; start still answers false
// while the detached editor has not exited. A shutdown is final, hence the check before the flag
// is touched.
bool Editor::resume_after_failed_update() {
  if (shut_down_.load()) return false;
  {
    std::lock_guard lock(state_mutex_);
    state_.stopping = false;
  }
  return start();
}

// A running editor is only killed here. The new launch comes from on_exit, which finds the cause
// Restart, so the old process is gone before the next one starts. Without a running editor the
// launch is made directly. Success means that the restart was set going, not that the editor came
// up.
base::Result<void> Editor::restart() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.stopping) return std::unexpected(std::string("Tessary is closing"));
    session = state_.session;
  }
  log("lumetto-restart-asked", json::object());
  if (session && !session->exit()) {
    session->set_cause(CloseCause::Restart);
    session->kill();
    return {};
  }
  launch();
  return {};
}

// Sets stopping before the link is dropped, so that on_exit reports a plain exit and does not
// restart. Unlike shutdown it does not kill the process.
void Editor::detach() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    state_.stopping = true;
    session = state_.session;
  }
  if (session) {
    session->set_cause(CloseCause::Quit);
    session->disconnect();
  }
  log("lumetto-detached", json::object());
}

// Clears the slot only if it still holds this session; the late exit of an old editor must not
// drop a newer one.
void Editor::forget(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(state_mutex_);
  if (state_.session == session) state_.session.reset();
}

// Looks the program up, reports Starting and leaves the rest to a background task. The weak lock
// fails when the last owner is gone, so nothing is launched during destruction. Without a resolver
// the editor counts as not installed, as it does when the resolver returns an error.
void Editor::launch() {
  auto self = weak_from_this().lock();
  if (!self || shut_down_.load()) return;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.stopping) return;
  }
  auto spec = config_.resolve ? config_.resolve() : std::unexpected(std::string("Lumetto is not installed."));
  if (!spec) {
    log("lumetto-not-installed", {{"reason", spec.error()}});
    set_status(SurfaceStatus::NotInstalled(spec.error()));
    return;
  }
  const std::uint64_t number = launch_counter_.fetch_add(1) + 1;
  {
    std::lock_guard lock(state_mutex_);
    // Set before the task is spawned, so that start() refuses a second launch in the gap until
    // launch_task has stored its session.
    state_.launching = true;
  }
  set_status(SurfaceStatus::Starting());
  spawn(supervise_launch(std::move(self), std::move(*spec), number));
}

asio::awaitable<void> Editor::supervise_launch(std::shared_ptr<Editor> self, LaunchSpec spec, std::uint64_t launch) {
  auto result = co_await launch_task(self, std::move(spec), launch);
  {
    // launch_task clears the flag itself once it stores a session; this covers its earlier
    // failures, after which start() must be able to try again.
    std::lock_guard lock(self->state_mutex_);
    self->state_.launching = false;
  }
  if (!result) {
    self->log("lumetto-launch-failed", {{"error", result.error()}, {"launch", launch}});
    if (self->config_.on_launch) self->config_.on_launch({LaunchEvent::Kind::StartFailed, launch, result.error()});
    self->set_status(SurfaceStatus::Crashed(fmt::format("Lumetto could not start: {}", result.error())));
  }
}

// launch_task listens before it starts the process, so the editor can connect as soon as it runs.
// A returned error is reported by supervise_launch. An empty success means either a running link
// or an end that is reported elsewhere: by the hello timer, by the exit watcher, or not at all
// when the hub is closing.
TESSARY_ASIO_FRAME_BEGIN
asio::awaitable<base::Result<void>> Editor::launch_task(std::shared_ptr<Editor> self,
                                                        LaunchSpec spec, std::uint64_t launch) {
  using Unexpected = std::unexpected<std::string>;
  auto executor = co_await asio::this_coro::executor;
  auto endpoint = transport::Endpoint::create(launch);
  if (!endpoint) co_return Unexpected(fmt::format("link endpoint: {}", endpoint.error().message()));
  auto token = transport::new_token();
  if (!token) co_return Unexpected(fmt::format("link token: {}", token.error().message()));

  asio::local::stream_protocol::acceptor acceptor(executor);
  {
    asio::error_code ec;
    // Checked up front because Asio's endpoint constructor throws for a path that is too long, and
    // the caller expects an error value. A path of 103 bytes passes, one of 104 is refused. A zero
    // byte inside would end the path early for the system.
    if (endpoint->socket().size() > 103 || endpoint->socket().find('\0') != std::string::npos)
      co_return Unexpected(fmt::format("link listen: {}", "path must be shorter than SUN_LEN"));
    const asio::local::stream_protocol::endpoint where(endpoint->socket());
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(1, ec);
    if (ec) co_return Unexpected(fmt::format("link listen: {}", ec.message()));
  }

  auto queue = std::make_shared<transport::LineQueue>();
  auto session = std::make_shared<Session>(launch, queue);
  {
    // The flag is read under the same lock that stores the session. A detach or shutdown therefore
    // either finds this session or makes the launch end here, before there is a process.
    std::lock_guard lock(self->state_mutex_);
    if (self->state_.stopping) co_return base::Result<void>{};
    self->state_.session = session;
    self->state_.launching = false;
    // The new process has been told nothing yet; what was sent to the one before must not count as
    // sent, nor its keyboard focus as this one's.
    self->state_.last_sent_place.reset();
    self->state_.sent_visibility.reset();
    self->state_.editor_focused = false;
  }

  const transport::LinkEnv env{endpoint->socket(), *token, static_cast<std::uint32_t>(::getpid())};
  const auto spawned = Clock::now();
  auto child = self->config_.launcher->launch(spec, env, executor);
  if (!child) {
    // No process means no exit watcher that would take the session out of state_ later.
    self->forget(session);
    co_return Unexpected(fmt::format("{}: {}", spec.program.string(), child.error().message()));
  }
  session->set_pid(child->pid);
  session->set_killer(child->killer);
  // However the wait for the connection ends, the exit watcher learns whether there is a link
  // (a word given already stays).
  struct NoLinkAtEnd {
    Session& session;
    // Runs at each co_return below and also when the task is destroyed while it waits.
    // exit_watcher waits for this word without a time limit, so leaving without it would keep the
    // exit from ever being judged.
    ~NoLinkAtEnd() { session.settle_link(false); }
  } no_link_at_end{*session};
  self->spawn(exit_watcher(self, session, child->exit));
  self->spawn(hello_timer(self, session));
  self->log("lumetto-spawned",
            {{"launch", launch}, {"pid", child->pid}, {"exe", spec.program.string()}, {"endpoint", endpoint->socket()}});

  // The wait for the connection ends early when the editor has ended first: whatever
  // connection it made is queued on the socket by then.
  auto ended = std::make_shared<Signal>(executor, 1);
  session->when_ended(waking(ended));
  asio::steady_timer limit(executor, self->config_.hello_timeout);
  // order[0] is the index of the operation that finished first: 0 the accept, 1 the time limit, 2
  // the editor's end. The first to finish cancels the others. `ec` belongs to the accept, so if a
  // connection arrived just as the timer fired, `ec` is clear and the connection is used.
  auto [order, ec, connection, limit_ec, ended_ec, ended_value] =
      co_await asio::experimental::make_parallel_group(acceptor.async_accept(asio::experimental::deferred),
                                                     limit.async_wait(asio::experimental::deferred),
                                                     ended->async_receive(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (ec && order[0] == 1) co_return base::Result<void>{};  // the hello timer reports
  if (ec && order[0] == 2) {
    // Non-blocking, so that the accept takes a connection already queued or fails at once; a
    // blocking one would hold a runtime thread for an editor that has gone.
    acceptor.non_blocking(true, ec);
    if (!ec) connection = acceptor.accept(ec);
    if (ec) co_return base::Result<void>{};  // it never connected; the exit is judged as it is
  } else if (ec) {
    session->set_cause(CloseCause::HelloTimeout);
    session->kill();
    co_return Unexpected(fmt::format("link accept: {}", ec.message()));
  }
  // The link counts from here: an exit, whenever it is seen, waits for the reader to take the
  // editor's last lines.
  session->settle_link(true);
  // One connection per launch: nobody else can connect once the editor has.
  acceptor.close();
  endpoint = std::unexpected(std::error_code());  // removes the folder and the socket file
  self->log("lumetto-connected", {{"launch", launch}, {"ms", ms_since(spawned)}});
  auto sink = std::make_shared<EditorLink>(self, *token, spawned);
  auto [writer, reader] =
      transport::start_link(executor, std::move(connection), queue, session, sink, self->config_.link_close_grace);
  session->add_task(std::move(writer));
  session->add_task(std::move(reader));
  co_return base::Result<void>{};
}
TESSARY_ASIO_FRAME_END

asio::awaitable<void> Editor::exit_watcher(std::shared_ptr<Editor> self, std::shared_ptr<Session> session,
                                           std::shared_ptr<ExitChannel> exit) {
  // Three waits in a row: for the process to exit, for the launch task's word on the link, and for
  // the reader to finish. on_exit comes last because it disconnects the session, and a bye read
  // after that would be missing from its judgement.
  auto [ec, info] = co_await exit->async_receive(as_tuple);
  // No exit information arrived; the empty value has no code and is judged as an exit without one.
  if (ec) info = ExitInfo{};
  const auto executor = co_await asio::this_coro::executor;
  // Whether the editor connected is the launch task's word: one still waiting for the
  // connection stops now and takes the connection the editor left, if any.
  session->mark_ended();
  {
    auto settled = std::make_shared<Signal>(executor, 1);
    session->when_link_settled(waking(settled));
    (void)co_await settled->async_receive(as_tuple);
  }
  // The editor's last lines, its "bye" above all, may still wait in the link when its exit is
  // seen first. The reader takes them, then meets the link's end at once now that the process
  // has gone; a link that another holder keeps open is waited for at most the close grace.
  if (session->linked() && !session->closed()) {
    auto closed = std::make_shared<Signal>(executor, 1);
    session->when_closed(waking(closed));
    asio::steady_timer grace(executor, self->config_.link_close_grace);
    (void)co_await (closed->async_receive(as_tuple) || grace.async_wait(as_tuple));
  }
  self->on_exit(session, info);
}

// Runs from the start of the process, so the one limit covers connecting and the hello together.
// It is not cancelled by a welcome: it sleeps to the end, keeps the session alive until then, and
// finds nothing to do.
asio::awaitable<void> Editor::hello_timer(std::shared_ptr<Editor> self, std::shared_ptr<Session> session) {
  asio::steady_timer timer(co_await asio::this_coro::executor, self->config_.hello_timeout);
  co_await timer.async_wait(as_tuple);
  if (session->welcomed() || session->exit()) co_return;
  self->log("lumetto-hello-timeout", {{"launch", session->launch()}, {"ms", whole_ms(self->config_.hello_timeout)}});
  // Set before the kill, so that on_exit tells of the missing answer and not of a crash.
  session->set_cause(CloseCause::HelloTimeout);
  session->kill();
}

// Pings until the session closes or exits; a silent editor is reported, not killed. Silence is
// noticed at a ping, not at the limit itself: with pings every 5 s and a limit of 12 s, an editor
// last heard at 0 s is reported at the 15 s ping. Swapping the flag makes one silence one report;
// the Pong branch of on_message swaps it back and restores Ready.
asio::awaitable<void> Editor::heartbeat(std::shared_ptr<Editor> self, std::shared_ptr<Session> session) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (session->closed() || session->exit()) co_return;
    session->send(protocol::Ping{session->next_ping_seq()});
    const auto since = session->since_pong();
    if (since > self->config_.pong_timeout && !session->exchange_not_responding(true) && self->is_current(session)) {
      self->log("lumetto-not-responding", {{"launch", session->launch()}, {"sincePongMs", whole_ms(since)}});
      self->set_status(SurfaceStatus::NotResponding());
    }
    timer.expires_after(self->config_.ping_every);
    co_await timer.async_wait(as_tuple);
  }
}

// launch() checks again for stopping and shutdown, so closing the hub during the delay calls the
// restart off.
asio::awaitable<void> Editor::delayed_restart(std::shared_ptr<Editor> self) {
  asio::steady_timer timer(co_await asio::this_coro::executor, self->config_.restart_delay);
  co_await timer.async_wait(as_tuple);
  self->launch();
}

void Editor::on_exit(const std::shared_ptr<Session>& session, ExitInfo exit) {
  session->disconnect();
  // Must be read before forget(), which empties the slot it compares with. A session that is no
  // longer current is logged below, but changes no title or status and restarts nothing.
  const bool current = is_current(session);
  forget(session);
  auto h = host();
  if (current && h) h->set_title("", false, 0);
  const CloseCause cause = session->cause();
  const bool bye = session->bye();
  log("lumetto-exited", {{"bye", bye},
                         {"cause", to_text(cause)},
                         {"code", exit.code ? json(*exit.code) : json(nullptr)},
                         {"current", current},
                         {"launch", session->launch()}});
  if (current) {
    bool stopping;
    {
      std::lock_guard lock(state_mutex_);
      stopping = state_.stopping;
    }
    const bool before_handshake_cause = cause == CloseCause::None || cause == CloseCause::HelloTimeout ||
                                        cause == CloseCause::Refused || cause == CloseCause::BadToken;
    // A start counts as failed when the editor ended before its welcome and nobody here asked it
    // to: Quit and Restart are left out.
    if (!session->welcomed() && !stopping && before_handshake_cause && config_.on_launch) {
      const std::string message = exit.code ? fmt::format("{}, exit code {}", to_text(cause), *exit.code)
                                            : std::string(to_text(cause));
      config_.on_launch({LaunchEvent::Kind::StartFailed, session->launch(), message});
    }

    constexpr const char* newer = "This Lumetto needs a newer Tessary (hub link version).";
    std::optional<std::string> crashed;  // a reason when the restart policy is consulted
    // The order decides. Closing wins over everything, then the cause known on this side, then the
    // exit code. The last four branches fill `crashed` and so ask the restart policy; a hello
    // timeout or a refusal does not, as another try would likely end the same way. Code 0 with a
    // bye reads as closed, yet may also be restarted; code 0 without a bye is reported as
    // unexpected, with "exit code 0".
    if (cause == CloseCause::Quit || stopping) {
      set_status(SurfaceStatus::Exited());
    } else if (cause == CloseCause::Restart) {
      launch();
    } else if (cause == CloseCause::HelloTimeout) {
      set_status(SurfaceStatus::Crashed(fmt::format(
          "Lumetto did not start: no answer within {} s.",
          std::chrono::duration_cast<std::chrono::seconds>(config_.hello_timeout).count())));
    } else if (cause == CloseCause::Refused || exit.code == 3) {
      set_status(SurfaceStatus::Crashed(newer));
    } else if (exit.code == 4) {
      crashed = "Lumetto stopped: it could not reach Tessary.";
    } else if (exit.code == 0 && bye) {
      crashed = "Lumetto closed.";
    } else if (exit.code) {
      crashed = fmt::format("Lumetto stopped unexpectedly (exit code {}).", *exit.code);
    } else {
      crashed = "Lumetto stopped unexpectedly.";
    }
    if (crashed) {
      bool allowed;
      {
        std::lock_guard lock(state_mutex_);
        allowed = state_.restart_policy.crash(Clock::now());
      }
      set_status(SurfaceStatus::Crashed(*crashed));
      if (allowed) {
        if (auto self = weak_from_this().lock()) {
          log("lumetto-auto-restart", {{"delayMs", whole_ms(config_.restart_delay)}});
          spawn(delayed_restart(std::move(self)));
        }
      }
    }
  }
  // Comes last, so that a shutdown waiting in wait_exit goes on only after the exit has been
  // reported.
  session->set_exit(exit);
}

// ---- Handshake and messages -----------------------------------------------------------------

bool Editor::on_hello(const std::shared_ptr<Session>& session, const protocol::Hello& hello, const std::string& token,
                      Clock::time_point spawned) {
  // The token and the versions are not checked a second time, and nothing is sent again.
  if (session->welcomed()) {
    log("lumetto-second-hello", json::object());
    return true;
  }
  // Comes before anything is sent back; a hello without a token is treated like one with the wrong
  // token.
  if (!hello.token || !same_token(*hello.token, token)) {
    log("lumetto-bad-token", {{"launch", session->launch()}, {"pid", hello.pid}});
    session->set_cause(CloseCause::BadToken);
    session->kill();
    return false;
  }
  const std::uint32_t p = hello.protocol, q = hello.protocol_min;
  // The overlap of both version ranges; the hub's range is the single link_version. If that were
  // 2, an editor speaking 1 to 3 would give low 2 and high 2, so 2 is used, while one speaking 3
  // to 4 would give low 3 and high 2, which is no overlap. Taking min and max of p and q makes
  // their order irrelevant.
  const std::uint32_t low = std::max(std::min(p, q), protocol::link_version);
  const std::uint32_t high = std::min(std::max(p, q), protocol::link_version);
  if (low > high) {
    log("lumetto-refused", {{"protocol", p}, {"protocolMin", q}});
    // The editor is told why and left to exit by itself. If it stays, hello_timer kills it,
    // because the session is never welcomed.
    session->set_cause(CloseCause::Refused);
    session->send(protocol::Refuse{fmt::format("this Tessary speaks hub link {} to {}, the editor {} to {}",
                                               protocol::link_version, protocol::link_version, q, p)});
    return true;
  }

  std::optional<protocol::Place> layout;
  protocol::Account account;
  {
    // One copy serves the welcome, the account message and the record of what was sent, so these
    // agree even if the page reports a new layout meanwhile.
    std::lock_guard lock(state_mutex_);
    layout = state_.layout;
    account = state_.account;
  }
  std::optional<protocol::WindowRef> owner;
  {
    std::lock_guard lock(owner_mutex_);
    owner = owner_;
  }
  session->send(protocol::Welcome{high, config_.hub_version, static_cast<std::uint32_t>(::getpid()), owner,
                                  config_.hub_keys, config_.corner_radius,
                                  protocol::InitialState{layout, protocol::Visibility::Parked}});
  // Comes after the welcome is sent: other threads send to a session only once welcomed() is true,
  // so none of their messages can go ahead of the welcome.
  session->set_welcomed(hello, high);
  session->send(account);
  {
    std::lock_guard lock(state_mutex_);
    // The welcome already told the editor this layout and Parked. With it recorded,
    // apply_window_state below sends just the difference: for a visible tab with an unchanged
    // layout, a Show and no place.
    state_.last_sent_place = layout;
    state_.sent_visibility = protocol::Visibility::Parked;
  }
  if (layout) {
    json data = place_json(*layout);
    data["initial"] = true;
    log("lumetto-place", std::move(data));
  }
  log("lumetto-welcome", {{"editorVersion", hello.editor_version},
                          {"features", hello.features},
                          {"launch", session->launch()},
                          {"msSinceSpawn", ms_since(spawned)},
                          {"pid", hello.pid},
                          {"protocol", high},
                          {"signedIn", account.signed_in},
                          {"window", hello.window.value}});
  set_status(SurfaceStatus::Ready());
  if (config_.on_launch) config_.on_launch({LaunchEvent::Kind::Handshake, session->launch(), {}});
  apply_window_state();
  focus_editor(false);
  if (auto self = weak_from_this().lock()) spawn(heartbeat(std::move(self), session));
  std::vector<std::string> queued;
  {
    std::lock_guard lock(state_mutex_);
    // Swapped out under the lock, so that each waiting handle is started once, and the imports are
    // spawned without holding it.
    queued.swap(state_.queued_work);
  }
  for (auto& handle : queued) spawn_import(session, std::move(handle));
  return true;
}

bool Editor::on_message(const std::shared_ptr<Session>& session, const protocol::EditorMsg& msg,
                        const std::string& token, Clock::time_point spawned) {
  if (const auto* hello = std::get_if<protocol::Hello>(&msg)) return on_hello(session, *hello, token, spawned);
  // Until the editor has been welcomed it is not trusted: only its hello and its bye count.
  if (!session->welcomed() && !std::holds_alternative<protocol::Bye>(msg)) {
    // Indexed by msg.index(): the order must match the alternatives of EditorMsg, and a new
    // message type needs its name here.
    static constexpr std::array<std::string_view, 11> tags{
        "hello", "reply", "key", "quit_request", "focus_changed", "attention", "title", "pong", "bye", "app_hide",
        "app_minimize"};
    log("lumetto-before-welcome", {{"launch", session->launch()}, {"type", tags[msg.index()]}});
    return true;
  }
  const auto h = host();
  // std::visit needs a handler for each alternative. The one for Hello is empty because a hello
  // has already returned above.
  std::visit(
      base::Overload{
          [](const protocol::Hello&) {},
          [&](const protocol::Reply& reply) { session->resolve(reply); },
          [&](const protocol::Key& key) {
            if (h) h->services->hub_key(h->tool_id, key.accel);
          },
          [&](const protocol::QuitRequest& quit) {
            const std::string source(protocol::to_text(quit.source));
            log("lumetto-quit-request", {{"source", source}});
            if (h) h->services->quit_requested(h->tool_id, source);
          },
          [&](const protocol::FocusChanged& focus) {
            // Late word from a replaced editor must not count: apply_window_state uses this flag
            // to decide whether the keyboard has to go back to the hub.
            std::lock_guard lock(state_mutex_);
            if (state_.session == session) state_.editor_focused = focus.focused;
          },
          [&](const protocol::Attention& attention) {
            log("lumetto-attention", {{"reason", attention.reason}});
            if (h) h->services->attention(h->tool_id, attention.reason);
          },
          [&](const protocol::Title& title) {
            if (h) h->set_title(title.title, title.dirty, title.documents);
            std::lock_guard lock(state_mutex_);
            state_.title = title.title;
          },
          [&](const protocol::Pong&) {
            session->pong();
            if (session->exchange_not_responding(false) && is_current(session)) {
              log("lumetto-responding", {{"launch", session->launch()}});
              set_status(SurfaceStatus::Ready());
            }
          },
          [&](const protocol::Bye& bye) {
            session->mark_bye();
            log("lumetto-bye", {{"reason", bye.reason}});
          },
          [&](const protocol::AppHide&) {
            if (h) h->services->hub_window(native_surface::HubWindowAction::HideApp);
            set_app_hidden(true);
          },
          [&](const protocol::AppMinimize&) {
            if (h) h->services->hub_window(native_surface::HubWindowAction::Minimize);
            set_hub_hidden(true);
          },
      },
      msg);
  return true;
}

// ---- Window glue ----------------------------------------------------------------------------

namespace {

// What the page draws over the place while the tab shows the editor; nothing otherwise.
window::Covered covered_in(const std::optional<protocol::Place>& layout, bool attached,
                           const std::vector<native_surface::PhysicalRect>& covers) {
  if (!attached || !layout) return {};
  return window::covered(*layout, covers);
}

}  // namespace

void Editor::apply_cut() {
  if (!config_.shaper) return;
  std::vector<native_surface::PhysicalRect> parts;
  bool done = false;
  {
    // Held from reading the wanted parts until they are cut, so that two threads cannot apply
    // their cuts in the reverse order of their reads. state_mutex_ is taken inside it; taking the
    // two the other way round elsewhere could deadlock.
    std::lock_guard cutting(cut_mutex_);
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(state_mutex_);
      session = state_.session;
      parts = covered_in(state_.layout, state_.attached, state_.covers).parts;
    }
    const auto hello = session && session->welcomed() ? session->hello() : std::nullopt;
    if (!hello || hello->window.kind != protocol::WindowKind::X11 || hello->window.value <= 0) return;
    const auto window = static_cast<std::uint64_t>(hello->window.value);
    // A new editor's window has nothing cut out of it. Its id alone does not tell it from the
    // window cut last: the X server hands a new client the ids of one that left, so a restarted
    // editor's window often has the id of the one before.
    if (session->launch() != cut_launch_ || window != cut_window_) {
      if (cut_window_ != 0 && session->launch() != cut_launch_) config_.shaper->forget(cut_window_);
      cut_parts_.clear();
    }
    cut_launch_ = session->launch();
    cut_window_ = window;
    // After a new window this compares with an empty list, so an editor with nothing over it is
    // not cut at all.
    if (parts == cut_parts_) return;
    done = config_.shaper->cut(window, parts);
    // Kept after a failed cut too, so the same parts are not tried and logged again at each call.
    cut_parts_ = parts;
  }
  log(done ? "lumetto-cut" : "lumetto-cut-failed", {{"parts", parts_json(parts)}});
}

// Works out what the editor should be told, compares it with what it was told last, and sends the
// difference; calling it without a change sends nothing. The decision and the record are made in
// one go under the lock, the sending after it. Methods that change an input of this decision call
// it once they have stored the change.
void Editor::apply_window_state() {
  apply_cut();
  std::shared_ptr<Session> session;
  std::optional<protocol::Place> place;
  std::optional<protocol::Visibility> visibility;
  bool keyboard_back = false;
  bool show_held = false;
  bool held_show_out = false;
  {
    std::lock_guard lock(state_mutex_);
    session = state_.session;
    if (!session || !session->welcomed()) return;
    using V = protocol::Visibility;
    const bool covered = covered_in(state_.layout, state_.attached, state_.covers).whole;
    // Hidden wins over the rest: a minimised hub hides the editor even when its tab is in front.
    // An attached tab that is occluded or covered whole gives Parked, as does a detached one.
    V target = (state_.hub_hidden || state_.app_hidden)           ? V::Hidden
               : (state_.attached && !state_.occluded && !covered) ? V::Shown
                                                                   : V::Parked;
    // A shown editor's window is raised over everything, an open menu of the hub's included:
    // while one is open, an editor not shown yet (also a new one, after its welcome) stays as it
    // was told until the menu closes.
    const bool hold = target == V::Shown && state_.menu_open && state_.sent_visibility != V::Shown;
    // Aiming at what was last sent makes the comparison below find no change, so nothing goes out.
    if (hold) target = state_.sent_visibility.value_or(V::Parked);
    // True on the first call of a hold alone, which keeps the log to one line. Example: Parked was
    // sent, a menu is open and the tab comes to the front, so the target stays Parked and the hold
    // is logged. When the menu closes the target is Shown, which is sent, and held_show_out brings
    // the focus after it.
    show_held = hold && !state_.show_held;
    // The show held back goes out: the keyboard the menu kept from the editor goes with it.
    held_show_out = state_.show_held && !hold && target == V::Shown;
    state_.show_held = hold;
    if (state_.layout && (!state_.last_sent_place || !(*state_.last_sent_place == *state_.layout))) {
      state_.last_sent_place = state_.layout;
      place = state_.layout;
    }
    if (!state_.sent_visibility || *state_.sent_visibility != target) {
      // An editor that is parked while it has the keyboard would leave typing with a window out of
      // view, so the keyboard goes to the hub. The flag is cleared here so that this happens once,
      // without waiting for the editor's own focus message.
      if (target == V::Parked && state_.sent_visibility == V::Shown && state_.editor_focused) {
        state_.editor_focused = false;
        keyboard_back = true;
      }
      state_.sent_visibility = target;
      visibility = target;
    }
  }
  // The place goes before the visibility, so that an editor being shown already knows where to
  // appear.
  if (place) {
    session->send(*place);
    log("lumetto-place", place_json(*place));
  }
  if (visibility) {
    switch (*visibility) {
      case protocol::Visibility::Shown: session->send(protocol::Show{false}); break;
      case protocol::Visibility::Parked: session->send(protocol::Park{}); break;
      case protocol::Visibility::Hidden: session->send(protocol::Hide{}); break;
    }
    log("lumetto-visibility", {{"visibility", protocol::to_text(*visibility)}});
  }
  if (show_held) log("lumetto-show-held", json::object());
  // After the Show above, and outside the lock, since focus_editor takes state_mutex_ itself.
  if (held_show_out) focus_editor(true);
  if (keyboard_back) {
    if (auto h = host()) {
      log("lumetto-keyboard-to-hub", json::object());
      h->services->keyboard_to_hub(h->tool_id);
    }
  }
}

void Editor::set_layout(const protocol::Place& place, bool attached,
                        std::vector<native_surface::PhysicalRect> covers) {
  bool was_attached, was_covered, is_covered;
  {
    std::lock_guard lock(state_mutex_);
    was_covered = covered_in(state_.layout, state_.attached, state_.covers).whole;
    // An empty or negative size, or a scale that is zero, negative or not finite, leaves the last
    // good place standing; attached and the covers are still taken over.
    if (place.width > 0 && place.height > 0 && std::isfinite(place.scale) && place.scale > 0) state_.layout = place;
    was_attached = state_.attached;
    state_.attached = attached;
    state_.covers = std::move(covers);
    is_covered = covered_in(state_.layout, state_.attached, state_.covers).whole;
  }
  apply_window_state();
  // The keyboard goes back to the editor as after an occlusion once nothing covers it whole.
  if (attached && (!was_attached || (was_covered && !is_covered))) focus_editor(true);
}

void Editor::set_occluded(bool occluded) {
  bool was_occluded, attached;
  {
    std::lock_guard lock(state_mutex_);
    was_occluded = state_.occluded;
    state_.occluded = occluded;
    attached = state_.attached;
  }
  // Before the focus, so that the Show reaches the editor first. The focus follows only when an
  // occlusion ends, not at repeated calls with the same value.
  apply_window_state();
  if (was_occluded && !occluded && attached) focus_editor(true);
}

// Kept apart from hub_hidden: either one hides the editor, and it comes back only when both are
// cleared.
void Editor::set_app_hidden(bool hidden) {
  {
    std::lock_guard lock(state_mutex_);
    state_.app_hidden = hidden;
  }
  apply_window_state();
}

void Editor::set_hub_hidden(bool hidden) {
  {
    std::lock_guard lock(state_mutex_);
    state_.hub_hidden = hidden;
  }
  apply_window_state();
}

// Opening sends nothing: an editor already shown stays shown, while new shows, focus and
// reordering wait as long as the flag is set.
void Editor::set_hub_menu_open(bool open) {
  {
    std::lock_guard lock(state_mutex_);
    if (state_.menu_open == open) return;
    state_.menu_open = open;
  }
  log("lumetto-hub-menu", {{"open", open}});
  // A show held back for the menu goes out now, and the keyboard with it.
  if (!open) apply_window_state();
}

// Does nothing unless the editor is the visible thing in the hub, so callers need not check first.
// `allow_focus` decides only whether window::allow_focus is called for the editor's process; the
// Focus message goes out either way.
void Editor::focus_editor(bool allow_focus) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.attached || state_.occluded || state_.hub_hidden || state_.app_hidden || state_.menu_open ||
        covered_in(state_.layout, state_.attached, state_.covers).whole)
      return;
    session = state_.session;
  }
  if (!session || !session->welcomed()) return;
  if (allow_focus) window::allow_focus(static_cast<std::int32_t>(session->pid()));
  session->send(protocol::Focus{});
}

void Editor::reorder_above_hub() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.sent_visibility != protocol::Visibility::Shown || state_.menu_open) return;
    session = state_.session;
  }
  if (!session || !session->welcomed()) return;
  // Sent directly although the editor is already shown: apply_window_state would find no change
  // and send nothing, but the repeated Show raises the window again.
  session->send(protocol::Show{false});
  log("lumetto-reordered", json::object());
}

// Follows a hub being dragged without waiting for the page to report a new layout. The deltas add
// up on the last sent place: from x 100, moves of 5 and 3 send 105 and 108. Once the page reports
// 108 as well, apply_window_state finds the place already sent and does not repeat it.
void Editor::hub_moving(std::int32_t dx, std::int32_t dy) {
  std::shared_ptr<Session> session;
  protocol::Place place;
  {
    std::lock_guard lock(state_mutex_);
    session = state_.session;
    if (!state_.attached || state_.occluded || !session || !session->welcomed() || !state_.last_sent_place) return;
    state_.last_sent_place->x += dx;
    state_.last_sent_place->y += dy;
    place = *state_.last_sent_place;
  }
  session->send(place);
}

void Editor::hub_activated() { focus_editor(true); }
void Editor::foreign_icon_refused() { log("lumetto-icon-kept", json::object()); }
void Editor::hub_app_hidden(bool hidden) { set_app_hidden(hidden); }
// Restores the window order only; unlike hub_activated it does not hand the keyboard to the
// editor.
void Editor::hub_app_activated() { reorder_above_hub(); }

}  // namespace tessary::editor_host

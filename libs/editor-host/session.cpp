/*
 * Keeps the state of one editor launch and matches replies to the threads waiting for them. A
 * requester registers a Waiter under a new id, queues its message and sleeps; resolve() hands it
 * the reply with that id, and mark_closed() wakes the waiters that are left. Separate mutexes
 * guard the separate pieces of state. Where two are held together, pending_mutex_ is taken before
 * a waiter's mutex, and that order must stay to avoid a deadlock.
 */
#include "editor-host/session.hpp"


namespace tessary::editor_host {

std::string_view to_text(CloseCause cause) {
  switch (cause) {
    case CloseCause::None: return "None";
    case CloseCause::Quit: return "Quit";
    case CloseCause::Restart: return "Restart";
    case CloseCause::HelloTimeout: return "HelloTimeout";
    case CloseCause::Refused: return "Refused";
    case CloseCause::BadToken: return "BadToken";
  }
  return "None";
}

// The first call takes the callbacks and later calls do nothing. They run after the lock is
// released, so a callback may itself call when() or fire().
void OnceEvent::fire() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    waiting.swap(waiting_);
  }
  for (auto& done : waiting) done();
}

// Checking and queuing under one lock means a callback is either taken by fire() or run here at
// once, never lost or run twice. It runs on whichever thread gets there.
void OnceEvent::when(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      waiting_.push_back(std::move(done));
      return;
    }
  }
  done();
}

// One request's wait for its reply.
struct Session::Waiter {
  // Guards the fields below, which the requester and the thread that resolves or closes both
  // touch.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<protocol::Reply> reply;
  bool disconnected = false;
  bool gone = false;  // the requester stopped waiting
};

// The pong clock starts at construction, so the age is measured from there until the first pong.
Session::Session(std::uint64_t launch, std::shared_ptr<transport::LineQueue> lines)
    : launch_(launch), lines_(std::move(lines)), last_pong_(Clock::now()) {}

Session::~Session() {
  if (lines_) lines_->close();
}

bool Session::send(const protocol::HubMsg& msg) { return lines_->push(protocol::encode(v_.load(), msg)); }

std::optional<std::pair<std::uint64_t, std::shared_ptr<Session::Waiter>>> Session::start_request(
    const std::function<protocol::HubMsg(std::uint64_t)>& make) {
  // fetch_add returns the old value, so the first request of a session carries the id 1.
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  auto waiter = std::make_shared<Waiter>();
  {
    // Registered before sending, because the reply may arrive on another thread before send()
    // returns, and resolve() would drop an id it does not know.
    std::lock_guard lock(pending_mutex_);
    pending_[id] = waiter;
  }
  // Once the link is marked closed no reply can come: a waiter registered after that would
  // never be woken.
  if (closed() || !send(make(id))) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    return std::nullopt;
  }
  return std::pair{id, std::move(waiter)};
}

// Ends the wait in any case. Setting `gone` under the waiter's mutex settles the race with
// resolve(): a reply stored just before still wins over `otherwise`, and a later one is turned
// away.
base::Result<protocol::Reply, RequestError> Session::finish_request(
    std::uint64_t id, const std::shared_ptr<Waiter>& waiter, RequestError otherwise) {
  std::optional<protocol::Reply> reply;
  bool disconnected;
  {
    std::lock_guard wait(waiter->mutex);
    waiter->gone = true;
    reply = std::move(waiter->reply);
    disconnected = waiter->disconnected;
  }
  {
    std::lock_guard lock(pending_mutex_);
    // resolve() or mark_closed() may already have removed the entry, so a missing one is normal.
    if (auto it = pending_.find(id); it != pending_.end() && it->second == waiter) pending_.erase(it);
  }
  if (reply) return std::move(*reply);
  return std::unexpected(disconnected ? RequestError::Disconnected : otherwise);
}

base::Result<protocol::Reply, RequestError> Session::request(
    const std::function<protocol::HubMsg(std::uint64_t)>& make, std::chrono::nanoseconds limit) {
  auto started = start_request(make);
  if (!started) return std::unexpected(RequestError::Disconnected);
  auto& [id, waiter] = *started;
  const auto answered = [&] { return waiter->reply.has_value() || waiter->disconnected; };
  {
    std::unique_lock wait(waiter->mutex);
    // The deadline is worked out by hand because now plus a huge limit, such as
    // nanoseconds::max(), overflows. The wait then has no deadline and ends only with a reply or a
    // disconnect.
    const auto now = Clock::now().time_since_epoch().count();
    Clock::rep end = 0;
    if (limit.count() < 0) {
      // A negative limit is no wait at all.
    } else if (__builtin_add_overflow(now, std::chrono::duration_cast<Clock::duration>(limit).count(), &end)) {
      waiter->cv.wait(wait, answered);
    } else {
      waiter->cv.wait_until(wait, Clock::time_point(Clock::duration(end)), answered);
    }
  }
  return finish_request(id, waiter, RequestError::TimedOut);
}

base::Result<protocol::Reply, RequestError> Session::request_sliced(
    const std::function<protocol::HubMsg(std::uint64_t)>& make, std::chrono::nanoseconds slice,
    std::chrono::nanoseconds pong_timeout) {
  auto started = start_request(make);
  if (!started) return std::unexpected(RequestError::Disconnected);
  auto& [id, waiter] = *started;
  const auto answered = [&] { return waiter->reply.has_value() || waiter->disconnected; };
  // Stands for the exit through closed(), where the waiter itself may not have been marked yet.
  RequestError otherwise = RequestError::Disconnected;
  for (;;) {
    {
      std::unique_lock wait(waiter->mutex);
      if (waiter->cv.wait_for(wait, slice, answered)) break;
    }
    if (closed()) break;
    // Checked only after a slice without an answer, so silence is noticed up to one slice after
    // the limit has passed.
    if (since_pong() > pong_timeout) {
      otherwise = RequestError::NotResponding;
      break;
    }
  }
  return finish_request(id, waiter, otherwise);
}

// Returns false when nobody takes the reply: an unknown id, a second reply to the same id, or a
// requester that has given up.
bool Session::resolve(protocol::Reply reply) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(reply.id);
  if (it == pending_.end()) return false;
  auto waiter = std::move(it->second);
  pending_.erase(it);
  std::lock_guard wait(waiter->mutex);
  if (waiter->gone) return false;
  waiter->reply = std::move(reply);
  waiter->cv.notify_all();
  return true;
}

void Session::pong() {
  std::lock_guard lock(pong_mutex_);
  last_pong_ = Clock::now();
}

std::chrono::nanoseconds Session::since_pong() const {
  // Read before the lock, so a pong() that gets in between can store a later time; the age is then
  // zero and not negative.
  const auto now = Clock::now();
  std::lock_guard lock(pong_mutex_);
  return now > last_pong_ ? now - last_pong_ : std::chrono::nanoseconds::zero();
}

void Session::kill() {
  // The killer runs under this lock, so it must not call kill() or set_killer() itself. In return,
  // set_killer() cannot replace it while it runs.
  std::lock_guard lock(killer_mutex_);
  if (killer_) killer_();
}

void Session::set_killer(std::function<void()> killer) {
  std::lock_guard lock(killer_mutex_);
  killer_ = std::move(killer);
}

void Session::disconnect() {
  std::vector<AbortHandle> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // Set together with the swap, so a task added later finds the flag and is aborted by
    // add_task() at once.
    disconnected_ = true;
    tasks.swap(tasks_);
  }
  for (auto& abort : tasks) abort();
  mark_closed();
}

void Session::mark_closed() {
  // Must come before the map is emptied. start_request() registers first and checks closed()
  // afterwards, so a new waiter is either swept up below or sees the flag and withdraws.
  closed_.store(true);
  closed_event_.fire();
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending;
  std::lock_guard lock(pending_mutex_);
  pending.swap(pending_);
  for (auto& [id, waiter] : pending) {
    std::lock_guard wait(waiter->mutex);
    waiter->disconnected = true;
    waiter->cv.notify_all();
  }
}

// Returns whether the session was welcomed before. The hello and the version are stored ahead of
// the flag, so a thread that sees welcomed() can rely on both.
bool Session::set_welcomed(protocol::Hello hello, std::uint32_t v) {
  {
    std::lock_guard lock(hello_mutex_);
    hello_ = std::move(hello);
  }
  v_.store(v);
  pong();
  return welcomed_.exchange(true);
}

std::optional<protocol::Hello> Session::hello() const {
  std::lock_guard lock(hello_mutex_);
  return hello_;
}

bool Session::has_feature(std::string_view name) const {
  std::lock_guard lock(hello_mutex_);
  if (!hello_) return false;
  for (const auto& f : hello_->features)
    if (f == name) return true;
  return false;
}

void Session::set_cause(CloseCause cause) {
  std::lock_guard lock(cause_mutex_);
  // The first cause stays until clear_cause(): after Quit, a later Restart changes nothing.
  if (cause_ == CloseCause::None) cause_ = cause;
}

void Session::clear_cause() {
  std::lock_guard lock(cause_mutex_);
  cause_ = CloseCause::None;
}

CloseCause Session::cause() const {
  std::lock_guard lock(cause_mutex_);
  return cause_;
}

void Session::add_task(AbortHandle abort) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (!disconnected_) {
      tasks_.push_back(std::move(abort));
      return;
    }
  }
  // Nobody would abort it later: a writer would wait on its queue, holding its end of the
  // connection, for as long as the session lives.
  abort();
}

void Session::settle_link(bool linked) {
  Link unknown = Link::Unknown;
  // Only the call that moves the link away from Unknown fires the event, so the first answer is
  // final.
  if (link_.compare_exchange_strong(unknown, linked ? Link::Linked : Link::None)) link_settled_.fire();
}

void Session::set_exit(ExitInfo exit) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_ = exit;
  }
  exit_cv_.notify_all();
}

std::optional<ExitInfo> Session::exit() const {
  std::lock_guard lock(exit_mutex_);
  return exit_;
}

std::optional<ExitInfo> Session::wait_exit(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(exit_mutex_);
  // The predicate is tested before sleeping, so an exit already recorded returns at once. When the
  // limit passes first, the result is empty.
  exit_cv_.wait_for(lock, limit, [&] { return exit_.has_value(); });
  return exit_;
}

}  // namespace tessary::editor_host

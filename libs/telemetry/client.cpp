/*
 * Turns events into envelopes and hands them to a transport on one background thread.
 * capture_event() fills gaps from the scope, applies the before-send hook and queues the text;
 * run_sender() takes deferred jobs and envelopes off their queues and works on them with no lock
 * held. scope_mutex_ guards tags, user and breadcrumbs, queue_mutex_ guards both queues and the
 * sending and closing flags, and the code here does not take one while holding the other. Once
 * close() has stopped the sender, new envelopes and jobs are refused.
 */
#include "telemetry/client.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>

namespace tessary::telemetry {

namespace {

double seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace

std::string new_event_id() {
  std::array<unsigned char, 16> bytes;
  if (sodium_init() < 0) return std::string(32, '0');
  randombytes_buf(bytes.data(), bytes.size());
  std::string id;
  for (const unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

std::string rfc3339_now() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

std::string envelope_of(const Event& event, const Dsn& dsn, std::string_view sent_at) {
  // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
  // throw and lose the event. The item's length counts the bytes of this text without the newline
  // after it: {"a":1} gives 7.
  const std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::ordered_json header;
  header["event_id"] = event.value("event_id", std::string());
  header["sent_at"] = std::string(sent_at);
  header["dsn"] = dsn.text;
  nlohmann::ordered_json item;
  item["type"] = "event";
  item["length"] = payload.size();
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

Client::Client(ClientOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {
  utsname names{};
  ::uname(&names);
  server_name_ = names.nodename;
  contexts_ = {{"os", {{"type", "os"}, {"name", names.sysname}, {"kernel_version", names.release}}},
               {"device", {{"type", "device"}, {"arch", names.machine}, {"name", names.nodename}}}};
  if (enabled() && transport_) sender_ = std::thread([this] { run_sender(); });
}

Client::~Client() { close(std::chrono::seconds(2)); }

// Call it with scope_mutex_ released: the hook gets this client and may call crash_template(),
// which locks that mutex. A hook that changes the scope is called again from within itself.
void Client::scope_changed() const {
  if (options_.on_scope_change) options_.on_scope_change(*this);
}

void Client::set_tag(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(scope_mutex_);
    tags_[key] = value;
  }
  scope_changed();
}

void Client::set_user(std::optional<std::string> id) {
  {
    std::lock_guard lock(scope_mutex_);
    user_id_ = std::move(id);
  }
  scope_changed();
}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  if (!breadcrumb.contains("timestamp")) breadcrumb["timestamp"] = seconds_now();
  if (options_.before_breadcrumb) breadcrumb = options_.before_breadcrumb(std::move(breadcrumb));
  {
    std::lock_guard lock(scope_mutex_);
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
  }
  scope_changed();
}

Event Client::crash_template() const {
  Event event = {{"release", options_.release},
                 {"environment", options_.environment},
                 {"platform", "native"},
                 {"server_name", server_name_},
                 {"contexts", contexts_}};
  std::lock_guard lock(scope_mutex_);
  event["tags"] = tags_;
  if (user_id_) event["user"] = {{"id", *user_id_}};
  if (!breadcrumbs_.empty()) event["breadcrumbs"] = {{"values", nlohmann::json(breadcrumbs_)}};
  return event;
}

std::optional<std::string> Client::capture_event(Event event) {
  if (!enabled() || !event.is_object()) return std::nullopt;
  if (!event.contains("event_id")) event["event_id"] = new_event_id();
  if (!event.contains("timestamp")) event["timestamp"] = seconds_now();
  const Event base = crash_template();
  // Only missing top-level keys are filled and nothing is merged inside them: an event with its
  // own tags gets none of the scope's tags.
  for (const auto& [key, value] : base.items()) {
    if (!event.contains(key)) event[key] = value;
  }
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return std::nullopt;
    event = std::move(*kept);
  }
  const std::string id = event.value("event_id", std::string());
  std::string envelope = envelope_of(event, *options_.dsn, rfc3339_now());
  {
    std::lock_guard lock(queue_mutex_);
    // The envelope being sent has already left the queue, so with a limit of 64 one can be under
    // way while 64 wait; the next is dropped.
    if (closing_ || queue_.size() >= options_.queue_limit) return std::nullopt;
    queue_.push_back(std::move(envelope));
  }
  // The sender and flush() wait on the same condition, so waking just one could pick a flusher and
  // leave the sender asleep.
  queue_cv_.notify_all();
  return id;
}

void Client::defer(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closing_ || !sender_.joinable()) return;
    jobs_.push_back(std::move(job));
  }
  queue_cv_.notify_all();
}

void Client::run_sender() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_cv_.wait(lock, [&] { return closing_ || !queue_.empty() || !jobs_.empty(); });
    if (closing_ && queue_.empty() && jobs_.empty()) return;  // closing with nothing left
    std::function<void()> job;
    std::string envelope;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else {
      envelope = std::move(queue_.front());
      queue_.pop_front();
    }
    // Set before the lock is released: the item is no longer in its queue, and flush() would
    // otherwise report it done too early.
    sending_ = true;
    lock.unlock();
    if (job) {
      job();
    } else {
      transport_->send(*options_.dsn, envelope);
    }
    lock.lock();
    sending_ = false;
    queue_cv_.notify_all();
  }
}

bool Client::flush(std::chrono::milliseconds limit) {
  if (!enabled()) return true;
  std::unique_lock lock(queue_mutex_);
  // Called from a deferred job, this waits the whole limit and returns false, because sending_
  // stays true until that job returns.
  return queue_cv_.wait_for(lock, limit, [&] { return queue_.empty() && jobs_.empty() && !sending_; });
}

void Client::close(std::chrono::milliseconds limit) {
  if (!sender_.joinable()) return;
  flush(limit);
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
    queue_.clear();
    jobs_.clear();
  }
  queue_cv_.notify_all();
  // Asks a send under way to end, so that join() need not wait for it to finish by itself. A
  // deferred job under way is waited for.
  transport_->abort();
  sender_.join();
}

}  // namespace tessary::telemetry

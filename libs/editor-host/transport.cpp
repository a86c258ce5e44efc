#include "editor-host/transport.hpp"

#include "base/gcc_warnings.hpp"
#include "base/posix/io.hpp"
#include "base/posix/unix_socket.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "editor-host/session.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::editor_host::transport {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

base::Result<std::string, std::error_code> new_token() {
  std::array<std::uint8_t, token_length> bytes{};
  base::secure_random(bytes);
  std::string token(token_length, '\0');
  for (std::size_t i = 0; i < token_length; ++i) token[i] = alphabet[bytes[i] & 63];
  return token;
}

std::filesystem::path temp_folder() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

EndpointPaths endpoint_paths(const std::filesystem::path& temp, std::uint32_t pid, std::string_view prefix,
                             std::uint64_t launch) {
  const std::filesystem::path folder = fmt::format("tessary-{}-{}", pid, prefix);
  auto socket = base::posix::socket_path_in(temp, folder / fmt::format("lu-{}.sock", launch));
  return {socket.parent_path(), socket};
}

base::Result<Endpoint, std::error_code> Endpoint::create(std::uint64_t launch) {
  return create_in(temp_folder(), launch);
}

base::Result<Endpoint, std::error_code> Endpoint::create_in(const std::filesystem::path& temp,
                                                            std::uint64_t launch) {
  auto token = new_token();
  if (!token) return std::unexpected(token.error());
  const auto paths = endpoint_paths(temp, static_cast<std::uint32_t>(::getpid()), std::string_view(*token).substr(0, 8), launch);
  if (::mkdir(paths.dir.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // The umask may have taken bits away, never added any; make the mode exact.
  ::chmod(paths.dir.c_str(), 0700);
  Endpoint e;
  e.dir_ = paths.dir;
  e.socket_path_ = paths.socket;
  e.socket_ = base::utf8_lossy(paths.socket.native());
  return e;
}

Endpoint::Endpoint(Endpoint&& o) noexcept
    : socket_(std::move(o.socket_)), socket_path_(std::move(o.socket_path_)), dir_(std::move(o.dir_)) {
  o.dir_.clear();
}

Endpoint& Endpoint::operator=(Endpoint&& o) noexcept {
  if (this != &o) {
    remove();
    socket_ = std::move(o.socket_);
    socket_path_ = std::move(o.socket_path_);
    dir_ = std::move(o.dir_);
    o.dir_.clear();
  }
  return *this;
}

Endpoint::~Endpoint() { remove(); }

void Endpoint::remove() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);  // a link at the path is removed, not followed
  dir_.clear();
}

std::vector<std::pair<std::string, std::string>> LinkEnv::vars() const {
  return {{"LU_HUB_LINK", socket},
          {"LU_HUB_LINK_TOKEN", token},
          {"LU_HUB_PID", std::to_string(hub_pid)},
          {"FOTMORA_NEW_INSTANCE", "1"},
          {"FOTMORA_IN_WINDOW_MENUS", "1"}};
}

// ---- LineQueue --------------------------------------------------------------------------------

bool LineQueue::push(std::string line) {
  return update([&] {
    if (receiver_gone_) return false;
    lines_.push_back(std::move(line));
    return true;
  });
}

void LineQueue::close() {
  update([&] { return closed_ = true; });
}

void LineQueue::abort() {
  update([&] { return aborted_ = true; });
}

void LineQueue::receiver_gone() {
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    lines_.clear();
  }
  gone_.notify_all();
}

bool LineQueue::wait_receiver_gone(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  return gone_.wait_for(lock, limit, [&] { return receiver_gone_; });
}

asio::awaitable<std::optional<std::string>> LineQueue::pop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (aborted_) co_return std::nullopt;
      if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        co_return line;
      }
      if (closed_) co_return std::nullopt;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          // The resumption goes through the handler's executor: dispatched, it runs at once on a
          // thread of that runtime when the executor is free, else it is queued there.
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [held] {
            auto executor = asio::get_associated_executor(*held);
            asio::dispatch(executor, std::move(*held));
          };
          std::unique_lock lock(mutex_);
          if (ready_locked()) {
            lock.unlock();
            auto executor = asio::get_associated_executor(*held);
            asio::post(executor, std::move(*held));
            return;
          }
          waiter_ = std::move(resume);
        },
        asio::use_awaitable);
  }
}

// ---- LineReader -------------------------------------------------------------------------------

asio::awaitable<base::Result<std::optional<std::string>>> LineReader::next() {
  std::string line;
  bool pending = false;
  for (;;) {
    if (begin_ == end_) {
      if (eof_) {
        if (!pending) co_return std::optional<std::string>{};
        break;  // the last line, without a line feed; the end comes at the next call
      }
      asio::error_code ec;
      const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer_, sizeof buffer_),
                                                             asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) {
        eof_ = true;
        continue;
      }
      if (ec) co_return std::unexpected(ec.message());
      begin_ = 0;
      end_ = n;
      continue;
    }
    const std::string_view available(buffer_ + begin_, end_ - begin_);
    const std::size_t lf = available.find('\n');
    const std::string_view chunk = available.substr(0, lf);
    if (line.size() + chunk.size() > max_line) {
      begin_ = end_ = 0;  // the rest of the buffer is dropped; the link ends anyway
      co_return std::unexpected(std::string("line too long"));
    }
    line.append(chunk);
    pending = true;
    if (lf == std::string_view::npos) {
      begin_ = end_;
      continue;
    }
    begin_ += lf + 1;
    break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!base::is_utf8(line)) co_return std::unexpected(std::string("line is not UTF-8"));
  co_return std::optional<std::string>(std::move(line));
}

// ---- The link's tasks ---------------------------------------------------------------------------

namespace {

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The task's cancellation state refers to the signal's slot: the signal lives as long as the
  // task does.
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal](const std::exception_ptr&) {}));
  return [strand, signal] {
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  };
}

std::pair<AbortHandle, AbortHandle> start_link(asio::any_io_executor executor, LineReader::Socket socket,
                                              std::shared_ptr<LineQueue> queue, std::shared_ptr<Session> session,
                                              std::shared_ptr<LinkSink> sink, std::chrono::nanoseconds grace) {
  // Two descriptors of one connection: closing the reading one leaves the writing one usable,
  // and the writer's shutdown ends the connection for writing whatever the reader does.
  base::posix::Fd write_half(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 3));
  auto writer = spawn_abortable(executor, link_writer(queue, std::move(write_half)));
  auto reader = spawn_abortable(executor, link_reader(std::move(socket), std::move(session), std::move(sink), grace));
  return {[queue, writer] {
            queue->abort();
            writer();
          },
          reader};
}

TESSARY_ASIO_FRAME_BEGIN
asio::awaitable<void> link_reader(LineReader::Socket socket, std::shared_ptr<Session> session,
                                  std::shared_ptr<LinkSink> sink, std::chrono::nanoseconds grace) {
  // An abort interrupts the current wait with operation_aborted and ends the task quietly.
  co_await asio::this_coro::throw_if_cancelled(false);
  LineReader reader(socket);
  std::string why = "eof";
  for (;;) {
    auto line = co_await reader.next();
    if (co_await cancelled()) co_return;
    if (!line) {
      sink->log("lumetto-read-failed", {{"error", line.error()}});
      why = "error";
      break;
    }
    if (!*line) break;  // end of input
    auto decoded = protocol::decode_editor(**line);
    if (!decoded) {
      sink->log("lumetto-bad-message", {{"error", protocol::describe(decoded.error())}});
      continue;
    }
    if (const auto* unknown = std::get_if<protocol::Unknown>(&*decoded)) {
      if (unknown->id)
        session->send(protocol::Reply{*unknown->id, false, std::nullopt,
                                      protocol::ErrorBody{"unknown_type", fmt::format("unknown message type {}", unknown->type)}});
      sink->log("lumetto-unknown-message", {{"type", unknown->type}});
      continue;
    }
    const auto& message = std::get<protocol::Decoded>(*decoded);
    if (!sink->on_message(session, message.msg, message.v)) {
      why = "refused";
      break;
    }
  }

  session->mark_closed();
  sink->log("lumetto-link-closed", {{"bye", session->bye()}, {"launch", session->launch()}, {"why", why}});
  asio::steady_timer timer(co_await asio::this_coro::executor, grace);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (co_await cancelled()) co_return;
  if (!session->exit()) {
    sink->log("lumetto-link-closed-kill", {{"launch", session->launch()}});
    session->kill();
  }
}
TESSARY_ASIO_FRAME_END

namespace {

// Writes as much of `rest` as the socket takes now, without waiting, and drops it from `rest`.
// False when the write failed; a full socket buffer is no failure (nothing is taken then).
bool send_now(int fd, std::string_view& rest) {
  const ssize_t n = base::posix::retry_eintr(
      [&] { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (n > 0) {
    rest.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // a write taking no byte fails
}

// Waits until the socket `fd` takes bytes again; false when the wait failed or was aborted. A
// copy of the descriptor is watched for this wait only: the write half is not polled while the
// editor keeps up, so the editor's lines wake only the reader.
asio::awaitable<bool> writable(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) co_return false;
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor);
  asio::error_code ec;
  watch.assign(copy, ec);
  if (ec) {
    ::close(copy);
    co_return false;
  }
  co_await watch.async_wait(asio::posix::descriptor_base::wait_write, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace

asio::awaitable<void> link_writer(std::shared_ptr<LineQueue> queue, base::posix::Fd socket) {
  // An abort ends a wait for room with operation_aborted, and a wait for a line with none.
  co_await asio::this_coro::throw_if_cancelled(false);
  // However the task ends (done, failed or aborted), the queue stops taking lines and the
  // connection is shut down for writing.
  struct End {
    LineQueue& queue;
    int fd;
    ~End() {
      queue.receiver_gone();
      ::shutdown(fd, SHUT_WR);
    }
  } end{*queue, socket.get()};
  for (;;) {
    const std::optional<std::string> line = co_await queue->pop();
    if (!line) co_return;
    // A socket has no buffer of ours to flush: a line the socket took has left.
    std::string_view rest(*line);
    while (!rest.empty()) {
      if (!send_now(socket.get(), rest)) co_return;
      if (!rest.empty() && !co_await writable(socket.get())) co_return;
    }
  }
}

}  // namespace tessary::editor_host::transport

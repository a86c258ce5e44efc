/*
 * Lets one process per user and application id be the first instance, and has later ones hand it
 * their arguments and working directory. Whoever gets the lock file binds a Unix socket beside it;
 * anyone else connects to that socket, sends one JSON line and waits for the acknowledgement. The
 * first instance serves the socket with coroutines on a thread of its own, while the sender blocks
 * in poll under a single deadline. The lock is taken before a stale socket is removed and given up
 * after the own socket is gone, so that no process deletes another's live socket.
 */
#include "desktop-os/single_instance.hpp"

#include "base/posix/io.hpp"
#include "base/posix/unix_socket.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "desktop-os/process.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tessary::desktop_os::single_instance {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using base::posix::Fd;

// Both limits count the closing newline and bound the memory that the other side can make this
// process use.
constexpr std::size_t kRequestLimit = 1'048'576;
constexpr std::size_t kAnswerLimit = 4'096;
// Covers the whole of `forward`: connecting, sending and waiting for the answer share it.
constexpr auto kExchangeDeadline = 5s;
constexpr auto kRetryEvery = 20ms;
// Used twice per connection, once for the request line and once for the wait after the answer.
constexpr auto kReadLimit = 5s;
// `forward` compares the answer with this text byte for byte, newline included, so both sides must
// change together.
constexpr std::string_view kAck = "{\"ok\":true}\n";
constexpr std::string_view kNack = "{\"ok\":false}\n";
// Errors come back as values instead of exceptions. In the `||` races below, whichever operation
// finishes first therefore wins, even when it finished with an error.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

IoError os_error(int code) { return {IoError::Kind::os, std::system_category().message(code)}; }
IoError os_error(const std::error_code& ec) { return {IoError::Kind::os, ec.message()}; }

// The id becomes part of a file name. With "/" ruled out it cannot lead to another folder, and the
// length limit keeps the name bounded.
bool app_id_ok(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// 64-bit FNV-1a. The value ends up in a socket path that separate processes must agree on, so it
// has to be the same in every run, which std::hash does not promise.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// "/tmp" and "/tmp/" give the same path.
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The user id of the peer of a connected Unix socket, as the kernel recorded it.
std::optional<uid_t> peer_uid(int fd) {
  auto peer = base::posix::peer_credentials(fd);
  if (!peer) return std::nullopt;
  return peer->uid;
}

// Run before binding and before connecting, so that an overlong path gives a clear error before
// any socket call.
IoResult<void> socket_address_fits(const std::string& path) {
  if (!base::posix::fits_socket_address(path)) {
    return std::unexpected(IoError{IoError::Kind::invalid_input, "path must be shorter than SUN_LEN"});
  }
  return {};
}

// ---- the listener -----------------------------------------------------------------------

using asio::local::stream_protocol;

// Shared by the connection coroutines, each holding a reference, so the handler lives as long as
// the last of them. The mutex keeps its calls from overlapping.
struct SharedHandler {
  std::mutex mutex;
  Handler handler;
};

// Whether the peer has ended its stream with nothing left to read before that end. asio reads a
// socket again only after a new readiness edge once a read came back short, and an end that
// arrived together with the last bytes brings no edge of its own: without this look it would
// be seen only when the next time limit ends the wait.
bool peer_has_ended(stream_protocol::socket& socket) {
  char byte;
  // MSG_PEEK leaves a waiting byte for the next real read, and MSG_DONTWAIT returns at once. Zero
  // means the stream has ended; 1 means more data and -1 nothing yet or an error, and both count
  // as not ended.
  return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Serves one request. The coroutine owns the socket, so each early `co_return` closes the
// connection, and the sender sees an end of stream without an acknowledgement.
asio::awaitable<void> serve_connection(stream_protocol::socket socket, std::shared_ptr<SharedHandler> shared) {
  auto executor = co_await asio::this_coro::executor;
  std::string line;
  bool complete = false;
  bool peer_ended = false;  // the peer's end of stream has come
  // 1. The request line, within 5 seconds and at most 1 MiB.
  auto read_line = [&]() -> asio::awaitable<bool> {
    std::array<char, 8192> buffer;
    while (line.size() < kRequestLimit) {
      // The read is cut to the room left, so `line` can reach the limit but not pass it.
      const std::size_t room = std::min(buffer.size(), kRequestLimit - line.size());
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data(), room),
                                                     kTuple);
      if (ec == asio::error::eof) {
        peer_ended = true;
        // An end of stream after some bytes closes the line just as a newline would; an end with
        // nothing read is no request.
        co_return !line.empty();
      }
      if (ec) co_return false;
      const std::string_view got(buffer.data(), n);
      const auto newline = got.find('\n');
      // Bytes after the newline are dropped: a connection carries one request.
      line.append(newline == std::string_view::npos ? got : got.substr(0, newline + 1));
      peer_ended = peer_has_ended(socket);
      if (newline != std::string_view::npos || peer_ended) co_return true;
    }
    co_return true;  // cut at the limit
  };
  asio::steady_timer deadline(executor, kReadLimit);
  // The operation that loses the race is cancelled. If the timer wins, `complete` stays false and
  // the connection is closed unanswered.
  auto raced = co_await (read_line() || deadline.async_wait(kTuple));
  if (raced.index() == 0) complete = std::get<0>(raced);
  if (!complete || !base::is_utf8(line)) co_return;

  // 2. The answer.
  std::string_view answer = kNack;
  if (auto message = Message::decode(base::trim_unicode_space_end(line))) {
    {
      // The handler runs on the listener thread and the acknowledgement follows only after it
      // returns. A slow handler holds up the other connections as well, and can use up the 5
      // seconds that the sender waits.
      std::lock_guard lock(shared->mutex);
      shared->handler(std::move(*message));
    }
    answer = kAck;
  }
  auto [write_ec, written] =
      co_await asio::async_write(socket, asio::buffer(answer), kTuple);
  if (write_ec) co_return;

  // 3. Keep the connection until the peer closes it, sends anything, or 5 seconds pass: at once
  // when its end has come already (a read would not report that end again).
  if (peer_ended) co_return;
  std::array<char, 64> rest;
  asio::steady_timer linger(executor, kReadLimit);
  co_await (socket.async_read_some(asio::buffer(rest), kTuple) ||
            linger.async_wait(kTuple));
}

// Takes the claim by value, so that the coroutine owns it: whichever way the loop ends, the socket
// file and the lock go with it.
asio::awaitable<void> accept_loop(Claim claim, Fd stop_read_fd, std::shared_ptr<SharedHandler> shared) {
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor stop(executor);
  asio::error_code ec;
  // On failure the descriptor still belongs to `stop_read_fd`, which closes it. Releasing it
  // before this check would leak it.
  stop.assign(stop_read_fd.get(), ec);
  if (ec) co_return;
  (void)stop_read_fd.release();  // the descriptor object owns it now
  // The claim keeps the path and the lock after this; the listener alone moves to the acceptor.
  Fd fd = claim.take_listener();
  if (!fd) co_return;
  stream_protocol::acceptor acceptor(executor);
  acceptor.assign(stream_protocol(), fd.get(), ec);
  if (ec) co_return;
  (void)fd.release();
  const uid_t self = ::geteuid();
  for (;;) {
    // Nothing is ever written to the stop pipe: closing its write end makes the read end readable,
    // and that wakes this wait.
    auto raced = co_await (acceptor.async_accept(kTuple) ||
                           stop.async_wait(asio::posix::descriptor_base::wait_read,
                                           kTuple));
    if (raced.index() == 1) break;  // the stop signal, or its sender gone
    auto [accept_ec, socket] = std::move(std::get<0>(raced));
    if (accept_ec == asio::error::would_block || accept_ec == asio::error::try_again) continue;
    // Any other accept error ends the loop and with it the claim, so a later start can become the
    // first instance.
    if (accept_ec) break;
    // Another user's connection is closed without an answer.
    if (peer_uid(socket.native_handle()) != self) continue;
    // Each connection gets its own coroutine, so a peer that sends slowly does not keep others
    // from being accepted.
    asio::co_spawn(executor, serve_connection(std::move(socket), shared), asio::detached);
  }
  acceptor.close(ec);
  // `claim` ends here: the socket file is removed and the lock released. Connections still
  // being served end with the runtime.
}

}  // namespace

// ---- Message ----------------------------------------------------------------------------

Message Message::from_current_process() {
  Message message;
  // Arguments may hold any bytes, while the JSON carries UTF-8, so invalid sequences are replaced
  // here.
  for (const auto& arg : process::arguments()) message.args.push_back(base::utf8_lossy(arg));
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      message.cwd = std::string(buffer.c_str());
      break;
    }
    // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096; 1 MiB
    // still passes the test, so 2 MiB is the last size tried. On any other error `cwd` stays
    // unset.
    if (errno != ERANGE || buffer.size() > (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  return message;
}

IoResult<std::string> Message::encode() const {
  // Arguments are repaired but a folder is refused: with bytes replaced, the path would name a
  // different folder.
  if (cwd && !base::is_utf8(*cwd)) {
    return std::unexpected(IoError{IoError::Kind::invalid_data, "path contains invalid UTF-8 characters"});
  }
  nlohmann::ordered_json object;
  object["args"] = nlohmann::ordered_json::array();
  for (const auto& arg : args) object["args"].push_back(base::utf8_lossy(arg));
  object["cwd"] = cwd ? nlohmann::ordered_json(*cwd) : nlohmann::ordered_json(nullptr);
  // The dump has no line breaks, and a newline inside an argument is written as an escape. The
  // newline that `forward` adds is therefore the only one, and the reader can stop at it.
  return object.dump();
}

std::optional<Message> Message::decode(std::string_view line) {
  auto document = base::strict_json::parse(line);
  if (!document || !document->value.is_object() || document->repeated_in("") != nullptr) return std::nullopt;
  const auto& value = document->value;
  const auto args = value.find("args");
  if (args == value.end() || !args->is_array()) return std::nullopt;
  Message message;
  for (const auto& arg : *args) {
    // One argument that is not a string refuses the whole message, so the handler never sees a
    // shortened list.
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  // A missing `cwd` and a null one both leave it unset; any other type than a string refuses the
  // message.
  if (const auto cwd = value.find("cwd"); cwd != value.end() && !cwd->is_null()) {
    if (!cwd->is_string()) return std::nullopt;
    message.cwd = cwd->get<std::string>();
  }
  return message;
}

// ---- paths ------------------------------------------------------------------------------

Folders Folders::from_env() { return {env("XDG_RUNTIME_DIR"), env("TMPDIR")}; }

// The result depends on the arguments alone, so the first instance and the later ones meet only if
// they see the same folders. With id "app", folder "/run/user/1000" and uid 1000 it is
// "/run/user/1000/app-1000.sock".
IoResult<std::string> endpoint_in(std::string_view app_id, const Folders& folders, unsigned uid) {
  if (!app_id_ok(app_id)) {
    return std::unexpected(IoError{IoError::Kind::invalid_input,
                                   fmt::format("app id '{}' must be 1-100 letters, digits, '.', '-' or '_'", app_id)});
  }
  std::string folder = "/tmp";
  // An empty variable counts as not set. The runtime folder is preferred, then TMPDIR, then
  // "/tmp"; the uid in the name keeps users apart in a shared folder.
  if (folders.xdg_runtime_dir && !folders.xdg_runtime_dir->empty()) folder = *folders.xdg_runtime_dir;
  else if (folders.tmpdir && !folders.tmpdir->empty()) folder = *folders.tmpdir;
  std::string path = join(folder, fmt::format("{}-{}.sock", app_id, uid));
  if (path.size() > base::posix::kSocketPathLimit) {
    // The hash gives the file name a short, bounded length whatever the id: 29 bytes for uid 1000,
    // where the id alone may take 100.
    const std::string hashed = fmt::format("si-{:016x}-{}.sock", fnv1a64(app_id), uid);
    path = base::posix::socket_path_in(folder, hashed).native();
  }
  if (!base::is_utf8(path)) return std::unexpected(IoError{IoError::Kind::invalid_input, "socket path is not UTF-8"});
  return path;
}

IoResult<std::string> endpoint(std::string_view app_id) {
  // The effective user id is also what the peer and lock file checks compare with.
  return endpoint_in(app_id, Folders::from_env(), static_cast<unsigned>(::geteuid()));
}

// Swaps the extension: "/tmp/app-1000.sock" gives "/tmp/app-1000.lock". A dot in a folder name or
// at the start of the file name is no extension, so "/run/a.b/sock" gives "/run/a.b/sock.lock".
std::string lock_path_for(std::string_view socket_path) {
  const std::size_t slash = socket_path.rfind('/');
  const std::size_t dot = socket_path.rfind('.');
  const bool has_extension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  std::string path(has_extension ? socket_path.substr(0, dot) : socket_path);
  return path + ".lock";
}

// ---- Claim ------------------------------------------------------------------------------

Claim::Claim(std::string socket_path, base::posix::LockFile lock, Fd listener)
    : socket_path_(std::move(socket_path)), lock_(std::move(lock)), listener_(std::move(listener)) {}

// A moved-from optional still holds a value, so the lock is exchanged for an empty one. `release`
// takes an empty lock as the sign that nothing is owned; otherwise the old object would delete the
// socket file of the new one.
Claim::Claim(Claim&& other) noexcept
    : socket_path_(std::move(other.socket_path_)),
      lock_(std::exchange(other.lock_, std::nullopt)),
      listener_(std::move(other.listener_)) {}

Claim& Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // What this object held is given up first, while its own path is still there to unlink.
    release();
    socket_path_ = std::move(other.socket_path_);
    lock_ = std::exchange(other.lock_, std::nullopt);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

Claim::~Claim() { release(); }

// The order matters: once the lock is free, another process may bind the same path, and an unlink
// after that would remove its new socket.
void Claim::release() {
  if (!lock_) return;  // moved from
  listener_.reset();
  ::unlink(socket_path_.c_str());
  lock_.reset();
}

Fd Claim::take_listener() { return std::move(listener_); }

// ---- claim ------------------------------------------------------------------------------

IoResult<std::variant<Primary, Secondary>> claim_at(const std::string& socket_path) {
  std::unique_ptr<asio::io_context> runtime;
  try {
    // Created before anything touches the disk, so a failure here leaves nothing to undo. The 1
    // tells asio that a single thread will run it.
    runtime = std::make_unique<asio::io_context>(1);
  } catch (const std::system_error& e) {
    return std::unexpected(os_error(e.code()));
  }

  if (auto fits = socket_address_fits(socket_path); !fits) return std::unexpected(fits.error());

  // The lock file: never through a link, and only when it is our own regular file.
  const std::string lock_path = lock_path_for(socket_path);
  auto locked = base::posix::LockFile::try_lock(lock_path);
  if (!locked) return std::unexpected(os_error(locked.error()));
  // An empty result means that another process holds the lock, and this alone decides who is
  // second. The socket is not looked at.
  if (!*locked) return Secondary(socket_path);
  struct stat info {};
  // Asks about the open descriptor, not the path, so the answer is about the very file that was
  // locked.
  if (::fstat((*locked)->fd(), &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(IoError{IoError::Kind::os,
                                   fmt::format("lock file {} is not a file of this user", lock_path)});
  }

  // A socket left by an instance that ended without cleaning up (only a socket is removed;
  // whatever else is in the way makes the listen below fail).
  (void)base::posix::remove_stale_socket(socket_path);

  // Bound under a private mask: the socket file never exists with wider permissions.
  auto listener = base::posix::listen_unix(socket_path);
  if (!listener) return std::unexpected(os_error(listener.error()));
  const int flags = ::fcntl(listener->get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    // The error code is saved because unlink may overwrite errno. No Claim exists yet to remove
    // the socket file, so it is done by hand.
    const int code = errno;
    ::unlink(socket_path.c_str());
    return std::unexpected(os_error(code));
  }
  return Primary(std::move(runtime), Claim(socket_path, std::move(**locked), std::move(*listener)));
}

IoResult<std::variant<Primary, Secondary>> claim(std::string_view app_id) {
  auto path = endpoint(app_id);
  if (!path) return std::unexpected(path.error());
  return claim_at(*path);
}

// Either this process is now the first instance, or the running one has acknowledged the message
// and this one can finish. The call blocks while forwarding, for about 5 seconds at most.
IoResult<std::variant<Primary, Forwarded>> claim_or_forward(std::string_view app_id) {
  auto claimed = claim(app_id);
  if (!claimed) return std::unexpected(claimed.error());
  if (auto* primary = std::get_if<Primary>(&*claimed)) return std::move(*primary);
  const auto& secondary = std::get<Secondary>(*claimed);
  if (auto forwarded = secondary.forward(Message::from_current_process()); !forwarded) {
    return std::unexpected(forwarded.error());
  }
  return Forwarded{};
}

// ---- forward ----------------------------------------------------------------------------

IoResult<void> Secondary::forward(const Message& message) const {
  // Encoded before connecting, so a folder name that cannot be sent fails without disturbing the
  // first instance.
  auto request = message.encode();
  if (!request) return std::unexpected(request.error());
  request->push_back('\n');
  if (auto fits = socket_address_fits(socket_path_); !fits) return std::unexpected(fits.error());

  // Fixed once, before the first connect attempt, so retries and partial transfers do not extend
  // the total.
  const auto deadline = Clock::now() + kExchangeDeadline;
  const IoError timed_out{IoError::Kind::timed_out, "no ack from the first instance"};
  auto remaining_ms = [&]() -> int {
    // Rounds up, so that 0.3 ms left becomes 1 and not a poll that returns at once. Never
    // negative, since poll takes a negative limit as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };

  // Connect, retrying while nobody listens yet or while the listener's queue is full (a first
  // instance that is stopped accepts nothing). The connect itself never waits: every wait of
  // the exchange is under the one deadline.
  Fd connection;
  for (;;) {
    auto connected = base::posix::connect_unix(socket_path_, base::posix::Connect::non_blocking);
    if (connected) {
      connection = std::move(*connected);
      break;
    }
    const std::error_code code = connected.error();
    // The first instance takes its lock before it binds, so for a moment there may be no socket
    // file, or a stale one that refuses. Other errors would not go away by waiting.
    if (code != std::errc::no_such_file_or_directory && code != std::errc::connection_refused &&
        code != std::errc::resource_unavailable_try_again) {
      return std::unexpected(os_error(code));
    }
    // With 20 ms or less left, a sleep would use up the time, so this gives up now.
    if (remaining_ms() <= static_cast<int>(kRetryEvery.count())) return std::unexpected(timed_out);
    std::this_thread::sleep_for(kRetryEvery);
  }
  // The socket is non-blocking: the exchange waits with poll, within the deadline.
  const int fd = connection.get();

  // Only a listener of this same user hears the message.
  if (peer_uid(fd) != ::geteuid()) {
    // Reached as well when the kernel gives no credentials: an empty optional is unequal to any
    // user id.
    return std::unexpected(IoError{IoError::Kind::os, "the first instance runs as another user"});
  }

  auto wait = [&](short events) -> IoResult<void> {
    for (;;) {
      pollfd p{fd, events, 0};
      const int left = remaining_ms();
      if (left <= 0) return std::unexpected(timed_out);
      const int ready = ::poll(&p, 1, left);
      // A hang-up or socket error also counts as ready; the send or recv that follows reports it.
      if (ready > 0) return {};
      if (ready == 0) return std::unexpected(timed_out);
      // After a signal the loop goes round and works out the remaining time afresh.
      if (errno != EINTR) return std::unexpected(os_error(errno));
    }
  };

  std::string_view pending = *request;
  while (!pending.empty()) {
    if (auto ready = wait(POLLOUT); !ready) return ready;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code; a SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(os_error(errno));
    }
    // A send may take only part of a long request; the rest waits for room again.
    pending.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string answer;
  std::array<char, 8192> buffer;
  while (answer.size() < kAnswerLimit && answer.find('\n') == std::string::npos) {
    if (auto ready = wait(POLLIN); !ready) return ready;
    const std::size_t room = std::min(buffer.size(), kAnswerLimit - answer.size());
    const ssize_t n = ::recv(fd, buffer.data(), room, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(os_error(errno));
    }
    // The first instance closed without a full answer. Whatever came is judged below, and an empty
    // answer counts as a refusal.
    if (n == 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (const auto newline = answer.find('\n'); newline != std::string::npos) answer.resize(newline + 1);
  if (!base::is_utf8(answer)) {
    return std::unexpected(IoError{IoError::Kind::invalid_data, "stream did not contain valid UTF-8"});
  }
  if (answer == kAck) return {};
  return std::unexpected(IoError{IoError::Kind::invalid_data,
                                 fmt::format("first instance refused the message: {}",
                                             base::trim_unicode_space_end(answer))});
}

// ---- listen and stop ----------------------------------------------------------------------

Primary::Primary(std::unique_ptr<asio::io_context> runtime, Claim claim)
    : runtime_(std::move(runtime)), claim_(std::move(claim)), socket_path_(claim_->socket_path()) {}

// Consumes the Primary: the runtime and the claim move into the thread, so this can be called
// once. On each failure path the claim is given up, which frees the name for another process.
IoResult<ListenerHandle> Primary::listen(Handler handler) && {
  auto shared = std::make_shared<SharedHandler>();
  shared->handler = std::move(handler);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int code = errno;
    claim_.reset();
    return std::unexpected(os_error(code));
  }
  Fd stop_read(pipe_fds[0]);
  Fd stop_write(pipe_fds[1]);
  auto runtime = std::move(runtime_);
  std::thread thread;
  try {
    // The lambda owns all it needs. Should the thread fail to start, destroying the lambda
    // releases the claim.
    thread = std::thread([runtime = std::move(runtime), claim = std::move(*claim_), stop_read = std::move(stop_read),
                          shared = std::move(shared)]() mutable {
      ::pthread_setname_np(::pthread_self(), "single-instance");
      asio::co_spawn(*runtime, accept_loop(std::move(claim), std::move(stop_read), std::move(shared)),
                     [&runtime](std::exception_ptr) { runtime->stop(); });
      runtime->run();
      runtime.reset();  // connection tasks still running end here, unanswered
    });
  } catch (const std::system_error& e) {
    claim_.reset();
    return std::unexpected(os_error(e.code()));
  }
  // The optional still holds a moved-from Claim, whose lock is empty, so this touches neither the
  // socket file nor the lock.
  claim_.reset();
  return ListenerHandle(std::move(stop_write), socket_path_, std::move(thread));
}

ListenerHandle::ListenerHandle(Fd stop, std::string socket_path, std::thread thread)
    : stop_(std::move(stop)), socket_path_(std::move(socket_path)), thread_(std::move(thread)) {}

ListenerHandle::ListenerHandle(ListenerHandle&& other) noexcept
    : stop_(std::move(other.stop_)), socket_path_(std::move(other.socket_path_)), thread_(std::move(other.thread_)) {
  // Moving from an optional leaves it holding an empty thread object; the reset makes plain that
  // the old handle has nothing to join.
  other.thread_.reset();
}

ListenerHandle& ListenerHandle::operator=(ListenerHandle&& other) noexcept {
  if (this != &other) {
    // The own listener is ended first: assigning over a std::thread that is still joinable would
    // terminate the program.
    stop();
    stop_ = std::move(other.stop_);
    socket_path_ = std::move(other.socket_path_);
    thread_ = std::move(other.thread_);
    other.thread_.reset();
  }
  return *this;
}

// Blocks until the listener thread has ended, which may include a handler call in progress.
ListenerHandle::~ListenerHandle() { stop(); }

// Closing the pipe comes first, as it is what makes the thread finish; joining before it would
// wait forever. A second call finds nothing to do. The handler runs on the joined thread, so it
// must not call this.
void ListenerHandle::stop() {
  stop_.reset();
  if (thread_) {
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
}

}  // namespace tessary::desktop_os::single_instance

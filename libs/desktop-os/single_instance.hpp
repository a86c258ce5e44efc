#pragma once

// One running hub per user: the first start claims an exclusive lock file and listens on a
// Unix-domain socket beside it; every later start sends its command line and working folder
// to the running hub as one JSON line, waits for the acknowledgment and ends.
//
// Contracts:
// - The lock file and the socket are the effective user's own: the lock file is opened
//   without following a link, created 0600, and refused when it is not a regular file owned by
//   the effective user; the socket is bound under the mask 0177, so it is made 0600. Both ends
//   check the peer's credentials (SO_PEERCRED): a forward only talks to a listener of the same
//   user, and the listener closes a connection of another user without answering.
// - `claim`, `claim_or_forward` and `Secondary::forward` block the calling thread (the
//   forward for at most about 5 seconds). `Primary::listen` starts the thread
//   "single-instance", which owns a single-threaded asio runtime; the handler is called on it,
//   one call at a time. `stop_listener` may be called from any thread but that one.

#include "base/posix/fd.hpp"
#include "base/posix/lock_file.hpp"
#include "base/result.hpp"

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessary::desktop_os::single_instance {

struct IoError {
  enum class Kind { invalid_input, invalid_data, timed_out, os };
  Kind kind = Kind::os;
  std::string text;
};

template <class T>
using IoResult = base::Result<T, IoError>;

// What one start of the hub tells the running hub.
struct Message {
  std::vector<std::string> args;   // every argument, the program path first
  std::optional<std::string> cwd;  // raw bytes of the working folder; none when unreadable

  // This process's arguments (bytes that are not UTF-8 become U+FFFD) and working folder.
  static Message from_current_process();

  // The request line without its "\n": {"args":[...],"cwd":text or null}. Invalid data
  // "path contains invalid UTF-8 characters" when `cwd` is not UTF-8.
  IoResult<std::string> encode() const;

  // A request line with white space at its end already removed: one JSON object with "args"
  // (an array of texts) and optionally "cwd" (a text or null); other keys ignored; a key given
  // twice refuses the line.
  static std::optional<Message> decode(std::string_view line);

  friend bool operator==(const Message&, const Message&) = default;
};

// The folders the socket may live in, as read from the environment (raw bytes).
struct Folders {
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> tmpdir;

  static Folders from_env();
};

// The socket path for `app_id` and the user `uid` (no file-system access): "{app}-{uid}.sock"
// in XDG_RUNTIME_DIR, else TMPDIR, else /tmp (values of at least one byte); above 100 bytes
// the name "si-{fnv1a64:016x}-{uid}.sock", under /tmp when still too long.
IoResult<std::string> endpoint_in(std::string_view app_id, const Folders& folders, unsigned uid);
// The same for this process's environment and effective user.
IoResult<std::string> endpoint(std::string_view app_id);

// The lock file beside a socket path: its extension replaced by "lock".
std::string lock_path_for(std::string_view socket_path);

// The held claim: lock file and listening socket. Dropping it closes the socket (when still
// held), removes the socket file and releases the lock; the lock file itself stays.
class Claim {
 public:
  Claim(std::string socket_path, base::posix::LockFile lock, base::posix::Fd listener);
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&& other) noexcept;
  ~Claim();

  const std::string& socket_path() const { return socket_path_; }
  // Hands the listening socket over (nothing once taken).
  base::posix::Fd take_listener();

 private:
  void release();

  std::string socket_path_;
  std::optional<base::posix::LockFile> lock_;  // none once moved from
  base::posix::Fd listener_;
};

// The handler of forwarded starts; called on the listener thread.
using Handler = std::function<void(Message)>;

class ListenerHandle;

// What a successful claim holds until it is handed to `listen`.
class Primary {
 public:
  Primary(std::unique_ptr<asio::io_context> runtime, Claim claim);
  Primary(Primary&&) noexcept = default;
  Primary& operator=(Primary&&) noexcept = default;

  const std::string& socket_path() const { return socket_path_; }

  // Starts the thread "single-instance" that serves forwarded starts until it is stopped; the
  // claim goes with it. On failure the claim is released and the thread start's error returned.
  IoResult<ListenerHandle> listen(Handler handler) &&;

 private:
  std::unique_ptr<asio::io_context> runtime_;
  std::optional<Claim> claim_;
  std::string socket_path_;
};

// The socket path of the running instance.
class Secondary {
 public:
  explicit Secondary(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  const std::string& socket_path() const { return socket_path_; }

  // Sends `message` and waits for the exact acknowledgment, within 5 seconds in all.
  IoResult<void> forward(const Message& message) const;

 private:
  std::string socket_path_;
};

// The running listener. Dropping it stops it as `stop_listener` does.
class ListenerHandle {
 public:
  ListenerHandle(base::posix::Fd stop, std::string socket_path, std::thread thread);
  ListenerHandle(ListenerHandle&& other) noexcept;
  // Stops the listener held so far, then takes the other's.
  ListenerHandle& operator=(ListenerHandle&& other) noexcept;
  ~ListenerHandle();

  const std::string& socket_path() const { return socket_path_; }

  // Sends the stop signal (once) and waits for the thread (once). When it returns the socket
  // file is gone and the lock is free. Not on the listener thread itself.
  void stop();

 private:
  base::posix::Fd stop_;  // the write end of a pipe: closing it is the stop signal
  std::string socket_path_;
  std::optional<std::thread> thread_;
};

struct Forwarded {};

IoResult<std::variant<Primary, Secondary>> claim(std::string_view app_id);
// As `claim` for an already derived socket path.
IoResult<std::variant<Primary, Secondary>> claim_at(const std::string& socket_path);

// Claims, or forwards this process's message to the instance that holds the claim.
IoResult<std::variant<Primary, Forwarded>> claim_or_forward(std::string_view app_id);

inline void stop_listener(ListenerHandle& handle) { handle.stop(); }

}  // namespace tessary::desktop_os::single_instance

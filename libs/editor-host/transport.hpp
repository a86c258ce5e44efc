#pragma once

// The editor link's transport: the link token, the private rendezvous folder and socket path of
// one launch, the environment that tells the editor where to connect, the queue of outgoing
// lines and the two tasks that carry a connection's traffic (reader and writer).

#include "base/posix/fd.hpp"
#include "base/result.hpp"
#include "editor-host/protocol.hpp"

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/any_io_executor.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tessary::editor_host {
class Session;
}

namespace tessary::editor_host::transport {

// ---- Token, endpoint, environment ----------------------------------------------------------

inline constexpr std::size_t token_length = 32;

// 32 characters of the URL-safe Base64 alphabet, one per random byte (its low 6 bits), from one
// 32-byte request to the system's random source.
[[nodiscard]] base::Result<std::string, std::error_code> new_token();

// The process's temporary folder: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_folder();

// Where one launch's folder and socket go: "<temp>/tessary-<pid>-<prefix>/lu-<launch>.sock",
// or the same folder name under "/tmp" when that path would be longer than
// base::posix::kSocketPathLimit (100) bytes.
struct EndpointPaths {
  std::filesystem::path dir;
  std::filesystem::path socket;
};
EndpointPaths endpoint_paths(const std::filesystem::path& temp, std::uint32_t pid, std::string_view prefix,
                             std::uint64_t launch);

// The private rendezvous of one launch. Owns its folder (mode 0700): dropping the endpoint
// removes the folder with everything in it (a symbolic link at that path is unlinked, not
// followed); a failure to remove is ignored. Move-only.
class Endpoint {
 public:
  // Makes a new folder for launch number `launch` under `temp_folder()`. Fails when the folder
  // cannot be made or already exists; nothing is left behind then.
  [[nodiscard]] static base::Result<Endpoint, std::error_code> create(std::uint64_t launch);
  // The same under `temp` (tests).
  [[nodiscard]] static base::Result<Endpoint, std::error_code> create_in(
      const std::filesystem::path& temp, std::uint64_t launch);

  Endpoint(Endpoint&& o) noexcept;
  Endpoint& operator=(Endpoint&& o) noexcept;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  ~Endpoint();

  // The socket path as text (bytes that are not UTF-8 replaced).
  const std::string& socket() const { return socket_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Endpoint() = default;
  void remove();
  std::string socket_;
  std::filesystem::path socket_path_;
  std::filesystem::path dir_;
};

// What the editor needs to find and prove the link.
struct LinkEnv {
  std::string socket;
  std::string token;
  std::uint32_t hub_pid = 0;

  // LU_HUB_LINK, LU_HUB_LINK_TOKEN, LU_HUB_PID, FOTMORA_NEW_INSTANCE=1, FOTMORA_IN_WINDOW_MENUS=1.
  std::vector<std::pair<std::string, std::string>> vars() const;
};

// ---- Outgoing lines -------------------------------------------------------------------------

// An unbounded first-in-first-out queue of encoded lines with one sending side (the session)
// and one receiving side (the writer task). Thread-safe. A push resumes a waiting writer
// through its own executor, at once when the pushing thread may run it (a task of the same
// runtime), so a line sent from the runtime leaves without a hop to another thread.
class LineQueue {
 public:
  LineQueue() = default;
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Appends a line; false (the line dropped) once the receiving side is gone.
  bool push(std::string line);
  // No more lines will come; the writer ends once it has written the rest.
  void close();
  // The writer is to stop now, leaving what is queued.
  void abort();

  // Receiving side (one task): the next line, or none once the queue is closed and empty or
  // aborted.
  asio::awaitable<std::optional<std::string>> pop();
  // The receiving side has ended; later pushes fail.
  void receiver_gone();
  // Waits up to `limit` for the receiving side to end; answers whether it has.
  bool wait_receiver_gone(std::chrono::nanoseconds limit);

 private:
  bool ready_locked() const { return !lines_.empty() || closed_ || aborted_; }
  // Runs `change` under the lock; when it answers true, resumes a waiting writer (outside the
  // lock). Answers what `change` answered.
  template <class F>
  bool update(F change) {
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      if (!change()) return false;
      resume = std::exchange(waiter_, nullptr);
    }
    if (resume) resume();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable gone_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool aborted_ = false;
  bool receiver_gone_ = false;
  std::function<void()> waiter_;
};

// ---- Framing ----------------------------------------------------------------------------------

// The longest line taken from the editor: bytes before the line feed, a trailing carriage return
// counted.
inline constexpr std::size_t max_line = 1'048'576;
inline constexpr std::size_t read_buffer_size = 8'192;

// Reads lines from a stream through an 8 KiB buffer: the line feed is consumed and dropped, one
// carriage return before it is dropped too; a line that would exceed `max_line` fails as soon as
// its bytes pass the limit; a line that is not UTF-8 fails. At end of input, pending bytes come
// out as a last line and the next call reports the end.
class LineReader {
 public:
  using Socket = asio::local::stream_protocol::socket;
  explicit LineReader(Socket& socket) : socket_(socket) {}

  // A line; none at the end of input; or the error text ("line too long", "line is not UTF-8",
  // or the system's text of a read failure).
  asio::awaitable<base::Result<std::optional<std::string>>> next();

 private:
  Socket& socket_;
  char buffer_[read_buffer_size];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// ---- The link's tasks -------------------------------------------------------------------------

// Ends a task at its next suspension point; callable from any thread, any number of times.
using AbortHandle = std::function<void()>;

// Starts `task` on its own strand of `executor` and returns the handle that aborts it.
AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task);

// What the reader hands on: the decoded messages of a link, and its log lines.
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  // Handles one message of `session`; false ends the link ("refused").
  virtual bool on_message(const std::shared_ptr<Session>& session, const protocol::EditorMsg& msg,
                          std::uint32_t v) = 0;
  virtual void log(std::string_view event, nlohmann::json data) = 0;
};

// Reads the editor's lines until the link ends, logging bad and unknown ones, answering an
// unknown request with "unknown_type" and handing the rest to the sink. At its end it marks the
// session closed, logs "lumetto-link-closed" and, when the process is still running `grace`
// later, logs "lumetto-link-closed-kill" and kills it. An abort (cancellation) ends it at
// once without those steps.
asio::awaitable<void> link_reader(LineReader::Socket socket, std::shared_ptr<Session> session,
                                  std::shared_ptr<LinkSink> sink, std::chrono::nanoseconds grace);

// Writes the queued lines in order until the queue is closed and empty or a write fails, then
// shuts the connection down for writing. `socket` is the connection's write half, a descriptor
// of its own: each line goes to it at once, and the writer waits only while the socket's buffer
// is full. Logs nothing.
asio::awaitable<void> link_writer(std::shared_ptr<LineQueue> queue, base::posix::Fd socket);

// Starts `link_writer` and `link_reader` for one connection (`socket`, split into a reading and
// a writing half) and answers their abort handles, the writer's first.
std::pair<AbortHandle, AbortHandle> start_link(asio::any_io_executor executor, LineReader::Socket socket,
                                              std::shared_ptr<LineQueue> queue, std::shared_ptr<Session> session,
                                              std::shared_ptr<LinkSink> sink, std::chrono::nanoseconds grace);

}  // namespace tessary::editor_host::transport

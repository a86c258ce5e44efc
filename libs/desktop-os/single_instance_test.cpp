/*
 * Exercises claiming, listening and forwarding against real lock files, Unix-domain sockets,
 * threads and child processes. The endpoint and message tests come first and need no socket; the
 * later ones work in a temporary folder of their own, where the test usually claims a path, gives
 * the listener thread a handler and plays the peer through raw sockets or `Secondary::forward`.
 * What a handler writes to is shared by the listener thread and the test thread, so it is declared
 * before the listener and outlives it. The reading helpers limit their waits, so a silent peer
 * shows as a short or empty answer instead of a hang. Cases that need a second user are skipped
 * unless the tests run as root.
 */
#include "desktop-os/single_instance.hpp"

#include "base/posix/unix_socket.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace tessary::desktop_os::single_instance {
namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

// Serves as both the user and the group id when a test changes a file's owner or a child's
// identity.
constexpr uid_t kOtherUser = 65534;  // nobody

// Messages handed to a handler, waited for with a time limit.
class Inbox {
 public:
  // The returned function captures `this`, so the Inbox must stay in place and outlive the
  // listener that calls it. The tests declare the Inbox first, which makes the listener stop
  // before the Inbox is destroyed.
  Handler handler() {
    return [this](Message message) { messages_.add(std::move(message)); };
  }
  // Returns the first message without removing it, so a second call gives the same message again.
  // None means that nothing arrived within 10 s.
  std::optional<Message> wait_one() {
    if (!messages_.wait_for([](const std::vector<Message>& all) { return !all.empty(); }, 10s))
      return std::nullopt;
    return messages_.items().front();
  }
  // A snapshot taken without waiting: an expected 0 means something only once the listener has had
  // the chance to deliver.
  std::size_t count() { return messages_.items().size(); }

 private:
  // Filled on the listener thread while the test thread waits on it and reads it.
  test_support::Recorder<Message> messages_;
};

// Failures are thrown because gtest's ASSERT macros work only in functions returning void; the
// exception fails the calling test. A path that another holder has claimed also counts as a
// failure here, not as a Secondary.
Primary claim_primary(const std::string& path) {
  auto claimed = claim_at(path);
  if (!claimed) throw std::runtime_error("claim failed: " + claimed.error().text);
  if (!std::holds_alternative<Primary>(*claimed)) throw std::runtime_error("claim found a running instance");
  return std::move(std::get<Primary>(*claimed));
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open. The
// path and its terminating zero must fit in `sun_path`, which has 108 bytes on Linux.
int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes (or 10 s pass).
std::string read_to_end(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    // The 10 s limit starts afresh for each chunk. When the peer closes, poll reports the
    // descriptor as ready and the read then gives 0, which ends the loop without waiting out the
    // limit.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

// One answer line (or what comes before the peer closes, or 10 s pass).
std::string read_answer(int fd) {
  std::string answer;
  char c;
  // Reads one byte at a time so that nothing after the newline is consumed. The newline stays in
  // the result, which lets callers tell a complete answer from one that was cut off.
  while (answer.empty() || answer.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0 || ::read(fd, &c, 1) != 1) break;
    answer.push_back(c);
  }
  return answer;
}

// Whether the peer has read everything sent on `fd` (10 s at most): a Unix stream socket counts
// the bytes on their way against the sender until the reader has taken them.
bool taken_by_peer(int fd) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // Starts at -1 so that only a count really reported as 0 ends the wait; a failing ioctl is
    // simply tried again until the limit.
    int unread = -1;
    if (::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// Sends `request`, then reads one answer line.
std::string request_answer(const std::string& path, std::string_view request) {
  const int fd = connect_to(path);
  // A marker no listener sends, so a failed connection can't be mistaken for a connection closed
  // without an answer, which gives an empty string.
  if (fd < 0) return "<no connection>";
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer = read_answer(fd);
  ::close(fd);
  return answer;
}

TEST(SingleInstanceEndpoint, FoldersNamesAndLimits) {
  const std::string id100(100, 'a');
  struct Case {
    const char* name;
    std::string app_id;
    Folders folders;
    std::string expected;  // the path, or the error text
  };
  // The slash and 69 letters make 70 bytes. A hashed name for user 501 has 3 + 16 + 9 = 28 bytes,
  // so in this folder it gives 70 + 1 + 28 = 99 bytes and fits, while in the 90-byte folder below
  // it gives 119 and has to move to /tmp.
  const std::string f70 = std::string("/").append(69, 'f');  // 70 bytes
  const std::string f90 = std::string("/").append(89, 'g');
  // The user is fixed at 501 and the folders need not exist, since deriving the path does not
  // touch the file system. The table covers the choice of folder, the 100-byte limit from both
  // sides, and ids or folders that are refused. With the 100-character id, "/r" gives 2 + 1 + 100
  // + 9 = 112 bytes, so even a short folder leads to the hashed name.
  const Case cases[] = {
      {"runtime folder first", "com.korvane.hub", {"/run/user/501", "/var/tmp"}, "/run/user/501/com.korvane.hub-501.sock"},
      {"empty runtime folder skipped", "com.korvane.hub", {"", "/var/tmp/"}, "/var/tmp/com.korvane.hub-501.sock"},
      {"both empty", "com.korvane.hub", {"", ""}, "/tmp/com.korvane.hub-501.sock"},
      {"neither set", "com.korvane.hub", {}, "/tmp/com.korvane.hub-501.sock"},
      {"not trimmed", "a", {" /x ", {}}, " /x /a-501.sock"},
      // 70 + 1 + 29 = 100 bytes: kept.
      {"exactly 100 bytes", std::string(20, 'b'), {f70, {}}, f70 + "/" + std::string(20, 'b') + "-501.sock"},
      // 101 bytes: the hashed name in the same folder.
      {"101 bytes", std::string(21, 'b'), {f70, {}}, f70 + "/si-e10ef4dedf983da5-501.sock"},
      {"hashed still too long", std::string(21, 'b'), {f90, {}}, "/tmp/si-e10ef4dedf983da5-501.sock"},
      {"100-character id, hashed", id100, {"/r", {}}, "/r/si-2885d0ac2e5a9d79-501.sock"},
      {"published FNV-1a vector", "a", {std::string("/").append(91, 'h'), {}}, "/tmp/si-af63dc4c8601ec8c-501.sock"},
      {"101-character id", std::string(101, 'a'), {}, "app id '" + std::string(101, 'a') + "' must be 1-100 letters, digits, '.', '-' or '_'"},
      {"empty id", "", {}, "app id '' must be 1-100 letters, digits, '.', '-' or '_'"},
      {"slash", "a/b", {}, "app id 'a/b' must be 1-100 letters, digits, '.', '-' or '_'"},
      {"space", "a b", {}, "app id 'a b' must be 1-100 letters, digits, '.', '-' or '_'"},
      {"folder not UTF-8", "a", {"/\xff", {}}, "socket path is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = endpoint_in(c.app_id, c.folders, 501);
    // `expected` holds either a path or an error text, and both branches compare against it. A
    // case that succeeds where it should fail, or the reverse, therefore fails on the text.
    if (path) {
      EXPECT_EQ(*path, c.expected);
    } else {
      EXPECT_EQ(path.error().text, c.expected);
      EXPECT_EQ(path.error().kind, IoError::Kind::invalid_input);
    }
  }
}

TEST(SingleInstanceEndpoint, LockFileBesideTheSocket) {
  EXPECT_EQ(lock_path_for("/run/user/501/com.korvane.hub-501.sock"), "/run/user/501/com.korvane.hub-501.lock");
  EXPECT_EQ(lock_path_for("/x/si-b6a8f9c2ba72cc2b-501.sock"), "/x/si-b6a8f9c2ba72cc2b-501.lock");
}

TEST(SingleInstanceMessage, RequestLines) {
  const Message m{{"/usr/bin/tessary", "--x", "é"}, "/home/ada"};
  EXPECT_EQ(m.encode().value(), R"({"args":["/usr/bin/tessary","--x","é"],"cwd":"/home/ada"})");
  // A missing working folder is written as an explicit null, not left out, although decoding
  // accepts both forms.
  EXPECT_EQ((Message{{}, std::nullopt}.encode().value()), R"({"args":[],"cwd":null})");
  // A working folder that is not UTF-8 refuses the whole message; it is not replaced by U+FFFD as
  // the process's arguments are, since a changed path would name a different folder.
  const auto bad = Message{{"a"}, std::string("/\xff")}.encode();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, IoError::Kind::invalid_data);
  EXPECT_EQ(bad.error().text, "path contains invalid UTF-8 characters");

  struct Case {
    const char* line;
    std::optional<Message> expected;
  };
  // The accepted lines show that "cwd" may be missing, unknown keys are ignored and outer white
  // space is allowed. The refused ones cover missing or mistyped values, a repeated key, text
  // after the object, a top-level array and an empty line.
  const Case cases[] = {
      {R"({"args":[],"cwd":null})", Message{}},
      {R"({"args":["a","b"],"cwd":"/w"})", Message{{"a", "b"}, "/w"}},
      {R"({"args":["a"]})", Message{{"a"}, std::nullopt}},
      {R"({"args":["a"],"cwd":"/w","extra":{"x":1}})", Message{{"a"}, "/w"}},
      {R"( {"args":[]} )", Message{}},
      {R"({"cwd":"/w"})", std::nullopt},
      {R"({"args":"a"})", std::nullopt},
      {R"({"args":[1]})", std::nullopt},
      {R"({"args":[],"cwd":5})", std::nullopt},
      {R"({"args":[],"args":[]})", std::nullopt},
      {R"({"args":[]} x)", std::nullopt},
      {R"([])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Message::decode(c.line), c.expected);
  }
}

TEST(SingleInstanceMessage, ThisProcess) {
  const auto m = Message::from_current_process();
  ASSERT_FALSE(m.args.empty());
  // Depends on the test binary's file name containing this text; renaming the binary breaks the
  // check.
  EXPECT_TRUE(m.args[0].find("desktop_os_tests") != std::string::npos) << m.args[0];
  ASSERT_TRUE(m.cwd.has_value());
  EXPECT_EQ(*m.cwd, std::filesystem::current_path().string());
}

TEST(SingleInstance, SecondClaimForwardsAndTheFirstAcknowledges) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  Inbox inbox;
  // `listen` may only be called on an rvalue, and the temporary Primary gives its claim to the
  // listener. From here the handle alone keeps the socket and the lock.
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "app-1.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The claim is tried in the same process that holds the lock, and still has to yield a
  // Secondary.
  auto second = claim_at(path);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(std::holds_alternative<Secondary>(*second));
  const Message sent{{"/bin/hub", "--flag", "two words"}, "/some/where"};
  // Success means that the exact acknowledgment came back, not merely that the bytes were sent.
  EXPECT_TRUE(std::get<Secondary>(*second).forward(sent).has_value());
  EXPECT_EQ(inbox.wait_one(), sent);

  // `stop` waits for the thread, so the checks below can look at the socket file and claim the
  // path again at once, without polling.
  listener->stop();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file is removed";
  listener->stop();  // a second stop does nothing
  auto again = claim_at(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::holds_alternative<Primary>(*again));
}

TEST(SingleInstance, AnswersAndSilences) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  Inbox inbox;
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  // An empty `answer` means the connection is closed without a reply, while {"ok":false} is an
  // explicit refusal. In the white space case \xC2\xA0 is a no-break space in UTF-8, so trimming
  // must cover more than ASCII. The long case has 1,048,576 letters plus the JSON around them,
  // which puts its newline beyond 1 MiB.
  const Case cases[] = {
      {"valid", "{\"args\":[],\"cwd\":null}\n", "{\"ok\":true}\n"},
      {"no newline, closed", "{\"args\":[\"x\"]}", "{\"ok\":true}\n"},
      {"white space at the end", "{\"args\":[]} \xC2\xA0\t\n", "{\"ok\":true}\n"},
      {"no args", "{\"cwd\":null}\n", "{\"ok\":false}\n"},
      {"two lines: one answer for the first", "{\"args\":[\"1\"]}\n{\"args\":[\"2\"]}\n", "{\"ok\":true}\n"},
      {"not UTF-8: closed unanswered", "{\"args\":[\"\xff\"]}\n", ""},
      {"longer than 1 MiB: cut and refused", "{\"args\":[\"" + std::string(1 << 20, 'a') + "\"]}\n", "{\"ok\":false}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    // Sends from a second thread because the long request may not fit in the socket buffer, and a
    // blocked send on the test thread would keep it from reading the answer. MSG_NOSIGNAL turns a
    // listener that closes early into a failed send instead of a SIGPIPE that ends the test
    // program.
    std::thread writer([&] {
      std::string_view rest = c.request;
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Without a newline only the end of the stream marks the end of the request, so the sending
      // side is shut down while the receiving side stays open for the answer.
      if (c.request.back() != '\n') ::shutdown(fd, SHUT_WR);
    });
    const std::string answer = read_answer(fd);
    // The writer still uses `fd` until it is joined, so the descriptor may be closed only after
    // this.
    writer.join();
    ::close(fd);
    EXPECT_EQ(answer, c.answer);
  }
  // Only the valid requests (and only the first line of the pair) reached the handler.
  EXPECT_EQ(inbox.count(), 4u);
}

TEST(SingleInstance, APeerThatHasEndedIsAnsweredAndClosedAtOnce) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  // The first forward's handler holds the listener thread (10 s at most) until the requests
  // below wait in the queue whole, each with its end of stream.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  // Shared ownership keeps the mutex and the condition alive for as long as the listener holds a
  // copy of the handler.
  auto hold = std::make_shared<Hold>();
  auto listener = claim_primary(path).listen([hold](Message) {
    std::unique_lock lock(hold->mutex);
    // Only the first call finds `entered` false and goes on to wait; the calls for the queued
    // requests return here at once.
    if (std::exchange(hold->entered, true)) return;
    hold->changed.notify_all();
    // Waiting gives up the mutex, which lets the test thread see `entered` and set `released`.
    hold->changed.wait_for(lock, 10s, [&] { return hold->released; });
  });
  ASSERT_TRUE(listener.has_value());
  const int first = connect_to(path);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::send(first, "{\"args\":[]}\n", 12, MSG_NOSIGNAL), 12);
  {
    // Once the handler has been entered, the listener thread is busy, so the connections made
    // below can't be served before the release.
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, 10s, [&] { return hold->entered; }));
  }

  struct Case {
    const char* name;
    std::string request;  // then the peer shuts down its sending side
    std::string answer;
    int fd = -1;
  };
  Case cases[] = {
      {"a message without a newline", "{\"args\":[\"x\"]}", "{\"ok\":true}\n"},
      {"no message, no newline", "{\"cwd\":null}", "{\"ok\":false}\n"},
      {"a whole line", "{\"args\":[\"y\"]}\n", "{\"ok\":true}\n"},
  };
  for (auto& c : cases) {
    c.fd = connect_to(path);
    EXPECT_EQ(::send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
    EXPECT_EQ(::shutdown(c.fd, SHUT_WR), 0);
  }
  // Taken before the release, so the time checked below covers all three queued requests together.
  // The 2 s limit lies clearly under the listener's 5 seconds, so an answer sent only when those
  // are up would fail.
  const auto released = std::chrono::steady_clock::now();
  {
    // Set under the mutex so that the change can't fall between the handler's check of the flag
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard lock(hold->mutex);
    hold->released = true;
  }
  hold->changed.notify_all();
  EXPECT_EQ(read_answer(first), "{\"ok\":true}\n");
  ::close(first);
  // The answer, then the end of the stream, without waiting for anything more from the peer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_to_end(c.fd), c.answer);
    EXPECT_LT(std::chrono::steady_clock::now() - released, 2s);
    ::close(c.fd);
  }
}

// A peer that ends its stream only after its last bytes were read: the end comes as a read of
// its own, and the connection is answered and closed then, not when the 5 seconds are up.
TEST(SingleInstance, APeerThatEndsAfterItsRequestWasReadIsAnsweredAndClosedAtOnce) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  Inbox inbox;
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  const int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  const std::string_view request = "{\"args\":[\"x\"]}";  // no newline
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Makes sure the bytes were read before the stream ends; otherwise the listener could meet both
  // together, which the test above already covers.
  ASSERT_TRUE(taken_by_peer(fd));
  // Gives the listener time to act on the incomplete request, so that the count of 0 below carries
  // weight.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(inbox.count(), 0u) << "a request without its end is no request yet";
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(fd), "{\"ok\":true}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 2s);
  ::close(fd);
  ASSERT_TRUE(inbox.wait_one());
  EXPECT_EQ(inbox.wait_one()->args, std::vector<std::string>{"x"});
}

TEST(SingleInstance, RefusalsOfTheRunningInstance) {
  TempDir dir;
  const std::string path = (dir / "x.sock").string();
  // A listener that answers the acknowledgment without its newline, then one that says nothing.
  for (const std::string& answer : {std::string("{\"ok\":true}"), std::string()}) {
    SCOPED_TRACE(answer);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // Serves one connection on its own thread because `forward` blocks the test thread. This
    // listener runs as the same user, so the credentials check passes and the answer itself is
    // what gets judged.
    std::thread serve([&] {
      const int conn = ::accept(server, nullptr, nullptr);
      char buffer[256];
      (void)!::read(conn, buffer, sizeof buffer);
      (void)!::write(conn, answer.data(), answer.size());
      ::close(conn);
    });
    const auto result = Secondary(path).forward(Message{{"a"}, std::nullopt});
    serve.join();
    ::close(server);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoError::Kind::invalid_data);
    EXPECT_EQ(result.error().text, "first instance refused the message: " + answer);
  }
}

TEST(SingleInstance, ForwardRetriesUntilTheFirstInstanceListens) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  // The lock is held, the socket does not exist yet.
  const int lock = ::open((dir / "app-1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // flock locks belong to the open file description, so this descriptor conflicts with the one
  // `claim_at` opens although both are in the same process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  auto claimed = claim_at(path);
  ASSERT_TRUE(claimed.has_value());
  ASSERT_TRUE(std::holds_alternative<Secondary>(*claimed));
  // Launched explicitly as async: a deferred task would not start until `get`, and the wait below
  // would report deferred instead of timeout.
  auto forwarded = std::async(std::launch::async, [&] {
    return std::get<Secondary>(*claimed).forward(Message{{"late"}, std::nullopt});
  });
  EXPECT_EQ(forwarded.wait_for(50ms), std::future_status::timeout);  // still retrying
  ::close(lock);
  Inbox inbox;
  // Closing `lock` above freed the claim. The new listener has to be up within the roughly 5
  // seconds the waiting forward has in all.
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  EXPECT_TRUE(forwarded.get().has_value());
  EXPECT_EQ(inbox.wait_one()->args, std::vector<std::string>{"late"});
}

TEST(SingleInstance, NoListenerGivesUpAtTheDeadline) {
  TempDir dir;
  // No socket file exists, so each attempt fails at once and the forward keeps trying until its
  // deadline. This test therefore takes about 5 seconds.
  const auto result = Secondary((dir / "none.sock").string()).forward(Message{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoError::Kind::timed_out);
  EXPECT_EQ(result.error().text, "no ack from the first instance");
}

TEST(SingleInstance, AStoppedFirstInstanceCostsTheDeadlineAndNoMore) {
  // A first instance that never accepts (stopped, say). With room in its queue of pending
  // connections the connect and the request go through and the answer never comes; with a
  // full queue a blocking connect would wait until it accepts.
  for (const bool full_queue : {false, true}) {
    SCOPED_TRACE(full_queue ? "a full queue" : "room in the queue");
    TempDir dir;
    const std::string path = (dir / "app-1.sock").string();
    auto listener = base::posix::listen_unix(path, full_queue ? 0 : 16);
    ASSERT_TRUE(listener.has_value());
    // Holds the queued connections open so that their places in the queue stay taken during the
    // forward.
    std::vector<base::posix::Fd> pending;
    // Runs only for the full-queue case and ends through the break: on Linux a non-blocking
    // connect to a Unix socket whose queue is full fails with EAGAIN. The limit of 64 stops the
    // loop if that never happens.
    while (full_queue) {
      ASSERT_LT(pending.size(), 64u) << "the queue never filled";
      auto queued = base::posix::connect_unix(path, base::posix::Connect::non_blocking);
      if (!queued) {
        ASSERT_EQ(queued.error(), std::errc::resource_unavailable_try_again) << queued.error().message();
        break;
      }
      pending.push_back(std::move(*queued));
    }

    const auto started = std::chrono::steady_clock::now();
    auto forwarded =
        std::async(std::launch::async, [&] { return Secondary(path).forward(Message{{"x"}, std::nullopt}); });
    // 8 s leaves room above the 5-second deadline, yet still ends the test's wait when the forward
    // hangs.
    const bool in_time = forwarded.wait_for(8s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    // Must come before `get`, which would otherwise block for good on a forward that is stuck.
    listener->reset();  // wakes a forward still stuck in its connect or its wait for the answer
    EXPECT_TRUE(in_time) << "the forward was still blocked after 8 s";
    const auto result = forwarded.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoError::Kind::timed_out);
    EXPECT_EQ(result.error().text, "no ack from the first instance");
    // The lower bound shows that the forward really used its time instead of giving up early; 100
    // ms are allowed for timing differences.
    EXPECT_GE(took, 4900ms);
  }
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  {
    // A socket file left behind by an instance that was killed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // a path that exists but has no listener. No lock is held, so the claim must succeed and
    // replace the file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Inbox inbox;
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  // A full exchange shows that the path now leads to the new listener and not to the leftover
  // file.
  EXPECT_EQ(request_answer(path, "{\"args\":[]}\n"), "{\"ok\":true}\n");
}

TEST(SingleInstance, DroppedPrimaryReleasesTheClaim) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  { auto primary = claim_primary(path); }
  // The Primary was never handed to `listen`, so the cleanup seen here comes from dropping the
  // claim alone.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir / "app-1.lock").c_str(), F_OK), 0) << "the lock file stays";
  auto again = claim_at(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::holds_alternative<Primary>(*again));
}

TEST(SingleInstance, ForeignOrLinkedLockFileIsRefused) {
  TempDir dir;
  const std::string path = (dir / "app-1.sock").string();
  const std::string lock = (dir / "app-1.lock").string();
  test_support::write_file(dir / "target", "");
  // The target is an ordinary file of this user, so the link itself is the reason for the refusal.
  ASSERT_EQ(::symlink((dir / "target").c_str(), lock.c_str()), 0);
  auto linked = claim_at(path);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, IoError::Kind::os);

  ::unlink(lock.c_str());
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  test_support::write_file(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
  // Open to everyone, so that the refusal comes from the owner and not from missing permissions.
  ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
  auto foreign = claim_at(path);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().text, "lock file " + lock + " is not a file of this user");
}

// Runs `body` in a child process as another user; its exit status.
template <class F>
int as_other_user(F body) {
  // The child has only the thread that called fork, so a listener thread started earlier goes on
  // running in the parent alone.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, because after `setuid` the process is no longer root and may not
    // change it. `_exit` ends the child without running the parent's exit handlers or destructors.
    // Status 90 means the change of identity failed; 99, returned below, means the child did not
    // exit normally.
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(SingleInstance, PeersOfAnotherUserAreNotAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  TempDir dir;
  // The other user must be able to pass through the folder to reach the socket; otherwise the
  // connect would fail before the credentials check is tested.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = (dir / "app-1.sock").string();
  Inbox inbox;
  auto listener = claim_primary(path).listen(inbox.handler());
  ASSERT_TRUE(listener.has_value());
  // As if another user had got in through wider permissions.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const int status = as_other_user([&] {
    const int fd = connect_to(path);
    if (fd < 0) return 1;
    const std::string_view request = "{\"args\":[\"intruder\"]}\n";
    // The listener may already have closed the connection: the send may fail.
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Status 1 means no connection was made, 3 that some answer arrived, and 0 that nothing came
    // back.
    return read_to_end(fd).empty() ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "the other user's connection is closed without an answer";
  EXPECT_EQ(inbox.count(), 0u);

  // And a listener of another user never hears a forward.
  const std::string foreign_dir = (dir / "other").string();
  ASSERT_EQ(::mkdir(foreign_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(foreign_dir.c_str(), kOtherUser, kOtherUser), 0);
  const std::string foreign = foreign_dir + "/app-1.sock";
  // The child writes one byte after its `listen`, and the parent waits for it, so the forward
  // doesn't run against a socket that isn't there yet.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(90);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, foreign.c_str());
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(91);
    ::chmod(foreign.c_str(), 0666);
    ::listen(server, 4);
    (void)!::write(ready[1], "r", 1);
    const int conn = ::accept(server, nullptr, nullptr);
    char buffer[256];
    const ssize_t got = ::read(conn, buffer, sizeof buffer);
    (void)!::write(conn, "{\"ok\":true}\n", 12);
    ::_exit(got > 0 ? 1 : 0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  // The listener would acknowledge any request, so only the check of the peer's user can make this
  // forward fail with the text below.
  const auto result = Secondary(foreign).forward(Message{{"secret"}, "/home/me"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "the first instance runs as another user");
  int child = 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &child, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tessary::desktop_os::single_instance

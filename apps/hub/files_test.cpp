/*
 * Runs the checked read against real entries in a temporary folder, among them links, a socket, a
 * FIFO and a file without permissions, and compares the bytes or the exact error text. The first
 * tests call read_file_checked directly; the fixture at the end drives the file_read coroutine on
 * a runtime and also looks at what was logged.
 */
#include "hub/files.hpp"

#include "base/posix/fd.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <future>

namespace tessary::hub::files {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::LogRecorder;

void make_file(const fs::path& path, std::string_view bytes) { test_support::write_file(path, bytes); }

// A Unix socket bound at `path`; the descriptor stays open while the test runs.
base::posix::Fd bound_socket(const fs::path& path) {
  base::posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy leaves out the last byte, so the name stays terminated.
  // The path has to fit sun_path, or the socket would be bound under a shortened name.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(FileRead, AnswersEachKindOfEntry) {
  TempDir dir;
  make_file(dir / "four.txt", "abcd");
  make_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "four.txt", dir / "to-file");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto socket = bound_socket(dir / "socket");
  const auto at = [&](std::string_view name) { return (dir / name).string(); };
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string outcome;  // the bytes, or the error text
    bool ok;
  } cases[] = {
      {at("four.txt"), kReadLimit, "abcd", true},
      {at("four.txt"), 4, "abcd", true},
      {at("empty"), kReadLimit, "", true},
      {at("to-file"), kReadLimit, "abcd", true},
      {at("four.txt"), 3, "file too large: " + at("four.txt") + " is 4 bytes, the limit is 3", false},
      {at("folder"), kReadLimit, "not a file: " + at("folder"), false},
      {at("to-folder"), kReadLimit, "not a file: " + at("to-folder"), false},
      {at("socket"), kReadLimit, "not a file: " + at("socket"), false},
      {"/dev/null", kReadLimit, "not a file: /dev/null", false},
      {at("missing"), kReadLimit, "cannot read " + at("missing") + ": No such file or directory", false},
      {at("dangling"), kReadLimit, "cannot read " + at("dangling") + ": No such file or directory", false},
      {at("four.txt") + "/below", kReadLimit, "cannot read " + at("four.txt") + "/below: Not a directory", false},
      // The system would read the path only up to the NUL byte.
      {at("four.txt") + std::string(1, '\0') + "x", kReadLimit,
       "cannot read " + at("four.txt") + std::string(1, '\0') + "x: Invalid argument", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_file_checked(c.path, c.limit);
    // An ASSERT, because the next line reads the value or the error according to c.ok, which is
    // valid only when the result is of that kind.
    ASSERT_EQ(read.has_value(), c.ok);
    EXPECT_EQ(c.ok ? std::string(as_text(*read)) : read.error(), c.outcome);
  }
}

// Opening a FIFO for reading normally blocks until a writer comes, so the read runs on its own
// thread and the wait has a limit. The answer comes from the stat made before any open.
TEST(FileRead, AFifoAnswersAtOnceWithoutAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string path = (dir / "fifo").string();
  // The read's failure text, or none when it read.
  auto reading = std::async(std::launch::async, [path] {
    auto read = read_file_checked(path, kReadLimit);
    return read ? std::nullopt : std::optional<std::string>(read.error());
  });
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waits for a writer";
  EXPECT_EQ(reading.get(), "not a file: " + path);
}

TEST(FileRead, AnUnreadableFileCannotBeRead) {
  TempDir dir;
  make_file(dir / "secret", "s");
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
  // Others may pass through the folder but not list it. The read starts with a stat, and a closed
  // folder would already give the same "Permission denied" there, leaving the file's own mode
  // untested.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string path = (dir / "secret").string();
  const std::string expected = "cannot read " + path + ": Permission denied";
  if (::geteuid() != 0) {
    auto read = read_file_checked(path, kReadLimit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
    return;
  }
  // Root reads everything: the read runs in a child that became nobody.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. _exit leaves without running the exit handlers or flushing the buffers copied from
    // the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto read = read_file_checked(path, kReadLimit);
    ::_exit(!read && read.error() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another answer than " << expected << "; 2: could not become nobody";
}

class FileReadCommand : public ::testing::Test {
 protected:
  base::Result<Bytes> run(const std::string& path) {
    // The coroutine runs on the runtime's executor while the test thread blocks in get(), which
    // also rethrows an exception that ends the coroutine.
    return asio::co_spawn(runtime.executor(), file_read(runtime, log, path), asio::use_future).get();
  }
  base::Runtime runtime{1, 1};
  LogRecorder log;
  TempDir dir;
};

TEST_F(FileReadCommand, ReadsUpToOneGibInclusiveAndLogsSuccessesOnly) {
  // Sparse files: a gibibyte on disk costs nothing, reading it costs the memory only.
  const fs::path exact = dir / "exact.bin", over = dir / "over.bin";
  make_file(exact, "");
  make_file(over, "");
  fs::resize_file(exact, kReadLimit);
  fs::resize_file(over, kReadLimit + 1);

  // The refused read goes first, so that the empty log afterwards speaks for it alone. Its size,
  // 1073741824 + 1, is already over the limit in the first stat, so none of its bytes are read.
  auto refused = run(over.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file too large: " + over.string() + " is 1073741825 bytes, the limit is 1073741824");
  EXPECT_TRUE(log.lines().empty());

  {
    auto whole = run(exact.string());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->size(), kReadLimit);
  }
  make_file(dir / "empty", "");
  auto empty = run((dir / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const auto lines = log.lines();
  // One line for each of the two successful reads, in call order; the empty file counts as a
  // success too, with byteLength 0.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.source, "hub");
    EXPECT_EQ(line.event, "file-read");
  }
  EXPECT_EQ(lines[0].data, (nlohmann::json{{"path", exact.string()}, {"byteLength", 1073741824u}}));
  EXPECT_EQ(lines[1].data, (nlohmann::json{{"path", (dir / "empty").string()}, {"byteLength", 0u}}));
}

}  // namespace
}  // namespace tessary::hub::files

/*
 * Exercises the descriptor helpers on real files, pipes, a FIFO and /proc, with the retry loop
 * alone driven by scripted answers. The tests write a known pattern, read it back through fresh or
 * rewound descriptors and compare whole contents, then provoke failures and check the exact error.
 * Descriptors sit in `Fd` objects, so an ASSERT that leaves a test early still closes them.
 */
#include "base/posix/io.hpp"

#include "base/posix/fd.hpp"
#include "base/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

namespace tessary::base::posix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// `size` bytes that differ from position to position, so a lost or repeated piece shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The first term repeats after 256 bytes, so alone it would make all 64 KiB pieces equal. The
  // second adds one per 64 KiB: byte 0 is 0 and byte 65536 is 1, so swapped pieces differ.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
  return out;
}

// An open that fails gives -1, which `Fd` treats as owning nothing.
Fd open_file(const fs::path& path, int flags) { return Fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)); }

TEST(RetryEintr, RepeatsOnlyInterruptedCalls) {
  struct Case {
    // The callable plays these back in order, setting errno beside the result as a system call
    // would. In the fourth case the 3 must stay unused, because EBADF ends the loop after one
    // call.
    std::vector<std::pair<int, int>> answers;  // (result, errno) in call order
    int result;
    int calls;
  } cases[] = {
      {{{5, 0}}, 5, 1},
      {{{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 3},
      {{{-1, EINTR}, {-1, EAGAIN}}, -1, 2},
      {{{-1, EBADF}, {3, 0}}, -1, 1},
      {{{0, EINTR}}, 0, 1},  // a stale errno beside a success is no failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    int calls = 0;
    const int result = retry_eintr([&] {
      const auto [r, e] = c.answers[static_cast<std::size_t>(calls++)];
      errno = e;
      return r;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(WriteAllReadAll, RoundTripThroughAFileAtEverySize) {
  TempDir dir;
  // The sizes lie around the 64 KiB piece of `read_all`, with an empty file and one of 3 MiB at
  // the ends.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u << 20}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    const Fd file = open_file(dir / "f", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(file.get(), bytes));
    // Writing left the position at the end; without going back, `read_all` would find nothing
    // left.
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    auto read = read_all(file.get());
    ASSERT_TRUE(read);
    EXPECT_EQ(as_text(*read), bytes);
  }
}

TEST(WriteAllReadAll, ReadsAPipeWhoseSizeNobodyKnows) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd in(fds[0]), out(fds[1]);
  const std::string bytes = pattern(1'000'003);  // far more than a pipe holds at once
  // The writer needs its own thread: once the pipe is full, write blocks until someone reads, and
  // a single thread would wait for itself.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(out.get(), bytes));
    // Closing the last write end is what lets `read_all` see the end of the stream; otherwise it
    // would wait on and the join would never be reached.
    out.reset();
  });
  auto read = read_all(in.get());
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(as_text(*read), bytes);
}

TEST(WriteAllReadAll, StopsAtTheMaximumAndStartsAtTheCurrentPosition) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  // With 11 the buffer is sized to the 10 bytes present and one more read finds the end. From
  // position 6 there are 4 bytes left, and from 10 none.
  struct Case {
    off_t from;
    std::uint64_t max;
    std::string expected;
  } cases[] = {
      {0, 4, "0123"}, {0, 10, "0123456789"}, {0, 11, "0123456789"}, {0, 0, ""}, {6, 100, "6789"}, {10, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const Fd file = open_file(dir / "f", O_RDONLY);
    ASSERT_EQ(::lseek(file.get(), c.from, SEEK_SET), c.from);
    auto read = read_all(file.get(), c.max);
    ASSERT_TRUE(read);
    EXPECT_EQ(as_text(*read), c.expected);
  }
}

TEST(WriteAllReadAll, FailuresCarryTheSystemError) {
  TempDir dir;
  write_file(dir / "f", "x");
  const Fd read_only = open_file(dir / "f", O_RDONLY);
  // std::errc names a portable condition; the system category maps its EBADF onto it, so the
  // comparison holds across categories.
  EXPECT_EQ(write_all(read_only.get(), std::string_view("y")).error(), std::errc::bad_file_descriptor);
  const Fd write_only = open_file(dir / "f", O_WRONLY);
  EXPECT_EQ(read_all(write_only.get()).error(), std::errc::bad_file_descriptor);

  // A reader that went away: EPIPE (with the signal ignored, as the hub does).
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd in(fds[0]), out(fds[1]);
  // With no read end left, the next write fails with EPIPE instead of filling the pipe.
  in.reset();
  const auto broken = write_all(out.get(), std::string_view("z"));
  // Restored before the assertions, since a failing ASSERT returns from the test and would leave
  // the signal ignored for later tests.
  std::signal(SIGPIPE, previous);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), std::errc::broken_pipe);
  EXPECT_EQ(broken.error().message(), "Broken pipe");

  EXPECT_EQ(std::error_code(IoErrc::write_zero).message(), "failed to write whole buffer");
}

TEST(CopyAll, CopiesEverythingAndReportsTheWriteFailure) {
  TempDir dir;
  // More than three pieces of 65536 bytes: 196608, and 3393 over, so the copy has to loop and
  // finish with a partial piece.
  const std::string bytes = pattern(200'001);
  write_file(dir / "from", bytes);
  const Fd from = open_file(dir / "from", O_RDONLY);
  const Fd to = open_file(dir / "to", O_WRONLY | O_CREAT);
  auto copied = copy_all(from.get(), to.get());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, bytes.size());
  EXPECT_EQ(test_support::read_file(dir / "to"), bytes);

  // A new descriptor starts at position 0; `from` is at its end, and copying from it would succeed
  // without trying a write.
  const Fd again = open_file(dir / "from", O_RDONLY);
  const Fd read_only = open_file(dir / "to", O_RDONLY);
  EXPECT_EQ(copy_all(again.get(), read_only.get()).error(), std::errc::bad_file_descriptor);
}

TEST(ReadFile, WholeRegularFilesWithinTheLimitOnly) {
  TempDir dir;
  write_file(dir / "four", "abcd");
  write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it must not wait for a writer
  fs::create_symlink(dir / "four", dir / "link");
  using Kind = FileReadError::Kind;
  // Cases without `bytes` expect a failure. Refusals by kind or size carry an empty code, whose
  // value is 0, and the size is told for too_large alone: 4 bytes against a limit of 3.
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::optional<std::string> bytes;
    Kind kind = Kind::system;
    int code = 0;  // errno of a system failure
    std::uint64_t size = 0;
  } cases[] = {
      {dir / "four", 4, "abcd"},
      {dir / "four", 100, "abcd"},
      {dir / "link", 4, "abcd"},
      {dir / "empty", 0, ""},
      {dir / "four", 3, std::nullopt, Kind::too_large, {}, 4},
      {dir / "missing", 10, std::nullopt, Kind::system, ENOENT},
      {dir / "four" / "below", 10, std::nullopt, Kind::system, ENOTDIR},
      {dir / "folder", 10, std::nullopt, Kind::not_regular},
      {dir / "fifo", 10, std::nullopt, Kind::not_regular},
      {"/dev/null", 10, std::nullopt, Kind::not_regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto read = read_file(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(read);
      EXPECT_EQ(as_text(*read), *c.bytes);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().code.value(), c.code);
    EXPECT_EQ(read.error().size, c.size);
  }
}

TEST(ReadFile, ReadsToTheEndNotToTheSizeTheFileTells) {
  // Files of /proc tell the size 0 and have contents: they stand for a file that grew after
  // it was opened. It is read whole within the limit and refused past it, never truncated.
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  // The test depends on this: were a size told, the reads below would not take the path of a file
  // that outgrew it.
  ASSERT_EQ(st.st_size, 0);
  auto whole = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(as_text(*whole).starts_with("Name:")) << as_text(*whole);

  auto refused = read_file("/proc/self/status", 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileReadError::Kind::too_large);
  // fstat still tells 0 here, so the larger of the two numbers is the count read.
  EXPECT_EQ(refused.error().size, 11u);  // what was read: one byte past the limit
}

}  // namespace
}  // namespace tessary::base::posix

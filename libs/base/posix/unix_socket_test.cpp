/*
 * Checks the socket functions against the running kernel rather than a mock, comparing exact errno
 * values. The fixture gives its tests a temporary folder and a socket path in it. Most tests play
 * client and server in one thread, which works because a connection completes once it is queued at
 * the listener; the credentials test forks, since it needs a peer with another process id.
 */
#include "base/posix/unix_socket.hpp"

#include "base/posix/io.hpp"
#include "base/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace tessary::base::posix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A short private folder: socket paths must stay under the address's limit.
class UnixSocket : public ::testing::Test {
 protected:
  // Declared before path, which is built from it: members are initialised in order of declaration.
  TempDir dir;
  fs::path path = dir / "s";
};

TEST_F(UnixSocket, OnlyTheOwnerMayConnectWhateverTheMask) {
  // A mask of 0 strips nothing, so the 0600 found below can come only from the mask that
  // listen_unix sets itself.
  const mode_t previous = ::umask(0);
  auto listener = listen_unix(path);
  // The mask cannot be read without setting it: this call puts the old one back and returns what
  // listen_unix left.
  const mode_t during = ::umask(previous);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(during, 0u);  // the private mask was the bind's alone
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::fcntl(listener->get(), F_GETFD) & FD_CLOEXEC, 0);

  // This blocking connect returns before the accept below, as the connection waits in the
  // listener's queue.
  auto client = connect_unix(path);
  ASSERT_TRUE(client);
  auto server = accept_unix(listener->get());
  ASSERT_TRUE(server);
  ASSERT_TRUE(write_all(client->get(), std::string_view("ping")));
  char got[4];
  ASSERT_EQ(::read(server->get(), got, 4), 4);
  EXPECT_EQ(std::string_view(got, 4), "ping");
}

TEST_F(UnixSocket, PathsThatDoNotFitAnAddress) {
  // Appending an empty name leaves a trailing slash, so the separator is already counted in base.
  // With the 107 bytes that Linux allows and a base of 20, room is 87.
  const fs::path base = dir.path() / "";
  const std::size_t room = kMaxSocketPath - base.native().size();
  const fs::path longest = base / std::string(room, 'a');
  const fs::path too_long = base / std::string(room + 1, 'a');
  ASSERT_EQ(longest.native().size(), kMaxSocketPath);
  EXPECT_TRUE(fits_socket_address(longest));
  EXPECT_TRUE(listen_unix(longest));

  // The last path gives its length, 3, because the NUL would otherwise end the string after the
  // first letter.
  const std::pair<fs::path, int> cases[] = {
      {too_long, ENAMETOOLONG},
      {fs::path(std::string(300, 'x')), ENAMETOOLONG},
      {fs::path(), EINVAL},
      {fs::path(std::string("a\0b", 3)), EINVAL},
  };
  for (const auto& [p, code] : cases) {
    SCOPED_TRACE(p.native().size());
    EXPECT_FALSE(fits_socket_address(p));
    EXPECT_EQ(listen_unix(p).error().value(), code);
    EXPECT_EQ(connect_unix(p).error().value(), code);
  }
  // The path must be refused before a file is made for it.
  EXPECT_FALSE(fs::exists(too_long));
}

TEST(SocketPathIn, LongPathsMoveUnderTmp) {
  // Folders that make "<folder>/<name>" exactly `total` bytes long.
  const auto folder_for = [](std::size_t total, std::string_view name) {
    // The 2 stands for the leading slash and the one before the name. For a total of 100 and
    // "s.sock" (6 bytes) there are 92 f's: 1 + 92 + 1 + 6 = 100.
    return std::string("/").append(total - name.size() - 2, 'f');
  };
  const std::string f100 = folder_for(100, "s.sock");
  const std::string f101 = folder_for(101, "s.sock");
  const std::string d101 = folder_for(101, "d/s.sock");
  const std::string long_name(120, 'n');
  struct Case {
    const char* name;
    fs::path folder;
    fs::path file;
    fs::path expected;
  };
  const Case cases[] = {
      {"short", "/run/user/501", "s.sock", "/run/user/501/s.sock"},
      {"folder ending in a slash", "/var/tmp/", "s.sock", "/var/tmp/s.sock"},
      {"folder not trimmed", " /x ", "s.sock", " /x /s.sock"},
      {"exactly the limit", f100, "s.sock", f100 + "/s.sock"},
      {"one byte over", f101, "s.sock", "/tmp/s.sock"},
      {"a name with its own folder", d101, "d/s.sock", "/tmp/d/s.sock"},
      {"under /tmp, not measured again", "/r", long_name, "/tmp/" + long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(socket_path_in(c.folder, c.file), c.expected);
  }
  // Checks the helper's arithmetic, so that the "exactly the limit" case really sits on the limit.
  EXPECT_EQ((fs::path(f100) / "s.sock").native().size(), kSocketPathLimit);
}

TEST_F(UnixSocket, LeftoversAndMissingListeners) {
  // With no file the error is ENOENT; a socket file without a listener gives ECONNREFUSED further
  // down.
  EXPECT_EQ(connect_unix(path).error().value(), ENOENT);
  {
    auto listener = listen_unix(path);
    ASSERT_TRUE(listener);
    // The bind fails and returns before the unlink in listen_unix, so the live listener's file is
    // left alone.
    EXPECT_EQ(listen_unix(path).error().value(), EADDRINUSE);
  }
  // The listener is gone, its socket file is not.
  EXPECT_EQ(connect_unix(path).error().value(), ECONNREFUSED);
  ASSERT_TRUE(remove_stale_socket(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(remove_stale_socket(path));  // nothing there
  EXPECT_TRUE(listen_unix(path));

  test_support::write_file(dir / "file", "kept");
  EXPECT_EQ(remove_stale_socket(dir / "file").error().value(), EEXIST);
  EXPECT_EQ(test_support::read_file(dir / "file"), "kept");
}

TEST_F(UnixSocket, ANonBlockingConnectNeverWaitsForAFullQueue) {
  // A backlog of 0 keeps the queue short, so a few connects fill it.
  auto listener = listen_unix(path, 0);
  ASSERT_TRUE(listener);
  std::vector<Fd> queued;
  Result<Fd, std::error_code> next = connect_unix(path, Connect::non_blocking);
  for (; next; next = connect_unix(path, Connect::non_blocking)) {
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";
    EXPECT_NE(::fcntl(next->get(), F_GETFL) & O_NONBLOCK, 0);
    // The clients stay open while the queue fills. The moved-from result is assigned anew before
    // the loop tests it again.
    queued.push_back(std::move(*next));
  }
  EXPECT_EQ(next.error().value(), EAGAIN);
  // Once the owner accepts, there is room again.
  ASSERT_TRUE(accept_unix(listener->get()));
  EXPECT_TRUE(connect_unix(path, Connect::non_blocking));
}

TEST_F(UnixSocket, ThePeersCredentialsAreTheKernels) {
  // Listening before the fork lets the child's connect succeed whichever process runs first.
  auto listener = listen_unix(path);
  ASSERT_TRUE(listener);
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which skips the destructors and exit handlers it copied from
  // the parent.
  if (child == 0) {
    ::close(done[1]);  // the parent's close then ends the read below
    auto client = connect_unix(path);
    char byte;
    (void)!::read(done[0], &byte, 1);  // stays connected until the parent has looked
    ::_exit(client ? 0 : 1);
  }
  ::close(done[0]);
  auto server = accept_unix(listener->get());
  ASSERT_TRUE(server);
  auto peer = peer_credentials(server->get());
  ::close(done[1]);
  int status = 0;
  // The parent's write end must be closed before this wait: the child reads until then, and each
  // would wait for the other.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, child);
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->gid, ::getgid());

  // A pipe is a valid descriptor of the wrong kind, which tells ENOTSOCK apart from EBADF.
  int not_a_socket[2];
  ASSERT_EQ(::pipe2(not_a_socket, O_CLOEXEC), 0);
  EXPECT_EQ(peer_credentials(not_a_socket[0]).error().value(), ENOTSOCK);
  ::close(not_a_socket[0]);
  ::close(not_a_socket[1]);
}

}  // namespace
}  // namespace tessary::base::posix

/*
 * Checks that the lock excludes a second holder in the same process and in another one, and that
 * it is free again once the holder is gone. The two-process test keeps its steps in order with a
 * pair of pipes instead of sleeping. The last test covers paths that cannot be opened.
 */
#include "base/posix/lock_file.hpp"

#include "base/test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessary::base::posix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(LockFile, OneHolderAtATimeEvenWithinTheProcess) {
  TempDir dir;
  const fs::path path = dir / "instance.lock";
  auto first = LockFile::try_lock(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->path(), path);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Not handed to programs the process starts.
  EXPECT_NE(::fcntl((*first)->fd(), F_GETFD) & FD_CLOEXEC, 0);

  auto second = LockFile::try_lock(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  // Destroys the held `LockFile` inside the result, which closes its descriptor and so ends the
  // lock; the file stays for the third attempt.
  first->reset();
  auto third = LockFile::try_lock(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
  ASSERT_TRUE((*third)->write_contents("1234\n"));
  // The second text is shorter, so leftovers of the first would show.
  ASSERT_TRUE((*third)->write_contents("56\n"));
  EXPECT_EQ(test_support::read_file(path), "56\n");
}

TEST(LockFile, HeldByAnotherProcessUntilThatProcessEnds) {
  TempDir dir;
  const fs::path path = dir / "instance.lock";
  // `ready` tells the parent that the child has tried the lock; `release` keeps the child alive
  // until the parent lets go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);  // the parent's close then ends the read below
    auto held = LockFile::try_lock(path);
    const char answer = held && held->has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char answer = 0;
  // Waits for the child's attempt, so that the parent cannot take the lock first. A child that
  // died early gives 0 here, not a hang.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  auto busy = LockFile::try_lock(path);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->has_value());

  ::close(release[1]);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the lock is surely free.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  auto free_again = LockFile::try_lock(path);
  ASSERT_TRUE(free_again);
  EXPECT_TRUE(free_again->has_value());
}

TEST(LockFile, RefusesLinksFoldersAndMissingFolders) {
  TempDir dir;
  test_support::write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  // A missing file would be created, but not a missing parent folder.
  const std::pair<fs::path, int> cases[] = {
      {dir / "link", ELOOP},
      {dir / "folder", EISDIR},
      {dir / "missing" / "x.lock", ENOENT},
  };
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path.string());
    auto lock = LockFile::try_lock(path);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().value(), code);
  }
  EXPECT_EQ(test_support::read_file(dir / "target"), "kept");
}

}  // namespace
}  // namespace tessary::base::posix

/*
 * Runs the fsutil routines on real folders, with a TempDir for each test. The checks look at the
 * returned result and mostly also at what is on disk afterwards, because the routines promise what
 * a failure or a removal leaves behind. Error texts are compared with the system's wording and
 * numbers, such as 21 for a folder used as a file. The last test builds a deep tree with
 * make_deep_tree and removes it under a small descriptor limit.
 */
#include "tools/fsutil.hpp"

#include "base/posix/temporary.hpp"
#include "base/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using test_support::names_in;

TEST(FsUtil, WriteAtomicCreatesTheFolderAndReplacesTheFile) {
  TempDir dir;
  const fs::path target = dir / "a/b/state.json";
  ASSERT_TRUE(fsutil::write_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  // The explicit length 7 keeps the trailing NUL (six letters and one zero byte), so a write that
  // stopped at the first NUL would be noticed.
  ASSERT_TRUE(fsutil::write_atomic(target, std::string_view("second\0", 7)));
  EXPECT_EQ(read_file(target), std::string("second\0", 7));
  // The temporary sibling was in this same folder, so a single name shows that it was renamed and
  // not copied.
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"state.json"});
}

TEST(FsUtil, FailedWriteLeavesTheOldEntryAndNoTemporaryFile) {
  TempDir dir;
  // A folder in place of the target: the rename cannot replace it (this holds for root too).
  const fs::path target = dir / "installed.json";
  write_file(target / "inside", "kept");
  auto r = fsutil::write_atomic(target, "new bytes");
  ASSERT_FALSE(r);
  // The error names the target, although the call that failed also involved the temporary sibling.
  EXPECT_EQ(r.error().text(), "File error at " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(target / "inside"), "kept");
  // The listing would also show a temporary sibling that the failed write had left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"installed.json"});
}

TEST(FsUtil, WriteAtomicNeverWritesThroughANameItFindsTaken) {
  TempDir dir;
  const fs::path target = dir / "installed.json";
  write_file(dir / "elsewhere", "untouched");
  // The names this process will take next: ".installed.json.<pid>.<n>.tmp" with n counting up.
  const std::string probe = base::posix::temporary_name("installed.json", fsutil::kTemporarySuffix);
  // The search starts just before the suffix, so it finds the dot in front of the counter. For
  // ".installed.json.123.7.tmp" the stem becomes ".installed.json.123." and, as stoull stops at
  // the next dot, the counter is read as 7 and `next` is 8.
  const auto dot = probe.rfind('.', probe.size() - fsutil::kTemporarySuffix.size() - 1);
  const std::string stem = probe.substr(0, dot + 1);
  const auto next = std::stoull(probe.substr(dot + 1)) + 1;
  const auto taken = [&](unsigned long long n) { return dir / (stem + std::to_string(n) + ".tmp"); };
  // With `next` at 8, name 8 is a link to "elsewhere" and name 9 an ordinary file. The write has
  // to pass over both: opening name 8 without insisting on a new file would put "record" into
  // "elsewhere".
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), taken(next).c_str()), 0);
  write_file(taken(next + 1), "left by a killed writer");

  ASSERT_TRUE(fsutil::write_atomic(target, "record"));
  EXPECT_EQ(read_file(target), "record");
  EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
  EXPECT_EQ(read_file(taken(next + 1)), "left by a killed writer");
}

TEST(FsUtil, WriteAtomicFailures) {
  TempDir dir;
  auto root = fsutil::write_atomic("/", "x");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "File error at /: no parent folder");
  // An empty path is refused like the root, and its text has nothing between "at" and the colon.
  EXPECT_EQ(fsutil::write_atomic("", "x").error().text(), "File error at : no parent folder");

  write_file(dir / "file", "a file");
  auto parent = fsutil::write_atomic(dir / "file/sub/x.json", "x");
  ASSERT_FALSE(parent);
  ASSERT_NE(parent.error().get_if<ToolsError::Io>(), nullptr);
  // The error carries the folder that could not be made, "file/sub", and not the target below it.
  EXPECT_EQ(parent.error().get_if<ToolsError::Io>()->path, dir / "file/sub");
  EXPECT_EQ(read_file(dir / "file"), "a file");
}

TEST(FsUtil, ReadIfExists) {
  TempDir dir;
  auto missing = fsutil::read_if_exists(dir / "missing");
  // Success has two layers: the result holds, and the optional inside it is empty. A missing file
  // is therefore told apart from a failed read.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  write_file(dir / "present", std::string("a\0b", 3));
  auto present = fsutil::read_if_exists(dir / "present");
  ASSERT_TRUE(present && *present);
  EXPECT_EQ(as_text(**present), std::string_view("a\0b", 3));

  // A folder exists, so it must come back as an error and not as none.
  auto folder = fsutil::read_if_exists(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "File error at " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(FsUtil, RemovePathNeverFollowsALink) {
  TempDir dir;
  write_file(dir / "outside/precious", "keep me");
  write_file(dir / "victim/a/b/file", "x");
  // The links cover a folder, a file and a target that does not exist, all inside the tree, and
  // then a link as the path itself.
  fs::create_directory_symlink(dir / "outside", dir / "victim/a/link-to-outside");
  fs::create_symlink(dir / "outside/precious", dir / "victim/file-link");
  fs::create_symlink(dir / "nowhere", dir / "victim/dangling");
  fs::create_directory_symlink(dir / "outside", dir / "top-link");

  ASSERT_TRUE(fsutil::remove_path(dir / "victim"));
  // symlink_status looks at the entry itself. Plain exists would follow a link and report a
  // dangling one as absent even if it were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim")));
  ASSERT_TRUE(fsutil::remove_path(dir / "top-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "top-link")));
  EXPECT_EQ(read_file(dir / "outside/precious"), "keep me");

  EXPECT_TRUE(fsutil::remove_path(dir / "never-was"));
  ASSERT_TRUE(fsutil::remove_path(dir / "outside/precious"));
  EXPECT_TRUE(fs::is_empty(dir / "outside"));

  write_file(dir / "plain", "x");
  // A path that leads through a regular file is an error, unlike the missing name above, which
  // counts as already removed.
  auto through_file = fsutil::remove_path(dir / "plain/below");
  ASSERT_FALSE(through_file);
  EXPECT_NE(through_file.error().text().find("Not a directory (os error 20)"), std::string::npos);
}

// Makes `depth` nested folders "d" under `top`, each with a file and an empty sibling folder,
// without ever naming a path longer than one component.
void make_deep_tree(const fs::path& top, int depth) {
  fs::create_directories(top);
  // One folder descriptor is carried down the levels: the child is opened relative to its parent,
  // and only then is the parent closed.
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < depth; ++level) {
    const int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::mkdirat(dir, "empty", 0755), 0);
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  ::close(dir);
}

// Removal holds a bounded number of descriptors whatever the depth: 300 levels go with a limit
// of 16 open descriptors (two a level would need 600).
TEST(FsUtil, RemovePathTakesDeepTreesWithFewDescriptors) {
  TempDir dir;
  const fs::path deep = dir / "deep";
  make_deep_tree(deep, 300);
  const int status = test_support::in_child_with_descriptor_limit(16, [&] {
    return fsutil::remove_path(deep).has_value();
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(deep)));
  // If the child process left the tree, this process removes it before the test ends.
  if (fs::exists(fs::symlink_status(deep))) (void)fsutil::remove_path(deep);
}

}  // namespace
}  // namespace tessary::tools

/*
 * Checks the names made for temporaries, the strict parsing that decides whether one is abandoned,
 * and the cleanup of a folder. The pid of an ended process stands for a killed writer, while this
 * process and its parent stand for running ones, so no writer has to be started and killed in the
 * tests themselves.
 */
#include "base/posix/temporary.hpp"

#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace tessary::base::posix {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(TemporaryName, NamesTheWriterAndNeverRepeats) {
  const std::string first = temporary_name("installed.json", ".tmp");
  EXPECT_TRUE(first.starts_with(fmt::format(".installed.json.{}.", ::getpid()))) << first;
  EXPECT_TRUE(first.ends_with(".tmp")) << first;
  // Same process and same arguments, so the count alone makes the names differ.
  EXPECT_NE(temporary_name("installed.json", ".tmp"), first);
}

TEST(TemporaryName, AbandonedOnlyWhenItsWriterNoLongerRuns) {
  const pid_t ended = test_support::pid_of_an_ended_process();
  struct Case {
    std::string entry;
    bool abandoned;
  };
  // The refused entries break one part of the pattern or name a process that runs. With "x." in
  // front of the pid, "x" is read as the pid and is no number; 0 and -1 are no single process; the
  // twenty digits overflow pid_t.
  const Case cases[] = {
      {fmt::format(".installed.json.{}.3.tmp", ended), true},
      {fmt::format(".installed.json.{}.0.tmp", ended), true},
      {fmt::format(".installed.json.{}.3.tmp", ::getpid()), false},   // this process may be writing it
      {fmt::format(".installed.json.{}.3.tmp", ::getppid()), false},  // a process that runs
      {fmt::format(".installed.json.{}.3.update", ended), false},     // another suffix
      {fmt::format(".other.json.{}.3.tmp", ended), false},            // another name
      {fmt::format(".installed.json.x.{}.3.tmp", ended), false},
      {fmt::format("installed.json.{}.3.tmp", ended), false},         // not hidden
      {fmt::format(".installed.json.{}.tmp", ended), false},          // no count
      {fmt::format(".installed.json.{}.3x.tmp", ended), false},
      {fmt::format(".installed.json.+{}.3.tmp", ended), false},
      {".installed.json.0.3.tmp", false},
      {".installed.json.-1.3.tmp", false},
      {".installed.json.99999999999999999999.3.tmp", false},
      {".installed.json", false},
      {".installed-other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(abandoned_temporary(c.entry, "installed.json", ".tmp"), c.abandoned);
  }
}

TEST(TemporaryName, RemovesTheAbandonedOnesOnlyAndNothingThroughALink) {
  TempDir dir;
  const pid_t ended = test_support::pid_of_an_ended_process();
  const std::string dead = fmt::format(".tessary.{}.1.update", ended);
  // Matches the pattern like the plain file does, so the link has to go while "victim", which it
  // leads to, stays.
  const std::string dead_link = fmt::format(".tessary.{}.2.update", ended);
  // Counts as abandoned by name, but a folder cannot be unlinked, so it must stay and be absent
  // from the answer.
  const std::string dead_folder = fmt::format(".tessary.{}.3.update", ended);
  const std::string live = fmt::format(".tessary.{}.1.update", ::getppid());
  const std::string ours = temporary_name("tessary", ".update");
  test_support::write_file(dir / dead, "left by a killed update");
  test_support::write_file(dir / "victim", "kept");
  fs::create_symlink(dir / "victim", dir / dead_link);
  fs::create_directory(dir / dead_folder);
  for (const auto& kept : {live, ours, std::string("tessary")}) test_support::write_file(dir / kept, "kept");

  auto removed = remove_abandoned_temporaries(dir.path(), "tessary", ".update");
  // The order in which a folder is listed is not defined, so the names are sorted before
  // comparing.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{dead, dead_link}));
  std::vector<std::string> left{dead_folder, live, ours, "tessary", "victim"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test_support::names_in(dir.path()), left);
  EXPECT_EQ(test_support::read_file(dir / "victim"), "kept");
  // A folder that cannot be opened gives an empty answer, not a failure.
  EXPECT_TRUE(remove_abandoned_temporaries(dir / "missing", "tessary", ".update").empty());
}

}  // namespace
}  // namespace tessary::base::posix

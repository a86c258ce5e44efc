/*
 * Drives the installed-version record and the operations that change it against real files. The
 * first tests take the path helpers, the name checks and the reading and writing of record bytes
 * by themselves. The rest run in a temporary folder, where a test stores a state, makes version
 * folders, calls one operation, then reads the record back and looks at which entries are left.
 * Two rules recur: an operation with nothing to change must leave the record file unwritten, and
 * folders go after the record has been updated. The last test runs operations on two threads,
 * which share one set of locks through the same paths object.
 */
#include "tools/install.hpp"

#include "base/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The defaults describe a fresh version, unconfirmed and without failed starts, so a test spells
// out just what differs from that.
InstalledVersion v(std::string version, bool confirmed = false, std::uint32_t failed = 0) {
  return {std::move(version), confirmed, failed};
}

// Tells whether the record was written: a write puts a new file in place of the old one, so an
// unchanged inode means no write. A missing file would give 0 from the zeroed struct and two such
// results would compare equal, so callers store a record first.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST(InstalledState, Paths) {
  const ToolPaths paths = ToolPaths::under("/D");
  // The temporary folder lies outside root/tools, so pruning a tool's folder does not reach it.
  EXPECT_EQ(paths.temp, fs::path("/D/tool-temp"));
  EXPECT_EQ(paths.version_dir("lumetto", "2.3.0"), fs::path("/D/tools/lumetto/2.3.0"));
  EXPECT_EQ(paths.installed_file("lumetto"), fs::path("/D/tools/lumetto/installed.json"));
}

TEST(InstalledState, ToolIdAndVersionChecks) {
  // 40 bytes is the longest id accepted; 41 is refused below.
  const std::string forty(40, 'a');
  for (std::string_view ok : {std::string_view(forty), std::string_view("a"), std::string_view("a-1"),
                              std::string_view("lumetto"), std::string_view("z9-")})
    EXPECT_TRUE(install::check_tool_id(ok)) << ok;
  const std::string forty_one(41, 'a');
  // Between them these break the length limit at both ends, the rule for the first byte and the
  // allowed set. The dot and the slash matter most, because the id becomes a folder name.
  for (std::string_view bad : {std::string_view(forty_one), std::string_view("-a"), std::string_view("9a"),
                               std::string_view("A"), std::string_view("a_b"), std::string_view(""),
                               std::string_view("a.b"), std::string_view("a/b"), std::string_view("caf\xC3\xA9")})
    EXPECT_FALSE(install::check_tool_id(bad)) << bad;
  // The message shows the id quoted and escaped, so a quote inside it cannot be taken for its end.
  EXPECT_EQ(install::check_tool_id("Lu\"m").error().text(), R"(Tool id or version not usable in a path: tool id "Lu\"m")");
  // Pre-release and build parts are allowed. "v1.0" fails for its leading letter and for having
  // two numbers instead of three.
  EXPECT_TRUE(install::check_version("1.2.3-rc.1+b"));
  EXPECT_EQ(install::check_version("v1.0").error().text(),
            R"(Tool id or version not usable in a path: version "v1.0" is not semver)");
}

TEST(InstalledState, GoldenBytes) {
  // The comparison is byte for byte: two-space indent, all four keys present even when empty, and
  // no newline at the end.
  EXPECT_EQ(install::serialize_installed({}),
            "{\n  \"current\": null,\n  \"previous\": null,\n  \"staged\": null,\n  \"bad\": []\n}");
  // The line feed must come out escaped and the two-byte letter unchanged. The version with the
  // line feed is no valid semver, which shows that serializing does not check versions.
  InstalledState full{v("2.0.0", true), v("1.0.0"), v("2.1.0-beta\n", false, 2), {"1.5.0", "caf\xC3\xA9"}};
  EXPECT_EQ(install::serialize_installed(full),
            "{\n"
            "  \"current\": {\n"
            "    \"version\": \"2.0.0\",\n"
            "    \"confirmed\": true,\n"
            "    \"failed_starts\": 0\n"
            "  },\n"
            "  \"previous\": {\n"
            "    \"version\": \"1.0.0\",\n"
            "    \"confirmed\": false,\n"
            "    \"failed_starts\": 0\n"
            "  },\n"
            "  \"staged\": {\n"
            "    \"version\": \"2.1.0-beta\\n\",\n"
            "    \"confirmed\": false,\n"
            "    \"failed_starts\": 2\n"
            "  },\n"
            "  \"bad\": [\n"
            "    \"1.5.0\",\n"
            "    \"caf\xC3\xA9\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(install::parse_installed(install::serialize_installed(full)).value(), full);
}

TEST(InstalledState, ReadingTheRecord) {
  struct Case {
    std::string_view text;
    InstalledState state;
  };
  // Missing fields take their defaults. Unknown keys are skipped with their contents, so the
  // repeated "current" inside "other" is no duplicate. Arrays are read by position: in the fifth
  // case null is current, "1.0.0" previous, "1.1.0" staged and "9.9.9" bad. 4294967295 is the
  // largest failure count that fits.
  const Case good[] = {
      {"{}", {}},
      {" {\"bad\": [], \"staged\": null}\r\n\t", {}},
      {R"({"current":{"version":"1.0.0"}})", {v("1.0.0"), {}, {}, {}}},
      {R"({"current":{"version":"1.0.0","confirmed":true,"failed_starts":4294967295,"x":[1]},"other":{"current":1,"current":2}})",
       {v("1.0.0", true, 4294967295u), {}, {}, {}}},
      {R"([null,["1.0.0"],["1.1.0",true],["9.9.9"]])", {{}, v("1.0.0"), v("1.1.0", true), {"9.9.9"}}},
      {R"([{"version":"2.0.0"}])", {v("2.0.0"), {}, {}, {}}},
      {"[]", {}},
  };
  for (const auto& c : good) {
    auto r = install::parse_installed(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.state) << c.text;
  }

  struct Fault {
    std::string_view text;
    std::string_view reason;
  };
  const Fault bad[] = {
      {"{\"current\": null,\n \"current\": null}", "duplicate field `current` at line 2 column 10"},
      {R"({"current":{"version":"1.0.0","version":"1.0.1"}})", "duplicate field `version` at line 1 column 39"},
      {R"([{"version":"1.0.0","confirmed":true,"confirmed":false}])", "duplicate field `confirmed` at line 1 column 48"},
      {R"({"current":{"version":"1.0.0","failed_starts":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"current":{"version":"1.0.0","failed_starts":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"current":{"version":"1.0.0","failed_starts":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"bad":null})", "invalid type: null, expected a sequence"},
      {R"({"bad":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"current":{"confirmed":true}})", "missing field `version`"},
      {R"({"current":"1.0.0"})", R"(invalid type: string "1.0.0", expected struct InstalledVersion)"},
      {R"("state")", R"(invalid type: string "state", expected struct InstalledState)"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[null,null,null,[],null]", "invalid length 5, expected fewer elements in array"},
      {R"({"current":["1.0.0",false,0,1]})", "invalid length 4, expected fewer elements in array"},
      {R"({"current":[]})", "invalid length 0, expected struct InstalledVersion with 3 elements"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : bad) {
    auto r = install::parse_installed(c.text);
    // Text that is wrongly accepted yields "read", so the case fails with a plain mismatch and
    // error() is not called on a success.
    EXPECT_EQ(r ? std::string("read") : r.error(), c.reason) << c.text;
  }
  // The nesting limit holds even inside a skipped key. The outer object is level 1, so the last of
  // the 127 brackets opens level 128 and is refused; it stands at column 9 + 127 = 136.
  std::string deep = R"({"other":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(install::parse_installed(deep).error(), "recursion limit exceeded at line 1 column 136");
}

// Each test gets its own instance and so its own folder. `dir` must stay declared before `paths`,
// whose initializer uses it.
class Record : public ::testing::Test {
 protected:
  TempDir dir;
  ToolPaths paths = ToolPaths::under(dir.path());
  const std::string tool = "lumetto";

  // Works before the tool's folder exists. A failed assertion here leaves just this helper, and
  // the test goes on.
  void put(const InstalledState& state) { ASSERT_TRUE(install::write_installed(paths, tool, state)); }
  // Reads from disk each time, so a comparison covers what was stored and not merely what an
  // operation returned.
  InstalledState get() { return install::read_installed(paths, tool).value(); }
  // An empty folder is enough, since activation asks only whether the staged version's folder is
  // there.
  void make_version(std::string_view version) { fs::create_directories(paths.version_dir(tool, version)); }
  std::string record_bytes() { return read_file(paths.installed_file(tool)); }
};

TEST_F(Record, MissingRecordIsTheEmptyStateAndUnknownKeysGoAtTheNextWrite) {
  EXPECT_EQ(get(), InstalledState{});
  EXPECT_EQ(install::current_version(paths, tool).error().text(), "lumetto is not installed.");
  write_file(paths.installed_file(tool), R"({"current":{"version":"1.0.0"},"future":{"deep":[1]}})");
  EXPECT_EQ(install::current_version(paths, tool).value(), "1.0.0");
  // The state has no place for unknown keys, so reading and writing back drops "future".
  put(get());
  EXPECT_EQ(record_bytes().find("future"), std::string::npos);
  EXPECT_EQ(install::read_installed(paths, "Bad").error().text(),
            R"(Tool id or version not usable in a path: tool id "Bad")");
}

TEST_F(Record, ThreeFailedStartsRollBackAndRemoveTheBadVersion) {
  make_version("1.0.0");
  make_version("1.1.0");
  make_version("0.9.0");  // left over: only the prune that ends the rollback takes it
  write_file(paths.tool_dir(tool) / "1.2.0.download", "package");
  // 1.1.0 is unconfirmed, which is why its failures count; those of a confirmed version do not.
  put({v("1.1.0"), v("1.0.0", true, 0), {}, {}});

  auto first = install::record_start_failure(paths, tool, "1.1.0");
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Counted>(*first).failed_starts, 1u);
  EXPECT_EQ(std::get<Counted>(install::record_start_failure(paths, tool, "1.1.0").value()).failed_starts, 2u);
  // The count is kept in the record between calls, so it also outlasts the process.
  EXPECT_EQ(get().current, v("1.1.0", false, 2));
  EXPECT_TRUE(fs::exists(paths.version_dir(tool, "0.9.0")));  // counting prunes nothing

  auto third = install::record_start_failure(paths, tool, "1.1.0");
  ASSERT_TRUE(third);
  const auto& rolled = std::get<RolledBack>(*third);
  EXPECT_EQ(rolled.version, "1.1.0");
  EXPECT_EQ(rolled.restored, "1.0.0");
  // The previous version moves into current with its confirmed flag, and its old slot is left
  // empty. A further rollback would therefore have nothing to restore.
  EXPECT_EQ(get(), (InstalledState{v("1.0.0", true, 0), {}, {}, {"1.1.0"}}));
  EXPECT_FALSE(fs::exists(paths.version_dir(tool, "1.1.0")));
  EXPECT_TRUE(fs::exists(paths.version_dir(tool, "1.0.0")));
  EXPECT_FALSE(fs::exists(paths.version_dir(tool, "0.9.0")));
  // No claim protects this download, so the prune takes it along with 0.9.0.
  EXPECT_FALSE(fs::exists(paths.tool_dir(tool) / "1.2.0.download"));
}

// The record is written before the failed version's folder goes: a folder that cannot be
// removed leaves the rollback recorded, and the folder in place until a later prune.
TEST_F(Record, ARollbackWhoseFolderCannotBeRemovedIsStillRecorded) {
  make_version("1.0.0");
  make_version("0.9.0");
  const fs::path failed = paths.version_dir(tool, "1.1.0");
  write_file(failed / "locked" / "tool", "binary");
  ASSERT_EQ(::chmod((failed / "locked").c_str(), 0500), 0);  // its entries cannot be unlinked
  // With two failures already recorded, the single call below is the third and rolls back.
  put({v("1.1.0", false, 2), v("1.0.0", true, 0), {}, {}});

  std::optional<Result<StartFailure>> outcome;
  // Root is not held back by mode 0500, hence the wrapper. The optional stays empty if the lambda
  // does not run, which the next assertion catches.
  ASSERT_TRUE(test_support::obeying_file_permissions([&] {
    outcome = install::record_start_failure(paths, tool, "1.1.0");
    return true;
  }));
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  const auto* io = outcome->error().get_if<ToolsError::Io>();
  ASSERT_NE(io, nullptr) << outcome->error().text();
  // The error names the version folder whose removal was asked for, not the locked folder inside
  // it.
  EXPECT_EQ(io->path, failed);
  EXPECT_EQ(get(), (InstalledState{v("1.0.0", true, 0), {}, {}, {"1.1.0"}}));
  EXPECT_TRUE(fs::exists(failed / "locked" / "tool"));
  EXPECT_TRUE(fs::exists(paths.version_dir(tool, "0.9.0"))) << "the prune comes after the removal";

  // Gives back write permission, without which the prune would fail on the same folder.
  ASSERT_EQ(::chmod((failed / "locked").c_str(), 0700), 0);
  // Being listed as bad does not protect a folder: 1.1.0 goes like the unnamed 0.9.0.
  EXPECT_EQ(install::prune(paths, tool, get()).value(), (std::vector<std::string>{"0.9.0", "1.1.0"}));
}

TEST_F(Record, RollbackWithoutPreviousLeavesNothingCurrentAndBadListsOnce) {
  make_version("2.0.0");
  // 2.0.0 is already listed as bad and one failure short of the limit, so the rollback must not
  // list it a second time.
  put({v("2.0.0", false, 2), {}, v("2.1.0"), {"2.0.0"}});
  make_version("2.1.0");
  auto r = install::record_start_failure(paths, tool, "2.0.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<RolledBack>(*r).restored, std::nullopt);
  // The staged version is not promoted to fill the gap. It stays staged, and the prune keeps its
  // folder because the record names it.
  EXPECT_EQ(get(), (InstalledState{{}, {}, v("2.1.0"), {"2.0.0"}}));
  EXPECT_TRUE(fs::exists(paths.version_dir(tool, "2.1.0")));
}

TEST_F(Record, UncountedStartFailuresAndNeedlessHandshakesWriteNothing) {
  put({v("1.0.0", true, 0), {}, {}, {}});
  const ino_t before = inode(paths.installed_file(tool));
  // 1.0.0 is not counted because it is confirmed, and 0.9.0 because it is not current. The two
  // handshakes likewise have nothing to change.
  EXPECT_TRUE(std::holds_alternative<NotCounted>(install::record_start_failure(paths, tool, "1.0.0").value()));
  EXPECT_TRUE(std::holds_alternative<NotCounted>(install::record_start_failure(paths, tool, "0.9.0").value()));
  EXPECT_TRUE(install::record_handshake(paths, tool, "1.0.0"));
  EXPECT_TRUE(install::record_handshake(paths, tool, "0.9.0"));
  EXPECT_EQ(inode(paths.installed_file(tool)), before);

  put({});
  EXPECT_TRUE(std::holds_alternative<NotCounted>(install::record_start_failure(paths, tool, "1.0.0").value()));

  // A handshake confirms the version and sets its count from 2 back to 0.
  put({v("1.0.0", false, 2), {}, {}, {}});
  EXPECT_EQ(install::record_handshake(paths, tool, "1.0.0").value().current, v("1.0.0", true, 0));
  EXPECT_EQ(get().current, v("1.0.0", true, 0));
}

TEST_F(Record, ActivationMakesTheStagedVersionCurrentAndPrunes) {
  make_version("0.9.0");
  make_version("1.0.0");
  make_version("1.1.0");
  put({v("1.0.0", true), v("0.9.0", true), v("1.1.0"), {}});
  auto r = install::activate_staged(paths, tool);
  ASSERT_TRUE(r);
  // Each version moves down one slot: 1.1.0 becomes current, 1.0.0 previous, and 0.9.0 drops out
  // and loses its folder. The new current version is still unconfirmed, so its failed starts will
  // count.
  const InstalledState expected{v("1.1.0"), v("1.0.0", true), {}, {}};
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(get(), expected);
  EXPECT_FALSE(fs::exists(paths.version_dir(tool, "0.9.0")));

  const ino_t before = inode(paths.installed_file(tool));
  EXPECT_EQ(install::activate_staged(paths, tool).value(), expected);  // nothing staged: nothing written
  EXPECT_EQ(inode(paths.installed_file(tool)), before);
}

TEST_F(Record, ActivationDropsAStagedVersionWhoseFolderIsGone) {
  make_version("1.0.0");
  write_file(paths.tool_dir(tool) / "junk", "stays: no prune");
  // 1.1.0 has no folder, so it is dropped from staged without being listed as bad. 0.9.0 has none
  // either, yet stays as previous: the check concerns the staged version alone.
  put({v("1.0.0", true), v("0.9.0"), v("1.1.0"), {}});
  EXPECT_EQ(install::activate_staged(paths, tool).value(), (InstalledState{v("1.0.0", true), v("0.9.0"), {}, {}}));
  EXPECT_TRUE(fs::exists(paths.tool_dir(tool) / "junk"));
}

TEST_F(Record, PruneKeepsExactlyWhatTheRecordNames) {
  // Pruning a tool that has no folder succeeds and does not create one.
  EXPECT_TRUE(install::prune(paths, tool, {}).value().empty());
  EXPECT_FALSE(fs::exists(paths.tool_dir(tool)));

  const InstalledState state{v("1.0.0"), {}, v("1.1.0"), {"0.8.0"}};
  put(state);
  for (auto version : {"1.0.0", "1.1.0", "0.9.0", "1.2.0.partial"}) make_version(version);
  const fs::path folder = paths.tool_dir(tool);
  write_file(folder / "1.0.0/bin/tool", "binary");
  // The record's temporary siblings: one of a writer that runs, one of a writer that was killed.
  const std::string live = fmt::format(".installed.json.{}.3.tmp", ::getppid());
  const std::string killed = fmt::format(".installed.json.{}.3.tmp", test_support::pid_of_an_ended_process());
  // This name carries the pid of the parent process, which stands for another writer that still
  // runs.
  write_file(folder / live, "{}");
  write_file(folder / killed, "{");
  // Stays although the record does not name it and it carries no pid to test, unlike .hidden,
  // which goes.
  write_file(folder / ".installed-other", "x");
  write_file(folder / "1.2.0.download", "package");
  write_file(folder / ".hidden", "x");
  // The link itself must be removed and not followed, or the prune would start deleting from the
  // root folder.
  fs::create_symlink("/", folder / "link-to-root");

  auto removed = install::prune(paths, tool, state);
  ASSERT_TRUE(removed);
  std::vector<std::string> gone{".hidden", "0.9.0", "1.2.0.download", "1.2.0.partial", "link-to-root", killed};
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(*removed, gone);
  std::vector<std::string> left{".installed-other", live, "1.0.0", "1.1.0", "installed.json"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test_support::names_in(folder), left);
  EXPECT_EQ(read_file(folder / "1.0.0/bin/tool"), "binary");
}

TEST_F(Record, PruneSparesWhatAnInstallInProgressIsWriting) {
  put({v("1.0.0"), {}, {}, {}});
  make_version("1.0.0");
  make_version("1.2.0.partial");
  write_file(paths.tool_dir(tool) / "1.2.0.download", "package");
  {
    // The claim lasts as long as this variable; an unnamed one would end with its statement.
    auto partial = paths.locks->claim(tool, "1.2.0.partial");
    auto download = paths.locks->claim(tool, "1.2.0.download");
    make_version("1.1.0");
    // With nothing staged, activation does not prune either: 1.1.0 is still there for the next
    // call to remove.
    EXPECT_EQ(install::activate_staged(paths, tool).value().current, v("1.0.0"));
    EXPECT_EQ(install::prune(paths, tool, get()).value(), std::vector<std::string>{"1.1.0"});
    EXPECT_TRUE(fs::exists(paths.tool_dir(tool) / "1.2.0.partial"));
    EXPECT_TRUE(fs::exists(paths.tool_dir(tool) / "1.2.0.download"));
  }
  // Both claims ended with the block, so the same entries are now leftovers.
  EXPECT_EQ(install::prune(paths, tool, get()).value(),
            (std::vector<std::string>{"1.2.0.download", "1.2.0.partial"}));
}

TEST_F(Record, NoOperationWritesOverARecordItCannotRead) {
  make_version("1.0.0");
  make_version("1.1.0");
  // The second "bad" makes the whole record unreadable. Taking it for an empty state would let the
  // next write erase the current version and the bad list.
  const std::string unreadable = R"({"current":{"version":"1.0.0"},"bad":["1.1.0"],"bad":["1.1.0"]})";
  write_file(paths.installed_file(tool), unreadable);

  auto activated = install::activate_staged(paths, tool);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().text(),
            "installed.json of lumetto is not valid: duplicate field `bad` at line 1 column 52");
  EXPECT_FALSE(install::record_handshake(paths, tool, "1.0.0"));
  EXPECT_FALSE(install::record_start_failure(paths, tool, "1.0.0"));
  EXPECT_FALSE(install::current_version(paths, tool));
  // Succeeds because the state comes from the caller and the record is not read. The record file
  // stays even though this state names nothing.
  EXPECT_TRUE(install::prune(paths, tool, InstalledState{}));
  EXPECT_EQ(record_bytes(), unreadable);
}

// Each round starts both threads together; with one lock per record no change is lost.
TEST_F(Record, ConcurrentOutcomesAndActivationLoseNothing) {
  // The threads may meet in a different order each time, so the test repeats to give a lost change
  // more chances to show.
  for (int round = 0; round < 40; ++round) {
    make_version("1.0.0");
    make_version("2.0.0");
    put({v("2.0.0"), v("1.0.0", true), {}, {}});
    std::latch start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      ASSERT_TRUE(install::record_start_failure(paths, tool, "2.0.0"));
    });
    std::thread b([&] {
      start.arrive_and_wait();
      ASSERT_TRUE(install::record_start_failure(paths, tool, "2.0.0"));
    });
    a.join();
    b.join();
    // A lost change would leave 1. Two failures stay below the limit of three, so no rollback
    // interferes.
    EXPECT_EQ(get().current, v("2.0.0", false, 2)) << "round " << round;

    make_version("2.1.0");
    put({v("2.0.0"), v("1.0.0", true), v("2.1.0"), {}});
    std::latch again(2);
    std::thread activation([&] {
      again.arrive_and_wait();
      ASSERT_TRUE(install::activate_staged(paths, tool));
    });
    std::thread handshake([&] {
      again.arrive_and_wait();
      ASSERT_TRUE(install::record_handshake(paths, tool, "2.0.0"));
    });
    activation.join();
    handshake.join();
    const InstalledState after = get();
    EXPECT_EQ(after.current, v("2.1.0")) << "round " << round;
    ASSERT_TRUE(after.previous);
    // Only the version is compared, because both orders are right. If the handshake comes first,
    // 2.0.0 is confirmed before it moves to previous; if activation comes first, 2.0.0 is no
    // longer current and the handshake changes nothing.
    EXPECT_EQ(after.previous->version, "2.0.0");
    EXPECT_FALSE(after.staged);
    // Clears the folders and the record so that the next round starts from nothing.
    fs::remove_all(paths.tool_dir(tool));
  }
}

}  // namespace
}  // namespace tessary::tools

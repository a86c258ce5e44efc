#include "editor-host/process.hpp"

#include "base/test_support.hpp"
#include "editor-host/test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <future>

namespace tessary::editor_host {

std::string test::standin_program() { return TESSARY_EDITOR_STANDIN; }

namespace {

using namespace std::chrono_literals;

// The expected lists below repeat these values as environment text, so a change here must be made
// there too.
const transport::LinkEnv link_env{"/tmp/tessary-1-abcdefgh/lu-1.sock", std::string(32, 'T'), 4321};

// The ExitInfo the child's channel delivers, waited for with a time limit.
std::optional<ExitInfo> exit_of(test::IoThreads& io, const ChildHandle& child) {
  // The coroutine holds its own copy of the channel handle and does not touch `child`, which may
  // be gone if the wait times out and this function returns first.
  auto future = asio::co_spawn(
      io.executor(),
      [exit = child.exit]() -> asio::awaitable<ExitInfo> { co_return co_await exit->async_receive(asio::use_awaitable); },
      asio::use_future);
  // An empty result means that no report came in time. It differs from ExitInfo{std::nullopt}, a
  // report of an end without a code, so a timeout fails the comparison in either kind of test.
  if (future.wait_for(20s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Gives the rest of each matching line, in file order and with duplicates kept: "env MARK=a" with
// the prefix "env " gives "MARK=a".
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

TEST(EditorEnvironment, LinkVariablesCannotBeInheritedOrReplaced) {
  // Both ways in are tried: LU_HUB_LINK and LU_HUB_EXTRA come from the parent and vanish, while
  // LU_HUB_PID=1 comes from the caller's list and loses to 4321. FOTMORA_NEW_INSTANCE is not a
  // link variable, so the caller's 0 replaces the inherited 9.
  const auto env = editor_environment({"PATH=/bin", "LU_HUB_LINK=/inherited", "LU_HUB_EXTRA=1", "FOTMORA_NEW_INSTANCE=9"},
                                      link_env,
                                      {{"LU_HUB_PID", "1"}, {"FOTMORA_NEW_INSTANCE", "0"}, {"TOOL", "x"}});
  const std::vector<std::string> want{"PATH=/bin",
                                      "FOTMORA_NEW_INSTANCE=0",
                                      "LU_HUB_LINK=/tmp/tessary-1-abcdefgh/lu-1.sock",
                                      "LU_HUB_LINK_TOKEN=" + std::string(32, 'T'),
                                      "LU_HUB_PID=4321",
                                      "FOTMORA_IN_WINDOW_MENUS=1",
                                      "TOOL=x"};
  // Compares the order as well as the contents.
  EXPECT_EQ(env, want);
}

class SystemLauncherTest : public ::testing::Test {
 protected:
  LaunchSpec spec(std::vector<std::pair<std::string, std::string>> env) {
    LaunchSpec s;
    s.program = test::standin_program();
    s.env = std::move(env);
    s.cwd = dir.path();
    s.log = dir / "editor.log";
    return s;
  }
  // Members are destroyed in reverse order: the launcher goes first, then the folder, and the I/O
  // threads last.
  test::IoThreads io;
  test_support::TempDir dir;
  SystemLauncher launcher;
};

TEST_F(SystemLauncherTest, StartsWithTheFilteredEnvironmentAndReportsTheExitCode) {
  ::setenv("LU_HUB_LINK", "/inherited", 1);
  ::setenv("LU_HUB_STRAY", "stray", 1);
  // The two variables are planted in this process, where a child would inherit them. They are
  // removed before the first ASSERT, which could leave the test early and let them leak into later
  // tests.
  auto child = launcher.launch(spec({{"STANDIN_PRINT_ENV", "1"}, {"STANDIN_EXIT", "3"}, {"LU_HUB_PID", "1"},
                                     {"FOTMORA_NEW_INSTANCE", "0"}}),
                               link_env, io.executor());
  ::unsetenv("LU_HUB_LINK");
  ::unsetenv("LU_HUB_STRAY");
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_GT(child->pid, 0u);
  EXPECT_EQ(exit_of(io, *child), (ExitInfo{3}));

  const std::string out = test_support::read_file(dir / "editor.log");
  std::vector<std::string> hub_vars;
  // The rest of the environment depends on the machine, so just these two families are compared,
  // sorted to be free of the child's print order.
  for (const auto& e : lines_starting(out, "env "))
    if (e.starts_with("LU_HUB_") || e.starts_with("FOTMORA_")) hub_vars.push_back(e);
  std::sort(hub_vars.begin(), hub_vars.end());
  const std::vector<std::string> want{"FOTMORA_IN_WINDOW_MENUS=1", "FOTMORA_NEW_INSTANCE=0",
                                      "LU_HUB_LINK=/tmp/tessary-1-abcdefgh/lu-1.sock",
                                      "LU_HUB_LINK_TOKEN=" + std::string(32, 'T'), "LU_HUB_PID=4321"};
  EXPECT_EQ(hub_vars, want);
  EXPECT_EQ(lines_starting(out, "cwd "), std::vector<std::string>{dir.path().string()});
  EXPECT_EQ(lines_starting(out, "stdin "), std::vector<std::string>{"empty"});
  EXPECT_NE(out.find("stderr works\n"), std::string::npos);  // both streams reach the one file
}

TEST_F(SystemLauncherTest, EachLaunchStartsTheOutputLogAfresh) {
  // The longer mark comes first on purpose: a log overwritten without being emptied would keep its
  // tail, and an appended one would show two MARK lines.
  for (const char* mark : {"first-run-with-a-long-mark", "second"}) {
    auto child = launcher.launch(spec({{"STANDIN_PRINT_ENV", "1"}, {"STANDIN_EXIT", "0"}, {"MARK", mark}}), link_env,
                                 io.executor());
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(exit_of(io, *child), (ExitInfo{0}));
  }
  const std::string out = test_support::read_file(dir / "editor.log");
  EXPECT_EQ(lines_starting(out, "env MARK="), std::vector<std::string>{"second"});
  EXPECT_EQ(out.find("first-run"), std::string::npos);
}

TEST_F(SystemLauncherTest, KillEndsTheProcessWithoutACode) {
  auto child = launcher.launch(spec({{"STANDIN_CONNECT", "never"}}), link_env, io.executor());
  ASSERT_TRUE(child.has_value());
  child->killer();
  child->killer();  // several requests count as one
  EXPECT_EQ(exit_of(io, *child), (ExitInfo{std::nullopt}));
  child->killer();  // after the end: nothing happens
}

TEST(SystemLauncher, KillAskedBeforeTheWatchBeginsIsHonoured) {
  asio::io_context idle;  // nothing runs the watch yet
  SystemLauncher launcher;
  LaunchSpec s;
  s.program = test::standin_program();
  s.env = {{"STANDIN_CONNECT", "never"}};
  // With no thread running the context, whatever the launch queued on it has to wait until run_for
  // below, so the kill request comes first.
  auto child = launcher.launch(s, link_env, idle.get_executor());
  ASSERT_TRUE(child.has_value());
  child->killer();
  std::optional<ExitInfo> got;
  asio::co_spawn(idle, [&, exit = child->exit]() -> asio::awaitable<void> {
    got = co_await exit->async_receive(asio::use_awaitable);
  }, asio::detached);
  // Returns when no work is left, or after the limit; in the second case `got` is still empty and
  // the comparison fails.
  idle.run_for(20s);
  EXPECT_EQ(got, (ExitInfo{std::nullopt}));
}

TEST_F(SystemLauncherTest, StartFailuresAndAnUnwritableLog) {
  LaunchSpec missing = spec({});
  missing.program = dir / "no-such-editor";
  auto failed = launcher.launch(missing, link_env, io.executor());
  ASSERT_FALSE(failed.has_value());
  // std::errc compares as a portable condition, so the error's own category need not be the
  // generic one.
  EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);

  test_support::write_file(dir / "plain-file", "not a program");
  LaunchSpec not_exec = spec({});
  not_exec.program = dir / "plain-file";
  // Any error will do here; which one is left open.
  EXPECT_FALSE(launcher.launch(not_exec, link_env, io.executor()).has_value());

  LaunchSpec no_log = spec({{"STANDIN_EXIT", "5"}});
  no_log.log = dir / "missing-folder" / "editor.log";  // cannot be opened: output is dropped
  auto child = launcher.launch(no_log, link_env, io.executor());
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(exit_of(io, *child), (ExitInfo{5}));
}

}  // namespace
}  // namespace tessary::editor_host

/*
 * Runs the folder lookups against made-up environments and a temporary folder. Where a case gives
 * no usable HOME, the expected path is built from the user database of whoever runs the tests, so
 * those results differ between machines but still match.
 */
#include "base/xdg.hpp"

#include "base/test_support.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace tessary::base::xdg {
namespace {

namespace fs = std::filesystem;

// Builds an environment that owns its map, so it can outlive the argument. The `std::less<>`
// comparator lets `find` take a string_view without making a string first.
Environment table(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Reads the entry directly, without the re-entrant call, and expects the user running the tests to
// have one.
fs::path database_home() { return ::getpwuid(::getuid())->pw_dir; }

// A variable that is empty or relative must give the same answer as one that is not set, for the
// data and state folders alike.
TEST(Xdg, ApplicationFoldersFollowTheVariablesThenTheHome) {
  constexpr std::string_view id = "com.example.app";
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    fs::path data, state;
  } cases[] = {
      {{{"HOME", "/home/maker"}, {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}}, "/data/" + std::string(id),
       "/state/" + std::string(id)},
      {{{"HOME", "/home/maker"}}, "/home/maker/.local/share/com.example.app", "/home/maker/.local/state/com.example.app"},
      {{{"HOME", "/home/maker"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "relative/state"}},
       "/home/maker/.local/share/com.example.app", "/home/maker/.local/state/com.example.app"},
      // A home that is no absolute path is ignored: the user database tells it instead.
      {{{"HOME", "relative"}}, database_home() / ".local/share" / id, database_home() / ".local/state" / id},
      {{}, database_home() / ".local/share" / id, database_home() / ".local/state" / id},
  };
  for (const auto& c : cases) {
    // The data folder names the failing case in the output.
    SCOPED_TRACE(c.data.string());
    const Environment env = table(c.env);
    EXPECT_EQ(data_folder(id, env), c.data);
    EXPECT_EQ(state_folder(id, env), c.state);
  }
}

TEST(Xdg, RuntimeFolderHasNoFallBack) {
  EXPECT_EQ(runtime_folder("app", table({{"XDG_RUNTIME_DIR", "/run/user/1000"}})), fs::path("/run/user/1000/app"));
  // A relative value must end in the same error as a missing one: no other folder is tried.
  for (const auto& env : {table({}), table({{"XDG_RUNTIME_DIR", "run"}})}) {
    auto folder = runtime_folder("app", env);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "XDG_RUNTIME_DIR is not set");
  }
}

// The cases cover indentation, a trailing slash, escaped quotes, a carriage return, a repeated key
// and keys that merely begin alike. Lines that are unquoted or relative must give nothing.
TEST(Xdg, UserDirsLines) {
  const fs::path home = "/home/maker";
  const std::pair<std::string_view, std::optional<fs::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/in/\"", fs::path("/srv/in")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\r\n", home / "a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", home / "two"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},   // the home itself: switched off
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"\nXDG_DOWNLOAD_DIR\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(user_dir(text, "XDG_DOWNLOAD_DIR", home), expected);
  }
}

TEST(Xdg, DownloadFolderFromTheUserDirsFileElseTheHome) {
  test_support::TempDir dir;
  // The home folder is never created before the first check: the lookup only builds paths and does
  // not ask whether they exist.
  const std::string home = (dir / "home").string();
  const std::string config = (dir / "config").string();
  const Environment env = table({{"HOME", home}, {"XDG_CONFIG_HOME", config}});
  // No user-dirs.dirs has been written yet, so this is the fallback; the next check repeats the
  // same call with the file in place.
  EXPECT_EQ(download_folder(env), fs::path(home) / "Downloads");
  test_support::write_file(dir / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(download_folder(env), fs::path(home) / "Incoming");
  // Without XDG_CONFIG_HOME the file is looked for under the home's .config.
  test_support::write_file(dir / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n");
  // The absolute value is returned although no such folder exists, and the file under `config`
  // plays no part once its variable is gone.
  EXPECT_EQ(download_folder(table({{"HOME", home}})), fs::path("/elsewhere"));
}

}  // namespace
}  // namespace tessary::base::xdg

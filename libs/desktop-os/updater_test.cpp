#include "desktop-os/updater.hpp"

#include "base/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace tessary::desktop_os::updates {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Updater, PrepareRefusesWhatCannotBeChecked) {
  test_support::MinisignKeys keys;
  keys.generate("update");
  const std::string key = test_support::base64(keys.public_key_file("update"));
  struct Case {
    std::string feed, pubkey, current, error;
  } cases[] = {
      {"http://127.0.0.1:8080/latest.json", key, "1.0.0",
       "the update feed must be an https address: http://127.0.0.1:8080/latest.json"},
      {"ftp://example.test/latest.json", key, "1.0.0",
       "the update feed must be an https address: ftp://example.test/latest.json"},
      {"https://example.test/latest.json", "not base64!", "1.0.0", "invalid updater public key: not base64: "},
      {"https://example.test/latest.json", test_support::base64("untrusted comment: x\nshort\n"), "1.0.0",
       "invalid updater public key: "},
      {"https://example.test/latest.json", key, "one", "the running version one is not a semantic version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed + " " + c.current);
    UpdaterConfig config;
    config.feed_url = c.feed;
    config.pubkey = c.pubkey;
    config.current_version = c.current;
    auto prepared = Updater::prepare(config);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().starts_with(c.error)) << prepared.error();
  }
  UpdaterConfig config;
  config.feed_url = "https://example.test/latest.json";
  config.pubkey = " " + key + "\n";
  config.current_version = "1.0.0";
  EXPECT_TRUE(Updater::prepare(config).has_value());
}

TEST(ReplaceExecutable, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path target = dir.path() / "tessary";
  test_support::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  const ino_t before = info.st_ino;

  ASSERT_TRUE(replace_executable(target, to_bytes("the new hub")).has_value());
  EXPECT_EQ(test_support::read_file(target), "the new hub");
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_NE(info.st_ino, before);  // a new file took the name: the running one stays whole
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tessary"});
}

TEST(ReplaceExecutable, AFailureLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // the target in the given folder
  } cases[] = {
      {"missing target", [](const fs::path& folder) { return folder / "gone"; }},
      {"a folder in the target's place",
       [](const fs::path& folder) {
         fs::create_directory(folder / "tessary");
         test_support::write_file(folder / "tessary" / "inside", "kept");
         return folder / "tessary";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path target = c.make(folder.path());
    const auto before = names_in(folder.path());
    auto replaced = replace_executable(target, to_bytes("the new hub"));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_FALSE(replaced.error().empty());
    EXPECT_EQ(names_in(folder.path()), before);
  }
}

}  // namespace
}  // namespace tessary::desktop_os::updates

#include "desktop-os/updater.hpp"

#include "base/test_support.hpp"
#include "desktop-os/test_feed.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace tessary::desktop_os::updates {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::names_in;

TEST(Updater, PrepareRefusesWhatCannotBeChecked) {
  test_support::MinisignKeys keys;
  keys.generate("update");
  const std::string key = test_support::base64(keys.public_key_file("update"));
  struct Case {
    std::string feed, pubkey, current, error;
  } cases[] = {
      {"http://127.0.0.1:8080/latest.json", key, "1.0.0",
       "the update feed must be an https address: http:// is not allowed for http://127.0.0.1:8080/latest.json"},
      {"ftp://example.test/latest.json", key, "1.0.0",
       "the update feed must be an https address: ftp:// is not allowed for ftp://example.test/latest.json"},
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
  config.ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(Updater::prepare(config).error(), "CA file /nonexistent/ca.pem is not a file");
}

// What a check gave, as the hub logs it.
nlohmann::json shown(const std::expected<std::optional<ReleaseHandle>, CheckError>& checked) {
  std::expected<std::optional<FoundRelease>, CheckError> seen = std::optional<FoundRelease>();
  if (!checked) seen = std::unexpected(checked.error());
  else if (*checked) seen = std::optional<FoundRelease>(found(**checked));
  const auto outcome = outcome_of(seen);
  if (auto* u = std::get_if<CheckOutcome::UpToDate>(&outcome.value)) {
    return {{"update", false}, {"reason", u->reason ? nlohmann::json(*u->reason) : nlohmann::json(nullptr)}};
  }
  if (auto* a = std::get_if<CheckOutcome::Available>(&outcome.value)) {
    return {{"update", true}, {"version", a->offer.version}, {"security", a->offer.security}};
  }
  return {{"error", std::get<CheckOutcome::Failed>(outcome.value).error}};
}

// The updater against the fake update feed (one fakes program and one key pair for the suite).
// The running version is 1.0.0.
class Feed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    feed_ = new test_support::UpdateFeed();
    package_ = "#!/bin/sh\necho new\n";
    for (int i = 0; package_.size() < 200'000; ++i) package_.push_back(static_cast<char>(i * 31 % 251));
    signature_ = feed_->signature_of(package_);
    wrong_signature_ = feed_->signature_of("other bytes");
  }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }
  void SetUp() override {
    feed_->reset(package_);
    package_url_ = feed_->package_url();
  }

  static void serve(const nlohmann::json& feed) { feed_->serve(feed); }
  static nlohmann::json release(const std::string& version, const std::string& signature) {
    return feed_->release(version, signature);
  }
  static Updater updater() {
    auto prepared = Updater::prepare(feed_->config("1.0.0"));
    EXPECT_TRUE(prepared.has_value()) << prepared.error();
    return std::move(*prepared);
  }

  // The offered release, which the test expects.
  ReleaseHandle offered() {
    auto checked = updater().check();
    EXPECT_TRUE(checked.has_value() && checked->has_value()) << shown(checked).dump();
    return checked && *checked ? **checked : ReleaseHandle{};
  }

  static inline test_support::UpdateFeed* feed_ = nullptr;
  static inline std::string package_, signature_, wrong_signature_;
  std::string package_url_;
};

TEST_F(Feed, CheckOutcomes) {
  nlohmann::json security_text = release("1.0.1", signature_);
  security_text["security"] = "true";
  nlohmann::json security = release("1.0.1", signature_);
  security["security"] = true;
  const nlohmann::json no_release = {{"update", false}, {"reason", "no-release"}};
  const nlohmann::json nothing_newer = {{"update", false}, {"reason", nullptr}};
  struct Case {
    const char* name;
    nlohmann::json feed;  // null: the feed answers 404
    nlohmann::json expected;
  } cases[] = {
      {"404", nullptr, no_release},
      {"invalid JSON", "{not json", no_release},
      {"not an object", nlohmann::json::array({1, 2}), no_release},
      {"a version that is no semantic version", release("soon", signature_), no_release},
      {"no platforms", {{"version", "1.0.1"}}, no_release},
      {"an entry without its signature",
       {{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", {{"url", package_url_}}}}}}, no_release},
      {"no entry for this platform", {{"version", "1.0.1"}, {"platforms", {{"darwin-aarch64", nlohmann::json::object()}}}},
       {{"update", false}, {"reason", "platform-missing"}}},
      {"the same version", release("1.0.0", signature_), nothing_newer},
      {"a lower version", release("0.9.9", signature_), nothing_newer},
      {"a pre-release of the same version", release("1.0.0-rc.1", signature_), nothing_newer},
      {"a higher version", release("1.0.1", signature_), {{"update", true}, {"version", "1.0.1"}, {"security", false}}},
      {"a security release", security, {{"update", true}, {"version", "1.0.1"}, {"security", true}}},
      {"security as a text", security_text, {{"update", true}, {"version", "1.0.1"}, {"security", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.feed);
    EXPECT_EQ(shown(updater().check()), c.expected);
  }

  // What the check hands on to the download.
  serve(release("1.0.1", signature_));
  const ReleaseHandle handle = offered();
  EXPECT_EQ(handle.url, package_url_);
  EXPECT_EQ(handle.signature, signature_);
  EXPECT_EQ(handle.notes, "fixes");
  EXPECT_EQ(handle.document, release("1.0.1", signature_));
}

TEST_F(Feed, AFeedThatCannotBeReachedIsAnError) {
  feed_->fakes().knobs("/tessary/updates/stable/latest.json", {{"redirect", "http://127.0.0.1:1/latest.json"}});
  const auto redirected = shown(updater().check());
  ASSERT_TRUE(redirected.contains("error")) << redirected.dump();
  EXPECT_NE(redirected["error"].get<std::string>().find("redirect refused"), std::string::npos) << redirected.dump();
}

TEST_F(Feed, DownloadsWithAndWithoutAnAnnouncedLength) {
  serve(release("1.0.1", signature_));
  const ReleaseHandle handle = offered();
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    feed_->fakes().knobs("/updates/package", announced ? nlohmann::json::object() : nlohmann::json{{"no_length", true}});
    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    auto package = updater().download(handle, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      totals.push_back(total);
    });
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(as_text(*package), package_);
    EXPECT_EQ(received, package_.size());
    ASSERT_FALSE(totals.empty());
    // Each chunk came with the announced length, or with none when nothing was announced.
    EXPECT_TRUE(std::all_of(totals.begin(), totals.end(),
                            [&](const auto& t) { return announced ? t == package_.size() : !t.has_value(); }));
  }
}

TEST_F(Feed, ADownloadFailsOnAWrongSignatureChangedBytesOrAnotherAnswer) {
  struct Case {
    const char* name;
    std::string signature;
    nlohmann::json knobs;
    std::string error;
  } cases[] = {
      {"a signature of other bytes", wrong_signature_, nlohmann::json::object(), "The signature verification failed"},
      {"a changed byte", signature_, {{"flip_byte", 100}}, "The signature verification failed"},
      {"a signature that is no signature file", test_support::base64("nothing"), nlohmann::json::object(),
       "invalid update signature: Invalid encoding in minisign data"},
      {"404", signature_, {{"status", 404}}, "the update package answered HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(release("1.0.1", c.signature));
    const ReleaseHandle handle = offered();
    feed_->fakes().knobs("/updates/package", c.knobs);
    std::size_t calls = 0;
    auto package = updater().download(handle, [&](std::size_t, std::optional<std::uint64_t>) { ++calls; });
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error(), c.error);
    if (c.knobs.contains("status")) {
      EXPECT_EQ(calls, 0u) << "no progress for an answer that is not the package";
    }
  }
}

TEST_F(Feed, AnInstallReplacesTheFileOnlyWithAVerifiedPackage) {
  TempDir folder;
  const fs::path target = folder.path() / "copy";
  test_support::write_file(target, "old executable");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const auto install = [&](const std::string& signature) -> std::expected<void, std::string> {
    serve(release("1.0.1", signature));
    ReleaseHandle handle = offered();
    // The hub verifies the package it holds a second time before it replaces anything.
    if (auto verified = updater().verify(handle, to_bytes(package_)); !verified) return verified;
    return replace_executable(target, to_bytes(package_));
  };
  EXPECT_EQ(install(wrong_signature_).error(), "The signature verification failed");
  EXPECT_EQ(test_support::read_file(target), "old executable");
  ASSERT_TRUE(install(signature_).has_value());
  EXPECT_EQ(test_support::read_file(target), package_);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"copy"});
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

/*
 * Runs the updater against a local fake feed and real files in temporary folders. The `Feed` tests
 * share one server and key pair, reset the served package before each test, and go the way the hub
 * does: serve a release, check it, then pass the handle to `download`, `verify` and `install`. The
 * `Install` tests build packages by hand and need no server. Folder listings recur as the check
 * that no package file is left behind, and one test samples the heap while a large package streams
 * through.
 */
#include "desktop-os/updater.hpp"

#include "base/test_support.hpp"
#include "base/posix/temporary.hpp"
#include "desktop-os/test_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tessary::desktop_os::updates {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::names_in;

TEST(Updater, PrepareRefusesWhatCannotBeChecked) {
  test_support::MinisignKeys keys;
  keys.generate("update");
  const std::string key = test_support::base64(keys.public_key_file("update"));
  // Each row spoils one input and leaves the others valid, so an error can come only from the step
  // it is meant to reach.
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
    // Only the beginning is compared, because for a bad key the decoder's own detail follows the
    // prefix.
    EXPECT_TRUE(prepared.error().starts_with(c.error)) << prepared.error();
  }
  UpdaterConfig config;
  config.feed_url = "https://example.test/latest.json";
  // White space around the key is accepted, as when it was read from a file with a final line
  // break.
  config.pubkey = " " + key + "\n";
  config.current_version = "1.0.0";
  EXPECT_TRUE(Updater::prepare(config).has_value());
  // Everything else is still the configuration that just passed, so the CA file alone causes this
  // failure.
  config.ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(Updater::prepare(config).error(), "CA file /nonexistent/ca.pem is not a file");
}

// What a check gave, as the hub logs it.
nlohmann::json shown(const base::Result<std::optional<ReleaseHandle>, CheckError>& checked) {
  // The handle is reduced with `found` before `outcome_of` sees it, so the tests cover that
  // conversion along with the check.
  base::Result<std::optional<FoundRelease>, CheckError> seen = std::optional<FoundRelease>();
  if (!checked) seen = std::unexpected(checked.error());
  else if (*checked) seen = std::optional<FoundRelease>(found(**checked));
  const auto outcome = outcome_of(seen);
  // More than "nothing newer" ends up here: a missing release document and a missing platform also
  // count as no update, told apart by `reason`, which is null when the version is simply not
  // higher.
  if (auto* u = std::get_if<CheckOutcome::UpToDate>(&outcome.value)) {
    return {{"update", false}, {"reason", u->reason ? nlohmann::json(*u->reason) : nlohmann::json(nullptr)}};
  }
  if (auto* a = std::get_if<CheckOutcome::Available>(&outcome.value)) {
    return {{"update", true}, {"version", a->offer.version}, {"security", a->offer.security}};
  }
  // The last alternative left; `std::get` throws should the outcome hold another.
  return {{"error", std::get<CheckOutcome::Failed>(outcome.value).error}};
}

// The updater against the fake update feed (one fakes program and one key pair for the suite).
// The running version is 1.0.0.
class Feed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    feed_ = new test_support::UpdateFeed();
    package_ = "#!/bin/sh\necho new\n";
    // Pads the script to exactly 200,000 bytes with a pattern that repeats only after 251 bytes
    // (0, 31, 62, ...), so lost or shifted bytes show up in a comparison.
    for (int i = 0; package_.size() < 200'000; ++i) package_.push_back(static_cast<char>(i * 31 % 251));
    signature_ = feed_->signature_of(package_);
    // A well-formed signature from the same feed but over other content, so verification fails on
    // the bytes and not on the format.
    wrong_signature_ = feed_->signature_of("other bytes");
  }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }
  void SetUp() override {
    // Undoes what an earlier test served, since the server outlives the single test. The address
    // is read again after it.
    feed_->reset(package_);
    package_url_ = feed_->package_url();
  }

  static void serve(const nlohmann::json& feed) { feed_->serve(feed); }
  static nlohmann::json release(const std::string& version, const std::string& signature) {
    return feed_->release(version, signature);
  }
  static Updater updater() {
    // A new updater for each call, with 1.0.0 as the running version that the offered versions are
    // measured against.
    auto prepared = Updater::prepare(feed_->config("1.0.0"));
    EXPECT_TRUE(prepared.has_value()) << prepared.error();
    return std::move(*prepared);
  }

  // The offered release, which the test expects.
  ReleaseHandle offered() {
    auto checked = updater().check();
    // An EXPECT, as gtest's ASSERT macros work only in functions that return void. On failure an
    // empty handle goes back and the test carries on, already marked as failed.
    EXPECT_TRUE(checked.has_value() && checked->has_value()) << shown(checked).dump();
    return checked && *checked ? **checked : ReleaseHandle{};
  }

  static inline test_support::UpdateFeed* feed_ = nullptr;
  static inline std::string package_, signature_, wrong_signature_;
  std::string package_url_;
};

TEST_F(Feed, CheckOutcomes) {
  // The flag counts only as a JSON boolean: the text "true" still offers the release, but as an
  // ordinary one.
  nlohmann::json security_text = release("1.0.1", signature_);
  security_text["security"] = "true";
  nlohmann::json security = release("1.0.1", signature_);
  security["security"] = true;
  const nlohmann::json no_release = {{"update", false}, {"reason", "no-release"}};
  const nlohmann::json nothing_newer = {{"update", false}, {"reason", nullptr}};
  // The rows follow the order of the tests in `read_feed`: first documents that give no release,
  // then the missing platform, then versions on both sides of 1.0.0. The missing platform is
  // paired with 1.0.1, because with a version that is not newer the lookup would not be reached.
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
  // `check` does not look into the signature or the address; both have to arrive unchanged, since
  // `download` relies on them.
  const ReleaseHandle handle = offered();
  EXPECT_EQ(handle.url, package_url_);
  EXPECT_EQ(handle.signature, signature_);
  EXPECT_EQ(handle.notes, "fixes");
  EXPECT_EQ(handle.document, release("1.0.1", signature_));
}

// These failures happen in the transfer itself, so they surface as an error with its text and not
// as "no release".
TEST_F(Feed, AFeedThatCannotBeReachedOrDoesNotEndIsAnError) {
  const std::string path = "/tessary/updates/stable/latest.json";
  struct Case {
    const char* name;
    nlohmann::json knobs;
    std::string words;
  } cases[] = {
      {"a redirect to plain http", {{"redirect", "http://127.0.0.1:1/latest.json"}}, "redirect refused"},
      {"a body without end", {{"no_length", true}, {"endless", true}},
       fmt::format("the answer is longer than {} bytes", kMaxFeedBytes)},
      {"a redirect loop", {{"redirect", feed_->fakes().url(path)}}, "too many redirects"},
  };
  // A valid release is served throughout, so what fails is the way to it and not the document.
  serve(release("1.0.1", signature_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_->fakes().knobs(path, c.knobs);
    const auto outcome = shown(updater().check());
    ASSERT_TRUE(outcome.contains("error")) << outcome.dump();
    // Searched for anywhere in the text, because the updater puts the feed's address in front of
    // the client's message.
    EXPECT_NE(outcome["error"].get<std::string>().find(c.words), std::string::npos) << outcome.dump();
  }
}

TEST_F(Feed, DownloadsIntoAPrivateFileBesideTheTarget) {
  serve(release("1.0.1", signature_));
  const ReleaseHandle handle = offered();
  // Once with a length in the answer and once without, since the progress total comes from that
  // length and has to be empty when there is none.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    TempDir folder;
    const fs::path target = folder / "tessary";
    test_support::write_file(target, "old executable");
    feed_->fakes().knobs("/updates/package", announced ? nlohmann::json::object() : nlohmann::json{{"no_length", true}});
    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    // The callback runs after a chunk has been written, so the sum of the chunks has to equal the
    // file's size at the end.
    auto package = updater().download(handle, target, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      totals.push_back(total);
    });
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(package->target(), target);
    EXPECT_EQ(package->path().parent_path(), folder.path());
    EXPECT_TRUE(package->path().filename().string().starts_with(fmt::format(".tessary.{}.", ::getpid())));
    EXPECT_TRUE(package->path().filename().string().ends_with(".update"));
    EXPECT_EQ(package->size(), package_.size());
    EXPECT_EQ(test_support::read_file(package->path()), package_);
    struct stat info {};
    // `lstat` looks at the name itself, so a link in the file's place would not pass for the file.
    ASSERT_EQ(::lstat(package->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(received, package_.size());
    ASSERT_FALSE(totals.empty());
    const std::optional<std::uint64_t> expected = announced ? std::optional<std::uint64_t>(package_.size()) : std::nullopt;
    // How many chunks arrive is not fixed, so the expected list is built with the same length and
    // one repeated value: the total has to be the same in every call.
    EXPECT_EQ(totals, decltype(totals)(totals.size(), expected));
    // A package that is not installed goes with its object.
    package = std::unexpected(std::string("dropped"));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tessary"});
  }
}

TEST_F(Feed, ADownloadFailsLeavingNoFileOnAWrongSignatureChangedBytesALimitOrAnotherAnswer) {
  struct Case {
    const char* name;
    std::string signature;
    nlohmann::json knobs;
    std::uint64_t max_package;
    std::string error;
  } cases[] = {
      {"a signature of other bytes", wrong_signature_, nlohmann::json::object(), kMaxPackageBytes,
       "The signature verification failed"},
      {"a changed byte", signature_, {{"flip_byte", 100}}, kMaxPackageBytes, "The signature verification failed"},
      {"a signature that is no signature file", test_support::base64("nothing"), nlohmann::json::object(),
       kMaxPackageBytes, "invalid update signature: Invalid encoding in minisign data"},
      {"404", signature_, {{"status", 404}}, kMaxPackageBytes, "the update package answered HTTP 404"},
      {"one byte over the limit", signature_, nlohmann::json::object(), package_.size() - 1,
       fmt::format("{}: the answer is longer than {} bytes", package_url_, package_.size() - 1)},
      {"a body without end", signature_, {{"no_length", true}, {"endless", true}}, 1u << 20,
       fmt::format("{}: the answer is longer than {} bytes", package_url_, 1u << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(release("1.0.1", c.signature));
    // The check succeeds even for the bad signatures, because it tests only that the signature is
    // a string; the failure has to come from `download`.
    const ReleaseHandle handle = offered();
    feed_->fakes().knobs("/updates/package", c.knobs);
    auto config = feed_->config("1.0.0");
    // Each case needs its own updater, as the limit is fixed when the updater is prepared.
    config.max_package = c.max_package;
    auto limited = Updater::prepare(config);
    ASSERT_TRUE(limited.has_value()) << limited.error();
    TempDir folder;
    test_support::write_file(folder / "tessary", "old executable");
    std::size_t calls = 0;
    auto package = limited->download(handle, folder / "tessary", [&](std::size_t, std::optional<std::uint64_t>) { ++calls; });
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error(), c.error);
    // The old executable is the only name left, so the partial package went with the failed call.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tessary"});
    if (c.knobs.contains("status")) {
      EXPECT_EQ(calls, 0u) << "no progress for an answer that is not the package";
    }
  }
  // A folder where no file can be made: nothing is asked of the server.
  serve(release("1.0.1", signature_));
  const ReleaseHandle handle = offered();
  const auto before = feed_->fakes().request_count("/updates/package");
  // A null progress makes an empty function, which `download` skips.
  auto nowhere = updater().download(handle, "/nonexistent/folder/tessary", nullptr);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_TRUE(nowhere.error().starts_with("/nonexistent/folder/.tessary.")) << nowhere.error();
  // An unchanged count shows that the file is made before the request goes out.
  EXPECT_EQ(feed_->fakes().request_count("/updates/package"), before);
}

}  // namespace
}  // namespace tessary::desktop_os::updates

// Present in a build with a sanitizer, whose allocator glibc's counts do not see.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace tessary::desktop_os::updates {
namespace {

// The bytes that this process holds allocated on its heap now.
std::uint64_t live_heap() {
  // The weak symbol has a null address unless a sanitizer's runtime is linked in, so it has to be
  // tested before the call.
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const auto info = ::mallinfo2();
  // glibc counts large blocks, which it maps directly, apart from the rest. Without `hblkhd` a
  // buffer of many megabytes could go unseen, and that is just what the test looks for.
  return info.uordblks + info.hblkhd;
}

TEST_F(Feed, ALargePackageIsNeverHeldInMemory) {
  // 256 MiB of package (a file with holes: nothing of it is ever in this process).
  constexpr std::uint64_t kSize = 256ull << 20;
  TempDir served;
  const fs::path big = served / "big";
  {
    // Opening and closing creates the empty file that `resize_file` needs; extending it then adds
    // a hole and writes no data.
    std::ofstream out(big, std::ios::binary);
  }
  fs::resize_file(big, kSize);
  // Replaces the small package that `SetUp` served, so the address is fetched again before the
  // release is built from it.
  feed_->reset_file(big);
  package_url_ = feed_->package_url();
  serve(release("1.0.1", feed_->signature_of_file(big)));
  ReleaseHandle handle = offered();
  // Overrides the limit that `check` copied from the configuration, which is meant for packages of
  // ordinary size.
  handle.download_timeout = std::chrono::seconds(600);  // a loaded machine with sanitizers
  const Updater u = updater();
  TempDir folder;
  test_support::write_file(folder / "tessary", "old executable");

  // The heap is looked at as each piece arrives: a whole-body buffer would have grown by the
  // bytes received so far.
  const std::uint64_t before = live_heap();
  std::uint64_t peak = before;
  std::uint64_t received = 0;
  auto package = u.download(handle, folder / "tessary", [&](std::size_t chunk, std::optional<std::uint64_t>) {
    // Sampling inside the callback catches the peak during the transfer; a reading after it would
    // miss a buffer that had already been freed.
    received += chunk;
    peak = std::max(peak, live_heap());
  });
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(package->size(), kSize);
  EXPECT_EQ(fs::file_size(package->path()), kSize);
  // 16 MiB leaves room for the client's own buffers, yet is a sixteenth of what holding the whole
  // body would take.
  EXPECT_LT(peak - before, 16ull << 20) << "the heap grew by " << peak - before << " bytes";
}

TEST_F(Feed, AnInstallReplacesTheFileOnlyWithAVerifiedPackage) {
  TempDir folder;
  const fs::path target = folder.path() / "copy";
  test_support::write_file(target, "old executable");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  serve(release("1.0.1", signature_));
  const ReleaseHandle handle = offered();
  auto package = updater().download(handle, target, nullptr);
  ASSERT_TRUE(package.has_value()) << package.error();

  // The hub verifies the package it holds a second time before it replaces anything: a byte
  // changed in the file since the download is found.
  {
    // Opened for input and output together, which keeps the contents; output alone would empty the
    // file. Offset 10 is the "e" of "echo", just after the first line of 10 bytes.
    std::fstream file(package->path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put('!');
  }
  EXPECT_EQ(updater().verify(handle, *package).error(), "The signature verification failed");
  {
    std::fstream file(package->path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    // With the original byte back the same package verifies again, because `verify` reads from
    // offset 0 each time and keeps nothing from the call before.
    file.put(package_[10]);
  }
  ASSERT_TRUE(updater().verify(handle, *package).has_value());
  // Neither verification has touched the target; only `install` does.
  EXPECT_EQ(test_support::read_file(target), "old executable");
  ASSERT_TRUE(install(std::move(*package)).has_value());
  EXPECT_EQ(test_support::read_file(target), package_);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"copy"});
}

// Builds a package without a feed or a signature, which is enough for `install`. If the append
// fails, the local package is destroyed and takes its file along.
base::Result<PackageFile> package_of(const fs::path& target, std::string_view bytes) {
  auto package = PackageFile::create(target);
  if (package) {
    if (auto appended = package->append(bytes); !appended) return std::unexpected(appended.error());
  }
  return package;
}

TEST(Install, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path target = dir.path() / "tessary";
  test_support::write_file(target, "old");
  // 0750 differs from the package's own 0600, so the mode can only have come from the target.
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  const ino_t before = info.st_ino;

  auto package = package_of(target, "the new hub");
  ASSERT_TRUE(package.has_value()) << package.error();
  ASSERT_TRUE(install(std::move(*package)).has_value());
  EXPECT_EQ(test_support::read_file(target), "the new hub");
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_NE(info.st_ino, before);  // a new file took the name: the running one stays whole
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tessary"});
}

// The two targets fail at different steps: the missing one at the first `stat`, the folder only at
// the rename, since a file cannot replace a directory. The second therefore shows the cleanup
// after mode and flush have been done.
TEST(Install, AFailureLeavesTheTargetAndNoPackageFile) {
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
    // Listed before the package is made, so an equal list afterwards means that the package file
    // is gone and nothing else changed.
    const auto before = names_in(folder.path());
    auto package = package_of(target, "the new hub");
    ASSERT_TRUE(package.has_value()) << package.error();
    auto replaced = install(std::move(*package));
    ASSERT_FALSE(replaced.has_value());
    EXPECT_FALSE(replaced.error().empty());
    EXPECT_EQ(names_in(folder.path()), before);
  }
}

TEST(Install, ThePackageFileIsNeverMadeThroughALink) {
  TempDir folder;
  const fs::path target = folder / "tessary";
  test_support::write_file(target, "old");
  test_support::write_file(folder / "victim", "kept");
  // Every name the next package file could take, planted as a link to the victim.
  const std::string next = base::posix::temporary_name("tessary", ".update");
  // Cuts the counter out of the name. In ".tessary.41.5.update", 20 characters long, the search
  // starts at index 12, the last digit before the suffix, and finds the dot at 11; `stoull` then
  // reads 5 and stops at the next dot.
  const auto count = std::stoull(next.substr(next.rfind('.', next.size() - 8) + 1));
  // Three names are planted, so for a counter of 5 they carry 6, 7 and 8.
  for (std::uint64_t n = count + 1; n < count + 4; ++n) {
    fs::create_symlink(folder / "victim", folder / fmt::format(".tessary.{}.{}.update", ::getpid(), n));
  }
  auto package = PackageFile::create(target);
  // Exclusive creation refuses a name that exists, even as a link, so the call fails and does not
  // open the victim.
  ASSERT_FALSE(package.has_value());
  EXPECT_EQ(test_support::read_file(folder / "victim"), "kept");
}

TEST(Install, PackagesThatAKilledHubLeftAreRemovedAndNoOther) {
  TempDir folder;
  const fs::path target = folder / "tessary";
  test_support::write_file(target, "old");
  // The name carries the number of a process that has ended, which is what marks the file as
  // abandoned.
  const std::string abandoned = fmt::format(".tessary.{}.0.update", test_support::pid_of_an_ended_process());
  test_support::write_file(folder / abandoned, "half a package");
  // This one carries the test's own process number and is still held open, so the cleanup has to
  // leave it alone.
  auto ours = package_of(target, "being written");
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(remove_abandoned_packages(target), std::vector<std::string>{abandoned});
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{ours->path().filename().string(), "tessary"}));
}

}  // namespace
}  // namespace tessary::desktop_os::updates

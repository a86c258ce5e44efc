/*
 * Runs downloads against a local fake HTTP server and checks the file left behind, the error text
 * and the number of requests the server saw. One server serves the whole suite, holding the
 * package and a copy ten bytes shorter; it is reset before a test, which may then bend its answers
 * through knobs. The catalog entry is built from the same bytes, so a failure comes from what a
 * case changes. The address rules at the end need no server and run outside the fixture.
 */
#include "tools/download.hpp"

#include "base/digest.hpp"
#include "base/test_support.hpp"
#include "fakes/fakes_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::Fakes;
using test_support::TempDir;

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite owns the server through this raw pointer until TearDownTestSuite deletes it.
    fakes_ = Fakes::start({"files"}).release();
    // The string is static, so a repeated run of the suite in one process would otherwise append
    // another 200,000 bytes.
    body_.clear();
    // The pattern repeats after 253 bytes, which divides no power of two, so neighbouring buffers
    // of such a size differ and a mix-up shows in the content.
    for (int i = 0; i < 200'000; ++i) body_.push_back(static_cast<char>(i % 253));
    test_support::write_file(fakes_->state_dir() / "files" / "p.tar.gz", body_);
    test_support::write_file(fakes_->state_dir() / "files" / "short.tar.gz", body_.substr(0, body_.size() - 10));
  }
  static void TearDownTestSuite() {
    delete fakes_;
    fakes_ = nullptr;
  }
  void SetUp() override { fakes_->reset(); }

  // Size and digest are taken from body_, so this holds only once SetUpTestSuite has filled it.
  static PackageRef package() { return {fakes_->url("/files/p.tar.gz"), base::Sha256::hex(body_), body_.size()}; }
  static std::string text_of(const Result<void>& r) { return r ? std::string("ok") : r.error().text(); }

  static inline Fakes* fakes_ = nullptr;
  static inline std::string body_;
  TempDir dir_;
};

TEST_F(Download, StreamsTheExactPackageAndReportsProgressUpToTheTotal) {
  const fs::path dest = dir_ / "tools" / "lumetto" / "1.0.0.download";
  // The older file has to be removed first: O_EXCL refuses a name that is still taken.
  test_support::write_file(dest, "an older attempt, much longer than nothing at all");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto p = package();  // the digest in upper case is accepted
  for (char& c : p.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = download::fetch_to_file(fakes_->client(), p, dest,
                                      [&](std::uint64_t r, std::uint64_t t) { reports.emplace_back(r, t); });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(test_support::read_file(dest), body_);
  // Two is the least possible: one report when the file is created and one for a body that arrives
  // in a single piece.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{body_.size()}));
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{body_.size()}, std::uint64_t{body_.size()}));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask can be read only by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a mask of 022 the expected mode is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { const auto m = ::umask(0); ::umask(m); return m; }());
}

// Runs each case twice, into a new folder and over an earlier file, because a failure must also
// clear what was at the destination before.
TEST_F(Download, EveryFailureLeavesNoFile) {
  struct Case {
    std::string name;
    nlohmann::json knobs;
    // Alters the catalog entry rather than the server's answer; null leaves the entry as it is.
    std::function<void(PackageRef&)> change;
    std::string text;   // empty: the low-speed limit's Http error
    int requests;       // requests the server saw
    bool folder_made;   // the failure came after the head was accepted
  };
  const auto size = body_.size();
  const auto has = [&](std::uint64_t found) {
    return fmt::format("The download has {} bytes, the catalog says {}.", found, size);
  };
  const std::string url = fakes_->url("/files/p.tar.gz");
  auto options = fakes_->client_options();
  options.low_speed_time = std::chrono::seconds(2);  // the stalled body ends sooner
  const auto client = base::http::Client::create(options).value();
  // The place of the failure decides the last two columns. A bad digest (63 digits left) or
  // address stops before any request, so 0 and no folder. A wrong announced length is judged from
  // the head, so 1 request and still no folder. Without a length the count is known only from the
  // body, after the folder was made. The flipped byte keeps the count at 200,000, so only the
  // digest can catch it. The redirect loop costs 11 requests: the first and the ten redirects
  // allowed.
  const Case cases[] = {
      {"404", {{"status", 404}}, nullptr, "Download failed: HTTP 404 for " + url, 1, false},
      {"announced one byte less", {{"length_delta", -1}}, nullptr, has(size - 1), 1, false},
      {"announced one byte more", {{"length_delta", 1}}, nullptr, has(size + 1), 1, false},
      {"longer body without a length", {{"no_length", true}, {"extra_bytes", 10}}, nullptr, has(size + 10), 1, true},
      // The bytes that came are those of the package: only their count tells the body was cut.
      {"shorter body without a length", {{"no_length", true}},
       [](PackageRef& p) { p.url = fakes_->url("/files/short.tar.gz"); }, has(size - 10), 1, true},
      {"wrong bytes", {{"flip_byte", 1000}}, nullptr, "The download's SHA-256 does not match the catalog.", 1, true},
      {"stalled body", {{"stall_after", 50'000}}, nullptr, "", 1, true},
      {"not 64 hex digits", nlohmann::json::object(), [](PackageRef& p) { p.sha256 = p.sha256.substr(1); },
       "The catalog is not valid JSON of schema 1: sha256 of " + url + " is not 64 hex digits", 0, false},
      {"plain http elsewhere", nlohmann::json::object(), [](PackageRef& p) { p.url = "http://example.com/p.tar.gz"; },
       "Download refused: http:// is not allowed for http://example.com/p.tar.gz", 0, false},
      {"a redirect away from https", {{"redirect", "http://example.com/p.tar.gz"}}, nullptr,
       "Download refused: redirect refused: http:// is not allowed for http://example.com/p.tar.gz", 1, false},
      {"a redirect loop", {{"redirect", url}}, nullptr, "Download failed: too many redirects (at most 10)", 11, false},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(c.name + (earlier ? ", over an earlier attempt" : ", into a new folder"));
      // The counts compared below are for one pass, so they must start from zero here.
      fakes_->reset();
      fakes_->knobs("/files/p.tar.gz", c.knobs);
      // Both paths get the knobs because a case may point its entry at the short file.
      fakes_->knobs("/files/short.tar.gz", c.knobs);
      TempDir dir;
      const fs::path dest = dir / "t" / "1.0.0.download";
      if (earlier) test_support::write_file(dest, "left by an earlier attempt");
      auto p = package();
      if (c.change) c.change(p);
      auto done = download::fetch_to_file(client, p, dest, nullptr);
      ASSERT_FALSE(done);
      if (c.text.empty()) {
        // The low-speed limit: an Http error with libcurl's words.
        EXPECT_EQ(done.error().index(), 7u) << done.error().text();
        // HttpStatus texts start with the same words, so it is the index, 7 for Http, that tells
        // the two apart.
        EXPECT_TRUE(done.error().text().starts_with("Download failed: ")) << done.error().text();
      } else {
        EXPECT_EQ(done.error().text(), c.text);
      }
      // symlink_status does not follow links, so a dangling link left at the destination would
      // count as a file too.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
      // The folder stays after a failure, only the file goes. It is there if the earlier file
      // needed it or the download got far enough to make it.
      EXPECT_EQ(test_support::names_in(dir.path()), (earlier || c.folder_made ? std::vector<std::string>{"t"}
                                                                                 : std::vector<std::string>{}));
      if (fs::exists(dir / "t")) {
        EXPECT_EQ(test_support::names_in(dir / "t"), std::vector<std::string>{});
      }
      // A case uses one of the two paths, so the sum is its count whichever it was.
      EXPECT_EQ(fakes_->request_count("/files/p.tar.gz") + fakes_->request_count("/files/short.tar.gz"), c.requests);
    }
  }
}

TEST_F(Download, NeverWritesThroughALinkAtTheDestination) {
  const fs::path victim = dir_ / "victim";
  test_support::write_file(victim, "keep me");
  const fs::path dest = dir_ / "1.0.0.download";
  fs::create_symlink(victim, dest);
  auto done = download::fetch_to_file(fakes_->client(), package(), dest, nullptr);
  ASSERT_TRUE(done) << done.error().text();
  // Opening through the link would have put the package into the victim; instead the link itself
  // is removed and a regular file takes its name.
  EXPECT_EQ(test_support::read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(test_support::read_file(dest), body_);
}

TEST(DownloadAddress, HttpOnlyForLoopbackHosts) {
  EXPECT_TRUE(download::check_url("http://localhost:1234/p"));
  EXPECT_TRUE(download::check_url("http://[::1]/p"));
  EXPECT_TRUE(download::check_url("HTTPS://EXAMPLE.com/p"));
  // The scheme is matched and printed in lower case, while the address is repeated as it was
  // given.
  EXPECT_EQ(download::check_url("HTTP://Example.com/p").error().text(),
            "Download refused: http:// is not allowed for HTTP://Example.com/p");
  EXPECT_EQ(download::check_url("ftp://x/p").error().text(), "Download refused: ftp:// is not allowed for ftp://x/p");
  // With no scheme the text is the URL parser's own, so only the variant is checked: 6 is
  // InsecureUrl.
  EXPECT_EQ(download::check_url("nope").error().index(), 6u);
  EXPECT_EQ(download::hex_lower("abc"), "616263");
}

}  // namespace
}  // namespace tessary::tools

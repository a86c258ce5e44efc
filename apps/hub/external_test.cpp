/*
 * Checks that only https addresses get out, in their normalised form, and that the two dev-channel
 * openers exist under their conditions alone. Addresses go through check_url or open() to a
 * recording fake, a temporary file or a local fake server, so what came out can be compared. Both
 * openers depend on an environment variable, so the tests set it through an EnvVar before they ask
 * for the opener.
 */
#include "hub/external.hpp"

#include "fakes/fakes_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::hub::external {
namespace {

using test_support::RecordingOpener;

TEST(ExternalLinks, CheckTable) {
  struct Case {
    std::string input;
    std::string outcome;  // the normalised address handed on, or the error text
  } cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://WWW.Example.COM/Path?q=1", "https://www.example.com/Path?q=1"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"https://93.184.216.34/", "https://93.184.216.34/"},
      {"http://example.com/", "only https addresses open outside the hub"},
      {"file:///etc/passwd", "only https addresses open outside the hub"},
      {"data:text/html,hi", "only https addresses open outside the hub"},
      {"mailto:a@example.com", "only https addresses open outside the hub"},
      {"about:blank", "only https addresses open outside the hub"},
      {"tessary://localhost/", "only https addresses open outside the hub"},
      {"javascript:alert(1)", "only https addresses open outside the hub"},
      {"example.com", "not an address: example.com"},
      {"", "not an address: "},
      {"https://", "not an address: https://"},
      {"https://exa mple.com", "not an address: https://exa mple.com"},
      // A NUL byte once cut the host short and let the shorter address through.
      {"https://trusted.example%00.b\xC3\xBCvil.test/path",
       "not an address: https://trusted.example%00.b\xC3\xBCvil.test/path"},
  };
  for (const auto& c : cases) {
    auto url = check_url(c.input);
    // One column serves both results: an accepted address is compared in its normalised form, a
    // refused one by its error text, so a case that wrongly passes shows its address against the
    // expected error.
    EXPECT_EQ(url ? url->href() : url.error(), c.outcome) << c.input;
  }
}

TEST(ExternalLinks, OpensTheNormalisedFormAndReportsOpenerFailures) {
  RecordingOpener opener;
  EXPECT_TRUE(open("HTTPS://Example.com", "command", opener).has_value());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});

  // From here on the opener fails with this text, which open() puts behind its own prefix. It
  // stays set for the refused address below: had the opener been asked there, the error would be
  // this one.
  opener.fail_with = "no handler";
  EXPECT_EQ(open("https://example.com/x", "new-window", opener).error(),
            "could not open the browser: no handler");

  // Refused addresses never reach the opener.
  opener.opened.clear();
  EXPECT_EQ(open("http://example.com", "command", opener).error(),
            "only https addresses open outside the hub");
  EXPECT_TRUE(opener.opened.empty());
}

// The channel is compared exactly, so "Dev" and the empty channel get no opener even with the
// variable set.
TEST(ExternalLinks, TheRecordingOpenerIsForTheDevChannelOnly) {
  test_support::TempDir dir;
  const std::string file = (dir / "opened.txt").string();
  {
    test_support::EnvVar set("HUB_TEST_OPENED_FILE", file);
    for (const char* channel : {"stable", "beta", "Dev", ""})
      EXPECT_EQ(recording_opener(test_support::config_on(channel)), nullptr) << channel;
    auto recording = recording_opener(test_support::config_on("dev"));
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(open("https://example.com/a", "new-window", *recording).has_value());
    EXPECT_TRUE(open("https://example.com/b", "command", *recording).has_value());
    // Two opens leave two lines in call order: the file is appended to, not replaced.
    EXPECT_EQ(test_support::read_file(file), "https://example.com/a\nhttps://example.com/b\n");
  }
  test_support::EnvVar unset("HUB_TEST_OPENED_FILE", std::nullopt);
  EXPECT_EQ(recording_opener(test_support::config_on("dev")), nullptr);
}

// Blanks around the "1" are ignored, while "0", "yes", an empty and an unset variable give no
// opener.
TEST(ExternalLinks, TheFollowingOpenerIsForTheDevChannelAndItsSwitchOnly) {
  base::Runtime runtime(1, 1);
  struct Case {
    const char* channel;
    std::optional<std::string> variable;
    bool follows;
  } cases[] = {
      {"dev", "1", true},     {"dev", " 1 ", true},   {"dev", "0", false},   {"dev", "yes", false},
      {"dev", "", false},     {"dev", std::nullopt, false}, {"stable", "1", false}, {"Dev", "1", false},
      {"", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.variable.value_or("(unset)"));
    test_support::EnvVar follow("HUB_SIGN_IN_FOLLOW", c.variable);
    EXPECT_EQ(following_opener(test_support::config_on(c.channel), runtime) != nullptr, c.follows);
  }
}

TEST(ExternalLinks, TheFollowingOpenerVisitsTheAddressAndItsRedirects) {
  base::Runtime runtime(1, 1);
  auto fakes = test_support::Fakes::start({"echo"}, /*http=*/true);
  fakes->knobs("/start", {{"redirect", fakes->url("/echo/callback?code=c")}});
  test_support::EnvVar follow("HUB_SIGN_IN_FOLLOW", "1");
  auto opener = following_opener(test_support::config_on("dev"), runtime);
  ASSERT_NE(opener, nullptr);
  // The opener is called directly because open() accepts https only and the fake server speaks
  // plain http.
  EXPECT_TRUE(opener->open(fakes->url("/start")).has_value());
  // The opener answers before the visit is made, so the arrival has to be waited for. The callback
  // is reached through the redirect, so /start has been counted by then.
  EXPECT_TRUE(test_support::poll([&] { return fakes->request_count("/echo/callback") == 1; }));
  EXPECT_EQ(fakes->request_count("/start"), 1);
}

}  // namespace
}  // namespace tessary::hub::external

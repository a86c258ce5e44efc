/*
 * Checks the hub's configuration, from the text rule up to the JSON made from it. The first tests
 * set single variables and compare what environment::value, environment::url and
 * HubConfig::from_env return. The override tests fill the development variables through
 * DevVariables and compare with sampled_overrides, so the sample table and that function have to
 * change together. Variables belong to the whole process, which is why they are held in scoped
 * EnvVar objects.
 */
#include "hub/environment.hpp"
#include "hub/info.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace tessary::hub {
namespace {

using test_support::EnvVar;

// Tells a variable that does not exist, which takes the default, apart from one set to "", which
// gives no value.
const std::optional<std::string> unset;

TEST(Config, TextAndAddressRules) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> text;  // environment::value with default "fallback"
    std::optional<std::string> url;   // environment::url with default "https://d.example/x/"
  } cases[] = {
      {unset, "fallback", "https://d.example/x"},
      {"", std::nullopt, std::nullopt},
      {" \t ", std::nullopt, std::nullopt},
      {"  beta  ", "beta", "beta"},
      {"https://a.example///", "https://a.example///", "https://a.example"},
      {"/", "/", std::nullopt},
      {"https://a.example/ /", "https://a.example/ /", "https://a.example/ "},
      {"\xE3\x80\x80https://a.example/\xC2\xA0", "https://a.example/", "https://a.example"},
      {"bad\xFF", "fallback", "https://d.example/x"},  // not UTF-8: counts as unset
  };
  for (const auto& c : cases) {
    EnvVar var("HUB_TEST_VALUE", c.value);
    EXPECT_EQ(environment::value("HUB_TEST_VALUE", "fallback"), c.text) << c.value.value_or("<unset>");
    EXPECT_EQ(environment::url("HUB_TEST_VALUE", "https://d.example/x/"), c.url) << c.value.value_or("<unset>");
  }
}

TEST(Config, FromEnvironment) {
  {
    // Cleared so that values from the developer's own shell cannot replace the defaults under
    // test.
    EnvVar a("HUB_ACCOUNT_URL", unset), s("HUB_CONVEX_SITE_URL", unset), u("HUB_CONVEX_URL", unset),
        ch("HUB_UPDATE_CHANNEL", unset), exe("HUB_LUMETTO_EXE", unset);
    const auto c = HubConfig::from_env();
    EXPECT_EQ(c.channel, "stable");
    EXPECT_EQ(c.account_url, std::string(DefaultAddresses::account_url()));
    EXPECT_EQ(c.convex_site_url, std::string(DefaultAddresses::convex_site_url()));
    EXPECT_EQ(c.convex_url, std::string(DefaultAddresses::convex_url()));
    EXPECT_EQ(c.lumetto_exe, std::nullopt);
    // Holds only if the build's account and site defaults are both non-blank.
    EXPECT_TRUE(c.auth_configured());
  }
  {
    EnvVar a("HUB_ACCOUNT_URL", "  "), s("HUB_CONVEX_SITE_URL", "https://site.example//"),
        u("HUB_CONVEX_URL", ""), ch("HUB_UPDATE_CHANNEL", "   "), exe("HUB_LUMETTO_EXE", " /opt/lu exe ");
    const auto c = HubConfig::from_env();
    EXPECT_EQ(c.channel, "dev");
    EXPECT_EQ(c.account_url, std::nullopt);
    EXPECT_EQ(c.convex_site_url, "https://site.example");
    EXPECT_EQ(c.convex_url, std::nullopt);
    EXPECT_EQ(c.lumetto_exe, "/opt/lu exe");
    // The site address is present here, so the missing account address alone turns this off.
    EXPECT_FALSE(c.auth_configured());
  }
  {
    EnvVar ch("HUB_UPDATE_CHANNEL", " Beta "), exe("HUB_LUMETTO_EXE", "");
    const auto c = HubConfig::from_env();
    // The channel is trimmed but keeps its case.
    EXPECT_EQ(c.channel, "Beta");
    EXPECT_EQ(c.lumetto_exe, std::nullopt);
  }
}

// Every development variable with a value a developer might set, and what the hub takes from it.
constexpr std::pair<const char*, const char*> kDevSamples[] = {
    {"HUB_TOOLS_BASE_URL", " https://127.0.0.1:8443/dl// "},
    {"HUB_TOOLS_CATALOG_KEY", "Y2F0YWxvZw=="},
    {"HUB_TOOLS_SIGNING_KEY", "dG9vbHM="},
    {"HUB_TOOLS_CA_FILE", "/tmp/tools ca.pem"},
    {"HUB_UPDATE_FEED_URL", " https://127.0.0.1:8443/feed.json/ "},
    {"HUB_UPDATE_PUBKEY", "a2V5"},
    {"HUB_UPDATE_CA_FILE", "/tmp/ca.pem"},
    {"HUB_SENTRY_DSN", " http://k@127.0.0.1:8080/1 "},
    {"HUB_LUMETTO_EXE", " /opt/lu exe "},
    {"HUB_SIGN_IN_FOLLOW", " 1 "},
    {"HUB_TEST_OPENED_FILE", "/tmp/opened.txt"},
};

// What DevOverrides::from_env should make of kDevSamples: outer spaces gone, inner ones kept, and
// trailing slashes cut from the two addresses read by url. The DSN is read by value, so it is only
// trimmed.
DevOverrides sampled_overrides() {
  DevOverrides o;
  o.tools_base_url = "https://127.0.0.1:8443/dl";
  o.tools_catalog_key = "Y2F0YWxvZw==";
  o.tools_signing_key = "dG9vbHM=";
  o.tools_ca_file = "/tmp/tools ca.pem";
  o.update_feed_url = "https://127.0.0.1:8443/feed.json";
  o.update_pubkey = "a2V5";
  o.update_ca_file = "/tmp/ca.pem";
  o.sentry_dsn = "http://k@127.0.0.1:8080/1";
  o.lumetto_exe = "/opt/lu exe";
  o.sign_in_follow = true;
  o.test_opened_file = "/tmp/opened.txt";
  return o;
}

// Sets every development variable, to its sample or to one value (none: unset), for a scope.
class DevVariables {
 public:
  DevVariables() {
    for (const auto& [name, sample] : kDevSamples) vars_.emplace_back(name, sample);
  }
  explicit DevVariables(const std::optional<std::string>& value) {
    for (const auto& [name, sample] : kDevSamples) vars_.emplace_back(name, value);
  }

 private:
  // A deque does not move its elements when it grows at the back, so EnvVar needs no move
  // constructor.
  std::deque<EnvVar> vars_;
};

TEST(DevOverrides, EveryVariableIsReadOnTheDevChannelOnly) {
  DevVariables set;
  struct Case {
    const char* channel;
    bool honoured;
  } cases[] = {{"dev", true}, {"stable", false}, {"beta", false}, {"Dev", false}, {" dev", false}, {"", false}};
  // The channel is compared as given, without a trim, so " dev" is refused here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(DevOverrides::from_env(c.channel),
              c.honoured ? std::optional(sampled_overrides()) : std::nullopt);
  }
  // The configuration carries them exactly when its channel is "dev", which a blank channel is.
  struct Channel {
    std::optional<std::string> variable;
    bool honoured;
  } channels[] = {{"dev", true}, {"  ", true}, {"stable", false}, {" Dev ", false}, {unset, false}};
  // Here the channel passes through environment::value first: "  " becomes "dev", " Dev " becomes
  // "Dev" and is refused, and unset becomes "stable".
  for (const auto& c : channels) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    EnvVar channel("HUB_UPDATE_CHANNEL", c.variable);
    const auto config = HubConfig::from_env();
    EXPECT_EQ(config.dev, c.honoured ? std::optional(sampled_overrides()) : std::nullopt);
    // The start line reports the editor override on every channel.
    EXPECT_EQ(config.lumetto_exe, "/opt/lu exe");
  }
}

TEST(DevOverrides, BlankOrUnsetVariablesOverrideNothing) {
  const std::optional<std::string> blanks[] = {unset, "", " \t "};
  for (const auto& value : blanks) {
    SCOPED_TRACE(value.value_or("(unset)"));
    DevVariables set(value);
    // On "dev" the result is present even with nothing set, so it equals an all-default object and
    // not an empty optional.
    EXPECT_EQ(DevOverrides::from_env("dev"), DevOverrides{});
  }
  // Addresses of slashes only are no addresses.
  EnvVar base("HUB_TOOLS_BASE_URL", "//"), feed("HUB_UPDATE_FEED_URL", " / ");
  const auto dev = DevOverrides::from_env("dev");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->tools_base_url, std::nullopt);
  EXPECT_EQ(dev->update_feed_url, std::nullopt);
}

TEST(HubInfo, ExactBytes) {
  // Filled by position in the order of HubConfig's fields; "/x" is lumetto_exe, which the JSON
  // leaves out, and dev stays empty.
  HubConfig c{"stable", "https://a.example/account", std::nullopt, "https://d.example", "/x"};
  EXPECT_EQ(info::hub_info_of("0.1.7", c).dump(),
            R"({"version":"0.1.7","channel":"stable","platform":"linux","accountUrl":"https://a.example/account",)"
            R"("convexSiteUrl":null,"convexUrl":"https://d.example","authConfigured":false})");
  c.convex_site_url = "https://s.example";
  // hub_info is given no version, yet "0.1.7" is expected, so this text must follow the hub's
  // version.
  EXPECT_EQ(info::hub_info(c).dump(),
            R"({"version":"0.1.7","channel":"stable","platform":"linux","accountUrl":"https://a.example/account",)"
            R"("convexSiteUrl":"https://s.example","convexUrl":"https://d.example","authConfigured":true})");
}

}  // namespace
}  // namespace tessary::hub

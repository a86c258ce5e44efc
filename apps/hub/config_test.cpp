/*
 * Sets environment variables, reads them back through the config functions and checks the
 * resulting fields, then checks the JSON that the page gets from such a config. The rule running
 * through the tests is that an unset variable takes the default, while one set to blank text
 * switches the value off. The environment belongs to the whole process, so each EnvVar is confined
 * to the scope that needs it.
 */
#include "hub/config.hpp"
#include "hub/info.hpp"
#include "testing_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::hub {
namespace {

using testing_support::EnvVar;

// Names the absent case, as distinct from an empty string.
const std::optional<std::string> unset;

TEST(Config, TextAndAddressRules) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> text;  // env_value with default "fallback"
    std::optional<std::string> url;   // env_url with default "https://d.example/x/"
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
    EXPECT_EQ(config::env_value("HUB_TEST_VALUE", "fallback"), c.text) << c.value.value_or("<unset>");
    EXPECT_EQ(config::env_url("HUB_TEST_VALUE", "https://d.example/x/"), c.url) << c.value.value_or("<unset>");
  }
}

// A blank channel becomes "dev", whereas an unset one is "stable"; letter case is kept. Inner
// spaces of a path survive the trimming. The last block sets just two variables and therefore
// checks just those two fields.
TEST(Config, FromEnvironment) {
  {
    EnvVar a("HUB_ACCOUNT_URL", unset), s("HUB_CONVEX_SITE_URL", unset), u("HUB_CONVEX_URL", unset),
        ch("HUB_UPDATE_CHANNEL", unset), exe("HUB_LUMETTO_EXE", unset);
    const auto c = HubConfig::from_env();
    EXPECT_EQ(c.channel, "stable");
    EXPECT_EQ(c.account_url, std::string(DefaultAddresses::account_url()));
    EXPECT_EQ(c.convex_site_url, std::string(DefaultAddresses::convex_site_url()));
    EXPECT_EQ(c.convex_url, std::string(DefaultAddresses::convex_url()));
    EXPECT_EQ(c.lumetto_exe, std::nullopt);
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
    EXPECT_FALSE(c.auth_configured());
  }
  {
    EnvVar ch("HUB_UPDATE_CHANNEL", " Beta "), exe("HUB_LUMETTO_EXE", "");
    const auto c = HubConfig::from_env();
    EXPECT_EQ(c.channel, "Beta");
    EXPECT_EQ(c.lumetto_exe, std::nullopt);
  }
}

// Compares serialized text, so key order counts as well as values. The executable path "/x" does
// not appear in the output. Sign-in counts as configured once the missing site address is filled
// in; until then that address is written as null.
TEST(HubInfo, ExactBytes) {
  HubConfig c{"stable", "https://a.example/account", std::nullopt, "https://d.example", "/x"};
  EXPECT_EQ(info::hub_info_of("0.1.7", c).dump(),
            R"({"version":"0.1.7","channel":"stable","platform":"linux","accountUrl":"https://a.example/account",)"
            R"("convexSiteUrl":null,"convexUrl":"https://d.example","authConfigured":false})");
  c.convex_site_url = "https://s.example";
  EXPECT_EQ(info::hub_info(c).dump(),
            R"({"version":"0.1.7","channel":"stable","platform":"linux","accountUrl":"https://a.example/account",)"
            R"("convexSiteUrl":"https://s.example","convexUrl":"https://d.example","authConfigured":true})");
}

}  // namespace
}  // namespace tessary::hub

#include "hub/config/capabilities.hpp"

#include <gtest/gtest.h>

namespace tessary::hub::config {
namespace {

framework::CallSite from_main(std::string_view command) {
  return {command, "main", "main", kLocalOrigin};
}

TEST(Permissions, GrantsExactlyTheHubCommandsAndEventSubscription) {
  const auto& table = grant_table();
  EXPECT_TRUE(table.denied.empty());
  ASSERT_EQ(table.allowed.size(), 28u);
  for (auto command : kHubCommands) {
    EXPECT_TRUE(table.allowed.contains(command)) << command;
    EXPECT_TRUE(check_permission(from_main(command)).has_value()) << command;
  }
  EXPECT_TRUE(check_permission(from_main("plugin:event|listen")).has_value());
  EXPECT_TRUE(check_permission(from_main("plugin:event|unlisten")).has_value());
}

TEST(Permissions, RefusesEverythingElse) {
  struct Case {
    framework::CallSite call;
    const char* why;
  } cases[] = {
      {{"hub_info", "second", "second", kLocalOrigin}, "another window"},
      {{"hub_info", "Main", "Main", kLocalOrigin}, "a label that differs in case"},
      {{"hub_info", "main", "main", "https://app.korvane.com"}, "a web tool's origin"},
      {{"hub_info", "main", "main", "null"}, "an opaque origin (sandboxed frame)"},
      {{"hub_info", "main", "main", "tessary://localhost.evil"}, "a look-alike origin"},
      {from_main("hub_info "), "a trailing blank"},
      {from_main("HUB_INFO"), "another letter case"},
      {from_main("hub_secret"), "a command nobody granted"},
      {from_main("plugin:window|set_size"), "a window setter"},
      {from_main("plugin:window|close"), "closing a window"},
      {from_main("plugin:webview|create_webview"), "creating a web view"},
      {from_main("plugin:updater|check"), "the self-updater"},
      {from_main("plugin:event|emit"), "emitting events (not provided here)"},
  };
  for (const auto& c : cases) {
    auto result = check_permission(c.call);
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error(), std::string(c.call.command) + " not allowed by the access-control list")
        << c.why;
  }
}

TEST(Permissions, ADenyGrantWinsOverAnAllowGrant) {
  GrantTable table = grant_table();
  table.denied["hub_log"].push_back(Grant{true, {"main"}, {}});
  EXPECT_FALSE(check_permission(table, from_main("hub_log")).has_value());
  EXPECT_TRUE(check_permission(table, from_main("hub_info")).has_value());
}

}  // namespace
}  // namespace tessary::hub::config

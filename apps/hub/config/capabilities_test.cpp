/*
 * Exercises the compiled-in grant table and the permission check through their public functions.
 * One accepted call, made from the main window at the application's own origin, serves as the
 * baseline. The tests confirm which commands it may run, vary its label, origin or command to
 * provoke refusals, and add a denial to a copy of the table to show which side wins.
 */
#include "hub/config/capabilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

namespace tessary::hub::config {
namespace {

// Window and webview share the label "main", and the origin is the local one, so for a call built
// here the outcome depends on the command alone.
framework::CallSite from_main(std::string_view command) {
  return {command, "main", "main", kLocalOrigin};
}

// The page's 26 commands, written out here rather than taken from the code under test.
constexpr std::string_view kGrantedCommands[] = {
    "hub_info",
    "hub_log",
    "auth_state",
    "auth_sign_in",
    "auth_cancel",
    "auth_sign_out",
    "auth_access_token",
    "transfer_put",
    "transfer_take",
    "transfer_stats",
    "file_read",
    "native_surface_set",
    "native_surface_status",
    "native_surface_restart",
    "native_surface_export",
    "hub_close_answer",
    "hub_close_web_unsaved",
    "open_external",
    "hub_telemetry_set",
    "tools_state",
    "tools_install",
    "tools_update_now",
    "tools_refresh",
    "hub_update_state",
    "hub_update_check",
    "hub_update_restart",
};

TEST(Permissions, GrantsExactlyTheHubCommandsAndEventSubscription) {
  // The array's size is deduced from its entries, so a line lost or added by accident stops the
  // build.
  static_assert(std::size(kGrantedCommands) == 26);
  const auto& table = grant_table();
  // The capability refers only to sets made of "allow-" permissions, so nothing is filed as
  // denied.
  EXPECT_TRUE(table.denied.empty());
  std::set<std::string> expected = {"plugin:event|listen", "plugin:event|unlisten"};
  for (auto command : kGrantedCommands) expected.emplace(command);
  std::set<std::string> allowed;
  for (const auto& [command, _] : table.allowed) allowed.insert(command);
  // Comparing whole sets catches a command granted by mistake as well as one that is missing.
  EXPECT_EQ(allowed, expected);
  for (const auto& command : expected) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(check_permission(from_main(command)).has_value());
  }
  // The hub's own list names the same commands, in the order of the permission set.
  EXPECT_TRUE(std::equal(kHubCommands.begin(), kHubCommands.end(), std::begin(kGrantedCommands),
                         std::end(kGrantedCommands)));
}

// The first five cases use "hub_info", a granted command, so the refusal can come only from the
// label or the origin. The rest keep the baseline's label and origin and change the command to a
// key the table lacks. Matching is exact, so a trailing blank or another letter case makes a
// different key.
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
    // Stops here on a call that was allowed, since there would be no error text to read below.
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error(), std::string(c.call.command) + " not allowed by the access-control list")
        << c.why;
  }
}

TEST(Permissions, ADenyGrantWinsOverAnAllowGrant) {
  // Works on a copy, because the compiled-in table is shared by the other tests and is const.
  GrantTable table = grant_table();
  table.denied["hub_log"].push_back(Grant{true, {"main"}, {}});
  EXPECT_FALSE(check_permission(table, from_main("hub_log")).has_value());
  // The allow grant for "hub_log" is still in the table, so its refusal comes from the denial;
  // "hub_info" shows that the denial reaches no other command.
  EXPECT_TRUE(check_permission(table, from_main("hub_info")).has_value());
}

}  // namespace
}  // namespace tessary::hub::config

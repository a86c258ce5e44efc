#pragma once

#include "framework/permission.hpp"

#include <array>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::hub::config {

// The hub's own commands, in the order of the permission set "hub-commands".
inline constexpr std::array<std::string_view, 26> kHubCommands = {
    "hub_info",          "hub_log",           "auth_state",            "auth_sign_in",
    "auth_cancel",       "auth_sign_out",     "auth_access_token",     "transfer_put",
    "transfer_take",     "transfer_stats",    "file_read",             "native_surface_set",
    "native_surface_status", "native_surface_restart", "native_surface_export",
    "hub_close_answer",  "hub_close_web_unsaved", "open_external",     "hub_telemetry_set",
    "tools_state",       "tools_install",     "tools_update_now",      "tools_refresh",
    "hub_update_state",  "hub_update_check",  "hub_update_restart"};

// Which calls may run a command.
struct Grant {
  bool local = true;                         // the application's own page only
  std::vector<std::string> windows;          // window-label glob patterns
  std::vector<std::string> webviews;         // webview-label glob patterns
};

// The grant tables resolved from the capability: command key -> grants.
struct GrantTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// The compiled-in tables (resolved once, never changed).
const GrantTable& grant_table();

// The origin of the application's own page.
inline constexpr std::string_view kLocalOrigin = "tessary://localhost";

// Success, or the refusal text the page receives.
std::expected<void, std::string> check_permission(const GrantTable& table,
                                                  const framework::CallSite& call);
// The same against the compiled-in tables.
std::expected<void, std::string> check_permission(const framework::CallSite& call);

}  // namespace tessary::hub::config

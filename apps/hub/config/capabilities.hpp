#pragma once

// Command permissions. The application's one capability ("main-window": the window "main",
// the application's own page only, the permission set "hub-commands" and the framework's event
// subscription) is resolved once into tables of allowed and denied commands. Every command call
// passes `check_permission` before it runs: it is refused when a denial matches its origin, and
// allowed only when a grant matches its origin and its window or web-view label (glob patterns).

#include "base/result.hpp"
#include "framework/permission.hpp"
#include "hub/config/bridge_names.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::hub::config {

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
base::Result<void> check_permission(const GrantTable& table, const framework::CallSite& call);
// The same against the compiled-in tables.
base::Result<void> check_permission(const framework::CallSite& call);

}  // namespace tessary::hub::config

#pragma once

// The permission check through which every command call passes before any handler sees it: the
// framework describes the call, the application decides (its grant tables).

#include "base/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tessary::framework {

// Where a command call comes from, as the bridge sees it.
struct CallSite {
  // The command as the bridge names it: a bare name ("hub_info") for the application's
  // commands, "plugin:<plug-in>|<command>" for the framework's own ("plugin:event|listen").
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  // The calling page's origin, as serialised by the web view ("tessary://localhost").
  std::string_view origin;
};

// The permission check run for every command call before any handler sees it: success,
// or the refusal text that the page receives as the command's error.
using PermissionCheck = std::function<base::Result<void>(const CallSite&)>;

}  // namespace tessary::framework

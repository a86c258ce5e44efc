#pragma once

// The names the page and the native side share: the hub's commands and the events it sends.
// The dispatcher's table, the grant table and the native code that emits events take them
// from here; the page's `HubCommand` and `HubEvent` unions (web/src/native/bridge.ts) are
// held to these lists by a test.

#include <array>
#include <string_view>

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

// The events the native side sends to the page.
namespace events {
inline constexpr std::string_view kAuthChanged = "auth://changed";
inline constexpr std::string_view kHandoffOpened = "auth://handoff-opened";
inline constexpr std::string_view kNativeLayout = "native://layout";
inline constexpr std::string_view kNativeStatus = "native://status";
inline constexpr std::string_view kNativeTitle = "native://title";
inline constexpr std::string_view kNativeKey = "native://key";
inline constexpr std::string_view kNativeAttention = "native://attention";
inline constexpr std::string_view kClosePrompt = "hub://close-prompt";
inline constexpr std::string_view kCloseQuery = "hub://close-query";
inline constexpr std::string_view kTransferTaken = "transfer://taken";
inline constexpr std::string_view kToolsState = "tools://state";
inline constexpr std::string_view kHubUpdateState = "hub-update://state";
inline constexpr std::string_view kWebContent = "web://content";

inline constexpr std::array<std::string_view, 13> kAll = {
    kAuthChanged, kHandoffOpened, kNativeLayout,  kNativeStatus,  kNativeTitle,     kNativeKey,  kNativeAttention,
    kClosePrompt, kCloseQuery,    kTransferTaken, kToolsState,    kHubUpdateState,  kWebContent};
}  // namespace events

}  // namespace tessary::hub::config
